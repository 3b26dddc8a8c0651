#include "disc/VolumeProbe.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "disc/SectorSource.h"
#include "disc/UdfTags.h"
#include "platform/MmcDevice.h"

namespace {


bool Is(const uint8_t* p, std::string_view text) { return std::memcmp(p, text.data(), text.size()) == 0; }

bool IsDvdOrBd(MediaClass c) { return c == MEDIA_DVD || c == MEDIA_BD; }

bool HasSync(const uint8_t* view) { return RawSectorView{view}.HasSync(); }

// The bytes of a partition map entry (Inside Macintosh: Devices 3-25), whatever the block size.
constexpr size_t kApmEntryBytes = 512;

// The user data of a sector in a probe's view: at 24 for Mode 2 (Form 1), else at 16.
const uint8_t* UserData(const uint8_t* view) { return view + (HasSync(view) && view[15] == 2 ? 24 : 16); }

// Reads the sectors of a probe through a source over the device: a CD sector raw (READ CD), a
// DVD or BD sector (READ(10)) at byte 16 of a zeroed view whose mode byte is 1. The probe sends
// each command once: no plain-data fallback.
class ProbeReader {
 public:
  ProbeReader(DriveList& list, MmcDevice& device)
      : m_list(list), m_source(std::shared_ptr<MmcDevice>(&device, [](MmcDevice*) {}), &list.drives.back()) {
    m_source.m_bPlainFallback = false;
  }

  // Reads `lba` into the 2,352-byte view; false when the command failed.
  bool Read(uint32_t lba, uint8_t* view) {
    std::memset(view, 0, kRawSectorSize);
    if (IsDvdOrBd(m_list.drives.back().mediaClass)) {
      if (!m_source.ReadSectors(view + 16, lba, 1, MODE_1, MEDIA_CD)) return false;
      view[15] = 1;
      return true;
    }
    return m_source.ReadSectors(view, lba, 1, MODE_RAW, MEDIA_CD);
  }

 private:
  DriveList& m_list;
  DriveSectorSource m_source;
};

int ProbeMode(DriveList& list, ProbeReader& reader, uint32_t lba, SectorMode& mode) {
  uint8_t view[kRawSectorSize];
  if (!reader.Read(lba, view)) return 0;
  DriveInfo& drive = list.drives.back();
  if (IsDvdOrBd(drive.mediaClass)) {
    mode = MODE_1;
    return 1;
  }
  // Without the sync pattern the sector is not a data sector at all: byte 15 of audio
  // samples says nothing (ECMA-130 14.1, 22).
  if (!HasSync(view)) {
    mode = MODE_AUDIO;
    return 1;
  }
  switch (view[15]) {
    case 0:
      mode = MODE_RAW;
      SetText(drive.formatName, "CD-ROM");
      SetText(drive.modeName, "Raw Mode");
      break;
    case 2:
      mode = (view[18] & 0x20) ? MODE_2_FORM_2 : MODE_2_FORM_1;
      break;
    default:
      mode = MODE_1;
      break;
  }
  return 1;
}

}  // namespace


void SetProbeOffsets(DriveList& list, const std::u16string& modeName) {
  if (modeName == u"Mode 1" || modeName == u"DVD Mode" || modeName == u"BD Mode") {
    list.probeDataOffset = 16;
    list.bootIdStart = 23;
    list.bootIdEnd = 57;
    list.rootLbaOffset = 174;
    list.volumeIdOffset = 56;
  } else if (modeName == u"Mode 2 Form1") {
    list.probeDataOffset = 24;
    list.bootIdStart = 31;
    list.bootIdEnd = 65;
    list.rootLbaOffset = 182;
    list.volumeIdOffset = 64;
  }
}

