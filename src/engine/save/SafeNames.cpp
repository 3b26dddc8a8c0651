#include "save/SafeNames.h"

#include <sys/vfs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "disc/DiscRecords.h"

namespace {

// statfs f_type values (linux/magic.h and the file systems' own).
constexpr int64_t kMsdosMagic = 0x4d44;
constexpr int64_t kExfatMagic = 0x2011BAB0;
constexpr int64_t kNtfsMagic = 0x5346544e;  // ntfs and ntfs3
constexpr int64_t kCifsMagic = 0xFF534D42;
constexpr int64_t kSmb2Magic = 0xFE534D42;
constexpr int64_t kSmbMagic = 0x517B;

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The largest length <= max that does not split a UTF-8 character of `s`.
size_t CharBoundary(std::string_view s, size_t max) {
  if (max >= s.size()) return s.size();
  size_t n = max;
  while (n > 0 && IsContinuation(static_cast<unsigned char>(s[n]))) --n;
  return n;
}

bool IsReservedDeviceName(std::string_view name) {
  // The part before the first dot, compared without case.
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (char c : stem) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Trailing blanks do not make a different device name.
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view p : plain)
    if (upper == p) return true;
  if (upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
      upper[3] >= '1' && upper[3] <= '9')
    return true;
  return false;
}

}  // namespace

NameRules NameRulesForFsType(int64_t fsType) {
  NameRules rules;
  const int64_t t = fsType & 0xFFFFFFFF;
  rules.dosNames = t == kMsdosMagic || t == kExfatMagic || t == kNtfsMagic || t == kCifsMagic ||
                   t == kSmb2Magic || t == kSmbMagic;
  return rules;
}

NameRules NameRulesForFolder(int dirFd) {
  struct statfs st {};
  if (::fstatfs(dirFd, &st) != 0) return {};
  return NameRulesForFsType(static_cast<int64_t>(st.f_type));
}

std::string CutKeepingExtension(std::string_view name, size_t maxBytes) {
  if (name.size() <= maxBytes) return std::string(name);
  const size_t dot = name.rfind('.');
  std::string_view ext;
  if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 32 && name.size() - dot < maxBytes)
    ext = name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  std::string out(stem.substr(0, CharBoundary(stem, maxBytes - ext.size())));
  out += ext;
  return out;
}

std::string SafePathComponent(std::string_view name, const NameRules& rules) {
  name = name.substr(0, name.find('\0'));
  // Trailing blanks are padding (a Joliet volume identifier is filled up with them, ECMA-119
  // 8.5): a saved name does not keep them.
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    bool bad = c == '/' || c < 0x20 || c == 0x7F;
    if (rules.dosNames)
      bad = bad || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    out += bad ? '_' : ch;
  }
  if (out.empty()) out = "_";
  else if (out == ".") out = "_.";
  else if (out == "..") out = "_..";
  if (rules.dosNames) {
    // Trailing dots are dropped by those file systems: keep them visible instead.
    for (size_t i = out.size(); i > 0 && out[i - 1] == '.'; --i) out[i - 1] = '_';
    if (IsReservedDeviceName(out)) out.insert(0, "_");
  }
  out = CutKeepingExtension(out, kMaxComponentBytes);
  // The cut may have ended the name at a blank.
  while (out.size() > 1 && out.back() == ' ') out.pop_back();
  return out;
}

std::string SafePathComponent(std::u16string_view name, const NameRules& rules) {
  return SafePathComponent(Utf16ToUtf8(name.substr(0, name.find(u'\0'))), rules);
}

std::string NumberedName(std::string_view name, std::string_view prefix,
                         const std::function<bool(const std::string&)>& exists, uint32_t limit) {
  for (uint32_t n = 1; n <= limit; ++n) {
    std::string candidate(prefix);
    candidate += std::to_string(n);
    candidate += '_';
    candidate += name;
    candidate = CutKeepingExtension(candidate, kMaxComponentBytes);
    if (!exists(candidate)) return candidate;
  }
  return std::string();
}

std::string LoggableName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}
