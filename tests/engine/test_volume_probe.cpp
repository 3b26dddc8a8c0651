// The volume descriptor probe over images made by the real tools and over hand-made traps.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/VolumeProbe.h"
#include "fixtures/DriveDescription.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/RawCd.h"
#include "fixtures/TestPaths.h"
#include "platform/EmulatedDrive.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads four bytes with the lowest first. Each byte is widened to uint32_t before its shift, so a
// top byte of 0x80 or more does not land in the sign bit of an int. Nothing checks the range: at +
// 3 must lie inside b.
uint32_t Le32(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
void PutLe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The highest byte comes first, as the Apple structures in these tests need: i = 0 shifts by 24, i
// = 3 by 0. ISO 9660 and UDF fields go through PutLe32 instead.
void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// Copies the characters alone, with no terminating zero and no padding; the bytes after them keep
// what they held. The text must fit in b from at on.
void PutText(Bytes& b, size_t at, const std::string& text) { std::memcpy(&b[at], text.data(), text.size()); }

// A UDF descriptor tag (ECMA-167 3/7.2) with its checksum.
void PutTag(Bytes& b, size_t at, uint16_t id, uint32_t location) {
  b[at] = static_cast<uint8_t>(id);
  b[at + 1] = static_cast<uint8_t>(id >> 8);
  b[at + 2] = 2;  // descriptor version
  // The location must be stored before the sum below is taken, because bytes 12 to 15 are part of
  // it.
  PutLe32(b, at + 12, location);
  // The checksum is the sum modulo 256 of the 16 tag bytes without byte 4, where it is stored
  // itself. Id 2 at location 256 gives 2 + 2 + 1 = 5; at location 255 it gives 259, which wraps to
  // 3. Callers may fill the body from byte 16 on afterwards, but a later change within the tag
  // would leave the sum stale.
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + b[at + i]);
  b[at + 4] = sum;
}

// The root directory extent of the ISO 9660 descriptor at `lba` of a plain image.
uint32_t RootOf(const Bytes& image, uint32_t lba) { return Le32(image, lba * 2048 + 158); }

// A drive list with one drive of `mediaClass` and one session probed from `base` in the order
// of media identification.
struct Probed {
  DriveList list;
  // Kept beside the results so that tests can count and inspect the reads in its command log. Null
  // when the description could not be loaded.
  std::shared_ptr<EmulatedDrive> device;
  DriveInfo& Drive() { return list.drives.back(); }
  SessionInfo& Session() { return list.drives.back().sessionList.back(); }
};

// Builds the drive and session first, then issues twenty probes: three of the base, one of base +
// 256 and one for each of the sectors base + 16 to base + 31. Tests that count commands depend on
// this sequence. The result is held by pointer because currentSession is a raw pointer into the
// same object's list; a copy of Probed would still point into the original.
std::unique_ptr<Probed> Probe(const std::string& descriptionPath, MediaClass mediaClass, SectorMode mode,
                              uint32_t base = 0) {
  auto p = std::make_unique<Probed>();
  std::string error;
  p->device = EmulatedDrive::FromJsonFile(descriptionPath, &error);
  EXPECT_TRUE(p->device) << error;
  // The drive list is still empty here, so Drive() and Session() have no element to return; check
  // device before calling them.
  if (!p->device) return p;
  DriveInfo& drive = p->list.drives.emplace_back();
  drive.mediaClass = mediaClass;
  SessionInfo& s = drive.sessionList.emplace_back();
  s.sectorMode = mode;
  s.startLba = s.probeBase = base;
  p->list.currentSession = &s;
  ProbeSector(p->list, *p->device, base, nullptr);  // the track start
  for (uint32_t k = 16; k <= 31; ++k) ProbeSector(p->list, *p->device, base + k, nullptr);
  ProbeSector(p->list, *p->device, base, nullptr);
  ProbeSector(p->list, *p->device, base + 256, nullptr);
  // Two probes of the base have already run. With the flag cleared, a 1 seen by a test was set
  // after this point and is not a leftover from them.
  s.hasHfs = 0;
  ProbeSector(p->list, *p->device, base, nullptr);
  // The name is put together from what the probes stored in the session, so this has to come last.
  SetSessionFileSystemName(s);
  return p;
}

