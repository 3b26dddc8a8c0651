// make_header_file: turns the readable table of shipped file types (res/header-definitions.txt)
// into HeaderFile.cfg, one preset HeaderDefinition record per table line, in table order.
//
//   make_header_file <table.txt> <HeaderFile.cfg>
//
// Any fault in the table stops the build with the line number and the reason.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Folders.h"
#include "rawscan/HeaderDefinition.h"
#include "rawscan/HeaderFile.h"

namespace {

// Strips spaces, tabs and the carriage return that getline leaves when the table has Windows line
// endings. A string of nothing else comes back empty, which is how main recognises a blank line.
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

std::vector<std::string> Split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(Trim(field));
  // getline reports no field after a closing separator, so "a|b|" gives two fields in the loop and
  // the third, empty one is added here. Without it a line with an empty last field would be
  // counted one short.
  if (!line.empty() && line.back() == sep) out.emplace_back();
  return out;
}

// UTF-8 to UTF-16; false on a malformed sequence.
bool Utf8ToUtf16(const std::string& s, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0;
    size_t n = 0;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
    else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
    else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
    else return false;
    // A sequence cut off by the end of the text is refused here, before the loop below indexes its
    // missing bytes.
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp >= 0x110000 || (cp >= 0xD800 && cp < 0xE000)) return false;
    // Code points above 0xFFFF need a surrogate pair. 0x1F600 less 0x10000 is 0xF600, whose upper
    // ten bits 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return true;
}

bool ParseUnsigned(const std::string& s, uint64_t max, uint64_t& value) {
  // Nineteen digits always fit 64 bits, so the sum below cannot wrap before it is compared with
  // max. Leading zeros count towards the limit.
  if (s.empty() || s.size() > 19) return false;
  value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= max;
}

bool ParseSignature(const std::string& s, HeaderDefinition& def) {
  std::istringstream in(s);
  std::string pair;
  uint8_t n = 0;
  while (in >> pair) {
    // The length test comes before the store further down, so a pair beyond kMaxSignature is
    // refused instead of being written past the array.
    if (pair.size() != 2 || n == HeaderDefinition::kMaxSignature) return false;
    unsigned value = 0;
    for (char c : pair) {
      // Each digit moves the earlier one up four bits: "4b" becomes 4, then 0x4B.
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<unsigned>(c - 'A' + 10);
      else return false;
    }
    def.signature[n++] = static_cast<uint8_t>(value);
  }
  def.signatureLength = n;
  return n > 0;
}

// One table line to a record; an empty result string means success.
std::string ParseLine(const std::string& line, HeaderDefinition& def) {
  const std::vector<std::string> f = Split(line, '|');
  if (f.size() != 9) return "expected 9 fields separated by '|', found " + std::to_string(f.size());
  std::u16string name, ext;
  // The limit applies after conversion, in UTF-16 units, so a character stored as a surrogate pair
  // uses up two of them.
  if (!Utf8ToUtf16(f[0], name) || name.empty() || name.size() > HeaderDefinition::kMaxTextChars)
    return "bad software name";
  if (!Utf8ToUtf16(f[1], ext) || ext.empty() || ext.size() > HeaderDefinition::kMaxTextChars)
    return "bad extension";
  def.SetSoftwareName(name);
  def.SetExtension(ext);
  uint64_t v = 0;
  if (!ParseUnsigned(f[2], HeaderDefinition::kSignatureArea - 1, v)) return "offset must be 0 to 511";
  def.signatureOffset = static_cast<uint32_t>(v);
  if (!ParseSignature(f[3], def)) return "signature must be 1 to 8 hexadecimal byte pairs";
  uint64_t size = 0;
  if (!ParseUnsigned(f[4], UINT32_MAX, size) || size == 0) return "bad max size";
  if (f[5] == "KB") {
    def.sizeInKb = 1;
    // The product is held in 64 bits, so it cannot wrap before the check below. 4095 MB is
    // 4293918720 and passes, while 4096 MB is exactly 2^32 and is refused.
    size *= 1024;
  } else if (f[5] == "MB") {
    def.sizeInKb = 0;
    size *= 1048576;
  } else {
    return "unit must be KB or MB";
  }
  if (size > UINT32_MAX) return "max size does not fit 32 bits";
  def.maxSize = static_cast<uint32_t>(size);
  if (!ParseUnsigned(f[6], kHeaderGroupCount - 1, v)) return "group must be 0 to 8";
  def.group = static_cast<uint8_t>(v);
  if (!ParseUnsigned(f[7], UINT16_MAX, v)) return "bad finder id";
  def.sizeHandlerId = static_cast<uint16_t>(v);
  if (f[8] != "0" && f[8] != "1") return "selected must be 0 or 1";
  def.selected = f[8] == "1" ? 1 : 0;
  def.preset = 1;
  // This looks at the record as a whole, so it has to stay behind the last assignment.
  if (ValidateHeaderDefinition(def) != HeaderRecordFault::None) return "record does not validate";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <table.txt> <HeaderFile.cfg>\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", argv[1]);
    return 1;
  }
  // Records collect in memory and are written only after the whole table has passed, so a faulty
  // line leaves an existing output file as it was.
  std::vector<uint8_t> bytes;
  std::set<std::pair<std::u16string, std::u16string>> seen;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    HeaderDefinition def;
    const std::string fault = ParseLine(t, def);
    if (!fault.empty()) {
      std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineNo, fault.c_str());
      return 1;
    }
    // Rows are found again by name and extension, so each pair must be unique.
    if (!seen.insert({def.SoftwareName(), def.Extension()}).second) {
      std::fprintf(stderr, "%s:%d: software name and extension repeat an earlier line\n", argv[1], lineNo);
      return 1;
    }
    // The offset is kept instead of a pointer because resize may move the buffer. Record n,
    // counted from zero, starts at n * kRecordSize.
    const size_t at = bytes.size();
    bytes.resize(at + HeaderDefinition::kRecordSize);
    EncodeHeaderDefinition(def, bytes.data() + at);
  }
  if (bytes.empty()) {
    std::fprintf(stderr, "%s: no definitions\n", argv[1]);
    return 1;
  }
  std::error_code ec;
  const std::filesystem::path out(argv[2]);
  if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
  std::string error;
  if (!WriteFileAtomically(argv[2], std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                           0600, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The installed copy is read by every user.
  std::filesystem::permissions(out,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                   std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               std::filesystem::perm_options::replace, ec);
  return 0;
}
