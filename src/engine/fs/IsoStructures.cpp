#include "fs/IsoStructures.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "disc/VolumeProbe.h"
#include "results/FoundEntry.h"

namespace {

bool IsCd001(const uint8_t* p) { return std::memcmp(p, kIsoStandardId, 5) == 0; }


// Appends the component records of the SL entry `e` (of `len` bytes) to the link target (RRIP
// 4.1.3). Components are joined with '/'; a component with CONTINUE goes on in the next
// component record (of this entry or of the next SL entry), CURRENT gives ".", PARENT "..",
// ROOT the leading "/". The SL entries of one link follow each other while the entry flag
// CONTINUE is set; an SL entry after a finished link is a second link and is passed over.
void AddLinkComponents(const uint8_t* e, uint8_t len, RockRidgeInfo& info) {
  if (info.hasLink && !info.linkContinues) return;
  info.hasLink = true;
  info.linkContinues = (e[4] & 0x01) != 0;
  std::string& target = info.linkTarget;
  auto append = [&](const char* text, size_t n) {
    target.append(text, std::min(n, kMaxRockRidgeLinkBytes - std::min(target.size(), kMaxRockRidgeLinkBytes)));
  };
  size_t at = 5;
  while (at + 2 <= len) {
    const uint8_t flags = e[at];
    const uint8_t n = e[at + 1];
    if (at + 2 + n > len) break;  // a component that passes its entry ends the entry
    const char* text = reinterpret_cast<const char*>(e + at + 2);
    if (info.linkSlashPending) append("/", 1);
    info.linkSlashPending = false;
    if (flags & 0x08) {
      // ROOT: the target starts at the root; the next component follows its '/' directly.
      append("/", 1);
    } else {
      if (flags & 0x02) append(".", 1);
      else if (flags & 0x04) append("..", 2);
      else append(text, n);
      info.linkSlashPending = (flags & 0x01) == 0;
    }
    at += 2 + size_t{n};
  }
}

}  // namespace

bool IsoDirectoryRecord::Parse(const uint8_t* p, size_t available) {
  *this = IsoDirectoryRecord{};
  if (available < kMinLength) return false;
  const uint8_t len = p[0];
  if (len < kMinLength || len > available) return false;
  const uint8_t nameLen = p[32];
  if (kFixedSize + size_t{nameLen} > len) return false;
  length = len;
  extAttrLength = p[1];
  extentLe = Le32(p + 2);
  extentBe = Be32(p + 6);
  dataLengthLe = Le32(p + 10);
  dataLengthBe = Be32(p + 14);
  std::memcpy(recordingTime, p + 18, 7);
  flags = p[25];
  nameLength = nameLen;
  name = p + kFixedSize;
  // 9.1.12: a padding byte follows an identifier of even length.
  size_t su = kFixedSize + nameLen + ((nameLen % 2 == 0) ? 1 : 0);
  if (su > len) su = len;
  systemUse = p + su;
  systemUseLength = len - su;
  extentLba = extentLe < 16 ? extentBe : extentLe;
  dataLength = dataLengthLe == 0 ? dataLengthBe : dataLengthLe;
  return true;
}

bool IsoVolumeDescriptor::Parse(const uint8_t* p, size_t available) {
  *this = IsoVolumeDescriptor{};
  if (available < kIsoSectorSize || !IsCd001(p + 1) || (p[0] != 1 && p[0] != 2)) return false;
  type = p[0];
  std::memcpy(standardId, p + 1, 5);
  version = p[6];
  volumeFlags = p[7];
  std::memcpy(systemId, p + 8, 32);
  std::memcpy(volumeId, p + 40, 32);
  volumeSpaceSize = Le32(p + 80);
  if (volumeSpaceSize == 0) volumeSpaceSize = Be32(p + 84);
  std::memcpy(escapeSequences, p + 88, 32);
  volumeSetSize = Le16(p + 120);
  sequenceNumber = Le16(p + 124);
  logicalBlockSize = Le16(p + 128);
  if (logicalBlockSize == 0) logicalBlockSize = Be16(p + 130);
  pathTableSize = Le32(p + 132);
  if (pathTableSize == 0) pathTableSize = Be32(p + 136);
  lPathTableLba = Le32(p + 140);
  lPathTableCopyLba = Le32(p + 144);
  mPathTableLba = Be32(p + 148);
  mPathTableCopyLba = Be32(p + 152);
  std::memcpy(rootRecordBytes, p + 156, 34);
  std::memcpy(volumeSetId, p + 190, 128);
  std::memcpy(publisherId, p + 318, 128);
  std::memcpy(preparerId, p + 446, 128);
  std::memcpy(applicationId, p + 574, 128);
  std::memcpy(copyrightFileId, p + 702, 37);
  std::memcpy(abstractFileId, p + 739, 37);
  std::memcpy(biblioFileId, p + 776, 37);
  std::memcpy(creationDate, p + 813, 17);
  std::memcpy(modificationDate, p + 830, 17);
  std::memcpy(expirationDate, p + 847, 17);
  std::memcpy(effectiveDate, p + 864, 17);
  ParseRoot();
  return true;
}

