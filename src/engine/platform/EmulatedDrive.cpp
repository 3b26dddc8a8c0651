#include "platform/EmulatedDrive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint32_t kReportedUnlimitedTransfer = 16u * 1024 * 1024;
constexpr size_t kMaxDescriptionBytes = 16u * 1024 * 1024;
constexpr size_t kMaxListEntries = 1u << 20;

// ASC/ASCQ pairs used in the answers (SPC-4 annex D).
constexpr uint8_t kAscUnrecoveredRead = 0x11;    // 03/11/00 UNRECOVERED READ ERROR
constexpr uint8_t kAscInvalidOpcode = 0x20;      // 05/20/00 INVALID COMMAND OPERATION CODE
constexpr uint8_t kAscLbaOutOfRange = 0x21;      // 05/21/00 LOGICAL BLOCK ADDRESS OUT OF RANGE
constexpr uint8_t kAscInvalidField = 0x24;       // 05/24/00 INVALID FIELD IN CDB
constexpr uint8_t kAscIncompatibleMedium = 0x30; // 05/30/02 CANNOT READ MEDIUM - INCOMPATIBLE FORMAT
constexpr uint8_t kAscIllegalMode = 0x64;        // 05/64/00 ILLEGAL MODE FOR THIS TRACK

MmcResult MediumError() { return MmcResult::CheckCondition(kSenseMediumError, kAscUnrecoveredRead, 0); }
MmcResult Illegal(uint8_t asc, uint8_t ascq = 0) {
  return MmcResult::CheckCondition(kSenseIllegalRequest, asc, ascq);
}

uint8_t Bcd(uint32_t v) { return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

bool ReadFully(int fd, uint8_t* out, size_t length, uint64_t offset) {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool EndsWithJson(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".json";
}

// Sorts and merges ranges so that membership is a binary search.
void Normalise(std::vector<LbaRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const LbaRange& a, const LbaRange& b) { return a.first < b.first; });
  std::vector<LbaRange> merged;
  for (const LbaRange& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, r.last);
    else
      merged.push_back(r);
  }
  ranges.swap(merged);
}

bool InRanges(const std::vector<LbaRange>& ranges, uint64_t lba) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), lba,
                             [](uint64_t v, const LbaRange& r) { return v < r.first; });
  return it != ranges.begin() && lba <= std::prev(it)->last;
}

bool ParseRanges(const nlohmann::json& list, const char* key, std::vector<LbaRange>& out,
                 std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = std::string("\"") + key + "\": " + why;
    return false;
  };
  if (!list.is_array()) return fail("expected a list");
  if (list.size() > kMaxListEntries) return fail("too many entries");
  for (const auto& item : list) {
    if (item.is_number_unsigned()) {
      const uint64_t v = item.get<uint64_t>();
      out.push_back({v, v});
    } else if (item.is_array() && item.size() == 2 && item[0].is_number_unsigned() &&
               item[1].is_number_unsigned()) {
      const uint64_t a = item[0].get<uint64_t>(), b = item[1].get<uint64_t>();
      if (a > b) return fail("a range must not end before it starts");
      out.push_back({a, b});
    } else {
      return fail("entries are sector numbers or [first, last] pairs");
    }
  }
  Normalise(out);
  return true;
}

}  // namespace

void SynthesiseRawSector(uint64_t lba, uint8_t mode, bool form2, const uint8_t* data,
                         size_t dataLength, uint8_t* out) {
  std::memset(out, 0, kRawSectorSize);
  std::memcpy(out, kSync, sizeof kSync);
  const uint64_t address = lba + 150;  // MSF 00:02:00 is LBA 0 (ECMA-130 14.2)
  out[12] = Bcd(static_cast<uint32_t>((address / (75 * 60)) % 100));
  out[13] = Bcd(static_cast<uint32_t>((address / 75) % 60));
  out[14] = Bcd(static_cast<uint32_t>(address % 75));
  out[15] = mode;
  size_t at = 16, room = kPlainSectorSize;
  if (mode == 2) {
    // Subheader (ECMA-130 / CD-ROM XA): file, channel, submode, coding, written twice.
    const uint8_t submode = form2 ? 0x20 : 0x08;
    out[18] = out[22] = submode;
    at = 24;
    room = form2 ? kForm2DataSize : kPlainSectorSize;
  }
  if (data) std::memcpy(out + at, data, std::min(dataLength, room));
}

