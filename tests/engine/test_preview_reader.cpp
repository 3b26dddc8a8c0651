// The previews' choice of viewer by extension, and their reader: a file's bytes at any offset
// through the byte producer, with the runs it keeps, the reads at an offset of the listings, the
// whole-file buffer and the descriptor of a found file.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/Fragments.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "fixtures/Files.h"
#include "fixtures/OwnImage.h"
#include "fixtures/PreviewSource.h"
#include "fixtures/TestPaths.h"
#include "preview/PreviewKinds.h"
#include "preview/PreviewReader.h"
#include "results/FoundEntry.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PreviewKinds, ExtensionsChooseTheWindowAndTheLoader) {
  struct Case {
    const char* name;
    const char* kindExtension;
    PreviewKind kind;
    const char* classExtension;
    PreviewClass cls;
  };
  const Case cases[] = {
      {"README", "noExt", PREVIEW_KIND_HEX, "README", PREVIEW_CLASS_HEX},
      {"archive.ZIP", "zip", PREVIEW_KIND_ARCHIVE, "ZIP", PREVIEW_CLASS_ARCHIVE},
      {"holiday.photo.Jpeg", "jpeg", PREVIEW_KIND_PICTURE, "Jpeg", PREVIEW_CLASS_PICTURE},
      {"page.xhtml", "xhtml", PREVIEW_KIND_DOCUMENT, "xhtml", PREVIEW_CLASS_DOCUMENT},
      {"sheet.xlsx", "xlsx", PREVIEW_KIND_DOCUMENT, "xlsx", PREVIEW_CLASS_DOCUMENT},
      {"manual.pdf", "pdf", PREVIEW_KIND_PDF, "pdf", PREVIEW_CLASS_DOCUMENT},
      {"song.mid", "mid", PREVIEW_KIND_MEDIA, "mid", PREVIEW_CLASS_MEDIA},
      {"data.mdf", "mdf", PREVIEW_KIND_TABLE, "mdf", PREVIEW_CLASS_TABLE},
      {"set.bkf", "bkf", PREVIEW_KIND_BACKUP, "bkf", PREVIEW_CLASS_BACKUP},
      {"letter.RTF", "rtf", PREVIEW_KIND_RTF, "RTF", PREVIEW_CLASS_RTF},
      {"main.c", "c", PREVIEW_KIND_TEXT, "c", PREVIEW_CLASS_TEXT},
      {"camera.x3f", "x3f", PREVIEW_KIND_PICTURE, "x3f", PREVIEW_CLASS_PICTURE},
      {"setup.exe", "exe", PREVIEW_KIND_HEX, "exe", PREVIEW_CLASS_HEX},
      // A trailing "." leaves the kind without an extension; the loader takes the last piece
      // that has text, which the hex kind overrides anyway.
      {"notes.txt.", "", PREVIEW_KIND_HEX, "txt", PREVIEW_CLASS_TEXT},
      {".profile.log", "log", PREVIEW_KIND_TEXT, "log", PREVIEW_CLASS_TEXT},
      {"...", "", PREVIEW_KIND_HEX, "", PREVIEW_CLASS_HEX},
      {"", "noExt", PREVIEW_KIND_HEX, "", PREVIEW_CLASS_HEX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PreviewKindExtension(c.name), c.kindExtension);
    EXPECT_EQ(GetPreviewKind(PreviewKindExtension(c.name)), c.kind);
    EXPECT_EQ(PreviewClassExtension(c.name), c.classExtension);
    EXPECT_EQ(GetPreviewClass(PreviewClassExtension(c.name)), c.cls);
  }
  // The kind takes a lower-cased extension as it is given.
  EXPECT_EQ(GetPreviewKind("ZIP"), PREVIEW_KIND_HEX);
}

// A scan session over an image in memory, with a scan context, whose drive is a DVD or a CD of
// `sectors` sectors.
class PreviewReading : public ::testing::Test {
 protected:
  void Use(const Bytes& image, MediaClass mediaClass = MEDIA_DVD, uint32_t driveSectors = 0) {
    const uint32_t sectorSize = mediaClass == MEDIA_CD ? 2352 : 2048;
    fixture::UseImageInMemory(m_session, std::make_shared<const Bytes>(image), mediaClass,
                              driveSectors ? driveSectors : uint32_t(image.size() / sectorSize));
  }
  FoundEntry File(uint64_t startLba, uint64_t size, uint64_t dataOffset = 0) const {
    return fixture::PlainFile(startLba, size, dataOffset);
  }
  PreviewDescriptor Describe(const FoundEntry& e) const { return DescribePreview(m_session, e, PREVIEW_TAG_VIEWER); }