void IsoVolumeDescriptor::ParseRoot() {
  if (!root.Parse(rootRecordBytes, sizeof rootRecordBytes)) root = IsoDirectoryRecord{};
}

void IsoVolumeDescriptor::SetRootRecord(const uint8_t* record) {
  std::memcpy(rootRecordBytes, record, sizeof rootRecordBytes);
  // A "." record taken as the root record keeps its fixed part only (the descriptor's root
  // record is 34 bytes, 8.4.18).
  if (rootRecordBytes[0] > sizeof rootRecordBytes) rootRecordBytes[0] = sizeof rootRecordBytes;
  ParseRoot();
}

bool IsoVolumeDescriptor::HasJolietEscape() const {
  // Joliet: the escape sequences field starts with one of %/@, %/C, %/E (UCS-2 levels 1-3).
  for (size_t i = 0; i + 2 < sizeof escapeSequences; ++i) {
    if (escapeSequences[i] == '%' && escapeSequences[i + 1] == '/' &&
        (escapeSequences[i + 2] == '@' || escapeSequences[i + 2] == 'C' || escapeSequences[i + 2] == 'E'))
      return true;
  }
  return false;
}

bool IsoBootRecord::Parse(const uint8_t* p, size_t available) {
  *this = IsoBootRecord{};
  if (available < kIsoSectorSize || p[0] != 0 || !IsCd001(p + 1)) return false;
  type = p[0];
  std::memcpy(standardId, p + 1, 5);
  version = p[6];
  std::memcpy(bootSystemId, p + 7, 32);
  catalogLba = Le32(p + 71);
  return true;
}

bool ElToritoCatalog::Parse(const uint8_t* p, size_t available) {
  *this = ElToritoCatalog{};
  if (available < 64) return false;
  headerId = p[0];
  platformId = p[1];
  std::memcpy(idString, p + 4, 24);
  checksum = Le16(p + 28);
  key55 = p[30];
  keyAA = p[31];
  bootIndicator = p[32];
  bootMediaType = p[33];
  loadLba = Le32(p + 40);
  return true;
}

uint64_t ElToritoCatalog::BootImageSize(uint8_t mediaType) {
  switch (mediaType & 0x0F) {
    case 1: return 1228800;   // 1.2 MB floppy
    case 2: return 1474560;   // 1.44 MB floppy
    case 3: return 2949120;   // 2.88 MB floppy
    case 4: return 2048000;   // hard disk
    default: return 2048;     // no emulation, and unknown types
  }
}

bool IsoPathTableRecord::Parse(const uint8_t* p, size_t available, bool bigEndian) {
  *this = IsoPathTableRecord{};
  if (available < 8) return false;
  nameLength = p[0];
  extAttrLength = p[1];
  extentLba = bigEndian ? Be32(p + 2) : Le32(p + 2);
  parentNumber = bigEndian ? Be16(p + 6) : Le16(p + 6);
  totalLength = 8 + size_t{nameLength} + (nameLength % 2);
  if (8 + size_t{nameLength} > available) return false;
  name = p + 8;
  return true;
}

void ParseSystemUseArea(const uint8_t* area, size_t length, RockRidgeInfo& info) {
  size_t pos = 0;
  // SUSP 5: entries of signature (2), length (1), version (1) and data.
  while (pos + 4 <= length) {
    const uint8_t* e = area + pos;
    const uint8_t len = e[2];
    if (len < 4 || len > length - pos) break;
    const char a = char(e[0]), b = char(e[1]);
    if (a == 'S' && b == 'P') {
      if (len >= 7 && e[4] == 0xBE && e[5] == 0xEF) {
        info.sawSp = true;
        info.spSkip = e[6];
      }
    } else if (a == 'C' && b == 'E') {
      if (len >= 28) {
        info.next.present = true;
        info.next.lba = Le32(e + 4);
        info.next.offset = Le32(e + 12);
        info.next.length = Le32(e + 20);
      }
    } else if (a == 'S' && b == 'T') {
      break;
    } else if (a == 'E' && b == 'R') {
      // ER: LEN_ID at 4, LEN_DES at 5, LEN_SRC at 6, EXT_VER at 7, identifier at 8.
      if (len >= 8) {
        const size_t idLen = e[4];
        if (8 + idLen <= len) {
          const std::string_view id(reinterpret_cast<const char*>(e + 8), idLen);
          if (id == "RRIP_1991A" || id == "IEEE_P1282" || id == "IEEE_1282") info.sawRockRidge = true;
        }
      }
    } else if (a == 'N' && b == 'M') {
      info.sawRockRidge = true;
      if (len >= 5) {
        const uint8_t flags = e[4];
        if (flags & 0x02) info.nameCurrent = true;
        if (flags & 0x04) info.nameParent = true;
        if (!(flags & 0x06)) {
          // Pieces of one name follow each other while CONTINUE (bit 0) is set.
          if (!info.hasName || info.nameContinues) {
            const size_t take = std::min<size_t>(len - 5, kMaxRockRidgeNameBytes - info.name.size());
            info.name.append(reinterpret_cast<const char*>(e + 5), take);
            info.hasName = true;
            info.nameContinues = (flags & 0x01) != 0;
          }
        }
      }
    } else if (a == 'R' && b == 'E') {
      info.sawRockRidge = true;
      info.relocated = true;
    } else if (a == 'C' && b == 'L') {
      info.sawRockRidge = true;
      if (len >= 12) {
        info.hasChildLink = true;
        info.childLinkLba = Le32(e + 4);
      }
    } else if (a == 'P' && b == 'X') {
      // PX: file mode, links, uid, gid (and serial number in RRIP 1.12), each both-byte order.
      info.sawRockRidge = true;
      if (len >= 12) {
        info.hasMode = true;
        info.mode = Le32(e + 4);
      }
    } else if (a == 'P' && b == 'N') {
      info.sawRockRidge = true;
      if (len >= 20) {
        info.hasDevice = true;
        info.deviceHigh = Le32(e + 4);
        info.deviceLow = Le32(e + 12);
      }
    } else if (a == 'S' && b == 'L') {
      info.sawRockRidge = true;
      if (len >= 5) AddLinkComponents(e, len, info);
    } else if ((a == 'R' && b == 'R') || (a == 'P' && b == 'L') || (a == 'S' && b == 'F') ||
               (a == 'T' && b == 'F')) {
      info.sawRockRidge = true;
    }
    pos += len;
  }
}