class VolumeProbe : public ::testing::Test {
 protected:
  // The sources are kept small but varied: a file in the root, one of 5,000 bytes in a subfolder,
  // which needs three 2,048-byte sectors, and a 4,096-byte boot image used by the El Torito case.
  void SetUp() override {
    m_dir = fixture::MakeTempDir("probe");
    fixture::MakeFolder(m_dir + "/src", {{"a.txt", "hello\n"}, {"dir/b.txt", std::string(5000, 'b')},
                                         {"boot.img", std::string(4096, '\x90')}});
  }
  // Writes the JSON next to the image and returns its path. The name is derived from the image's,
  // so describing the same image twice reuses one file.
  std::string Describe(const std::string& image, const std::string& mediaClass = "dvd", int mode = 1) {
    return fixture::DriveDescription(image).MediaClass(mediaClass).Mode(mode).WriteTo(image + ".json");
  }
  // Masters the shared source folder with the given options. The name must differ between images
  // that have to exist side by side in one test.
  std::string Iso(const std::string& name, fixture::IsoOptions o) {
    const std::string path = m_dir + "/" + name;
    fixture::MakeIso(m_dir + "/src", path, o);
    return path;
  }
  std::string m_dir;
};

// Images made by the tools: flags, labels and descriptor LBAs.
TEST_F(VolumeProbe, RecognisesTheVolumesOfRealImages) {
  using fixture::IsoOptions;
  using fixture::IsoTool;
  // Selects the tool before applying f, so a case states just its differences. The xorriso cases
  // do not use it and keep the tool that IsoOptions starts with.
  auto gen = [](std::function<void(IsoOptions&)> f) {
    IsoOptions o;
    o.tool = IsoTool::Genisoimage;
    f(o);
    return o;
  };
  // One image and what the probe must say about it. The image is built by a callback run inside
  // the loop, so a tool that fails is reported under the trace of its own case.
  struct Case {
    std::string name;
    std::function<std::string()> make;  // returns the image path
    const char* fileSystem;
    const char* label;
    // Expected descriptor sectors in the order they are found. Their number is checked too, so an
    // empty list demands that none was recorded.
    std::vector<uint32_t> pvds, svds;
    uint32_t jolietSvd;                 // the descriptor whose root svdRootLba holds; 0 = none
    // Extra checks for one case, run after the common ones with the image bytes at hand; may be
    // null.
    std::function<void(Probed&, const Bytes&)> more;
  };
  const std::vector<Case> cases = {
      {"genisoimage -J", [&] { return Iso("j.iso", gen([](auto& o) { o.joliet = true; o.volumeId = "JOLIETVOL"; })); },
       "ISO 9660+Joliet", "JOLIETVOL", {16}, {17}, 17,
       [](Probed& p, const Bytes&) {
         EXPECT_EQ(p.Session().hasTerminator, 1);
         EXPECT_EQ(p.Session().terminatorLba, 18u);
         // The user data of a Mode 1 sector starts after 12 sync bytes and a 4-byte header. The
         // offset is the same for this DVD image, although its file holds plain 2,048-byte
         // sectors.
         EXPECT_EQ(p.list.probeDataOffset, 16);
         EXPECT_EQ(p.Drive().elTorito, 0);
       }},
      {"genisoimage -R", [&] { return Iso("r.iso", gen([](auto& o) { o.rockRidge = true; })); },
       "ISO 9660", "QUILLON_TEST", {16}, {}, 0, nullptr},
      // The first type-2 descriptor is the ISO 9660:1999 one sharing the primary root; the
      // Joliet one after it is the one taken.
      {"genisoimage -iso-level 4 -J",
       [&] { return Iso("l4j.iso", gen([](auto& o) { o.joliet = true; o.extraArgs = {"-iso-level", "4"}; })); },
       "ISO 9660+Joliet", "QUILLON_TEST", {16}, {17, 18}, 18, nullptr},
      {"genisoimage -iso-level 4",
       [&] { return Iso("l4.iso", gen([](auto& o) { o.extraArgs = {"-iso-level", "4"}; })); },
       "ISO 9660:1999", "QUILLON_TEST", {16}, {17}, 17, nullptr},
      // An enhanced volume descriptor (type 2, version 2, no escape sequence) with a tree of its
      // own is no Joliet volume; beside a Joliet descriptor the Joliet one is taken.
      {"xorriso -iso-level 4",
       [&] {
         IsoOptions o;
         o.extraArgs = {"-iso-level", "4"};
         return Iso("x4.iso", o);
       },
       "ISO 9660:1999", "QUILLON_TEST", {16}, {17}, 17,
       [](Probed& p, const Bytes& image) {
         EXPECT_EQ(image[17 * 2048 + 6], 2);  // the descriptor's version
         EXPECT_NE(p.Session().svdRootLba, p.Session().pvdRootLba);
         // The recorded root is that of the enhanced descriptor, so this flag is what tells its
         // tree from a Joliet one.
         EXPECT_EQ(p.Session().svdFromJoliet, 0);
       }},
      {"xorriso -iso-level 4 -J",
       [&] {
         IsoOptions o;
         o.joliet = true;
         o.extraArgs = {"-iso-level", "4"};
         return Iso("x4j.iso", o);
       },
       "ISO 9660+Joliet", "QUILLON_TEST", {16}, {17, 18}, 17,
       [](Probed& p, const Bytes&) { EXPECT_EQ(p.Session().svdFromJoliet, 1); }},
      {"genisoimage El Torito",
       [&] { return Iso("et.iso", gen([](auto& o) { o.bootImage = "boot.img"; o.extraArgs = {"-c", "boot.cat"}; })); },
       "ISO 9660", "QUILLON_TEST", {16}, {}, 0,
       [](Probed& p, const Bytes&) {
         EXPECT_EQ(p.Session().hasBootRecord, 1);
         // The boot record takes the sector straight after the primary descriptor at 16. The
         // session keeps where it lies, while the El Torito flag belongs to the drive.
         EXPECT_EQ(p.Session().bootRecordLba, 17u);
         EXPECT_EQ(p.Drive().elTorito, 1);
       }},
      {"genisoimage -udf", [&] { return Iso("udf.iso", gen([](auto& o) { o.volumeId = "BRIDGE"; o.extraArgs = {"-udf"}; })); },
       "ISO 9660/UDF", "BRIDGE", {16}, {}, 0,
       [](Probed& p, const Bytes&) {
         const SessionInfo& s = p.Session();
         EXPECT_EQ(s.hasUdf, 1);
         // The UDF recognition descriptors come after the ISO 9660 ones, in sectors 18 to 20,
         // still inside the range of 16 to 31 that Probe walks.
         EXPECT_EQ(s.beaLba, 18u);
         EXPECT_EQ(s.nsrLba, 19u);
         EXPECT_EQ(s.nsrVersion, 2);
         EXPECT_EQ(s.teaLba, 20u);
         EXPECT_EQ(s.udfAnchorLba, 0u);  // the anchor is at 256, not at the base
       }},
      {"genisoimage -hfs", [&] { return Iso("hfs.iso", gen([](auto& o) { o.hfsHybrid = true; o.volumeId = "HFSV"; })); },
       "HFS/ISO 9660", "HFSV", {16}, {}, 0,
       [](Probed& p, const Bytes&) {
         EXPECT_EQ(p.Session().hasHfs, 1);
         EXPECT_EQ(p.Session().hfsPartitionStart, 0u);
       }},
      {"xorriso -hfsplus",
       [&] {
         IsoOptions o;
         // The label expected for this image is "HFS Disc" and not the volume id of its ISO 9660
         // side. HfsDetection below expects the same fixed text for HFS+ headers and partition
         // maps.
         o.extraArgs = {"-hfsplus"};
         return Iso("hp.iso", o);
       },
       "HFS/ISO 9660", "HFS Disc", {16}, {}, 0,
       [](Probed& p, const Bytes& image) {
         // The Apple_HFS entry of the partition map (block 3 here) gives the partition.
         Bytes entry(image.begin() + 1536, image.begin() + 2048);
         EXPECT_EQ(std::string(entry.begin() + 48, entry.begin() + 57), "Apple_HFS");
         // The start block is big-endian at bytes 8 to 11 of the entry. Blocks are 512 bytes in
         // this map, so the value is compared without scaling.
         EXPECT_EQ(p.Session().hfsPartitionStart, uint32_t{entry[8]} << 24 | entry[9] << 16 | entry[10] << 8 | entry[11]);
         EXPECT_GT(p.Session().hfsPartitionLength, 0u);
       }},
      // The same map in 2,048-byte blocks (the driver descriptor record's sbBlkSize): its
      // entries lie in the sectors after the base; the partition is still given in 512-byte
      // blocks.
      {"xorriso -hfsplus -apm-block-size 2048",
       [&] {
         IsoOptions o;
         o.extraArgs = {"-hfsplus", "-apm-block-size", "2048"};
         return Iso("hp2k.iso", o);
       },
       "HFS/ISO 9660", "HFS Disc", {16}, {}, 0,
       [](Probed& p, const Bytes& image) {
         // Makes sure the tool really wrote a map of 2,048-byte blocks; otherwise the factor of 4
         // below would test nothing.
         EXPECT_EQ(image[2] << 8 | image[3], 2048);
         Bytes entry(image.begin() + 3 * 2048, image.begin() + 3 * 2048 + 512);
         EXPECT_EQ(std::string(entry.begin() + 48, entry.begin() + 57), "Apple_HFS");
         const uint32_t start = uint32_t{entry[8]} << 24 | entry[9] << 16 | entry[10] << 8 | entry[11];
         const uint32_t length = uint32_t{entry[12]} << 24 | entry[13] << 16 | entry[14] << 8 | entry[15];
         // One 2,048-byte block is four 512-byte blocks, so a partition at map block 100 has to be
         // reported at 400. The length scales the same way.
         EXPECT_EQ(p.Session().hfsPartitionStart, start * 4);
         EXPECT_EQ(p.Session().hfsPartitionLength, length * 4);
         // The volume header of the partition lies 1,024 bytes into it.
         EXPECT_EQ(std::string(image.begin() + start * 2048 + 1024, image.begin() + start * 2048 + 1026), "H+");
       }},
      {"mkudffs",
       [&] {
         const std::string path = m_dir + "/udf.img";
         // The tool formats this zeroed file of 3,000 sectors in place, which is long enough to
         // contain sector 256, where Probe looks for an anchor.
         fixture::WriteFileBytes(path, Bytes(3000 * 2048));
         fixture::RunToolOrThrow({"mkudffs", "--blocksize=2048", "--media-type=dvd", "--label=UDFONLY", path});
         return path;
       },
       "UDF", "UDFONLY", {}, {}, 0,
       [](Probed& p, const Bytes&) {
         EXPECT_EQ(p.Session().hasIso9660, 0);
         // With no ISO 9660 descriptors in front, the recognition sequence starts right at 16, not
         // at 18 as on the bridge image.
         EXPECT_EQ(p.Session().beaLba, 16u);
         EXPECT_EQ(p.Session().nsrVersion, 3);
       }},
      {"hformat",
       [&] {
         const std::string path = m_dir + "/hfs.img";
         fixture::WriteFileBytes(path, Bytes(2000 * 2048));
         // hformat keeps its "current volume" in $HOME/.hcwd: give it the scratch folder.
         fixture::RunToolOrThrow({"env", "HOME=" + m_dir, "hformat", "-l", "Mac Vol", path});
         return path;
       },
       "HFS", "Mac Vol", {}, {}, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string image = c.make();
    // The image is read back so that expected root extents come from its own descriptors. The
    // tools may lay out the directories as they like without breaking the test.
    const Bytes bytes = fixture::ReadFileBytes(image);
    auto p = Probe(Describe(image), MEDIA_DVD, MODE_1);
    ASSERT_TRUE(p->device);
    const SessionInfo& s = p->Session();
    EXPECT_EQ(GetTextUtf8(s.fileSystemName), c.fileSystem);
    EXPECT_EQ(GetTextUtf8(s.volumeLabel), c.label);
    EXPECT_EQ(GetTextUtf8(p->Drive().modeName), "DVD Mode");
    // The counts are asserted, not just expected, because the loops below index the stored sectors
    // by the length of the expected lists.
    ASSERT_EQ(s.pvdCount, c.pvds.size());
    ASSERT_EQ(s.svdCount, c.svds.size());
    for (size_t i = 0; i < c.pvds.size(); ++i) EXPECT_EQ(s.pvdLbas[i], c.pvds[i]);
    for (size_t i = 0; i < c.svds.size(); ++i) EXPECT_EQ(s.svdLbas[i], c.svds[i]);
    if (!c.pvds.empty()) {
      EXPECT_EQ(s.pvdRootLba, RootOf(bytes, 16));
    }
    // Despite its name this also covers the ISO 9660:1999 cases, where the root comes from a
    // type-2 descriptor that is not Joliet. With 0 the stored root is not checked.
    if (c.jolietSvd) {
      EXPECT_EQ(s.svdRootLba, RootOf(bytes, c.jolietSvd));
    }
    if (c.more) c.more(*p, bytes);
  }
}

// The same recognition through raw CD sectors: Mode 2 Form 1 moves the data to byte 24.
TEST_F(VolumeProbe, ReadsModeTwoCdSectorsAtTheirDataOffset) {
  fixture::IsoOptions o;
  o.joliet = true;
  const std::string iso = Iso("cd.iso", o);
  const std::string raw = m_dir + "/cd.raw";
  fixture::WrapRawCdFile(iso, raw, {{fixture::RawForm::Mode2Form1, 0}});
  // The session is given Mode 2 Form 1 from the start, and the layout in the file agrees with it.
  auto p = Probe(Describe(raw, "cd"), MEDIA_CD, MODE_2_FORM_1);
  ASSERT_TRUE(p->device);
  EXPECT_EQ(GetTextUtf8(p->Drive().formatName), "CD-ROM XA");
  EXPECT_EQ(GetTextUtf8(p->Drive().modeName), "Mode 2 Form1");
  // Form 1 of Mode 2 puts an 8-byte subheader after the sync and header: 12 + 4 + 8 = 24. The root
  // extent field lies 158 bytes into a descriptor, hence 24 + 158 = 182 below.
  EXPECT_EQ(p->list.probeDataOffset, 24);
  EXPECT_EQ(p->list.rootLbaOffset, 182);
  EXPECT_EQ(GetTextUtf8(p->Session().fileSystemName), "ISO 9660+Joliet");
  EXPECT_EQ(GetTextUtf8(p->Session().volumeLabel), "QUILLON_TEST");
}

TEST_F(VolumeProbe, ReportsSectorModes) {
  // Plain image in Mode 2 with Form 2 at 3; an audio image; a DVD.
  const Bytes plain = fixture::PatternBytes(40 * 2048, 3);
  fixture::WriteFileBytes(m_dir + "/p.iso", plain);
  // CD audio has no sync or header: all 2,352 bytes of a sector are samples. Byte 15 is where a
  // data sector would carry its mode.
  Bytes audio = fixture::PatternBytes(10 * 2352, 9);
  audio[15] = 1;  // a sample that looks like a Mode 1 mode byte
  fixture::WriteFileBytes(m_dir + "/a.cdda", audio);
  Bytes rawZero(2352 * 4, 0);
  fixture::MakeRawSector(0, fixture::RawForm::Mode1, nullptr, 0, rawZero.data());
  fixture::MakeRawSector(1, fixture::RawForm::Mode1, nullptr, 0, rawZero.data() + 2352);
  // Only the mode byte is changed; the sync pattern stays. That is what separates this sector,
  // expected as MODE_RAW, from the audio one, which has no sync.
  rawZero[2352 + 15] = 0;  // a Mode 0 sector at 1
  fixture::WriteFileBytes(m_dir + "/z.raw", rawZero);
  struct Case {
    const char* name;
    // Path of a description already written while the table is built. Each case uses its own
    // number, so no description overwrites another.
    std::string json;
    MediaClass mediaClass;
    uint32_t lba;
    SectorMode expected;
  };
  const std::vector<Case> cases = {
      {"DVD", fixture::DriveDescription(m_dir + "/p.iso").MediaClass("dvd").WriteTo(m_dir + "/1.json"), MEDIA_DVD, 2, MODE_1},
      {"CD Mode 1", fixture::DriveDescription(m_dir + "/p.iso").WriteTo(m_dir + "/2.json"), MEDIA_CD, 2, MODE_1},
      {"CD Mode 2 Form 1", fixture::DriveDescription(m_dir + "/p.iso").Mode(2).Form2(3, 3).WriteTo(m_dir + "/3.json"),
       MEDIA_CD, 2, MODE_2_FORM_1},
      {"CD Mode 2 Form 2", fixture::DriveDescription(m_dir + "/p.iso").Mode(2).Form2(3, 3).WriteTo(m_dir + "/4.json"),
       MEDIA_CD, 3, MODE_2_FORM_2},
      {"audio samples, no sync", fixture::DriveDescription(m_dir + "/a.cdda").Layout("cdda").WriteTo(m_dir + "/5.json"),
       MEDIA_CD, 0, MODE_AUDIO},
      {"Mode 0", fixture::DriveDescription(m_dir + "/z.raw").Layout("raw").WriteTo(m_dir + "/6.json"), MEDIA_CD, 1,
       MODE_RAW},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = EmulatedDrive::FromJsonFile(c.json);
    ASSERT_TRUE(device);
    DriveList list;
    list.drives.emplace_back().mediaClass = c.mediaClass;
    // Starts as unknown so that a probe which leaves the mode alone cannot pass by chance.
    SectorMode mode = MODE_UNKNOWN;
    EXPECT_EQ(ProbeSector(list, *device, c.lba, &mode), 1);
    EXPECT_EQ(mode, c.expected);
    // These lists get a drive but no session, and the mode name is expected to stay empty except
    // for a raw sector. Compare the table of real images, where a probed DVD session yields "DVD
    // Mode".
    EXPECT_EQ(GetTextUtf8(list.drives.back().modeName), c.expected == MODE_RAW ? "Raw Mode" : "");
    // A sector that cannot be read reports nothing and leaves the mode.
    mode = MODE_UNKNOWN;
    // Sector 100000 lies far past the end of each image here; the longest has 40 sectors.
    EXPECT_EQ(ProbeSector(list, *device, 100000, &mode), 0);
    EXPECT_EQ(mode, MODE_UNKNOWN);
  }
}

// Hand-made sectors at the places the probe looks.
class ProbeTraps : public VolumeProbe {
 protected:
  // A plain image of 400 sectors with `edit` applied, probed as a DVD session at 0.
  std::unique_ptr<Probed> Run(const std::function<void(Bytes&)>& edit) {
    // 400 zeroed sectors reach past the anchor at 256 and the descriptor sequence placed at 300.
    // Whatever the edit does not write stays zero, so the probe can react only to the planted
    // bytes.
    Bytes image(400 * 2048, 0);
    edit(image);
    fixture::WriteFileBytes(m_dir + "/trap.img", image);
    return Probe(Describe(m_dir + "/trap.img"), MEDIA_DVD, MODE_1);
  }
  static uint8_t* At(Bytes& b, uint32_t lba) { return &b[lba * 2048]; }
  // Writes just the type, the "CD001" identifier and version 1. Labels, escape sequences and root
  // extents stay zero until the caller adds them. Types used here are 1 for primary, 2 for
  // supplementary and 255 for the terminator.
  static void Descriptor(Bytes& b, uint32_t lba, uint8_t type) {
    b[lba * 2048] = type;
    PutText(b, lba * 2048 + 1, "CD001");
    b[lba * 2048 + 6] = 1;
  }
};

TEST_F(ProbeTraps, JolietOnlyDiscTakesItsLabelFromTheSupplementaryDescriptor) {
  auto p = Run([](Bytes& b) {
    Descriptor(b, 16, 2);
    // This escape sequence marks the descriptor as Joliet, with UCS-2 level 3 names. Without it a
    // type-2 descriptor does not count as Joliet.
    PutText(b, 16 * 2048 + 88, "%/E");
    const std::string name = "JOLIET ONLY";
    // Joliet text is big-endian UCS-2, so each ASCII character goes into the second byte of its
    // pair and the first stays zero. The 11 characters fill bytes 40 to 61 of the descriptor.
    for (size_t i = 0; i < name.size(); ++i) b[16 * 2048 + 40 + 2 * i + 1] = static_cast<uint8_t>(name[i]);
    // Pads the 32-byte label field with five 16-bit spaces, for i = 22 to 30. The expected label
    // ends at "ONLY", so the padding must be trimmed.
    for (size_t i = 2 * name.size(); i < 32; i += 2) b[16 * 2048 + 40 + i + 1] = ' ';
    PutLe32(b, 16 * 2048 + 158, 30);
    Descriptor(b, 17, 255);
  });
  EXPECT_EQ(GetTextUtf8(p->Session().volumeLabel), "JOLIET ONLY");
  EXPECT_EQ(GetTextUtf8(p->Session().fileSystemName), "Joliet");
  EXPECT_EQ(p->Session().svdRootLba, 30u);
  EXPECT_EQ(p->Session().svdFromJoliet, 1);
}

// A state sector at 15 is recognised by "MS" at byte 3 and gives the table's sector at byte 32 and
// a value at byte 36. Both are reported even when the table lacks its own mark; a location of 0
// with a value counts as unplaced.
TEST_F(ProbeTraps, StateSectorIsFollowedOnlyWithItsMark) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    uint32_t lba, value;
    int unplaced, marked;
  };
  auto state = [](uint32_t lba, uint32_t value) {
    // Captures by copy, because the parameters of the outer lambda are gone by the time the
    // returned edit runs.
    return [=](Bytes& b) {
      PutText(b, 15 * 2048 + 3, "MS");
      PutLe32(b, 15 * 2048 + 32, lba);
      PutLe32(b, 15 * 2048 + 36, value);
    };
  };
  const std::vector<Case> cases = {
      {"table at 40",
       [&](Bytes& b) {
         state(40, 7)(b);
         PutText(b, 40 * 2048, "CSMVPSMV");
       },
       40, 7, 0, 1},
      {"table without its mark", state(40, 7), 40, 7, 0, 0},
      {"table unplaced", state(0, 33), 0, 33, 1, 0},
      {"table pointing at the state sector itself", state(15, 1), 15, 1, 0, 0},
      {"no state sector", [](Bytes& b) { PutText(b, 15 * 2048 + 3, "XY"); }, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes image(400 * 2048, 0);
    c.edit(image);
    fixture::WriteFileBytes(m_dir + "/state.img", image);
    auto device = EmulatedDrive::FromJsonFile(Describe(m_dir + "/state.img"));
    ASSERT_TRUE(device);
    DriveList list;
    DriveInfo& drive = list.drives.emplace_back();
    drive.mediaClass = MEDIA_DVD;
    list.currentSession = &drive.sessionList.emplace_back();
    list.currentSession->probeBase = 1000;  // nothing else of the probe applies at 15
    EXPECT_EQ(ProbeSector(list, *device, 15, nullptr), 1);
    EXPECT_EQ(drive.stateTableLba, c.lba);
    EXPECT_EQ(drive.stateTableValue, c.value);
    EXPECT_EQ(drive.stateTableUnplaced, c.unplaced);
    EXPECT_EQ(drive.stateTableMarked, c.marked);
    // The state sector, and the table when there is one that is not the state sector itself.
    const size_t reads = c.value && c.lba != 15 ? 2 : 1;
    EXPECT_EQ(device->CommandLog().size(), reads);
  }
}

