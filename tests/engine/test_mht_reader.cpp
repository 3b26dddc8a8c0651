// The web archive reader: a saved page split into the page and the parts it uses, bodies
// decoded from base64 and quoted-printable, the page found by "start" or by its type, a file
// that is no MIME message taken as a page, and hostile nesting and truncation kept in bounds.
#include <gtest/gtest.h>

#include <string>

#include "preview/MhtReader.h"

namespace {

MhtArchive Read(const std::string& s) { return ReadMht(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A page saved with one picture, as a browser writes it: folded header lines, a preamble,
// CRLF line ends, the page in quoted-printable, the picture in base64.
const char kSavedPage[] =
    "From: <Saved by a browser>\r\n"
    "Subject: Test page\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/related;\r\n"
    "\ttype=\"text/html\";\r\n"
    "\tboundary=\"----=_NextPart_000_0000\"\r\n"
    "\r\n"
    "This is a multi-part message in MIME format.\r\n"
    "\r\n"
    "------=_NextPart_000_0000\r\n"
    "Content-Type: text/html;\r\n"
    "\tcharset=\"Windows-1252\"\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "Content-Location: http://example.test/dir/page.htm\r\n"
    "\r\n"
    "<html><body><p>Caf=E9 =3D tea</p><img src=3D\"pic.png\"></body></html>=\r\n"
    "\r\n"
    "------=_NextPart_000_0000\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Location: http://example.test/dir/pic.png\r\n"
    "Content-ID: <pic@example>\r\n"
    "\r\n"
    "iVBORw0K\r\n"
    "Ggo=\r\n"
    "\r\n"
    "------=_NextPart_000_0000--\r\n"
    "epilogue\r\n";

}  // namespace

TEST(MhtReader, SavedPageSplitIntoItsParts) {
  const MhtArchive a = Read(kSavedPage);
  ASSERT_TRUE(a.mime);
  ASSERT_EQ(a.parts.size(), 2u);
  EXPECT_EQ(a.root, 0u);
  const MimePart& page = a.parts[0];
  EXPECT_EQ(page.contentType, "text/html");
  EXPECT_EQ(page.charset, "windows-1252");
  EXPECT_EQ(page.contentLocation, "http://example.test/dir/page.htm");
  // The line break before the delimiter is the delimiter's; the soft break before it goes.
  EXPECT_EQ(Text(page.body), "<html><body><p>Caf\xE9 = tea</p><img src=\"pic.png\"></body></html>");
  const MimePart& pic = a.parts[1];
  EXPECT_EQ(pic.contentType, "image/png");
  EXPECT_EQ(pic.contentId, "pic@example");
  EXPECT_EQ(Text(pic.body), "\x89PNG\r\n\x1a\n");
}

TEST(MhtReader, PageChosenByStartThenByType) {
  const std::string head = "Content-Type: multipart/related; boundary=b";
  const std::string body =
      "\n\n--b\nContent-Type: text/css\n\np{}\n"
      "--b\nContent-Type: text/html\nContent-ID: <one>\n\n<p>1</p>\n"
      "--b\nContent-Type: text/html\nContent-ID: <two>\n\n<p>2</p>\n--b--\n";
  EXPECT_EQ(Read(head + "; start=\"<two>\"" + body).root, 2u);
  EXPECT_EQ(Read(head + body).root, 1u);  // no start: the first page
  EXPECT_EQ(Read(head + "; start=\"<none>\"" + body).root, 1u);
}

TEST(MhtReader, NotAMimeMessageIsAPage) {
  for (const std::string s : {"<html><body>plain</body></html>", "", "Subject: no type\n\n<p>x</p>",
                              "no header line\nContent-Type: text/html\n\n"}) {
    const MhtArchive a = Read(s);
    EXPECT_FALSE(a.mime) << s;
    ASSERT_EQ(a.parts.size(), 1u);
    EXPECT_EQ(a.parts[0].contentType, "text/html");
    EXPECT_EQ(Text(a.parts[0].body), s);
  }
}

TEST(MhtReader, NestedUnclosedAndHostileBodies) {
  // A multipart/alternative inside the related body; the outer body never closed.
  const MhtArchive nested = Read(
      "Content-Type: multipart/related; boundary=outer\n\n"
      "--outer\nContent-Type: multipart/alternative; boundary=inner\n\n"
      "--inner\n\ntext part\n--inner\nContent-Type: text/html\n\n<b>x</b>\n--inner--\n"
      "--outer\nContent-Type: image/gif\nContent-Location: a.gif\n\nGIF89a");
  ASSERT_EQ(nested.parts.size(), 3u);
  EXPECT_EQ(nested.parts[0].contentType, "text/plain");  // a part without header fields
  EXPECT_EQ(nested.root, 1u);
  EXPECT_EQ(Text(nested.parts[2].body), "GIF89a");

  // Multiparts nested past the bound are dropped; the parts above them stay.
  std::string deep = "Content-Type: multipart/mixed; boundary=b0\n\n";
  for (int i = 1; i <= 40; ++i)
    deep += "--b" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\n\n";
  EXPECT_TRUE(Read(deep).parts.empty());

  // Many empty parts stop at the bound.
  std::string many = "Content-Type: multipart/mixed; boundary=z\n\n";
  for (size_t i = 0; i < kMaxMimeParts + 100; ++i) many += "--z\n\n";
  EXPECT_EQ(Read(many).parts.size(), kMaxMimeParts);

  // A delimiter cut short and a header block that runs to the end.
  EXPECT_TRUE(Read("Content-Type: multipart/mixed; boundary=q\n\n--q").parts.empty());
  EXPECT_EQ(Read("Content-Type: text/html").parts.size(), 1u);
}

TEST(MhtReader, TransferEncodings) {
  const auto b64 = [](const std::string& s) {
    return Text(DecodeBase64(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  const auto qp = [](const std::string& s) {
    return Text(DecodeQuotedPrintable(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(b64("SGVs\r\nbG8h"), "Hello!");
  EXPECT_EQ(b64("SGk=junk"), "Hi");
  EXPECT_EQ(b64("S"), "");  // too few bits for a byte
  EXPECT_EQ(qp("a=3Db=\r\nc"), "a=bc");
  EXPECT_EQ(qp("soft= \t\nbreak"), "softbreak");
  EXPECT_EQ(qp("bad=zz=4"), "bad=zz=4");
  EXPECT_EQ(qp("end="), "end");
}