  ScanSession m_session;
};

TEST_F(PreviewReading, SmallReadsComeFromTheRunsKept) {
  const Bytes image = fixture::PatternBytes(128 * 2048, 5);
  Use(image);
  const FoundEntry e = File(3, 100000, 10);
  PreviewReader reader(m_session, Describe(e));
  ASSERT_EQ(reader.Length(), 100000u);
  const uint64_t runBytes = PreviewReader::kRunSectors * 2048;
  // Page after page, as the hex view and the listings read: one read of the medium a run.
  Bytes page(256);
  for (uint64_t at = 0; at < reader.Length(); at += 256) {
    ASSERT_EQ(reader.Read(at, page.data(), 256), std::min<uint64_t>(256, reader.Length() - at));
    const size_t n = static_cast<size_t>(std::min<uint64_t>(256, reader.Length() - at));
    ASSERT_TRUE(std::equal(page.begin(), page.begin() + static_cast<long>(n), image.begin() + 3 * 2048 + 10 + at))
        << "at " << at;
    ASSERT_TRUE(std::all_of(page.begin() + static_cast<long>(n), page.end(), [](uint8_t b) { return b == 0; }));
  }
  const uint64_t runs = (reader.Length() + runBytes - 1) / runBytes;
  EXPECT_EQ(reader.RunsRead(), runs);
  // Going back to runs still kept reads nothing again.
  reader.Read(0, page.data(), 256);
  reader.Read(runBytes + 5, page.data(), 256);
  EXPECT_EQ(reader.RunsRead(), runs);
  // A read across two runs; a read at the end gives nothing and zeros.
  Bytes across(4000, 0xEE);
  EXPECT_EQ(reader.Read(runBytes - 2000, across.data(), across.size()), 4000u);
  EXPECT_TRUE(std::equal(across.begin(), across.end(), image.begin() + 3 * 2048 + 10 + runBytes - 2000));
  EXPECT_EQ(reader.Read(reader.Length(), across.data(), 16), 0u);
  EXPECT_EQ(across[0], 0);
}

TEST_F(PreviewReading, ReadsAtAnOffsetOfTheListings) {
  const Bytes image = fixture::PatternBytes(16 * 2048, 9);
  Use(image);
  PreviewReader reader(m_session, Describe(File(2, 5000)));
  Bytes buffer(4096, 0x77);
  // Across a block: both blocks' bytes.
  ASSERT_TRUE(reader.ReadFoundFileBytes(2000, buffer.data(), 2048));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 2048, image.begin() + 2 * 2048 + 2000));
  // At most 2,048 bytes.
  EXPECT_EQ(buffer[2048], 0x77);
  // Past the end of the file the part beyond is zeros; at or past the end nothing is read.
  ASSERT_TRUE(reader.ReadFoundFileBytes(4900, buffer.data(), 200));
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, image.begin() + 2 * 2048 + 4900));
  EXPECT_TRUE(std::all_of(buffer.begin() + 100, buffer.begin() + 200, [](uint8_t b) { return b == 0; }));
  std::fill(buffer.begin(), buffer.end(), 0x77);
  EXPECT_FALSE(reader.ReadFoundFileBytes(5000, buffer.data(), 16));
  EXPECT_EQ(buffer[0], 0x77);
}

// A loaded sectors-per-block value other than 1: the block of a file offset is the file's own,
// whichever road reads it (the viewers, the whole-file buffer, saving).
TEST_F(PreviewReading, BlocksOfSeveralSectors) {
  const Bytes image = fixture::PatternBytes(64 * 2048, 13);
  Use(image);
  m_session.m_pScanContext->sectorsPerBlock = 4;
  const FoundEntry e = File(8, 9 * 2048 + 77, 0);
  PreviewReader reader(m_session, Describe(e));
  ASSERT_EQ(reader.Length(), e.size);
  Bytes all(static_cast<size_t>(e.size));
  reader.Read(0, all.data(), all.size());
  EXPECT_TRUE(std::equal(all.begin(), all.end(), image.begin() + 8 * 2048));
  Bytes whole;
  ASSERT_EQ(ReadWholeFile(m_session, e, whole), WholeFile::Loaded);
  EXPECT_EQ(whole, all);
}

