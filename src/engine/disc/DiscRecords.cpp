#include "disc/DiscRecords.h"

#include <algorithm>
#include <cstring>

namespace {

// Little-endian field access at fixed offsets of a record buffer.
class Writer {
 public:
  explicit Writer(uint8_t* out) : out_(out) {}
  void U8(size_t at, uint8_t v) { out_[at] = v; }
  void U16(size_t at, uint16_t v) {
    out_[at] = static_cast<uint8_t>(v);
    out_[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  void U32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void I32(size_t at, int32_t v) { U32(at, static_cast<uint32_t>(v)); }
  void U64(size_t at, uint64_t v) {
    for (int i = 0; i < 8; ++i) out_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  void Text(size_t at, const char16_t* text, size_t units) {
    for (size_t i = 0; i < units; ++i) U16(at + 2 * i, static_cast<uint16_t>(text[i]));
  }
  template <size_t N>
  void Text(size_t at, const char16_t (&text)[N]) { Text(at, text, N); }
  template <size_t N>
  void U32s(size_t at, const uint32_t (&v)[N]) {
    for (size_t i = 0; i < N; ++i) U32(at + 4 * i, v[i]);
  }
  template <size_t N>
  void I32s(size_t at, const int32_t (&v)[N]) {
    for (size_t i = 0; i < N; ++i) I32(at + 4 * i, v[i]);
  }

 private:
  uint8_t* out_;
};

class Reader {
 public:
  explicit Reader(const uint8_t* in) : in_(in) {}
  uint8_t U8(size_t at) const { return in_[at]; }
  uint16_t U16(size_t at) const {
    return static_cast<uint16_t>(in_[at] | (in_[at + 1] << 8));
  }
  uint32_t U32(size_t at) const {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in_[at + i];
    return v;
  }
  int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
  uint64_t U64(size_t at) const {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in_[at + i];
    return v;
  }
  // Reads `units` units and forces the last one to NUL.
  void Text(size_t at, char16_t* text, size_t units) const {
    for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(U16(at + 2 * i));
    if (units) text[units - 1] = 0;
  }
  template <size_t N>
  void Text(size_t at, char16_t (&text)[N]) const { Text(at, text, N); }
  template <size_t N>
  void U32s(size_t at, uint32_t (&v)[N]) const {
    for (size_t i = 0; i < N; ++i) v[i] = U32(at + 4 * i);
  }
  template <size_t N>
  void I32s(size_t at, int32_t (&v)[N]) const {
    for (size_t i = 0; i < N; ++i) v[i] = I32(at + 4 * i);
  }

 private:
  const uint8_t* in_;
};

constexpr size_t kOlderVersionUnits = 6;
constexpr size_t kOlderVersionCount = 130;

}  // namespace

const char* DiscStatusText(uint8_t status) {
  switch (status) {
    case DISC_EMPTY: return "Empty";
    case DISC_OPEN: return "Open";
    case DISC_FINALISED: return "Finalised";
    default: return "Other";
  }
}

// --- DriveList -------------------------------------------------------------------------------

void InitDriveList(DriveList& list) {
  list.currentSession = nullptr;
  list.selectedDrive = nullptr;
  list.drives.clear();
  list.driveCount = 0;
  list.sizedCount = 0;
  list.probeDataOffset = 0;
  list.bootIdStart = 0;
  list.bootIdEnd = 0;
  list.rootLbaOffset = 0;
  list.volumeIdOffset = 0;
  list.terminatorSeen = 0;
  list.sizeFromTracks = 0;
  list.osShortName.clear();
}

void ClearDriveList(DriveList& list) {
  list.currentSession = nullptr;
  list.selectedDrive = nullptr;
  // Swapping with empty containers gives the memory back, not only the elements.
  std::deque<DriveInfo>().swap(list.drives);
}

void DeleteDriveList(std::unique_ptr<DriveList>& list) {
  if (!list) return;
  ClearDriveList(*list);
  list.reset();
}

// --- Codecs ----------------------------------------------------------------------------------

void EncodeTrackInfo(const TrackInfo& t, uint8_t* out) {
  std::memset(out, 0, kTrackInfoSize);
  Writer w(out);
  w.U32(0, 0);  // next
  w.U8(4, t.trackNumber);
  w.U8(5, t.sectorMode);
  w.U8(6, t.readable);
  w.I32(7, t.nextWritableValid);
  w.I32(11, t.lastRecordedValid);
  w.U32(15, t.length);
  w.U32(19, t.nextWritable);
  w.U32(23, t.lastRecorded);
  w.U32(27, t.startLba);
  w.U32(31, t.endLba);
}

void DecodeTrackInfo(const uint8_t* in, TrackInfo& t) {
  t = TrackInfo{};
  Reader r(in);
  t.trackNumber = r.U8(4);
  t.sectorMode = static_cast<SectorMode>(r.U8(5));
  t.readable = r.U8(6);
  t.nextWritableValid = r.I32(7);
  t.lastRecordedValid = r.I32(11);
  t.length = r.U32(15);
  t.nextWritable = r.U32(19);
  t.lastRecorded = r.U32(23);
  t.startLba = r.U32(27);
  t.endLba = r.U32(31);
}

void EncodeSessionInfo(const SessionInfo& s, uint8_t* out) {
  std::memset(out, 0, kSessionInfoSize);
  Writer w(out);
  w.U32(0, 0);  // next
  w.U8(4, s.sessionNumber);
  w.U8(5, s.lastTrackState);
  w.U8(6, s.trackCount);
  w.U8(7, s.sectorMode);
  w.U32(8, s.udfAnchorLba);
  w.U32(12, s.probeBase);
  w.U32(16, s.length);
  w.U32(20, s.startLba);
  w.U32(24, s.endLba);
  w.U32(28, s.nextWritable);
  w.U32(32, s.lastRecorded);
  w.U8(36, s.hfsKind);
  w.U32(37, s.hfsPartitionSector);
  w.U32(41, s.hfsCatalogHeaderSector);
  w.U32(45, s.hfsExtentsHeaderSector);
  w.U32(49, s.hfsBlockSize);
  w.U32(53, s.hfsNodeSize);
  w.U32(57, s.hfsTotalBlocks);
  w.U32(61, s.hfsPartitionStart);
  w.U32(65, s.hfsPartitionLength);
  w.U32(69, s.udfVirtual);
  w.U32(73, s.udfMetadata);
  w.U32(77, s.udfVdsLocation);
  w.U32(81, s.udfPartitionStart);
  w.U32(85, s.udfFsdLocation);
  w.U32(89, s.udfRootEntry);
  w.U32(93, s.udfRootDir);
  w.U32(97, s.udfVatTable);
  w.U32(101, s.udfMetadataExtent);
  w.U32s(105, s.udfOlderVds);
  w.Text(1145, s.udfVersion);
  for (size_t i = 0; i < kOlderVersionCount; ++i)
    w.Text(1157 + i * 2 * kOlderVersionUnits, s.udfOlderVersion[i], kOlderVersionUnits);
  w.U32(4277, s.isoRootLba);
  w.U32(4281, s.jolietRootLba);
  w.U32(4285, s.isoPathTableLba);
  w.U32(4289, s.jolietPathTableLba);
  w.I32(4293, s.hasIso9660);
  w.I32(4297, s.hasUdf);
  w.I32(4301, s.hasHfs);
  w.U32(4305, s.beaLba);
  w.U32(4309, s.nsrLba);
  w.U32(4313, s.teaLba);
  w.U8(4317, s.nsrVersion);
  w.U32(4318, s.pvdCount);
  w.U32(4322, s.svdCount);
  w.I32(4326, s.hasBootRecord);
  w.I32(4330, s.hasTerminator);
  w.U32s(4334, s.pvdLbas);
  w.U32s(4366, s.svdLbas);
  w.U32(4398, s.bootRecordLba);
  w.U32(4402, s.terminatorLba);
  w.U32(4406, s.pvdRootLba);
  w.U32(4410, s.svdRootLba);
  w.Text(4414, s.fileSystemName);
  w.Text(4542, s.volumeLabel);
  w.U32(4670, 0);  // tracks
  w.U8(4674, s.firstAudioTrack);
  w.U8(4675, s.lastAudioTrack);
}

void DecodeSessionInfo(const uint8_t* in, SessionInfo& s) {
  s = SessionInfo{};
  Reader r(in);
  s.sessionNumber = r.U8(4);
  s.lastTrackState = r.U8(5);
  s.trackCount = r.U8(6);
  s.sectorMode = static_cast<SectorMode>(r.U8(7));
  s.udfAnchorLba = r.U32(8);
  s.probeBase = r.U32(12);
  s.length = r.U32(16);
  s.startLba = r.U32(20);
  s.endLba = r.U32(24);
  s.nextWritable = r.U32(28);
  s.lastRecorded = r.U32(32);
  s.hfsKind = r.U8(36);
  s.hfsPartitionSector = r.U32(37);
  s.hfsCatalogHeaderSector = r.U32(41);
  s.hfsExtentsHeaderSector = r.U32(45);
  s.hfsBlockSize = r.U32(49);
  s.hfsNodeSize = r.U32(53);
  s.hfsTotalBlocks = r.U32(57);
  s.hfsPartitionStart = r.U32(61);
  s.hfsPartitionLength = r.U32(65);
  s.udfVirtual = r.U32(69);
  s.udfMetadata = r.U32(73);
  s.udfVdsLocation = r.U32(77);
  s.udfPartitionStart = r.U32(81);
  s.udfFsdLocation = r.U32(85);
  s.udfRootEntry = r.U32(89);
  s.udfRootDir = r.U32(93);
  s.udfVatTable = r.U32(97);
  s.udfMetadataExtent = r.U32(101);
  r.U32s(105, s.udfOlderVds);
  r.Text(1145, s.udfVersion);
  for (size_t i = 0; i < kOlderVersionCount; ++i)
    r.Text(1157 + i * 2 * kOlderVersionUnits, s.udfOlderVersion[i], kOlderVersionUnits);
  s.isoRootLba = r.U32(4277);
  s.jolietRootLba = r.U32(4281);
  s.isoPathTableLba = r.U32(4285);
  s.jolietPathTableLba = r.U32(4289);
  s.hasIso9660 = r.I32(4293);
  s.hasUdf = r.I32(4297);
  s.hasHfs = r.I32(4301);
  s.beaLba = r.U32(4305);
  s.nsrLba = r.U32(4309);
  s.teaLba = r.U32(4313);
  s.nsrVersion = r.U8(4317);
  s.pvdCount = r.U32(4318);
  s.svdCount = r.U32(4322);
  s.hasBootRecord = r.I32(4326);
  s.hasTerminator = r.I32(4330);
  r.U32s(4334, s.pvdLbas);
  r.U32s(4366, s.svdLbas);
  s.bootRecordLba = r.U32(4398);
  s.terminatorLba = r.U32(4402);
  s.pvdRootLba = r.U32(4406);
  s.svdRootLba = r.U32(4410);
  r.Text(4414, s.fileSystemName);
  r.Text(4542, s.volumeLabel);
  s.firstAudioTrack = r.U8(4674);
  s.lastAudioTrack = r.U8(4675);
}

void EncodeDriveInfo(const DriveInfo& d, uint8_t* out) {
  std::memset(out, 0, kDriveInfoSize);
  Writer w(out);
  w.U32(0, 0);  // next
  w.U8(4, d.driveIndex);
  w.U8(5, d.trackCount);
  w.U8(6, d.sessionCount);
  w.U8(7, d.lastSessionState);
  w.U8(8, d.discStatus);
  w.U8(11, d.diskType);
  w.U8(12, d.mediaClass);
  w.I32(13, d.erasable);
  w.I32(17, d.elTorito);
  w.I32(21, d.sizeKnown);
  w.I32(25, d.notIdentified);
  w.Text(29, d.deviceType);
  w.Text(157, d.modeName);
  w.Text(285, d.vendor);
  w.Text(413, d.product);
  w.Text(541, d.revision);
  w.Text(669, d.mediaName);
  w.Text(797, d.formatName);
  w.Text(925, d.imagePath);
  w.U16(1445, static_cast<uint16_t>(d.driveLetter));
  w.Text(1447, d.busType);
  w.U64(1575, d.sizeBytes);
  w.U64(1583, d.sizeSectors);
  w.I32s(1591, d.canRead);
  w.I32s(1651, d.canWrite);
  w.U32(1711, 0);  // trackNodes
  w.U32(1715, 0);  // sessionNodes
  w.U32(1719, 0);  // sessions
  w.Text(1723, d.volumeName);
  w.Text(2245, d.fileSystemName);
  w.U32(2767, d.volumeSerial);
  w.I32(2775, d.stateTableMarked);
  w.I32(2779, d.stateTableUnplaced);
  w.U32(2783, d.stateTableLba);
  w.U32(2787, d.stateTableValue);
}

void DecodeDriveInfo(const uint8_t* in, DriveInfo& d) {
  d = DriveInfo{};
  Reader r(in);
  d.driveIndex = r.U8(4);
  d.trackCount = r.U8(5);
  d.sessionCount = r.U8(6);
  d.lastSessionState = r.U8(7);
  d.discStatus = static_cast<DiscStatus>(r.U8(8));
  d.diskType = static_cast<DiskType>(r.U8(11));
  d.mediaClass = static_cast<MediaClass>(r.U8(12));
  d.erasable = r.I32(13);
  d.elTorito = r.I32(17);
  d.sizeKnown = r.I32(21);
  d.notIdentified = r.I32(25);
  r.Text(29, d.deviceType);
  r.Text(157, d.modeName);
  r.Text(285, d.vendor);
  r.Text(413, d.product);
  r.Text(541, d.revision);
  r.Text(669, d.mediaName);
  r.Text(797, d.formatName);
  r.Text(925, d.imagePath);
  d.driveLetter = static_cast<char16_t>(r.U16(1445));
  r.Text(1447, d.busType);
  d.sizeBytes = r.U64(1575);
  d.sizeSectors = r.U64(1583);
  r.I32s(1591, d.canRead);
  r.I32s(1651, d.canWrite);
  r.Text(1723, d.volumeName);
  r.Text(2245, d.fileSystemName);
  d.volumeSerial = r.U32(2767);
  d.stateTableMarked = r.I32(2775);
  d.stateTableUnplaced = r.I32(2779);
  d.stateTableLba = r.U32(2783);
  d.stateTableValue = r.U32(2787);
}