int DetectHfsPartition(DriveList& list, const uint8_t* data, size_t size) {
  if (!data || size < 1536 || !list.currentSession) return 0;
  SessionInfo& s = *list.currentSession;
  int result = 0;
  // An Apple partition map (Inside Macintosh: Devices 3-25), in blocks of the size its driver
  // descriptor record gives: its first entry in block 1, the entry after it in block 2
  // (pmPyPartStart at 8, pmPartBlkCnt at 12, pmParType at 48; 512 bytes of each block are used).
  const size_t block = probe::ApplePartitionBlockSize(data, size);
  if (block + kApmEntryBytes <= size && Is(data + block, "PM")) {
    // The HFS partition is usually the second entry; a map may put others first (xorriso puts
    // the ISO 9660 data second and HFS+ third), so every entry held in the data is looked at,
    // up to the map's own count of entries (pmMapBlkCnt at 4).
    const uint8_t* b2 = 2 * block + kApmEntryBytes <= size ? data + 2 * block : nullptr;
    const uint8_t* hfs = b2;
    const uint32_t entries = Be32(data + block + 4);
    for (uint64_t k = 2; k <= entries && k * block + kApmEntryBytes <= size; ++k) {
      const uint8_t* e = data + k * block;
      if (Is(e, "PM") && Is(e + 48, "Apple_HFS")) {
        hfs = e;
        result = 1;
        break;
      }
    }
    if (b2 && Is(b2 + 48, "Apple_HFS")) {
      hfs = b2;
      result = 1;
    }
    SetText(s.volumeLabel, "HFS Disc");
    if (hfs) {
      // The record keeps 512-byte blocks.
      const uint64_t scale = block / 512;
      s.hfsPartitionStart = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{Be32(hfs + 8)} * scale, UINT32_MAX));
      s.hfsPartitionLength = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{Be32(hfs + 12)} * scale, UINT32_MAX));
    }
  }
  // A volume at the base: the master directory block or volume header lies at byte 1024.
  // Recognised whatever bytes 510-511 hold, but only with a sane header.
  const uint8_t* volume = data + 1024;
  if (Is(volume, "BD") && probe::SaneMasterDirectoryBlock(volume)) {
    const size_t n = std::min<size_t>(volume[36], 27);  // drVN: a length byte and 27 characters
    SetText(s.volumeLabel, DecodeMacRoman(volume + 37, n));
    s.hfsPartitionStart = 0;
    return 1;
  }
  if ((Is(volume, "H+") || Is(volume, "HX")) && probe::SaneVolumeHeader(volume)) {
    SetText(s.volumeLabel, "HFS Disc");
    s.hfsPartitionStart = 0;
    return 1;
  }
  return result;
}

// --- the recognisers, one per structure -------------------------------------------------------