TEST_F(ProbeTraps, PointersThatLeadBackEndTheProbe) {
  // An anchor at the base naming 256 and an anchor at 256 naming the base, and a state table
  // at 15 naming 15: without a memory of visited sectors each would recurse for ever.
  auto p = Run([](Bytes& b) {
    // An anchor has tag id 2 and names the sector of the main descriptor sequence at byte 20. The
    // tags are valid in both sectors, so neither pointer is dropped for a bad tag and the loop is
    // real.
    PutTag(b, 0, 2, 0);
    PutLe32(b, 20, 256);
    PutTag(b, 256 * 2048, 2, 256);
    PutLe32(b, 256 * 2048 + 20, 0);
    PutText(b, 15 * 2048 + 3, "MS");
    PutLe32(b, 15 * 2048 + 32, 15);
  });
  // Each of the four probes of the base or 256 reads it and the one it names, once; the
  // sixteen descriptor probes read one sector each.
  EXPECT_EQ(p->device->CommandLog().size(), 4u * 2 + 16);
  // Probe starts its descriptor walk at 16 and so never touches sector 15. It is probed on its own
  // here, with an empty log to count from.
  p->device->ClearLogs();
  EXPECT_EQ(ProbeSector(p->list, *p->device, 15, nullptr), 1);
  EXPECT_EQ(p->Drive().stateTableLba, 15u);
  EXPECT_EQ(p->device->CommandLog().size(), 1u);
}