uint32_t LoggedCommand::Count() const {
  if (cdb.Opcode() == kOpRead10) return cdb.GetBe16(7);
  if (cdb.Opcode() == kOpReadCd) return cdb.GetBe24(6);
  return 0;
}

ImageLayout DetectImageLayout(int fd, uint64_t size) {
  uint8_t head[12];
  for (uint64_t lba : {uint64_t{0}, uint64_t{16}}) {
    if ((lba + 1) * kRawSectorSize <= size && ReadFully(fd, head, sizeof head, lba * kRawSectorSize) &&
        std::memcmp(head, kSync, sizeof kSync) == 0)
      return ImageLayout::Raw;
  }
  if (size % kPlainSectorSize == 0) return ImageLayout::Plain;
  if (size % kRawSectorSize == 0) return ImageLayout::CdDa;
  return ImageLayout::Plain;
}

bool ParseDriveDescription(const std::string& jsonText, const std::string& baseFolder,
                           EmulatedDriveDescription& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
  EmulatedDriveDescription d;

  const auto image = doc.find("image");
  if (image == doc.end() || !image->is_string() || image->get<std::string>().empty())
    return fail("\"image\" (a path) is required");
  d.imagePath = image->get<std::string>();
  if (d.imagePath[0] != '/' && !baseFolder.empty()) d.imagePath = baseFolder + "/" + d.imagePath;

  if (auto it = doc.find("layout"); it != doc.end()) {
    const std::string v = it->is_string() ? it->get<std::string>() : "";
    if (v == "plain") d.layout = ImageLayout::Plain;
    else if (v == "raw") d.layout = ImageLayout::Raw;
    else if (v == "cdda") d.layout = ImageLayout::CdDa;
    else return fail("\"layout\" is \"plain\", \"raw\" or \"cdda\"");
    d.layoutGiven = true;
  }
  if (auto it = doc.find("mediaClass"); it != doc.end()) {
    const std::string v = it->is_string() ? it->get<std::string>() : "";
    if (v == "cd") d.mediaClass = MEDIA_CD;
    else if (v == "dvd") d.mediaClass = MEDIA_DVD;
    else if (v == "bd") d.mediaClass = MEDIA_BD;
    else if (v == "other") d.mediaClass = MEDIA_OTHER;
    else return fail("\"mediaClass\" is \"cd\", \"dvd\", \"bd\" or \"other\"");
  }
  if (auto it = doc.find("mode"); it != doc.end()) {
    if (!it->is_number_unsigned() || (it->get<uint64_t>() != 1 && it->get<uint64_t>() != 2))
      return fail("\"mode\" is 1 or 2");
    d.mode = static_cast<uint8_t>(it->get<uint64_t>());
  }
  if (auto it = doc.find("form2"); it != doc.end()) {
    if (!ParseRanges(*it, "form2", d.form2, error)) return false;
    if (!d.form2.empty() && d.mode != 2) return fail("\"form2\" needs \"mode\": 2");
  }
  if (auto it = doc.find("badLbas"); it != doc.end()) {
    if (!ParseRanges(*it, "badLbas", d.badLbas, error)) return false;
  }
  if (auto it = doc.find("strict"); it != doc.end()) {
    if (!it->is_boolean()) return fail("\"strict\" is true or false");
    d.strict = it->get<bool>();
  }
  if (auto it = doc.find("maxTransferBytes"); it != doc.end()) {
    if (!it->is_number_unsigned() || it->get<uint64_t>() > UINT32_MAX)
      return fail("\"maxTransferBytes\" is a byte count");
    d.maxTransferBytes = static_cast<uint32_t>(it->get<uint64_t>());
  }
  out = std::move(d);
  return true;
}

// --- EmulatedDrive ------------------------------------------------------------------------

EmulatedDrive::EmulatedDrive(EmulatedDriveDescription description) : m_desc(std::move(description)) {}

EmulatedDrive::~EmulatedDrive() {
  if (m_fd >= 0) ::close(m_fd);
}

std::shared_ptr<EmulatedDrive> EmulatedDrive::FromDescription(const EmulatedDriveDescription& description,
                                                              std::string* error) {
  std::shared_ptr<EmulatedDrive> drive(new EmulatedDrive(description));
  if (!drive->Open(error)) return nullptr;
  return drive;
}

