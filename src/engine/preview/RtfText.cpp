#include "preview/RtfText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/Text.h"

namespace {

// Groups deeper than this are counted but keep the state of the deepest one kept.
constexpr size_t kMaxDepth = 1000;
// Longest control word and parameter the format allows (32 letters, a signed 16-bit or 32-bit
// number); longer ones are read to their end and cut.
constexpr size_t kMaxWordLetters = 32;
// Ten digits stay far below the int64_t limit, so the parameter cannot overflow while it is built.
constexpr size_t kMaxParamDigits = 10;

// Destinations whose text is not the document's body.
constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl",  "colortbl",  "stylesheet", "info",      "pict",        "object",   "objdata",
    "objclass", "header",    "headerl",    "headerr",   "headerf",     "footer",   "footerl",
    "footerr",  "footerf",   "footnote",   "ftnsep",    "ftnsepc",     "ftncn",    "aftnsep",
    "aftnsepc", "aftncn",    "listtable",  "listoverridetable",        "revtbl",   "rsidtbl",
    "generator", "xmlnstbl", "themedata",  "colorschememapping",       "datastore", "latentstyles",
    "pgdsctbl", "filetbl",   "fldinst",    "nonshppict", "userprops",  "docvar",   "template",
    "xe",       "tc",        "bkmkstart",  "bkmkend",   "private",     "mmathPr",
};

struct TextWord {
  std::string_view word;
  char16_t character;
};
// Control words that stand for a character.
constexpr TextWord kTextWords[] = {
    {"par", u'\n'},      {"line", u'\n'},      {"sect", u'\n'},      {"page", u'\n'},
    {"row", u'\n'},      {"tab", u'\t'},       {"cell", u'\t'},      {"nestcell", u'\t'},
    {"emdash", 0x2014},  {"endash", 0x2013},   {"emspace", 0x2003},  {"enspace", 0x2002},
    {"qmspace", 0x2005}, {"bullet", 0x2022},   {"lquote", 0x2018},   {"rquote", 0x2019},
    {"ldblquote", 0x201C}, {"rdblquote", 0x201D},
};

// What a group inherits from the one around it and gives back when it closes.
struct GroupState {
  bool skip = false;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  int uc = 1;  // fallback characters after \uN
};

bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
int HexValue(uint8_t c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Converter {
 public:
  // The bytes are borrowed, not copied, and must outlive Run. Run moves the result out, so a
  // converter serves one conversion.
  Converter(const uint8_t* data, size_t size) : m_p(data), m_n(size) {}

  RtfText Run() {
    static constexpr char kMagic[] = "{\\rtf";
    if (m_n < sizeof kMagic - 1 || std::memcmp(m_p, kMagic, sizeof kMagic - 1) != 0) return {};
    while (m_i < m_n && !m_done) Step();
    // The document's last paragraph mark ends it; it is no text of its own.
    if (!m_out.runs.empty()) {
      std::u16string& last = m_out.runs.back().text;
      // Takes off one mark only: "a\n\n" becomes "a\n". A run left empty by this is removed as
      // well.
      if (!last.empty() && last.back() == u'\n') last.pop_back();
      if (last.empty()) m_out.runs.pop_back();
    }
    return std::move(m_out);
  }

 private:
  void Step() {
    const uint8_t c = m_p[m_i++];
    switch (c) {
      case '{': Open(); return;
      case '}': Close(); return;
      case '\\': Control(); return;
      // Raw line breaks and zero bytes are layout, not text, and do not use up a fallback
      // character.
      case '\r':
      case '\n':
      case 0: return;
      default: Byte(c); return;
    }
  }

  void Open() {
    m_pendingSkip = 0;
    // The outermost group saves nothing, because its end stops the conversion. Inside the
    // document, saved states plus m_excess therefore equal m_depth - 1, which is why Close can pop
    // without testing for an empty stack.
    if (m_depth > 0 && m_stack.size() >= kMaxDepth) ++m_excess;
    else if (m_depth > 0) m_stack.push_back(m_state);
    ++m_depth;
  }

  void Close() {
    m_pendingSkip = 0;
    if (m_depth == 0) return;
    --m_depth;
    if (m_depth == 0) {
      m_done = true;  // the document's group ended
    } else if (m_excess > 0) {
      // Excess groups are the innermost, so they close first. They restore nothing: a mark set in
      // one stays until a group with a saved state closes.
      --m_excess;
    } else {
      m_state = m_stack.back();
      m_stack.pop_back();
    }
  }

  void Byte(uint8_t b) { Emit(b >= 0x80 ? DecodeDiscBytes(&b, 1)[0] : char16_t(b)); }

  void Emit(char16_t ch) {
    // Fallback characters are counted off before the skip test, so the count also runs down inside
    // skipped destinations.
    if (m_pendingSkip > 0) {
      --m_pendingSkip;
      return;
    }
    if (m_state.skip) return;
    std::vector<RtfRun>& runs = m_out.runs;
    // A run starts when a character arrives under changed marks, not when the marks change, so
    // "\b\b0" without text between leaves no empty run.
    if (runs.empty() || runs.back().bold != m_state.bold || runs.back().italic != m_state.italic ||
        runs.back().underline != m_state.underline) {
      RtfRun run;
      run.bold = m_state.bold;
      run.italic = m_state.italic;
      run.underline = m_state.underline;
      runs.push_back(std::move(run));
    }
    runs.back().text.push_back(ch);
  }

  void Control() {
    if (m_i >= m_n) return;
    const uint8_t c = m_p[m_i];
    if (!IsLetter(c)) {
      ++m_i;
      Symbol(c);
      return;
    }
    std::string word;
    while (m_i < m_n && IsLetter(m_p[m_i])) {
      if (word.size() < kMaxWordLetters) word.push_back(char(m_p[m_i]));
      ++m_i;
    }
    bool hasParam = false;
    bool negative = false;
    int64_t param = 0;
    // A minus sign belongs to the word only before a digit; in "\b-x" the "-x" stays text.
    if (m_i < m_n && m_p[m_i] == '-' && m_i + 1 < m_n && IsDigit(m_p[m_i + 1])) {
      negative = true;
      ++m_i;
    }
    size_t digits = 0;
    while (m_i < m_n && IsDigit(m_p[m_i])) {
      if (digits++ < kMaxParamDigits) param = param * 10 + (m_p[m_i] - '0');
      hasParam = true;
      ++m_i;
    }
    if (negative) param = -param;
    // Just one space is taken: "\b  x" still shows a space before the x.
    if (m_i < m_n && m_p[m_i] == ' ') ++m_i;  // the delimiter belongs to the word
    Word(word, hasParam, param);
  }

  void Symbol(uint8_t c) {
    switch (c) {
      case '\'': {
        if (m_i + 1 < m_n) {
          const int hi = HexValue(m_p[m_i]);
          const int lo = HexValue(m_p[m_i + 1]);
          // With bad hex digits only the \' is consumed, and what follows is read as ordinary
          // input.
          if (hi >= 0 && lo >= 0) {
            m_i += 2;
            Byte(uint8_t(hi << 4 | lo));
          }
        }
        return;
      }
      case '\\':
      case '{':
      case '}': Emit(char16_t(c)); return;
      case '~': Emit(0x00A0); return;
      case '_': Emit(0x2011); return;
      case '\r':
      case '\n': Emit(u'\n'); return;
      // Skips the rest of the group, until Close brings back the outer state.
      case '*': m_state.skip = true; return;
      default: Drop(); return;  // \- (optional hyphen), \| \: and the like
    }
  }

  // A control that shows nothing still counts as one fallback character.
  void Drop() {
    if (m_pendingSkip > 0) --m_pendingSkip;
  }

  void Word(std::string_view word, bool hasParam, int64_t param) {
    // Tested before the fallback count: the payload must be jumped even when the word stands among
    // fallback characters, or its braces would be taken for groups. The jump is cut at the end of
    // the data.
    if (word == "bin") {
      // Binary data: never text, and never read as RTF.
      const uint64_t length = param > 0 ? uint64_t(param) : 0;
      m_i += size_t(std::min<uint64_t>(length, m_n - m_i));
      return;
    }
    // A control word among the fallback characters counts as one of them and has no effect.
    if (m_pendingSkip > 0) {
      --m_pendingSkip;
      return;
    }
    if (word == "u" && hasParam) {
      const int64_t unit = param < 0 ? param + 65536 : param;
      Emit(char16_t(unit & 0xFFFF));
      m_pendingSkip = m_state.uc;
      return;
    }
    if (word == "uc") {
      m_state.uc = int(std::clamp<int64_t>(param, 0, 16));
      return;
    }
    // A bare word or a nonzero number switches a mark on, and 0 switches it off: \b and \b1 set
    // bold, \b0 clears it.
    const bool on = !hasParam || param != 0;
    if (word == "b") m_state.bold = on;
    else if (word == "i") m_state.italic = on;
    else if (word == "ul" || word == "uld" || word == "uldb" || word == "ulw" || word == "uldash" ||
             word == "ulth" || word == "ulwave")
      m_state.underline = on;
    else if (word == "ulnone") m_state.underline = false;
    else if (word == "plain") m_state.bold = m_state.italic = m_state.underline = false;
    else if (std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), word) !=
             std::end(kSkippedDestinations))
      m_state.skip = true;
    else
      for (const TextWord& t : kTextWords)
        if (t.word == word) {
          Emit(t.character);
          break;
        }
  }

  const uint8_t* m_p;
  size_t m_n;
  size_t m_i = 0;
  size_t m_depth = 0;   // open groups
  size_t m_excess = 0;  // open groups beyond kMaxDepth
  bool m_done = false;
  int m_pendingSkip = 0;
  GroupState m_state;
  // States of the enclosing groups, innermost last; m_state is the current one and is not in here.
  std::vector<GroupState> m_stack;
  RtfText m_out;
};

}  // namespace

std::u16string RtfText::PlainText() const {
  std::u16string text;
  for (const RtfRun& run : runs) text += run.text;
  return text;
}

RtfText ConvertRtf(const uint8_t* data, size_t size) { return Converter(data, size).Run(); }
