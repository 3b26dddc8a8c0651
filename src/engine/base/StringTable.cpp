/*
 * Parses the compiled-in text into a map from id to string on the first lookup and answers later
 * lookups from that map. A line holds a decimal id, a tab, an optional IDS_ name with its own tab,
 * and the text with backslash escapes. Lines that do not fit are skipped without a report.
 */
#include "base/StringTable.h"

#include <string_view>
#include <unordered_map>

extern const char kStringTableText[];

namespace {

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is copied as it is.
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        // An unknown escape keeps its backslash: \q stays \q.
        default: out += '\\'; out += c; break;
      }
    } else {
      out += s[i];
    }
  }
  return out;
}

const std::unordered_map<int, std::string>& Table() {
  static const std::unordered_map<int, std::string> table = [] {
    std::unordered_map<int, std::string> t;
    std::string_view all(kStringTableText);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t end = all.find('\n', pos);
      if (end == std::string_view::npos) end = all.size();
      std::string_view line = all.substr(pos, end - pos);
      pos = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty() || line[0] == '#') continue;
      size_t tab = line.find('\t');
      if (tab == std::string_view::npos) continue;
      int id = 0;
      // A line that starts with a tab has no id and is dropped below.
      bool digits = tab > 0;
      for (size_t i = 0; i < tab; ++i) {
        if (line[i] < '0' || line[i] > '9') { digits = false; break; }
        id = id * 10 + (line[i] - '0');
      }
      if (!digits) continue;
      // The id's name in the code comes next (IDS_...), then the text.
      std::string_view rest = line.substr(tab + 1);
      if (rest.substr(0, 4) == "IDS_") {
        const size_t nameEnd = rest.find('\t');
        if (nameEnd == std::string_view::npos) continue;
        rest.remove_prefix(nameEnd + 1);
      }
      // If an id occurs twice, the later line wins.
      t[id] = Unescape(rest);
    }
    return t;
  }();
  return table;
}

}  // namespace

const std::string& LoadString(int id) {
  // Static, because the function returns a reference that must outlive the call.
  static const std::string empty;
  const auto& t = Table();
  auto it = t.find(id);
  return it == t.end() ? empty : it->second;
}

bool HasString(int id) { return Table().count(id) != 0; }