std::shared_ptr<EmulatedDrive> EmulatedDrive::FromJsonFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot be read";
    return nullptr;
  }
  std::string text(kMaxDescriptionBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kMaxDescriptionBytes) {
    if (error) *error = path + ": too large for a description";
    return nullptr;
  }
  EmulatedDriveDescription d;
  std::string why;
  if (!ParseDriveDescription(text, Folder(path), d, &why)) {
    if (error) *error = path + ": " + why;
    return nullptr;
  }
  d.sourcePath = path;
  return FromDescription(d, error);
}

std::shared_ptr<EmulatedDrive> EmulatedDrive::FromImageFile(const std::string& path, std::string* error) {
  EmulatedDriveDescription d;
  d.imagePath = path;
  return FromDescription(d, error);
}

bool EmulatedDrive::Open(std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = m_desc.imagePath + ": " + why;
    return false;
  };
  if (m_desc.mode != 1 && m_desc.mode != 2) return fail("mode must be 1 or 2");
  Normalise(m_desc.badLbas);
  Normalise(m_desc.form2);
  m_fd = ::open(m_desc.imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (!m_desc.layoutGiven) m_desc.layout = DetectImageLayout(m_fd, size);
  m_sectorCount = size / (m_desc.layout == ImageLayout::Plain ? kPlainSectorSize : kRawSectorSize);
  return true;
}

std::string EmulatedDrive::DevicePath() const {
  return "emulated:" + (m_desc.sourcePath.empty() ? m_desc.imagePath : m_desc.sourcePath);
}

uint32_t EmulatedDrive::MaxTransferBytes() const {
  return m_desc.maxTransferBytes ? m_desc.maxTransferBytes : kReportedUnlimitedTransfer;
}

std::vector<LoggedCommand> EmulatedDrive::CommandLog() const {
  std::lock_guard<std::mutex> lock(m_logLock);
  return m_commands;
}

std::vector<LoggedPlainRead> EmulatedDrive::PlainReadLog() const {
  std::lock_guard<std::mutex> lock(m_logLock);
  return m_plainReads;
}

void EmulatedDrive::ClearLogs() {
  std::lock_guard<std::mutex> lock(m_logLock);
  m_commands.clear();
  m_plainReads.clear();
}

bool EmulatedDrive::IsBad(uint64_t lba) const { return InRanges(m_desc.badLbas, lba); }
bool EmulatedDrive::IsForm2(uint64_t lba) const { return InRanges(m_desc.form2, lba); }

bool EmulatedDrive::RawSector(uint64_t lba, uint8_t* out) const {
  if (lba >= m_sectorCount) return false;
  if (m_desc.layout != ImageLayout::Plain) return ReadFully(m_fd, out, kRawSectorSize, lba * kRawSectorSize);
  uint8_t data[kPlainSectorSize];
  if (!ReadFully(m_fd, data, sizeof data, lba * kPlainSectorSize)) return false;
  SynthesiseRawSector(lba, m_desc.mode, m_desc.mode == 2 && IsForm2(lba), data, sizeof data, out);
  return true;
}

bool EmulatedDrive::Kind(uint64_t lba, const uint8_t* raw, SectorKind& kind) const {
  kind = SectorKind{};
  if (m_desc.layout == ImageLayout::CdDa) {
    kind.audio = true;
    return true;
  }
  if (m_desc.layout == ImageLayout::Plain) {
    kind.mode = m_desc.mode;
    kind.form2 = m_desc.mode == 2 && IsForm2(lba);
    return true;
  }
  if (!raw) return false;
  kind.mode = raw[15];
  kind.form2 = kind.mode == 2 && (raw[18] & 0x20) != 0;
  return true;
}

bool EmulatedDrive::PlainSector(uint64_t lba, uint8_t* out) const {
  if (m_desc.layout == ImageLayout::Plain) return ReadFully(m_fd, out, kPlainSectorSize, lba * kPlainSectorSize);
  uint8_t raw[kRawSectorSize];
  if (!RawSector(lba, raw)) return false;
  std::memcpy(out, raw + (raw[15] == 2 ? 24 : 16), kPlainSectorSize);
  return true;
}