namespace probe {

// ECMA-119 volume identifier as the probe shows it: the nonzero bytes of the 32-byte field,
// each widened to a character, cut after the last character that is not a blank (a label of
// blanks only keeps one blank).
std::u16string IdentifierLabel(const uint8_t* field) {
  std::u16string label;
  for (int i = 0; i < 32; ++i)
    if (field[i]) label.push_back(static_cast<char16_t>(field[i]));
  const size_t last = label.find_last_not_of(u' ');
  if (last == std::u16string::npos) return label.empty() ? label : std::u16string(u" ");
  label.resize(last + 1);
  return label;
}


bool IsVolumeStructureDescriptor(const uint8_t* d) {
  static constexpr std::string_view kIds[] = {kIsoStandardId, "BEA01", "BOOT2", "CDW02", "NSR02", "NSR03", "TEA01"};
  return std::any_of(std::begin(kIds), std::end(kIds), [d](std::string_view id) { return Is(d + 1, id); });
}

uint32_t ApplePartitionBlockSize(const uint8_t* data, size_t size) {
  if (size >= 4 && Is(data, "ER")) {
    const uint32_t block = Be16(data + 2);  // sbBlkSize
    if (block > 512 && block <= 4096 && (block & (block - 1)) == 0 && block + kApmEntryBytes <= size &&
        Is(data + block, "PM"))
      return block;
  }
  return 512;
}

size_t ApplePartitionMapBytes(const uint8_t* data, size_t size) {
  size_t block = 512;
  if (size >= 4 && Is(data, "ER")) {
    const uint32_t declared = Be16(data + 2);
    if (declared > 512 && declared <= 4096 && (declared & (declared - 1)) == 0) {
      // The first entry must be seen before the map's extent is known.
      if (size < declared + kApmEntryBytes) return declared + kApmEntryBytes;
      if (Is(data + declared, "PM")) block = declared;
    }
  }
  if (size < block + kApmEntryBytes || !Is(data + block, "PM")) return 0;
  const uint64_t entries = Be32(data + block + 4);  // pmMapBlkCnt
  const uint64_t bytes = std::max<uint64_t>(entries, 2) * block + kApmEntryBytes;
  return static_cast<size_t>(std::min<uint64_t>(bytes, kMaxPartitionMapBytes));
}

// HFS master directory block (TN1150 "HFS Wrapper" / Inside Macintosh: Files 2-60): a volume
// with allocation blocks and a block size that is a multiple of 512.
bool SaneMasterDirectoryBlock(const uint8_t* mdb) {
  const uint16_t blocks = Be16(mdb + 18);   // drNmAlBlks
  const uint32_t blockSize = Be32(mdb + 20);  // drAlBlkSiz
  return blocks > 0 && blockSize > 0 && blockSize % 512 == 0;
}

// HFS+ / HFSX volume header (TN1150 "Volume Header"): version 4 (HFS+) or 5 (HFSX) and a block
// size that is a power of two of at least 512.
bool SaneVolumeHeader(const uint8_t* vh) {
  const uint16_t version = Be16(vh + 2);
  const uint32_t blockSize = Be32(vh + 40);
  return (version == 4 || version == 5) && blockSize >= 512 && (blockSize & (blockSize - 1)) == 0;
}


// 1. The names of the format and mode, then the offsets they give.
ProbeStep FormatNames(ProbeSector& p) {
  DriveInfo& drive = p.Drive();
  SessionInfo& s = p.Session();
  const uint8_t* view = p.view;
  if (drive.mediaClass == MEDIA_DVD) {
    SetText(drive.formatName, "DVD");
    SetText(drive.modeName, "DVD Mode");
  } else if (drive.mediaClass == MEDIA_BD) {
    SetText(drive.formatName, "BD");
    SetText(drive.modeName, "BD Mode");
  } else if (HasSync(view) && view[15] == 1) {
    SetText(drive.formatName, "CD-DA/CD-ROM");
    if (s.sectorMode == MODE_1) SetText(drive.modeName, "Mode 1");
  } else if (HasSync(view) && view[15] == 2) {
    SetText(drive.formatName, "CD-ROM XA");
    if (s.sectorMode == MODE_2_FORM_1) SetText(drive.modeName, "Mode 2 Form1");
  }
  SetProbeOffsets(p.list, GetText(drive.modeName));
  // Every offset is at most 24, so the 1,536 bytes the HFS check and the 256 bytes the
  // descriptors use all lie inside the 2,352-byte view.
  p.dataOffset = p.list.probeDataOffset;
  return ProbeStep::Next;
}

// 2. The identifier at bytes 1-5 (ECMA-119 8.1, ECMA-167 2/9.1).
ProbeStep VolumeIdentifier(ProbeSector& p) {
  SessionInfo& s = p.Session();
  const uint8_t* d = p.Data();
  if (Is(d + 1, kIsoStandardId)) {
    s.hasIso9660 = 1;
    const uint8_t type = d[0];
    if (type == 0 && p.lba == kBootRecordLba) {
      s.hasBootRecord = 1;
      s.bootRecordLba = kBootRecordLba;
    } else if (type == 1) {
      // The record holds eight; further ones are neither stored nor counted.
      if (s.pvdCount < 8) s.pvdLbas[s.pvdCount++] = p.lba;
    } else if (type == 2) {
      if (s.svdCount < 8) s.svdLbas[s.svdCount++] = p.lba;
    }
    if (type == 255) {
      s.hasTerminator = 1;
      s.terminatorLba = p.lba;
      p.list.terminatorSeen = 1;
    } else {
      p.list.terminatorSeen = 0;
    }
  } else if (Is(d + 1, "BEA01")) {
    s.hasUdf = 1;
    s.beaLba = p.lba;
    if (!s.hasIso9660 && s.volumeLabel[0] == 0) SetText(s.volumeLabel, "UDF");
  } else if (Is(d + 1, "NSR0") && (d[5] == '2' || d[5] == '3')) {
    s.nsrLba = p.lba;
    s.nsrVersion = static_cast<uint8_t>(d[5] - '0');
  } else if (Is(d + 1, "TEA01")) {
    s.teaLba = p.lba;
  } else {
    p.list.terminatorSeen = 0;
  }
  return ProbeStep::Next;
}

// 3. The primary volume descriptor at the base + 16 (ECMA-119 8.4): label and root.
ProbeStep PrimaryVolume(ProbeSector& p) {
  SessionInfo& s = p.Session();
  const uint8_t* d = p.Data();
  if (Is(d + 1, kIsoStandardId) && d[0] == 1 && s.pvdCount == 1 && uint64_t{p.lba} == uint64_t{s.probeBase} + kVolumeDescriptorsLba) {
    SetText(s.volumeLabel, IdentifierLabel(d + 40));
    s.pvdRootLba = Le32(d + 158);  // the root directory record at 156, its extent at +2
  }
  return ProbeStep::Next;
}

// 4. A supplementary descriptor (ECMA-119 8.5) inside the set: the root (and, without a primary
// descriptor, the label) of the first one with a Joliet escape sequence, or of the first one of
// all until a Joliet one comes.
ProbeStep SupplementaryVolume(ProbeSector& p) {
  SessionInfo& s = p.Session();
  const uint8_t* d = p.Data();
  if (Is(d + 1, kIsoStandardId) && d[0] == 2 && !s.hasTerminator && !s.svdFromJoliet) {
    const uint8_t* esc = d + 88;
    const bool joliet = esc[0] == '%' && esc[1] == '/' && (esc[2] == '@' || esc[2] == 'C' || esc[2] == 'E');
    const bool first = s.svdCount >= 1 && s.svdLbas[0] == p.lba;
    if (joliet || first) {
      s.svdRootLba = Le32(d + 158);
      if (s.pvdCount == 0) SetText(s.volumeLabel, IdentifierLabel(d + 40));
      if (joliet) s.svdFromJoliet = 1;
    }
  }
  return ProbeStep::Next;
}

// 5. The El Torito boot record at the base + 17 ("EL TORITO SPECIFICATION", El Torito 2.0).
ProbeStep ElToritoRecord(ProbeSector& p) {
  const SessionInfo& s = p.Session();
  const uint8_t* d = p.Data();
  if (uint64_t{p.lba} == uint64_t{s.probeBase} + kBootRecordLba && s.hasBootRecord) {
    char system[33] = {};
    std::memcpy(system, d + 7, 32);
    p.Drive().elTorito = d[0] == 0 && std::strcmp(system, kElToritoSystemId) == 0 ? 1 : 0;
  }
  return ProbeStep::Next;
}

// 6. An anchor volume descriptor pointer at the base (ECMA-167 3/10.2): its main volume
// descriptor sequence (extent_ad at 16: length, then location) is looked at.
ProbeStep AnchorAtBase(ProbeSector& p) {
  SessionInfo& s = p.Session();
  const uint8_t* d = p.Data();
  if (p.lba == s.probeBase && udf::IsUdfTag(d, 2, p.lba)) {
    s.udfAnchorLba = p.lba;
    p.Follow(Le32(d + 20));
  }
  return ProbeStep::Next;
}

// 7. The state sector at 15: where the table of older volume states lies. Nothing else is
// looked for in it.
ProbeStep StateSector(ProbeSector& p) {
  if (p.lba != 15) return ProbeStep::Next;
  DriveInfo& drive = p.Drive();
  const uint8_t* d = p.Data();
  if (d[3] == 'M' && d[4] == 'S') {
    drive.stateTableLba = Le32(d + 32);
    drive.stateTableValue = Le32(d + 36);
    drive.stateTableUnplaced = drive.stateTableLba == 0 && drive.stateTableValue > 32 ? 1 : 0;
    p.Follow(drive.stateTableLba);
  }
  return ProbeStep::Done;
}

// 8. The state table itself.
ProbeStep StateTable(ProbeSector& p) {
  DriveInfo& drive = p.Drive();
  if (p.lba == drive.stateTableLba && Is(p.Data(), "CSMVPSMV")) drive.stateTableMarked = 1;
  return ProbeStep::Next;
}

// 9. The anchor at the base + 256: its main volume descriptor sequence is looked at.
ProbeStep AnchorAt256(ProbeSector& p) {
  const uint8_t* d = p.Data();
  if (uint64_t{p.lba} == uint64_t{p.Session().probeBase} + 256 && udf::IsUdfTag(d, 2, p.lba)) p.Follow(Le32(d + 20));
  return ProbeStep::Next;
}

// 10. A UDF primary volume descriptor (ECMA-167 3/10.1): the volume identifier at 24.
ProbeStep UdfPrimaryVolume(ProbeSector& p) {
  SessionInfo& s = p.Session();
  const uint8_t* d = p.Data();
  if (udf::IsUdfTag(d, 1, p.lba)) {
    SetText(s.volumeLabel, udf::DecodeUdfDstring(d + 24, 32));  // ECMA-167 3/10.1.4
    s.hasUdf = 1;
  }
  return ProbeStep::Next;
}

// 11. Apple volumes at the base. A partition map of blocks larger than 512 bytes, or of more
// entries than one sector holds, goes on in the sectors after the base: they are read as far as
// the map reaches.
ProbeStep AppleVolume(ProbeSector& p) {
  SessionInfo& s = p.Session();
  if (p.lba != s.probeBase) return ProbeStep::Next;
  std::vector<uint8_t> data(p.Data(), p.Data() + kPlainSectorSize);
  for (uint32_t k = 1; data.size() < ApplePartitionMapBytes(data.data(), data.size()); ++k) {
    const size_t have = data.size();
    data.resize(have + kPlainSectorSize);
    if (!p.ReadData(p.lba + k, data.data() + have)) {
      data.resize(have);
      break;
    }
  }
  s.hasHfs = DetectHfsPartition(p.list, data.data(), data.size());
  return ProbeStep::Next;
}

const std::array<Recogniser, 11>& Recognisers() {
  static const std::array<Recogniser, 11> table = {
      FormatNames,  VolumeIdentifier, PrimaryVolume, SupplementaryVolume, ElToritoRecord, AnchorAtBase,
      StateSector,  StateTable,       AnchorAt256,   UdfPrimaryVolume,    AppleVolume,
  };
  return table;
}

}  // namespace probe