uint8_t RockRidgeSpecialKind(const RockRidgeInfo& info) {
  if (info.hasMode) {
    switch (info.mode & kPosixTypeMask) {
      case kPosixSymlink: return SPECIAL_SYMLINK;
      case kPosixCharDevice: return SPECIAL_CHAR_DEVICE;
      case kPosixBlockDevice: return SPECIAL_BLOCK_DEVICE;
      case kPosixFifo: return SPECIAL_FIFO;
      case kPosixSocket: return SPECIAL_SOCKET;
      case kPosixRegular:
      case kPosixDirectory: return SPECIAL_NONE;
      default: break;  // no type recorded: SL alone tells
    }
  }
  return info.hasLink && !info.linkTarget.empty() ? SPECIAL_SYMLINK : SPECIAL_NONE;
}

void CutVersionSuffix(std::u16string& name) {
  const size_t n = name.size();
  if (n >= 2 && name[n - 2] == u';') {
    name.resize(n - 2);
    if (!name.empty() && name.back() < 32) name.pop_back();
  } else if (n >= 1 && name[n - 1] < 32) {
    name.pop_back();
  }
}

std::u16string PrimaryVolumeName(const uint8_t* id, size_t length) {
  size_t n = 0;
  while (n < length && id[n] != 0) ++n;
  size_t end = n;
  while (end > 0 && id[end - 1] == ' ') --end;
  if (end == 0 && n > 0) end = 1;  // blanks only: one blank
  return DecodeDiscBytes(id, end);
}

std::u16string JolietVolumeName(const uint8_t* id, size_t length) {
  std::u16string name = DecodeUtf16Be(id, length);
  const size_t nul = name.find(u'\0');
  if (nul != std::u16string::npos) name.resize(nul);
  return name;
}

uint8_t NameKindOf(const uint8_t* name, size_t length) {
  if (length == 0 || length % 2 != 0) return 1;
  bool printable = true;
  for (size_t i = 0; i < length; ++i) {
    if (i % 2 == 0 && name[i] == 0) return 2;
    if (name[i] < 0x20 || name[i] > 0x7E) printable = false;
  }
  return printable ? 1 : 2;
}

void RecordingTimeToDecimal(const uint8_t t[7], uint32_t& hhmmss, uint32_t& ddmmyyyy, int64_t* instant) {
  hhmmss = 0;
  ddmmyyyy = 0;
  bool any = false;
  for (int i = 0; i < 6; ++i) any = any || t[i] != 0;
  if (!any) return;
  std::tm utc{};
  utc.tm_year = t[0];
  utc.tm_mon = int(t[1]) - 1;
  utc.tm_mday = t[2];
  utc.tm_hour = t[3];
  utc.tm_min = t[4];
  utc.tm_sec = t[5];
  // The time is local to the recorder, `offset` quarter hours east of GMT (9.1.5, BP 7).
  const int offset = static_cast<int8_t>(t[6]);
  const int64_t at = int64_t{timegm(&utc)} - int64_t{offset} * 15 * 60;
  const std::time_t local = static_cast<std::time_t>(at);
  std::tm lt{};
  if (!localtime_r(&local, &lt)) return;
  if (instant) *instant = at;
  hhmmss = uint32_t(lt.tm_hour * 10000 + lt.tm_min * 100 + lt.tm_sec);
  ddmmyyyy = uint32_t(lt.tm_mday * 1000000 + (lt.tm_mon + 1) * 10000 + (lt.tm_year + 1900));
}