MmcResult EmulatedDrive::Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  {
    std::lock_guard<std::mutex> lock(m_logLock);
    m_commands.push_back({cdb, dataInLength});
  }
  // What the transport refuses before the drive sees anything.
  if (cdb.length != 6 && cdb.length != 10 && cdb.length != 12 && cdb.length != 16)
    return MmcResult::TransportFailure(EINVAL);
  if ((dataInLength && !dataIn) || (m_desc.maxTransferBytes && dataInLength > m_desc.maxTransferBytes))
    return MmcResult::TransportFailure(EINVAL);

  switch (cdb.Opcode()) {
    case kOpRead10:
      if (cdb.length < 10) return Illegal(kAscInvalidField);
      return DoRead10(cdb, dataIn, dataInLength);
    case kOpReadCd:
      if (cdb.length < 12) return Illegal(kAscInvalidField);
      return DoReadCd(cdb, dataIn, dataInLength);
    default:
      return Illegal(kAscInvalidOpcode);
  }
}

MmcResult EmulatedDrive::DoRead10(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  // READ(10): byte 1 RDPROTECT (7-5), DPO, FUA, reserved (2), FUA_NV, obsolete (0); byte 6 the
  // group number in bits 4-0; byte 9 the control byte (nothing of it is supported).
  if (m_desc.strict && ((cdb[1] & 0xE5) || (cdb[6] & 0xE0) || cdb[9]))
    return Illegal(kAscInvalidField);
  if (m_desc.layout == ImageLayout::CdDa) return Illegal(kAscIllegalMode);
  const uint64_t lba = cdb.GetBe32(2);
  const uint32_t count = cdb.GetBe16(7);
  if (uint64_t{count} * kPlainSectorSize > dataInLength) return MmcResult::TransportFailure(EOVERFLOW);

  MmcResult r;
  uint32_t i = 0;
  if (m_desc.layout == ImageLayout::Plain) {
    // The clean run at the start (no bad or Form 2 sector, within the medium) in one read.
    uint32_t clean = 0;
    while (clean < count && lba + clean < m_sectorCount && !IsBad(lba + clean) &&
           !(m_desc.mode == 2 && IsForm2(lba + clean)))
      ++clean;
    if (clean && ReadFully(m_fd, dataIn, size_t{clean} * kPlainSectorSize, lba * kPlainSectorSize)) i = clean;
  }
  for (; i < count; ++i) {
    const uint64_t at = lba + i;
    SectorKind kind;
    Kind(at, nullptr, kind);
    MmcResult fail;
    bool failed = false;
    if (at >= m_sectorCount) {
      fail = Illegal(kAscLbaOutOfRange);
      failed = true;
    } else if (IsBad(at)) {
      fail = MediumError();
      failed = true;
    } else if (m_desc.layout == ImageLayout::Plain && kind.form2) {
      fail = Illegal(kAscIllegalMode);
      failed = true;
    } else {
      uint8_t* out = dataIn + size_t{i} * kPlainSectorSize;
      if (m_desc.layout == ImageLayout::Raw) {
        uint8_t raw[kRawSectorSize];
        if (!RawSector(at, raw)) {
          fail = MediumError();
          failed = true;
        } else if (raw[15] == 2 && (raw[18] & 0x20)) {
          fail = Illegal(kAscIllegalMode);  // Form 2 has no 2,048-byte block
          failed = true;
        } else {
          std::memcpy(out, raw + (raw[15] == 2 ? 24 : 16), kPlainSectorSize);
        }
      } else if (!PlainSector(at, out)) {
        fail = MediumError();
        failed = true;
      }
    }
    if (failed) {
      fail.transferred = uint64_t{i} * kPlainSectorSize;
      return fail;
    }
  }
  r.transferred = uint64_t{count} * kPlainSectorSize;
  return r;
}

