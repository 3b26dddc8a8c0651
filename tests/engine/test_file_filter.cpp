// The file-name filter: which names pass in include and exclude mode, the normalised patterns,
// and the pattern list kept without repeats.
#include <gtest/gtest.h>

#include <string>

#include "base/Text.h"
#include "save/FileNameFilter.h"

namespace {

FileFilterList Filter(std::initializer_list<const char16_t*> patterns, uint8_t mode) {
  FileFilterList f;
  for (const char16_t* p : patterns) f.Add(p);
  f.mode = mode;
  return f;
}

}  // namespace

TEST(FileFilter, IncludeAndExcludeCases) {
  struct Case {
    std::initializer_list<const char16_t*> patterns;
    const char16_t* name;
    bool included;  // passes in include mode; exclude mode gives the opposite
  } cases[] = {
      {{u"*.doc"}, u"x.DOCX", true},            // the extension is compared as a prefix
      {{u"*.doc"}, u"report.doc", true},
      {{u"*.doc"}, u"report.do", false},
      {{u"*.doc"}, u"doc", false},              // no extension never matches one
      {{u"*"}, u"anything.at.all", true},
      {{u"*"}, u"noextension", true},
      {{u"*.*"}, u"a.b", true},
      {{u"*.*"}, u"plain", false},
      {{u"*.jpg"}, u"photo.JPG", true},
      {{u"*.jpg"}, u"notes.txt", false},
      {{u"abc"}, u"ABCDEF.txt", true},          // a base is a prefix of the name
      {{u"abc.txt"}, u"abcd.TXT", true},
      {{u"abc.txt"}, u"ab.txt", false},
      {{u"?b"}, u"ab", true},                   // '?' takes a character, or none
      {{u"a*"}, u"abc", false},                 // only a leading '*' stands for any text
      {{u"??b"}, u"ab", false},
      {{u"*.d?c"}, u"x.doc", false},            // in the extension '?' uses up nothing
      {{u"*.d?c"}, u"x.dc", true},
      {{u"*.txt", u"*.jpg"}, u"b.jpg", true},    // any pattern
      {{u"*.tar.gz"}, u"a.gz", true},           // split at the last '.': base "*.tar"
      {{u"é.txt"}, u"été.txt", true},           // UTF-8 bytes compared as they are
      {{u"É.txt"}, u"été.txt", false},
      {{u""}, u"x", false},                     // an empty pattern matches nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.name));
    EXPECT_EQ(PassesFileFilter(c.name, Filter(c.patterns, FILTER_INCLUDE)), c.included);
    EXPECT_EQ(PassesFileFilter(c.name, Filter(c.patterns, FILTER_EXCLUDE)), !c.included);
  }
  // An empty list passes every name, in either mode.
  EXPECT_TRUE(PassesFileFilter(u"a.b", Filter({}, FILTER_INCLUDE)));
  EXPECT_TRUE(PassesFileFilter(u"a.b", Filter({}, FILTER_EXCLUDE)));
}

TEST(FileFilter, NormalisedPatternsAndTheList) {
  EXPECT_EQ(NormaliseMask("*.doc"), std::string(128, '?') + ".DOC");
  EXPECT_EQ(NormaliseMask("ab.*"), "AB." + std::string(128, '?'));
  // Far longer than any fixed buffer once UTF-8 expands it.
  const std::string wide(200, 'x');
  EXPECT_EQ(NormaliseMask("\xC3\xA9" + wide + ".txt"), "\xC3\xA9" + std::string(200, 'X') + ".TXT");

  FileFilterList f;
  EXPECT_TRUE(f.Add(u"*.a"));
  EXPECT_TRUE(f.Add(u"*.b"));
  EXPECT_FALSE(f.Add(u"*.a"));  // once
  EXPECT_TRUE(f.Add(u"*.A"));   // compared exactly
  EXPECT_TRUE(f.Remove(u"*.b"));
  EXPECT_FALSE(f.Remove(u"*.b"));
  f.CutTo(1);
  EXPECT_EQ(f.patterns, std::vector<std::u16string>{u"*.a"});
  f.mode = FILTER_EXCLUDE;
  f.FreePatterns();
  EXPECT_FALSE(f.InForce());
  EXPECT_EQ(f.mode, FILTER_EXCLUDE);  // the mode carries over
}