int RecogniseSector(DriveList& list, const uint8_t* view, uint32_t lba, const ProbeFollower& follow,
                    const ProbeDataReader& readData) {
  if (list.drives.empty() || !list.currentSession) return 0;
  probe::ProbeSector sector{list, view, lba, follow, readData};
  for (const probe::Recogniser recognise : probe::Recognisers())
    if (recognise(sector) == probe::ProbeStep::Done) break;
  return 1;
}

namespace {

// A probe of descriptors: each sector read and recognised; the sectors its pointers lead to are
// read and recognised in turn, at most kMaxProbeFollows deep and each once.
class DescriptorProbe {
 public:
  DescriptorProbe(DriveList& list, ProbeReader& reader) : m_list(list), m_reader(reader) {}

  int Recognise(uint32_t lba, int depth) {
    if (depth > kMaxProbeFollows) return 0;
    if (std::find(m_visited.begin(), m_visited.end(), lba) != m_visited.end()) return 0;
    m_visited.push_back(lba);
    uint8_t view[kRawSectorSize];  // each level keeps its own sector while it follows
    if (!m_reader.Read(lba, view)) return 0;
    return RecogniseSector(
        m_list, view, lba, [this, depth](uint32_t next) { Recognise(next, depth + 1); },
        [this](uint32_t at, uint8_t* out) {
          uint8_t further[kRawSectorSize];
          if (!m_reader.Read(at, further)) return false;
          std::memcpy(out, UserData(further), kPlainSectorSize);
          return true;
        });
  }

 private:
  DriveList& m_list;
  ProbeReader& m_reader;
  std::vector<uint32_t> m_visited;  // at most kMaxProbeFollows + 1 entries
};

}  // namespace

int ProbeSector(DriveList& list, MmcDevice& device, uint32_t lba, SectorMode* modeOut) {
  if (list.drives.empty()) return 0;
  ProbeReader reader(list, device);
  if (modeOut) return ProbeMode(list, reader, lba, *modeOut);
  if (!list.currentSession) return 0;
  DescriptorProbe probe(list, reader);
  return probe.Recognise(lba, 0);
}

bool HoldsVolumeDescriptor(DriveList& list, MmcDevice& device, uint32_t lba) {
  if (list.drives.empty()) return false;
  ProbeReader reader(list, device);
  uint8_t view[kRawSectorSize];
  return reader.Read(lba, view) && probe::IsVolumeStructureDescriptor(UserData(view));
}