MmcResult EmulatedDrive::DoReadCd(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  // READ CD: byte 1 reserved (7-5), expected sector type (4-2), DAP (1), reserved (0); byte 9
  // the fields, bit 0 reserved; byte 10 reserved (7-3) and sub-channel selection (2-0); byte 11
  // the control byte.
  if (m_desc.strict && ((cdb[1] & 0xE1) || (cdb[9] & 0x01) || (cdb[10] & 0xF8) || cdb[11]))
    return Illegal(kAscInvalidField);
  if (m_desc.mediaClass != MEDIA_CD) return Illegal(kAscIncompatibleMedium, 0x02);
  const uint8_t expected = (cdb[1] >> 2) & 0x07;
  const uint8_t fields = cdb[9] & 0xFE;
  if (expected > kReadCdMode2Form2 || (cdb[10] & 0x07) ||
      (fields != kReadCdRawSector && fields != kReadCdUserData && fields != 0))
    return Illegal(kAscInvalidField);
  const uint64_t lba = cdb.GetBe32(2);
  const uint32_t count = cdb.GetBe24(6);

  uint64_t delivered = 0;
  uint8_t raw[kRawSectorSize];
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t at = lba + i;
    MmcResult fail;
    bool failed = true;
    SectorKind kind;
    if (at >= m_sectorCount) {
      fail = Illegal(kAscLbaOutOfRange);
    } else if (IsBad(at) || !RawSector(at, raw)) {
      fail = MediumError();
    } else {
      Kind(at, raw, kind);
      const bool typeOk =
          expected == kReadCdAnyType || (expected == kReadCdCdDa && kind.audio) ||
          (!kind.audio && ((expected == kReadCdMode1 && kind.mode == 1) ||
                           (expected == kReadCdMode2Formless && kind.mode == 2) ||
                           (expected == kReadCdMode2Form1 && kind.mode == 2 && !kind.form2) ||
                           (expected == kReadCdMode2Form2 && kind.mode == 2 && kind.form2)));
      if (!typeOk) fail = Illegal(kAscIllegalMode);
      else failed = false;
    }
    if (failed) {
      fail.transferred = delivered;
      return fail;
    }
    const uint8_t* from = raw;
    size_t size = 0;
    if (fields == kReadCdRawSector || (fields == kReadCdUserData && kind.audio)) {
      size = kRawSectorSize;
    } else if (fields == kReadCdUserData) {
      from = raw + (kind.mode == 2 ? 24 : 16);
      size = kind.form2 ? kForm2DataSize : kPlainSectorSize;
    }
    if (delivered + size > dataInLength) {  // more than the buffer holds: the transfer overruns
      MmcResult over = MmcResult::TransportFailure(EOVERFLOW);
      over.transferred = delivered;
      return over;
    }
    std::memcpy(dataIn + delivered, from, size);
    delivered += size;
  }
  MmcResult r;
  r.transferred = delivered;
  return r;
}

int64_t EmulatedDrive::ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) {
  {
    std::lock_guard<std::mutex> lock(m_logLock);
    m_plainReads.push_back({offset, length});
  }
  if (offset % kPlainSectorSize || length % kPlainSectorSize || m_desc.layout == ImageLayout::CdDa)
    return -1;
  const uint64_t first = offset / kPlainSectorSize;
  const uint64_t count = length / kPlainSectorSize;
  uint64_t done = 0;
  while (done < count) {
    const uint64_t at = first + done;
    if (at >= m_sectorCount || IsBad(at)) break;  // end of the medium, or an unreadable block
    if (m_desc.layout == ImageLayout::Plain) {
      // The run up to the next bad or Form 2 sector or the end, in one read.
      uint64_t run = 0;
      while (done + run < count && at + run < m_sectorCount && !IsBad(at + run) &&
             !(m_desc.mode == 2 && IsForm2(at + run)))
        ++run;
      if (run == 0 || !ReadFully(m_fd, buffer + done * kPlainSectorSize, run * kPlainSectorSize,
                                 at * kPlainSectorSize))
        break;
      done += run;
    } else {
      uint8_t raw[kRawSectorSize];
      if (!RawSector(at, raw) || (raw[15] == 2 && (raw[18] & 0x20))) break;
      std::memcpy(buffer + done * kPlainSectorSize, raw + (raw[15] == 2 ? 24 : 16), kPlainSectorSize);
      ++done;
    }
  }
  if (done == 0 && length != 0) return -1;
  return static_cast<int64_t>(done * kPlainSectorSize);
}

std::vector<std::shared_ptr<EmulatedDrive>> OpenEmulatedDrivesFromEnv(std::vector<std::string>* errors) {
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  const char* value = std::getenv("QUILLON_EMULATED_DRIVES");
  if (!value || !*value) return drives;
  std::stringstream list{std::string(value)};
  std::string entry;
  while (std::getline(list, entry, ':')) {
    if (entry.empty()) continue;
    std::string why;
    auto drive = EndsWithJson(entry) ? EmulatedDrive::FromJsonFile(entry, &why)
                                     : EmulatedDrive::FromImageFile(entry, &why);
    if (drive)
      drives.push_back(std::move(drive));
    else if (errors)
      errors->push_back(why);
  }
  return drives;
}
