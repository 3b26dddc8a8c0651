// The text of an RTF document for its preview: the body's characters and their marks, without
// the tables, pictures and ignorable destinations; escapes, Unicode with its fallbacks, binary
// data, documents cut short and groups nested deeper than the converter keeps.
#include <gtest/gtest.h>

#include <string>

#include "base/Text.h"
#include "preview/RtfText.h"

namespace {

// The length is passed explicitly, so the converter must stop there and not count on a terminating
// NUL. The cut-short cases depend on this.
RtfText Convert(const std::string& rtf) {
  return ConvertRtf(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size());
}

// Joins the runs and drops their marks, so tests using it see characters only.
std::string TextOf(const std::string& rtf) { return Utf16ToUtf8(Convert(rtf).PlainText()); }

TEST(RtfText, BodyTextWithoutTablesAndDestinations) {
  struct Case {
    const char* what;
    std::string rtf;
    std::string text;
  };
  const Case cases[] = {
      {"paragraphs and lines", R"({\rtf1\ansi Hello\par World\line again})", "Hello\nWorld\nagain"},
      {"the last paragraph mark is no text", "{\\rtf1 one\\par two\\par\n}", "one\ntwo"},
      {"source line breaks are not text", "{\\rtf1 a\r\nb\nc}", "abc"},
      {"a control word's space is its delimiter", R"({\rtf1 \b0 x\tab y\cell z\row})", "x\ty\tz"},
      {"tables and the ignorable destinations",
       R"({\rtf1{\fonttbl{\f0 Arial;}}{\colortbl;\red255\green0\blue0;}{\stylesheet{\s0 Normal;}})"
       R"({\info{\title T}}{\*\generator Writer;}{\*\unknown stuff}Body})",
       "Body"},
      {"a field shows its result",
       R"({\rtf1 see {\field{\*\fldinst HYPERLINK "http://x"}{\fldrslt {\ul the link}}} here})", "see the link here"},
      {"pictures and their binary data",
       "{\\rtf1 A{\\pict\\pngblip 89504e47}{\\pict\\bin5 }}{\\}}B}", "AB"},
      {"headers and footers", R"({\rtf1{\header page head}{\footer foot}text})", "text"},
      {"escaped characters", R"({\rtf1 \{x\} \\ a\~b c\-d e\_f})", "{x} \\ a\u00A0b cd e\u2011f"},
      {"Windows-1252 bytes", R"({\rtf1\ansi\ansicpg1252 Caf\'e9 \'80\'96})", "Caf\u00E9 \u20AC\u2013"},
      {"typographic words", R"({\rtf1 \lquote a\rquote  \ldblquote b\rdblquote \emdash\endash\bullet})",
       "\u2018a\u2019 \u201Cb\u201D\u2014\u2013\u2022"},
      {"Unicode with its fallback", R"({\rtf1 Caf\u233\'e9 \u8364\'805})", "Caf\u00E9 \u20AC5"},
      {"a fallback of two", R"({\rtf1\uc2 \u20013??x})", "\u4E2Dx"},
      {"a control word counts as one fallback character", R"({\rtf1 \u20013\par y})", "\u4E2Dy"},
      {"no fallback, and a surrogate pair", R"({\rtf1\uc0 \u-10179\u-8704 !})", "\U0001F600!"},
      {"the fallback ends with its group", R"({\rtf1\uc3{\u20013}ab})", "\u4E2Dab"},
      {"a newline after a backslash is a paragraph", "{\\rtf1 a\\\nb}", "a\nb"},
      {"cut short in a group", R"({\rtf1 Hello {\b wor)", "Hello wor"},
      {"cut short in an escape", R"({\rtf1 ok\')", "ok"},
      {"cut short in a table", R"({\rtf1 ok{\fonttbl{\f0 Ari)", "ok"},
      {"binary data longer than the file", R"({\rtf1 a\bin99999 bc})", "a"},
      {"text after the document's group", R"({\rtf1 in}out)", "in"},
      {"no RTF at all", "plain text, no header", ""},
      {"an empty document", R"({\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}\par})", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TextOf(c.rtf), c.text) << c.what;
}

TEST(RtfText, BoldItalicAndUnderlineRuns) {
  const RtfText t = Convert(R"({\rtf1 a{\b b\i c}d\b e\b0 f{\ul g\ulnone h}\i\ul i\plain j})");
  struct Want {
    const char16_t* text;
    bool bold, italic, underline;
  };
  const Want want[] = {
      {u"a", false, false, false}, {u"b", true, false, false}, {u"c", true, true, false},
      {u"d", false, false, false}, {u"e", true, false, false}, {u"f", false, false, false},
      {u"g", false, false, true},  {u"h", false, false, false}, {u"i", false, true, true},
      {u"j", false, false, false},
  };
  // The loop indexes the expected table by the number of runs, so a mismatch has to stop the test
  // here.
  ASSERT_EQ(t.runs.size(), std::size(want));
  for (size_t k = 0; k < t.runs.size(); ++k) {
    EXPECT_EQ(t.runs[k].text, want[k].text) << k;
    EXPECT_EQ(t.runs[k].bold, want[k].bold) << k;
    EXPECT_EQ(t.runs[k].italic, want[k].italic) << k;
    EXPECT_EQ(t.runs[k].underline, want[k].underline) << k;
  }
  // Characters of the same marks stay in one run, across groups too.
  EXPECT_EQ(Convert(R"({\rtf1 ab{cd}{\b0 ef}})").runs.size(), 1u);
}

TEST(RtfText, GroupsNestedBeyondWhatIsKept) {
  // 100,000 open groups: the text inside shows, and the marks of the outer groups come back
  // once the deep ones are closed.
  const size_t depth = 100000;
  std::string rtf = R"({\rtf1{\b deep)";
  // After the deep groups close, one more brace ends the bold group. Then y switches bold off
  // itself, while z relies on the document group's state.
  rtf += std::string(depth, '{') + "x" + std::string(depth, '}') + R"(}{\b0 y}z})";
  const RtfText t = Convert(rtf);
  EXPECT_EQ(Utf16ToUtf8(t.PlainText()), "deepxyz");
  // Calling front() or back() on an empty vector is undefined, so the test must not go on without
  // runs.
  ASSERT_FALSE(t.runs.empty());
  EXPECT_TRUE(t.runs.front().bold);
  // With too few groups closed, z would still be bold. With too many, the document would end
  // before y and z, which the text comparison would catch.
  EXPECT_FALSE(t.runs.back().bold);
  // Unbalanced closing braces end the document.
  EXPECT_EQ(TextOf(R"({\rtf1 a}}}b)"), "a");
}

}  // namespace