TEST_F(ProbeTraps, AnchorsAreFollowedOnlyWithTheirTag) {
  struct Case {
    const char* name;
    uint16_t tagId;
    uint32_t tagLocation;
    bool followed;
  };
  const std::vector<Case> cases = {
      {"anchor", 2, 256, true},
      {"anchor naming another location", 2, 255, false},
      {"not an anchor", 9, 256, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Run([&](Bytes& b) {
      // PutTag computes a correct checksum in all three cases, so the rejected ones fail on the id
      // or the location alone. The location must equal the sector the tag lies in.
      PutTag(b, 256 * 2048, c.tagId, c.tagLocation);
      PutLe32(b, 256 * 2048 + 20, 300);
      // The main volume descriptor sequence at 300 starts with a primary volume descriptor
      // whose identifier is "Vol" in 16-bit characters (OSTA CS0, compression 16).
      PutTag(b, 300 * 2048, 1, 300);
      // The volume identifier is a 32-byte field at byte 24 of the descriptor: the compression id
      // first, the characters next and the used length in the last byte.
      uint8_t* id = At(b, 300) + 24;
      id[0] = 16;
      const char16_t name[] = u"Vol\u00e9\u4e2d";
      // Characters are stored high byte first; U+4E2D becomes 4E 2D. The two non-ASCII ones would
      // come out wrong if the bytes were swapped or the high byte dropped.
      for (int i = 0; i < 5; ++i) {
        id[1 + 2 * i] = static_cast<uint8_t>(name[i] >> 8);
        id[2 + 2 * i] = static_cast<uint8_t>(name[i]);
      }
      // The used length counts the compression id too: 1 + 5 * 2 = 11.
      id[31] = 11;
    });
    bool read300 = false;
    for (const auto& cmd : p->device->CommandLog()) read300 |= cmd.Lba() == 300;
    EXPECT_EQ(read300, c.followed);
    EXPECT_EQ(p->Session().hasUdf, c.followed ? 1 : 0);
    EXPECT_EQ(GetText(p->Session().volumeLabel), c.followed ? std::u16string(u"Vol\u00e9\u4e2d") : u"");
  }
}

TEST_F(ProbeTraps, SixteenDescriptorsFillEightSlots) {
  auto p = Run([](Bytes& b) {
    // Sixteen primary descriptors with no terminator, twice as many as there are slots. The first
    // eight, at 16 to 23, are kept and the rest must be dropped without writing past the array.
    for (uint32_t lba = 16; lba <= 31; ++lba) Descriptor(b, lba, 1);
  });
  const SessionInfo& s = p->Session();
  EXPECT_EQ(s.pvdCount, 8u);
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(s.pvdLbas[i], 16 + i);
  for (uint32_t v : s.svdLbas) EXPECT_EQ(v, 0u);  // the next field is untouched
  EXPECT_EQ(s.bootRecordLba, 0u);
}

TEST(HfsDetection, SignaturesCountOnlyWithSaneHeaders) {
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    int result;
    const char* label;
    uint32_t partitionStart = 0;  // in 512-byte blocks
  };
  // Builds a classic HFS master directory block at byte 1024: the block count at 18, the block
  // size at 20 and the volume name at 36, as a length byte followed by its characters. Numbers are
  // big-endian.
  auto mdb = [](uint16_t blocks, uint32_t blockSize, bool bootSignature) {
    return [=](Bytes& d) {
      PutText(d, 1024, "BD");
      d[1024 + 18] = static_cast<uint8_t>(blocks >> 8);
      d[1024 + 19] = static_cast<uint8_t>(blocks);
      PutBe32(d, 1024 + 20, blockSize);
      d[1024 + 36] = 4;
      PutText(d, 1024 + 37, "Caf\x8E");  // Mac Roman e-acute
      // The signature 55 AA at the end of the first 512 bytes must make no difference: the same
      // volume is expected with and without it.
      if (bootSignature) {
        d[510] = 0x55;
        d[511] = 0xAA;
      }
    };
  };
  // Builds an HFS+ or HFSX volume header at byte 1024, with the version at 2 and the block size at
  // 40. It carries no volume name, so the accepted cases expect the fixed label.
  auto header = [](const char* sig, uint16_t version, uint32_t blockSize) {
    return [=](Bytes& d) {
      PutText(d, 1024, sig);
      d[1024 + 2] = static_cast<uint8_t>(version >> 8);
      d[1024 + 3] = static_cast<uint8_t>(version);
      PutBe32(d, 1024 + 40, blockSize);
    };
  };
  const std::vector<Case> cases = {
      {"HFS without 55 AA", mdb(100, 1024, false), 1, "Caf\xC3\xA9"},
      {"HFS with 55 AA", mdb(100, 1024, true), 1, "Caf\xC3\xA9"},
      {"HFS with no blocks", mdb(0, 1024, true), 0, ""},
      {"HFS with an odd block size", mdb(100, 1000, false), 0, ""},
      {"HFS+", header("H+", 4, 4096), 1, "HFS Disc"},
      {"HFSX", header("HX", 5, 512), 1, "HFS Disc"},
      {"HFS+ of an unknown version", header("H+", 9, 4096), 0, ""},
      {"HFS+ with a block size not a power of two", header("H+", 4, 3000), 0, ""},
      {"partition map naming Apple_HFS second",
       [](Bytes& d) {
         PutText(d, 512, "PM");
         // Each map entry states at byte 4 how many entries the map has. With 2 here the search
         // has to go on to the second entry, at byte 1024.
         PutBe32(d, 512 + 4, 2);
         PutText(d, 1024, "PM");
         PutBe32(d, 1024 + 8, 64);
         PutBe32(d, 1024 + 12, 500);
         PutText(d, 1024 + 48, "Apple_HFS");
       },
       1, "HFS Disc", 64},
      {"partition map of 2,048-byte blocks naming Apple_HFS fourth",
       [](Bytes& d) {
         PutText(d, 0, "ER");
         d[2] = 0x08;  // sbBlkSize 2048
         for (uint32_t k = 1; k <= 4; ++k) {
           PutText(d, k * 2048, "PM");
           PutBe32(d, k * 2048 + 4, 4);
           PutText(d, k * 2048 + 48, k == 4 ? "Apple_HFS" : "Apple_Free");
         }
         // Start block 32 in units of 2,048 bytes is 128 in units of 512, the value the case
         // expects.
         PutBe32(d, 4 * 2048 + 8, 32);
         PutBe32(d, 4 * 2048 + 12, 14);
       },
       1, "HFS Disc", 128},
      {"driver descriptor record of 2,048-byte blocks over a map of 512-byte blocks",
       [](Bytes& d) {
         PutText(d, 0, "ER");
         // The record claims 2,048-byte blocks, but the entries lie 512 bytes apart. The map's
         // real spacing decides, so the start of 64 is expected unscaled.
         d[2] = 0x08;
         PutText(d, 512, "PM");
         PutBe32(d, 512 + 4, 2);
         PutText(d, 1024, "PM");
         PutBe32(d, 1024 + 8, 64);
         PutText(d, 1024 + 48, "Apple_HFS");
       },
       1, "HFS Disc", 64},
      {"partition map without HFS",
       [](Bytes& d) {
         PutText(d, 512, "PM");
         PutBe32(d, 512 + 4, 2);
         PutText(d, 1024, "PM");
         // The result is 0, yet the expected label is "HFS Disc": the label is set for a partition
         // map even when none of its entries is HFS. Callers must go by the result, not by the
         // label.
         PutText(d, 1024 + 48, "Apple_Free");
       },
       0, "HFS Disc"},
      {"nothing", [](Bytes&) {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveList list;
    SessionInfo session;
    // The session stands alone and the list has no drives: detection works on currentSession and
    // the buffer only.
    list.currentSession = &session;
    // Five sectors are needed for the 2,048-byte map, whose fourth entry fills bytes 8192 to
    // 10239.
    Bytes data(5 * 2048, 0);
    c.edit(data);
    EXPECT_EQ(DetectHfsPartition(list, data.data(), data.size()), c.result);
    EXPECT_EQ(GetTextUtf8(session.volumeLabel), c.label);
    EXPECT_EQ(session.hfsPartitionStart, c.partitionStart);
  }
  DriveList list;
  SessionInfo session;
  list.currentSession = &session;
  // One byte short of 1,536, the end of the 512-byte block that starts at 1024. The fields written
  // are those of an accepted volume, so the length alone causes the refusal.
  Bytes small(1535, 0);
  mdb(100, 1024, true)(small);
  EXPECT_EQ(DetectHfsPartition(list, small.data(), small.size()), 0);  // too short to hold it
}

}  // namespace