TEST_F(PreviewReading, WholeFileBuffer) {
  const Bytes image = fixture::PatternBytes(8 * 2048, 17);
  Use(image, MEDIA_DVD, 64);  // the medium is longer than its image: sectors 8 on fail
  Bytes out;
  struct Case {
    const char* name;
    FoundEntry entry;
    WholeFile result;
    size_t loaded;  // bytes that match the image from the entry's start
  };
  FoundEntry large = File(0, kMaxPreviewBufferBytes + 1);
  FoundEntry link = File(0, 12);
  link.specialKind = SPECIAL_SYMLINK;
  const Case cases[] = {
      {"a file with its data offset", File(1, 5000, 300), WholeFile::Loaded, 5000},
      {"the tail of the file cannot be read", File(6, 6000), WholeFile::Loaded, 4096},
      {"the first block cannot be read", File(20, 3000), WholeFile::FirstBlockFailed, 0},
      {"too large to hold", large, WholeFile::TooLarge, 0},
      {"a symbolic link has no bytes on the medium", link, WholeFile::NotReadable, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadWholeFile(m_session, c.entry, out), c.result);
    if (c.result == WholeFile::TooLarge || c.result == WholeFile::NotReadable) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), c.entry.size);
    const auto from = image.begin() + static_cast<long>(c.entry.startLba * 2048 + c.entry.dataOffset);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<long>(c.loaded), from));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<long>(c.loaded), out.end(), [](uint8_t b) { return b == 0; }));
  }
  // Without a scan context nothing is read.
  m_session.m_pScanContext.reset();
  EXPECT_EQ(ReadWholeFile(m_session, File(1, 10), out), WholeFile::NotReadable);
  EXPECT_EQ(PreviewReader(m_session, Describe(File(1, 10))).Length(), 0u);
}

TEST_F(PreviewReading, DescriptorOfAFoundFile) {
  Use(fixture::PatternBytes(8 * 2048, 1));
  m_session.m_pScanContext->sectorsPerBlock = 2;
  m_session.m_pScanContext->driveIndex = 3;
  FoundEntry folder = File(5, 2048 * 5);
  folder.attributes = ATTR_DIRECTORY;
  folder.dataOffset = 12;
  folder.fragmented = 4;
  // The hex view of a folder covers whole blocks; one that the program made has none.
  const PreviewDescriptor d = DescribePreview(m_session, folder, PREVIEW_TAG_HEX);
  EXPECT_EQ(d.size, 6u * 2048);
  EXPECT_EQ(d.loaderTag, PREVIEW_TAG_HEX);
  EXPECT_EQ(d.sectorsPerBlock, 2);
  EXPECT_EQ(d.driveIndex, 3);
  EXPECT_EQ(d.fromImage, 1u);
  EXPECT_EQ(d.startLba, 5u);
  EXPECT_EQ(d.dataOffset, 12u);
  EXPECT_EQ(d.fragmented, 4u);
  EXPECT_TRUE(d.readable);
  EXPECT_EQ(DescribePreview(m_session, folder, PREVIEW_TAG_VIEWER).size, 2048u * 5);
  folder.synthetic = 1;
  EXPECT_EQ(DescribePreview(m_session, folder, PREVIEW_TAG_HEX).size, 0u);

  // Raw sectors for audio tracks and for files of tracks above Mode 1, unless embedded.
  FoundEntry e = File(0, 1);
  EXPECT_FALSE(HexViewReadsRaw(e));
  e.sectorMode = MODE_2_FORM_1;
  EXPECT_TRUE(HexViewReadsRaw(e));
  e.embeddedData = 1;
  EXPECT_FALSE(HexViewReadsRaw(e));
  e = File(0, 1);
  e.attributes = ATTR_AUDIO_TRACK;
  e.sectorMode = MODE_AUDIO;
  EXPECT_TRUE(HexViewReadsRaw(e));
}

}  // namespace
