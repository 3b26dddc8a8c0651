/*
 * Answers MMC commands and plain block reads from a disc image in a regular file, errors included.
 * A JSON description, or just an image path, becomes an EmulatedDriveDescription; Open then
 * settles the layout, adds a profile and a track where none are given, and numbers the tracks.
 * Open has to succeed first, since the answers rely on the sorted ranges, the sector count and the
 * track index it builds. Execute logs a command, applies the transport checks, forced sense and
 * the no-medium rule, and then dispatches it; ReadPlain goes to the sectors without a command.
 * Both logs share one mutex.
 */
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

#include "base/ByteOrder.h"
#include "base/FileIo.h"
#include "base/Msf.h"
#include "platform/MmcCommands.h"

namespace {

// What MaxTransferBytes reports when the description sets no limit; Execute enforces no limit in
// that case.
constexpr uint32_t kReportedUnlimitedTransfer = 16u * 1024 * 1024;
constexpr size_t kMaxDescriptionBytes = 16u * 1024 * 1024;
// Checked against the list as written, before overlapping ranges are merged.
constexpr size_t kMaxListEntries = 1u << 20;

// ASC/ASCQ pairs used in the answers (SPC-4 annex D).
constexpr uint8_t kAscUnrecoveredRead = 0x11;    // 03/11/00 UNRECOVERED READ ERROR
constexpr uint8_t kAscInvalidOpcode = 0x20;      // 05/20/00 INVALID COMMAND OPERATION CODE
constexpr uint8_t kAscLbaOutOfRange = 0x21;      // 05/21/00 LOGICAL BLOCK ADDRESS OUT OF RANGE
constexpr uint8_t kAscInvalidField = 0x24;       // 05/24/00 INVALID FIELD IN CDB
constexpr uint8_t kAscIncompatibleMedium = 0x30; // 05/30/02 CANNOT READ MEDIUM - INCOMPATIBLE FORMAT
constexpr uint8_t kAscIllegalMode = 0x64;        // 05/64/00 ILLEGAL MODE FOR THIS TRACK
constexpr uint8_t kAscNoMedium = 0x3A;           // 02/3A/00 MEDIUM NOT PRESENT
// Counted over all sessions of a description together, not for each session.
constexpr size_t kMaxTracks = 10000;

MmcResult MediumError() { return MmcResult::CheckCondition(kSenseMediumError, kAscUnrecoveredRead, 0); }
MmcResult Illegal(uint8_t asc, uint8_t ascq = 0) {
  return MmcResult::CheckCondition(kSenseIllegalRequest, asc, ascq);
}

bool ReadFully(int fd, uint8_t* out, size_t length, uint64_t offset) {
  return ReadFullAt(fd, out, length, offset).Complete();
}

// The folder that a relative image path is resolved against: "a.json" gives ".", "/a.json" gives
// "/" and "/x/a.json" gives "/x".
std::string Folder(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Sorts and merges ranges so that membership is a binary search.
void Normalise(std::vector<LbaRange>& ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const LbaRange& a, const LbaRange& b) { return a.first < b.first; });
  std::vector<LbaRange> merged;
  for (const LbaRange& r : ranges) {
    // The + 1 also joins ranges that only touch: [1,3], [4,6], [10,12] become [1,6], [10,12].
    // Taking the larger end matters when a range lies inside the one before it: [1,9] and [3,4]
    // stay [1,9].
    if (!merged.empty() && r.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, r.last);
    else
      merged.push_back(r);
  }
  ranges.swap(merged);
}

// Needs ranges that went through Normalise. The search finds the first range starting after lba,
// so only the one before it can hold lba. With [1,6] and [10,12], lba 8 finds [10,12], and the
// range before it ends at 6, so the answer is false.
bool InRanges(const std::vector<LbaRange>& ranges, uint64_t lba) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), lba,
                             [](uint64_t v, const LbaRange& r) { return v < r.first; });
  return it != ranges.begin() && lba <= std::prev(it)->last;
}

// Writes the complete error text itself, key included, which is why ParseDriveDescription returns
// false directly after a failure here instead of going through its own fail.
bool ParseRanges(const nlohmann::json& list, const char* key, std::vector<LbaRange>& out,
                 std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = std::string("\"") + key + "\": " + why;
    return false;
  };
  if (!list.is_array()) return fail("expected a list");
  if (list.size() > kMaxListEntries) return fail("too many entries");
  for (const auto& item : list) {
    // Only non-negative whole numbers have this JSON type, so -1 and 2.5 end up in the refusal
    // below. A single number becomes a range of one sector.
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


// A JSON number that must be an unsigned integer no larger than `max`.
bool UnsignedField(const nlohmann::json& object, const char* key, uint64_t max, uint64_t& out,
                   bool& present, std::string& why) {
  // A missing key is no error and leaves `out` as the caller set it, so callers load their default
  // into it before the call. `present` tells a missing key from one that repeats the default.
  present = false;
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_number_unsigned() || it->get<uint64_t>() > max) {
    why = std::string("\"") + key + "\" is a number from 0 to " + std::to_string(max);
    return false;
  }
  out = it->get<uint64_t>();
  present = true;
  return true;
}

// A missing key leaves `out` untouched, so the default of the description stays in force.
bool BoolField(const nlohmann::json& object, const char* key, bool& out, std::string& why) {
  const auto it = object.find(key);
  if (it == object.end()) return true;
  if (!it->is_boolean()) {
    why = std::string("\"") + key + "\" is true or false";
    return false;
  }
  out = it->get<bool>();
  return true;
}

// Pads or cuts an INQUIRY text to its field width with blanks (SPC-4 4.4.1).
std::string Field(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes decimal or 0x-prefixed hexadecimal: "40" and "0x28" both give 40. The limit of four
// characters keeps the sum at 9,999 or less, so it cannot overflow before the test against 0xFF. A
// bare "0x" is read as decimal and fails at the x.
bool ParseOpcode(const std::string& key, uint8_t& out) {
  if (key.empty() || key.size() > 4) return false;
  unsigned value = 0;
  if (key.size() > 2 && key[0] == '0' && (key[1] == 'x' || key[1] == 'X')) {
    for (size_t i = 2; i < key.size(); ++i) {
      const int d = HexDigit(key[i]);
      if (d < 0) return false;
      value = value * 16 + static_cast<unsigned>(d);
    }
  } else {
    for (char c : key) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
  }
  if (value > 0xFF) return false;
  out = static_cast<uint8_t>(value);
  return true;
}

bool ParseTrack(const nlohmann::json& t, EmulatedTrack& out, std::string& why) {
  if (!t.is_object()) {
    why = "\"sessions\": a track is an object";
    return false;
  }
  bool present = false;
  uint64_t v = 0;
  if (!UnsignedField(t, "start", UINT32_MAX, v, present, why)) return false;
  out.start = static_cast<uint32_t>(v);
  // The reset is needed because a missing key leaves v alone: without it, a track with no "length"
  // would take its start address as its length.
  v = 0;
  if (!UnsignedField(t, "length", UINT32_MAX, v, present, why)) return false;
  out.length = static_cast<uint32_t>(v);
  // Added in 64 bits so that the sum itself cannot wrap. Keeping the end within 32 bits lets
  // DoReadToc add start and length in 32 bits for the lead-out.
  if (uint64_t{out.start} + out.length > UINT32_MAX) {
    why = "\"sessions\": a track ends past the last address";
    return false;
  }
  const auto kind = t.find("kind");
  // A kind that is missing or is not a text counts as "mode1"; an unknown text is refused below.
  const std::string k = kind != t.end() && kind->is_string() ? kind->get<std::string>() : "mode1";
  if (k == "mode1") out.kind = EmulatedTrackKind::Mode1;
  else if (k == "mode2") out.kind = EmulatedTrackKind::Mode2;
  else if (k == "audio") out.kind = EmulatedTrackKind::Audio;
  else {
    why = "\"kind\" is \"mode1\", \"mode2\" or \"audio\"";
    return false;
  }
  // Control and data mode follow from the kind, so the kind has to be settled first. They then
  // serve as the defaults for the optional "control" and "dataMode" keys, which may override them.
  out.control = out.kind == EmulatedTrackKind::Audio ? 0 : 4;
  out.dataMode = out.kind == EmulatedTrackKind::Mode1 ? 1 : out.kind == EmulatedTrackKind::Mode2 ? 2 : 0x0F;
  v = out.control;
  if (!UnsignedField(t, "control", 15, v, present, why)) return false;
  out.control = static_cast<uint8_t>(v);
  v = out.dataMode;
  if (!UnsignedField(t, "dataMode", 15, v, present, why)) return false;
  out.dataMode = static_cast<uint8_t>(v);
  v = 0;
  if (!UnsignedField(t, "nextWritable", UINT32_MAX, v, present, why)) return false;
  out.nextWritable = static_cast<uint32_t>(v);
  v = 0;
  if (!UnsignedField(t, "lastRecorded", UINT32_MAX, v, present, why)) return false;
  out.lastRecorded = static_cast<uint32_t>(v);
  if (!BoolField(t, "nextWritableValid", out.nextWritableValid, why)) return false;
  if (!BoolField(t, "lastRecordedValid", out.lastRecordedValid, why)) return false;
  return true;
}

// Reads what the drive tells about itself, while ParseMedium reads what is in it. On failure `d`
// may be half filled, which does no harm as the caller works on a local copy.
bool ParseIdentity(const nlohmann::json& doc, EmulatedDriveDescription& d, std::string& why) {
  bool present = false;
  uint64_t v = 0;
  if (!UnsignedField(doc, "busType", 255, v, present, why)) return false;
  if (present) d.busType = static_cast<uint8_t>(v);

  if (auto it = doc.find("inquiry"); it != doc.end()) {
    // The comma operator sets the error text and returns false in one statement; the same form is
    // used throughout the two parsers.
    if (!it->is_object()) return why = "\"inquiry\" is an object", false;
    const std::pair<const char*, std::string*> texts[] = {
        {"vendor", &d.vendor}, {"product", &d.product}, {"revision", &d.revision}};
    for (const auto& [key, field] : texts) {
      const auto f = it->find(key);
      if (f == it->end()) continue;
      if (!f->is_string()) return why = std::string("\"inquiry\": \"") + key + "\" is a text", false;
      *field = f->get<std::string>();
    }
  }
  // Done whether or not "inquiry" was given, since DoInquiry copies exactly 8, 16 and 4 bytes
  // without looking at the length of these texts.
  d.vendor = Field(d.vendor, 8);
  d.product = Field(d.product, 16);
  d.revision = Field(d.revision, 4);

  if (auto it = doc.find("modePage2A"); it != doc.end()) {
    // The list is the whole page, its page code and length bytes included; DoModeSense sends it as
    // it stands.
    if (!it->is_array() || it->size() < 4 || it->size() > 255)
      return why = "\"modePage2A\" is a list of 4 to 255 bytes", false;
    for (const auto& b : *it) {
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255)
        return why = "\"modePage2A\" is a list of bytes", false;
      d.modePage2A.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
  }
  if (auto it = doc.find("profiles"); it != doc.end()) {
    if (!it->is_object()) return why = "\"profiles\" is an object", false;
    if (!UnsignedField(*it, "current", 0xFFFF, v, present, why)) return false;
    d.currentProfile = present ? static_cast<uint16_t>(v) : 0;
    // Set even for an empty object, so that Open does not derive a profile from the media class.
    // Without "current" the current profile is then 0.
    d.profilesGiven = true;
    if (auto list = it->find("list"); list != it->end()) {
      if (!list->is_array() || list->size() > 200) return why = "\"profiles\": \"list\" is a list", false;
      for (const auto& p : *list) {
        if (!p.is_number_unsigned() || p.get<uint64_t>() > 0xFFFF)
          return why = "\"profiles\": a profile is a number", false;
        d.profiles.push_back(static_cast<uint16_t>(p.get<uint64_t>()));
      }
    } else if (d.currentProfile) {
      // With no "list" the current profile is the whole list: a "current" of 8 gives the list {8}.
      d.profiles.push_back(d.currentProfile);
    }
  }
  return true;
}

bool ParseMedium(const nlohmann::json& doc, EmulatedDriveDescription& d, std::string& why) {
  bool present = false;
  uint64_t v = 0;
  if (auto it = doc.find("disc"); it != doc.end()) {
    if (!it->is_object()) return why = "\"disc\" is an object", false;
    // Loaded with the present value, so that a missing "status" writes the same value back.
    v = d.discStatus;
    if (!UnsignedField(*it, "status", 3, v, present, why)) return false;
    d.discStatus = static_cast<uint8_t>(v);
    v = d.lastSessionState;
    if (!UnsignedField(*it, "lastSessionState", 3, v, present, why)) return false;
    d.lastSessionState = static_cast<uint8_t>(v);
    if (!BoolField(*it, "erasable", d.erasable, why)) return false;
  }
  // The limit is one above UINT32_MAX because this is a count, while READ CAPACITY reports the
  // last address: 4,294,967,296 sectors end at address 4,294,967,295.
  if (!UnsignedField(doc, "capacity", UINT32_MAX + uint64_t{1}, v, present, why)) return false;
  d.capacityGiven = present;
  d.capacity = present ? v : 0;
  if (!BoolField(doc, "noMedium", d.noMedium, why)) return false;

  if (auto it = doc.find("sessions"); it != doc.end()) {
    if (!it->is_array() || it->size() > 255) return why = "\"sessions\" is a list of at most 255", false;
    // Set for an empty list too: "sessions": [] describes a disc without tracks, and Open must not
    // add one of its own.
    d.sessionsGiven = true;
    size_t tracks = 0;
    for (const auto& s : *it) {
      // An entry that is not an object and an object without "tracks" both end up equal to
      // s.end(), so one test below refuses both.
      const auto t = s.is_object() ? s.find("tracks") : s.end();
      if (t == s.end() || !t->is_array()) return why = "\"sessions\": a session has \"tracks\"", false;
      EmulatedSession session;
      for (const auto& track : *t) {
        if (++tracks > kMaxTracks) return why = "\"sessions\": too many tracks", false;
        EmulatedTrack parsed;
        if (!ParseTrack(track, parsed, why)) return false;
        session.tracks.push_back(parsed);
      }
      d.sessions.push_back(std::move(session));
    }
  }
  if (auto it = doc.find("cdText"); it != doc.end()) {
    if (!it->is_array() || it->size() > 3000) return why = "\"cdText\" is a list of packs", false;
    d.cdTextGiven = true;
    for (const auto& p : *it) {
      const std::string hex = p.is_string() ? p.get<std::string>() : "";
      if (hex.size() != 36) return why = "\"cdText\": a pack is 36 hex digits", false;
      std::array<uint8_t, 18> pack{};
      for (size_t i = 0; i < 18; ++i) {
        const int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return why = "\"cdText\": a pack is 36 hex digits", false;
        // Two digits make one byte: "8F" gives 8 << 4 | 15 = 143. The digits were checked first,
        // because HexDigit returns -1 for other characters.
        pack[i] = static_cast<uint8_t>(hi << 4 | lo);
      }
      d.cdText.push_back(pack);
    }
  }
  if (auto it = doc.find("forcedSense"); it != doc.end()) {
    if (!it->is_object()) return why = "\"forcedSense\" is an object", false;
    for (const auto& [key, value] : it->items()) {
      ForcedSense f;
      // The key is an operation code. "40" and "0x28" name the same one and are both kept; Execute
      // uses the first match in the list.
      if (!ParseOpcode(key, f.opcode)) return why = "\"forcedSense\": \"" + key + "\" is no operation code", false;
      if (!value.is_array() || value.size() != 3) return why = "\"forcedSense\": [key, asc, ascq]", false;
      for (const auto& b : value)
        if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return why = "\"forcedSense\": [key, asc, ascq]", false;
      // A sense key has four bits, so a given 19 (0x13) is kept as 3. The other two values use
      // their whole byte.
      f.key = static_cast<uint8_t>(value[0].get<uint64_t>() & 0x0F);
      f.asc = static_cast<uint8_t>(value[1].get<uint64_t>());
      f.ascq = static_cast<uint8_t>(value[2].get<uint64_t>());
      d.forcedSense.push_back(f);
    }
  }
  return true;
}

// Writes an answer of `answer` bytes by the allocation-length rule.
MmcResult Deliver(const std::vector<uint8_t>& answer, uint32_t allocation, uint8_t* dataIn,
                  uint32_t dataInLength) {
  // An answer longer than the allocation length is cut without an error: 36 bytes with an
  // allocation of 5 deliver 5. The length fields inside the answer were set before the cut, so a
  // caller can learn the full size and ask again.
  const uint32_t n = std::min<uint32_t>(allocation, static_cast<uint32_t>(answer.size()));
  // A buffer smaller than what the drive would send is a transport failure, not a shorter answer,
  // and nothing is copied.
  if (n > dataInLength) return MmcResult::TransportFailure(EOVERFLOW);
  if (n) std::memcpy(dataIn, answer.data(), n);
  MmcResult r;
  r.transferred = n;
  return r;
}

// These two overloads take a vector and an index; the leading :: reaches the pointer versions
// instead of calling themselves. The vector must already be long enough, as they do not grow it.
void PutBe16(std::vector<uint8_t>& v, size_t at, uint32_t value) { ::PutBe16(&v[at], static_cast<uint16_t>(value)); }
void PutBe32(std::vector<uint8_t>& v, size_t at, uint32_t value) { ::PutBe32(&v[at], value); }

// An address as READ TOC gives it: LBA, or with MSF reserved, minute, second, frame of LBA + 150.
void PutAddress(std::vector<uint8_t>& v, size_t at, uint32_t lba, bool msf) {
  if (!msf) return PutBe32(v, at, lba);
  // LBA 16 is frame 166 counted from 00:00:00, so the four bytes become 0, 0, 2, 16. They are
  // plain binary here, not BCD as in a sector header.
  const Msf a = LbaToMsf(lba);
  v[at] = 0;
  v[at + 1] = a.MinuteByte();
  v[at + 2] = a.second;
  v[at + 3] = a.frame;
}

}  // namespace

// Builds a raw sector around plain user data, so that an image of 2,048-byte sectors can answer
// READ CD. `out` must hold kRawSectorSize bytes. The memset matters: whatever is not written
// afterwards, such as the error detection and correction bytes, stays zero.
void SynthesiseRawSector(uint64_t lba, uint8_t mode, bool form2, const uint8_t* data,
                         size_t dataLength, uint8_t* out) {
  std::memset(out, 0, kRawSectorSize);
  std::memcpy(out, kRawSectorSync, sizeof kRawSectorSync);
  const Msf address = LbaToMsf(static_cast<int64_t>(lba));  // MSF 00:02:00 is LBA 0 (ECMA-130 14.2)
  // Two BCD digits hold at most 99, hence the remainder. LBA 16 is 00:02:16, stored as the bytes
  // 0x00, 0x02, 0x16.
  out[12] = ToBcd(static_cast<uint32_t>(address.minute % 100));
  out[13] = ToBcd(address.second);
  out[14] = ToBcd(address.frame);
  out[15] = mode;
  size_t at = 16, room = kPlainSectorSize;
  if (mode == 2) {
    // Subheader (ECMA-130 / CD-ROM XA): file, channel, submode, coding, written twice.
    const uint8_t submode = form2 ? 0x20 : 0x08;
    // Bit 0x20 is the one Kind and the read paths test for Form 2, so a synthesised sector is
    // classified like one from a raw image.
    out[18] = out[22] = submode;
    at = 24;
    room = form2 ? kForm2DataSize : kPlainSectorSize;
  }
  // Data shorter than the room leaves zeros behind it, and longer data is cut. RawSector passes
  // 2,048 bytes even for Form 2, so the end of that larger field stays zero. Without data only the
  // header is made.
  if (data) std::memcpy(out + at, data, std::min(dataLength, room));
}

// The transfer length in sectors: a 16-bit field at byte 7 in READ(10), a 24-bit one at byte 6 in
// READ CD. Other commands give 0.
uint32_t LoggedCommand::Count() const {
  if (cdb.Opcode() == kOpRead10) return cdb.GetBe16(7);
  if (cdb.Opcode() == kOpReadCd) return cdb.GetBe24(6);
  return 0;
}

ImageLayout DetectImageLayout(int fd, uint64_t size) {
  uint8_t head[12];
  // A sync pattern at the start of sector 0 or 16 shows a raw data image. Sector 16 gives a second
  // chance when the first sector has no sync, and the size test skips a sector that a short file
  // does not hold.
  for (uint64_t lba : {uint64_t{0}, uint64_t{16}}) {
    if ((lba + 1) * kRawSectorSize <= size && ReadFully(fd, head, sizeof head, lba * kRawSectorSize) &&
        RawSectorView{head}.HasSync())
      return ImageLayout::Raw;
  }
  // Without a sync only the size is left to judge by. Plain is tried first, so a size that fits
  // both, such as 301,056 bytes (147 x 2,048 or 128 x 2,352), counts as plain, and so does an
  // empty file.
  if (size % kPlainSectorSize == 0) return ImageLayout::Plain;
  if (size % kRawSectorSize == 0) return ImageLayout::CdDa;
  return ImageLayout::Plain;
}

// Works on a local description and moves it to `out` only at the end, so a failed parse leaves
// `out` as it was.
bool ParseDriveDescription(const std::string& jsonText, const std::string& baseFolder,
                           EmulatedDriveDescription& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // The last argument turns exceptions off: a syntax error yields a discarded value, which the
  // next line tests.
  const nlohmann::json doc = nlohmann::json::parse(jsonText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("not a JSON object");
  EmulatedDriveDescription d;

  const auto image = doc.find("image");
  if (image == doc.end() || !image->is_string() || image->get<std::string>().empty())
    return fail("\"image\" (a path) is required");
  d.imagePath = image->get<std::string>();
  // A relative path counts from the folder of the description: "disc.iso" beside "/x/a.json"
  // becomes "/x/disc.iso". With an empty base folder it stays relative to the working directory.
  if (d.imagePath[0] != '/' && !baseFolder.empty()) d.imagePath = baseFolder + "/" + d.imagePath;

  if (auto it = doc.find("layout"); it != doc.end()) {
    const std::string v = it->is_string() ? it->get<std::string>() : "";
    if (v == "plain") d.layout = ImageLayout::Plain;
    else if (v == "raw") d.layout = ImageLayout::Raw;
    else if (v == "cdda") d.layout = ImageLayout::CdDa;
    else return fail("\"layout\" is \"plain\", \"raw\" or \"cdda\"");
    // Keeps Open from replacing the stated layout with a detected one.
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
    // Relies on "mode" having been read above; with the two blocks swapped, the default mode would
    // be tested instead of the given one.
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
    // 0 is accepted and means no limit.
    d.maxTransferBytes = static_cast<uint32_t>(it->get<uint64_t>());
  }
  std::string why;
  // The second parser does not run when the first fails, so `why` holds the first problem found.
  if (!ParseIdentity(doc, d, why) || !ParseMedium(doc, d, why)) return fail(why);
  out = std::move(d);
  return true;
}

// --- EmulatedDrive ------------------------------------------------------------------------

EmulatedDrive::EmulatedDrive(EmulatedDriveDescription description) : m_desc(std::move(description)) {}

// The drive owns the descriptor. This also closes it when Open fails after opening the file, since
// FromDescription then drops the object.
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
  // One byte more than the limit is asked for: if it arrives, the file is too large. This needs no
  // separate query of the file size.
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
  // Makes DevicePath name the description file rather than the image.
  d.sourcePath = path;
  return FromDescription(d, error);
}

// Sets nothing but the path; Open works out the layout, the profile and the single track.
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
  // A description can also be filled in by code and never pass the JSON parser, so the mode is
  // checked and the ranges are normalised here again. Normalising a second time changes nothing.
  if (m_desc.mode != 1 && m_desc.mode != 2) return fail("mode must be 1 or 2");
  Normalise(m_desc.badLbas);
  Normalise(m_desc.form2);
  m_fd = ::open(m_desc.imagePath.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return fail("not a regular file");
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Has to come before the layout detection, which judges by the size. A value of 0 means that the
  // whole file is the image.
  if (m_desc.imageDataBytes) size = std::min(size, m_desc.imageDataBytes);
  if (!m_desc.layoutGiven) m_desc.layout = DetectImageLayout(m_fd, size);
  // A partial sector at the end is not counted: 5,000 bytes of a plain image make 2 sectors.
  m_sectorCount = size / (m_desc.layout == ImageLayout::Plain ? kPlainSectorSize : kRawSectorSize);

  if (!m_desc.profilesGiven) {
    const uint16_t byClass[] = {0x00, 0x08, 0x10, 0x40};  // other, CD-ROM, DVD-ROM, BD-R
    // The table is indexed by the media class, so its order has to follow the values of those
    // constants. A class above MEDIA_BD is treated as entry 0, which has no profile.
    m_desc.currentProfile = byClass[m_desc.mediaClass <= MEDIA_BD ? m_desc.mediaClass : 0];
    if (m_desc.currentProfile) m_desc.profiles = {m_desc.currentProfile};
  }
  // Sessions placed in the description by code are respected even without the flag. An image with
  // no whole sector gets no track.
  if (!m_desc.sessionsGiven && m_desc.sessions.empty() && m_sectorCount) {
    // One track over the whole image, of the image's kind.
    EmulatedTrack t;
    t.length = static_cast<uint32_t>(std::min<uint64_t>(m_sectorCount, UINT32_MAX));
    uint8_t mode = m_desc.mode;
    if (m_desc.layout == ImageLayout::Raw) {
      uint8_t raw[kRawSectorSize];
      // For a raw image the mode byte of a real sector decides, not the mode of the description.
      // Sector 16 is tried before sector 0, and Mode 1 remains when neither has a sync and a mode
      // of 1 or 2.
      mode = 1;
      for (uint64_t at : {uint64_t{16}, uint64_t{0}})
        if (at < m_sectorCount && ReadFully(m_fd, raw, sizeof raw, at * kRawSectorSize) &&
            RawSectorView{raw}.HasSync() && (raw[15] == 1 || raw[15] == 2)) {
          mode = raw[15];
          break;
        }
    }
    t.kind = m_desc.layout == ImageLayout::CdDa ? EmulatedTrackKind::Audio
             : mode == 2                        ? EmulatedTrackKind::Mode2
                                                : EmulatedTrackKind::Mode1;
    t.control = t.kind == EmulatedTrackKind::Audio ? 0 : 4;
    t.dataMode = t.kind == EmulatedTrackKind::Mode1 ? 1 : t.kind == EmulatedTrackKind::Mode2 ? 2 : 0x0F;
    m_desc.sessions.push_back(EmulatedSession{{t}});
  }
  // Track numbers run on across sessions: a session of two tracks and one of a single track give
  // 1, 2 and 3. Both counters start at 1 on the disc.
  uint16_t number = 0, sessionNumber = 0;
  for (EmulatedSession& session : m_desc.sessions) {
    ++sessionNumber;
    for (EmulatedTrack& t : session.tracks) {
      t.number = ++number;
      t.session = sessionNumber;
      // These pointers lead into m_desc.sessions, so neither the sessions nor their track lists
      // may grow or move after this point.
      m_tracksByStart.push_back(&t);
      m_hasAudio |= t.kind == EmulatedTrackKind::Audio;
    }
  }
  // Tracks with the same start keep their disc order, and TrackAt then picks the later one. An
  // empty track therefore does not hide a following track that starts at the same address.
  std::stable_sort(m_tracksByStart.begin(), m_tracksByStart.end(),
                   [](const EmulatedTrack* a, const EmulatedTrack* b) { return a->start < b->start; });
  return true;
}

// Finds the last track that starts at or before lba and then checks its end. A track at 100 with
// length 50 holds 100 to 149; address 150 gives null unless another track begins there. Callers
// must expect null for gaps.
const EmulatedTrack* EmulatedDrive::TrackAt(uint64_t lba) const {
  auto it = std::upper_bound(m_tracksByStart.begin(), m_tracksByStart.end(), lba,
                             [](uint64_t v, const EmulatedTrack* t) { return v < t->start; });
  if (it == m_tracksByStart.begin()) return nullptr;
  const EmulatedTrack* t = *std::prev(it);
  return lba < uint64_t{t->start} + t->length ? t : nullptr;
}

bool EmulatedDrive::SessionComplete(size_t index) const {
  // Only the last session listed can be the incomplete one (state 1). With an empty last
  // session (state 0) the listed ones are all complete: the empty one follows them.
  return index + 1 < m_desc.sessions.size() || m_desc.lastSessionState != 1;
}

// Takes the largest end, not the end of the last track by start, as a long earlier track may reach
// further. DoReadCapacity uses it when the description gives no capacity.
uint32_t EmulatedDrive::EndOfTracks() const {
  uint64_t end = 0;
  for (const EmulatedTrack* t : m_tracksByStart) end = std::max(end, uint64_t{t->start} + t->length);
  return static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX));
}

std::string EmulatedDrive::DevicePath() const {
  return "emulated:" + (m_desc.sourcePath.empty() ? m_desc.imagePath : m_desc.sourcePath);
}

uint32_t EmulatedDrive::MaxTransferBytes() const {
  return m_desc.maxTransferBytes ? m_desc.maxTransferBytes : kReportedUnlimitedTransfer;
}

// Returns a copy made under the lock, so the caller can walk through it while other threads go on
// issuing commands.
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

// False both past the end of the image and when the file cannot be read; a caller that must tell
// these apart checks the address first, as DoReadCd does. `out` must hold a whole raw sector
// whatever the layout.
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
  const EmulatedTrack* track = TrackAt(lba);
  // Audio is decided by the layout or the track list before any sector byte is looked at, because
  // audio samples have no header and their byte 15 means nothing.
  if (m_desc.layout == ImageLayout::CdDa || (track && track->kind == EmulatedTrackKind::Audio)) {
    kind.audio = true;
    return true;
  }
  if (m_desc.layout == ImageLayout::Plain) {
    kind.mode = m_desc.mode;
    kind.form2 = m_desc.mode == 2 && IsForm2(lba);
    return true;
  }
  // Only a raw data sector needs its bytes to be classified. Without them the result is false and
  // `kind` keeps its defaults.
  if (!raw) return false;
  kind.mode = raw[15];
  kind.form2 = kind.mode == 2 && (raw[18] & 0x20) != 0;
  return true;
}

bool EmulatedDrive::PlainSector(uint64_t lba, uint8_t* out) const {
  if (m_desc.layout == ImageLayout::Plain) return ReadFully(m_fd, out, kPlainSectorSize, lba * kPlainSectorSize);
  uint8_t raw[kRawSectorSize];
  if (!RawSector(lba, raw)) return false;
  // User data begins after 12 sync and 4 header bytes, at 16; Mode 2 has 8 subheader bytes more,
  // so there it begins at 24.
  std::memcpy(out, raw + (raw[15] == 2 ? 24 : 16), kPlainSectorSize);
  return true;
}

MmcResult EmulatedDrive::Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  {
    // Logged before any check, so that refused commands show up too. The block ends the lock here,
    // and sector reads do not hold up other users of the logs.
    std::lock_guard<std::mutex> lock(m_logLock);
    m_commands.push_back({cdb, dataInLength});
  }
  // What the transport refuses before the drive sees anything.
  if (cdb.length != 6 && cdb.length != 10 && cdb.length != 12 && cdb.length != 16)
    return MmcResult::TransportFailure(EINVAL);
  // A transfer length without a buffer, or one above the stated limit, fails here as a transport
  // error, with no sense data from the drive.
  if ((dataInLength && !dataIn) || (m_desc.maxTransferBytes && dataInLength > m_desc.maxTransferBytes))
    return MmcResult::TransportFailure(EINVAL);

  // Comes before the no-medium test and the dispatch, so a forced answer replaces whatever the
  // command would have given, also for operation codes the switch does not know. The first entry
  // for a code wins.
  for (const ForcedSense& f : m_desc.forcedSense)
    if (f.opcode == cdb.Opcode()) return MmcResult::CheckCondition(f.key, f.asc, f.ascq);
  const uint8_t op = cdb.Opcode();
  // Only commands that need a disc are refused. INQUIRY, MODE SENSE, GET CONFIGURATION and PREVENT
  // ALLOW MEDIUM REMOVAL still get through with an empty drive.
  if (m_desc.noMedium && (op == kOpRead10 || op == kOpReadCd || op == kOpReadCapacity || op == kOpReadToc ||
                          op == kOpReadDiscInformation || op == kOpReadTrackInformation))
    return MmcResult::CheckCondition(kSenseNotReady, kAscNoMedium, 0);
  // The handlers read CDB fields without checking the length, so a command too short for them has
  // to stop here. The two read commands are left out because the switch checks them against their
  // own lengths, 10 and 12.
  const size_t needed = op == kOpInquiry || op == kOpModeSense6 || op == kOpPreventAllowRemoval ? 6 : 10;
  if (cdb.length < needed && op != kOpRead10 && op != kOpReadCd) return Illegal(kAscInvalidField);

  switch (cdb.Opcode()) {
    case kOpInquiry:
      return DoInquiry(cdb, dataIn, dataInLength);
    case kOpModeSense6:
      return DoModeSense(cdb, dataIn, dataInLength);
    case kOpPreventAllowRemoval:
      m_prevented = (cdb[4] & 0x01) != 0;
      return MmcResult{};
    case kOpReadCapacity:
      return DoReadCapacity(dataIn, dataInLength);
    case kOpReadToc:
      return DoReadToc(cdb, dataIn, dataInLength);
    case kOpGetConfiguration:
      return DoGetConfiguration(cdb, dataIn, dataInLength);
    case kOpReadDiscInformation:
      return DoReadDiscInformation(cdb, dataIn, dataInLength);
    case kOpReadTrackInformation:
      return DoReadTrackInformation(cdb, dataIn, dataInLength);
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
  // An image of audio sectors has no 2,048-byte blocks to give, whatever the track list says.
  if (m_desc.layout == ImageLayout::CdDa) return Illegal(kAscIllegalMode);
  const uint64_t lba = cdb.GetBe32(2);
  const uint32_t count = cdb.GetBe16(7);
  const bool hasAudio = m_hasAudio;
  // The whole request must fit the buffer before anything is read, so the copies below need no
  // check of their own.
  if (uint64_t{count} * kPlainSectorSize > dataInLength) return MmcResult::TransportFailure(EOVERFLOW);

  MmcResult r;
  uint32_t i = 0;
  auto kind_is_audio = [&](uint64_t at) {
    const EmulatedTrack* t = TrackAt(at);
    return t && t->kind == EmulatedTrackKind::Audio;
  };
  if (m_desc.layout == ImageLayout::Plain) {
    // The clean run at the start (no bad or Form 2 sector, within the medium) in one read.
    uint32_t clean = 0;
    while (clean < count && lba + clean < m_sectorCount && !IsBad(lba + clean) &&
           !(m_desc.mode == 2 && IsForm2(lba + clean)) && !(hasAudio && kind_is_audio(lba + clean)))
      ++clean;
    // If the single large read fails, i stays 0 and the loop below goes sector by sector, which
    // finds the sector at fault and delivers those before it.
    if (clean && ReadFully(m_fd, dataIn, size_t{clean} * kPlainSectorSize, lba * kPlainSectorSize)) i = clean;
  }
  for (; i < count; ++i) {
    const uint64_t at = lba + i;
    SectorKind kind;
    // The result is ignored on purpose: without sector bytes a raw image can only be told audio or
    // not from the track list, and its mode and form are tested below once the sector is read.
    Kind(at, nullptr, kind);
    MmcResult fail;
    bool failed = false;
    // The order of these tests decides which error is reported: an address past the end wins over
    // a bad sector, and a bad sector wins over an audio track.
    if (at >= m_sectorCount) {
      fail = Illegal(kAscLbaOutOfRange);
      failed = true;
    } else if (IsBad(at)) {
      fail = MediumError();
      failed = true;
    } else if (kind.audio) {
      fail = Illegal(kAscIllegalMode);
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
      // Everything before the failing sector counts as delivered: a failure at the third sector (i
      // = 2) reports 4,096 bytes.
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
  // The expected type sits in bits 2 to 4: a byte 1 of 0x08 gives 2.
  const uint8_t expected = (cdb[1] >> 2) & 0x07;
  const uint8_t fields = cdb[9] & 0xFE;
  // Accepted are the full raw sector, the user data alone, or no field at all. Any sub-channel
  // selection is refused, since no sub-channel data is produced.
  if (expected > kReadCdMode2Form2 || (cdb[10] & 0x07) ||
      (fields != kReadCdRawSector && fields != kReadCdUserData && fields != 0))
    return Illegal(kAscInvalidField);
  const uint64_t lba = cdb.GetBe32(2);
  const uint32_t count = cdb.GetBe24(6);

  // Counted in bytes because sectors of one command can differ in size: Form 2 and audio sectors
  // give more user data than Mode 1 sectors.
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
      // The RawSector call in the condition above has already filled `raw`, so the mode and form
      // can be taken from it.
      Kind(at, raw, kind);
      // Audio passes only as "any" or CD-DA. For data, the formless Mode 2 type accepts both
      // forms, while the Form 1 and Form 2 types also look at the form.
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
    // Stays 0 when no field was asked for: each sector is still read and checked, but no data is
    // transferred.
    size_t size = 0;
    // An audio sector is user data from end to end, so both requests deliver all of it.
    if (fields == kReadCdRawSector || (fields == kReadCdUserData && kind.audio)) {
      size = kRawSectorSize;
    } else if (fields == kReadCdUserData) {
      from = raw + (kind.mode == 2 ? 24 : 16);
      size = kind.form2 ? kForm2DataSize : kPlainSectorSize;
    }
    // Tested for each sector, as the total is not known in advance. Sectors already copied stay in
    // the buffer and are counted in the result.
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

// --- Identification commands ----------------------------------------------------------------

MmcResult EmulatedDrive::DoInquiry(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  if (cdb[1] & 0x01) return Illegal(kAscInvalidField);  // no vital product data pages
  std::vector<uint8_t> a(36, 0);
  a[0] = 0x05;  // CD/DVD device
  a[1] = 0x80;  // removable medium
  a[2] = 0x05;  // SPC-3
  a[3] = 0x02;  // response data format
  // Counts the bytes after this one: 36 - 5 = 31.
  a[4] = 31;    // additional length
  std::memcpy(&a[8], m_desc.vendor.data(), 8);
  std::memcpy(&a[16], m_desc.product.data(), 16);
  std::memcpy(&a[32], m_desc.revision.data(), 4);
  return Deliver(a, cdb.GetBe16(3), dataIn, dataInLength);
}

MmcResult EmulatedDrive::DoModeSense(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  const uint8_t page = cdb[2] & 0x3F;
  // Page 0x3F asks for all pages; there is just this one, so both requests get the same answer.
  if (page != kCapabilitiesPage && page != 0x3F) return Illegal(kAscInvalidField);
  std::vector<uint8_t> p = m_desc.modePage2A;
  // The default page is 22 bytes: the page code, the length byte, and the 20 bytes that the length
  // announces.
  if (p.empty()) {
    p.assign(22, 0);
    p[0] = kCapabilitiesPage;
    p[1] = 20;
    p[2] = 0x3B;  // reads CD-R, CD-RW, Mode 2 Form 2 (method 2), DVD-ROM, DVD-R, DVD-RAM
  }
  std::vector<uint8_t> a(4, 0);
  a[3] = 0;  // no block descriptors
  a.insert(a.end(), p.begin(), p.end());
  // The length does not count its own byte: a 4-byte header and the 22-byte page give 25. A
  // described page of 255 bytes would give 258, so the value is held at 255.
  a[0] = static_cast<uint8_t>(std::min<size_t>(a.size() - 1, 255));
  return Deliver(a, cdb[4], dataIn, dataInLength);
}

MmcResult EmulatedDrive::DoGetConfiguration(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  const uint8_t requestType = cdb[1] & 0x03;
  if (requestType == 3) return Illegal(kAscInvalidField);
  const uint16_t start = cdb.GetBe16(2);
  std::vector<uint8_t> a(8, 0);
  // An empty drive reports profile 0 but still lists the profiles it supports.
  const uint16_t current = m_desc.noMedium ? 0 : m_desc.currentProfile;
  PutBe16(a, 6, current);
  // Feature 0000h, the Profile List: always current; RT 2 asks for that one feature only.
  if (start == 0) {
    const size_t at = a.size();
    // Sized for all profiles first and cut back below to what the one-byte length can state. At 4
    // bytes a profile that is 63 of them, 252 bytes; with 70 profiles the last 7 are dropped.
    a.resize(at + 4 + 4 * m_desc.profiles.size(), 0);
    a[at + 2] = 0x03;  // persistent, current
    a[at + 3] = static_cast<uint8_t>(std::min<size_t>(4 * m_desc.profiles.size(), 252));
    for (size_t i = 0; i < m_desc.profiles.size() && i < 63; ++i) {
      PutBe16(a, at + 4 + 4 * i, m_desc.profiles[i]);
      // The test for a nonzero current profile keeps an empty drive from marking a listed profile
      // 0 as current.
      a[at + 6 + 4 * i] = m_desc.profiles[i] == current && current ? 0x01 : 0x00;
    }
    a.resize(at + 4 + a[at + 3]);
  }
  if (requestType != 2 || start == 1) {
    // Feature 0001h, Core: the physical interface (ATAPI).
    const size_t at = a.size();
    a.resize(at + 12, 0);
    a[at + 1] = 0x01;
    a[at + 2] = 0x0B;  // version 2, persistent, current
    a[at + 3] = 8;
    a[at + 7] = 0x02;
  }
  // The length leaves out its own 4 bytes. With one profile and the Core feature the answer is 8 +
  // 8 + 12 = 28 bytes, and the field says 24.
  PutBe32(a, 0, static_cast<uint32_t>(a.size() - 4));
  return Deliver(a, cdb.GetBe16(7), dataIn, dataInLength);
}

MmcResult EmulatedDrive::DoReadCapacity(uint8_t* dataIn, uint32_t dataInLength) {
  uint64_t sectors = m_desc.capacityGiven ? m_desc.capacity : EndOfTracks();
  std::vector<uint8_t> a(8, 0);
  // The answer is the last address, not the count: 100 sectors give 99. The test for 0 keeps an
  // empty disc from wrapping to the largest address.
  PutBe32(a, 0, static_cast<uint32_t>(sectors ? std::min<uint64_t>(sectors - 1, UINT32_MAX) : 0));
  PutBe32(a, 4, kPlainSectorSize);
  return Deliver(a, 8, dataIn, dataInLength);  // READ CAPACITY has no allocation length
}

MmcResult EmulatedDrive::DoReadToc(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  const bool msf = (cdb[1] & 0x02) != 0;
  const uint8_t format = cdb[2] & 0x0F;
  const uint8_t number = cdb[6];
  const uint16_t allocation = cdb.GetBe16(7);

  // The complete sessions and their tracks.
  std::vector<const EmulatedTrack*> tracks;
  size_t completeSessions = 0;
  for (size_t i = 0; i < m_desc.sessions.size(); ++i) {
    // Tracks of an incomplete session do not appear in the table of contents, so the list ends
    // there.
    if (!SessionComplete(i)) break;
    ++completeSessions;
    for (const EmulatedTrack& t : m_desc.sessions[i].tracks) tracks.push_back(&t);
  }
  if (format == kTocFormatCdText) {
    // Handled before the track count is tested, because CD-Text does not depend on the tracks.
    if (!m_desc.cdTextGiven) return Illegal(kAscInvalidField);
    std::vector<uint8_t> a(4, 0);
    for (const auto& pack : m_desc.cdText) a.insert(a.end(), pack.begin(), pack.end());
    // The length does not count its own two bytes: one pack of 18 bytes makes an answer of 22 and
    // a length of 20.
    PutBe16(a, 0, static_cast<uint32_t>(std::min<size_t>(a.size() - 2, 0xFFFF)));
    return Deliver(a, allocation, dataIn, dataInLength);
  }
  // Track numbers in the table of contents end at 99, so a disc with more tracks, or with none
  // complete, gets no table.
  if (tracks.empty() || tracks.size() > 99) return Illegal(kAscInvalidField);
  const EmulatedTrack& last = *tracks.back();
  // The lead-out begins right after the last track of the last complete session.
  const uint32_t leadOut = last.start + last.length;
  auto trackNumber = [](const EmulatedTrack* t) { return static_cast<uint8_t>(std::min<uint16_t>(t->number, 99)); };

  std::vector<uint8_t> a(4, 0);
  switch (format) {
    case kTocFormatToc: {
      // The number is the first track wanted: 0 or 1 lists every track, 3 starts at the third, and
      // 0xAA asks for the lead-out alone, which closes the list in each case.
      if (number > trackNumber(tracks.back()) && number != 0xAA) return Illegal(kAscInvalidField);
      a[2] = trackNumber(tracks.front());
      a[3] = trackNumber(tracks.back());
      auto put = [&](uint8_t control, uint8_t n, uint32_t lba) {
        const size_t at = a.size();
        a.resize(at + 8, 0);
        a[at + 1] = static_cast<uint8_t>(0x10 | (control & 0x0F));
        a[at + 2] = n;
        PutAddress(a, at + 4, lba, msf);
      };
      for (const EmulatedTrack* t : tracks)
        if (number != 0xAA && trackNumber(t) >= number) put(t->control, trackNumber(t), t->start);
      put(last.control, 0xAA, leadOut);
      break;
    }
    case kTocFormatSessionInfo: {
      a[2] = 1;
      a[3] = static_cast<uint8_t>(completeSessions);
      const EmulatedTrack* first = nullptr;
      for (const EmulatedTrack* t : tracks)
        if (t->session == completeSessions) {
          first = t;
          break;
        }
      a.resize(12, 0);
      if (first) {
        a[5] = static_cast<uint8_t>(0x10 | (first->control & 0x0F));
        a[6] = trackNumber(first);
        PutAddress(a, 8, first->start, msf);
      }
      break;
    }
    case kTocFormatFullToc: {
      a[2] = 1;
      a[3] = static_cast<uint8_t>(completeSessions);
      // Appends one entry of 11 bytes. Addresses in this format are minute, second and frame
      // whatever the MSF bit of the command says.
      auto put = [&](uint8_t session, uint8_t control, uint8_t point, uint8_t pmin, uint8_t psec, uint8_t pframe) {
        a.insert(a.end(), {session, static_cast<uint8_t>(0x10 | (control & 0x0F)), 0, point, 0, 0, 0, 0,
                           pmin, psec, pframe});
      };
      auto msfOf = [](uint32_t lba, uint8_t& m, uint8_t& sec, uint8_t& f) {
        const Msf x = LbaToMsf(lba);
        m = x.MinuteByte();
        sec = x.second;
        f = x.frame;
      };
      for (size_t si = 0; si < completeSessions; ++si) {
        const auto& st = m_desc.sessions[si].tracks;
        // A session without tracks has nothing to describe, but it still counts in the header and
        // in the numbering of later sessions.
        if (st.empty()) continue;
        const uint8_t sn = static_cast<uint8_t>(si + 1);
        const EmulatedTrack& lastOfSession = st.back();
        uint8_t m, sec, f;
        // Three entries come ahead of the tracks of a session: A0 with the first track number, A1
        // with the last, and A2 with the start of the lead-out.
        put(sn, st.front().control, 0xA0, trackNumber(&st.front()), si ? 0x20 : 0x00, 0);
        put(sn, lastOfSession.control, 0xA1, trackNumber(&lastOfSession), 0, 0);
        msfOf(lastOfSession.start + lastOfSession.length, m, sec, f);
        put(sn, lastOfSession.control, 0xA2, m, sec, f);
        for (const EmulatedTrack& t : st) {
          msfOf(t.start, m, sec, f);
          put(sn, t.control, trackNumber(&t), m, sec, f);
        }
      }
      break;
    }
    default:
      return Illegal(kAscInvalidField);
  }
  PutBe16(a, 0, static_cast<uint32_t>(std::min<size_t>(a.size() - 2, 0xFFFF)));
  return Deliver(a, allocation, dataIn, dataInLength);
}

MmcResult EmulatedDrive::DoReadDiscInformation(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  if (cdb[1] & 0x07) return Illegal(kAscInvalidField);  // only the standard disc information
  size_t sessions = m_desc.sessions.size();
  size_t lastTrack = m_tracksByStart.size();
  // With no tracks in the last session, its first track is the next number after those that exist.
  size_t firstTrackLast = sessions && !m_desc.sessions.back().tracks.empty()
                              ? m_desc.sessions.back().tracks.front().number
                              : lastTrack + 1;
  // An open disc with an empty last session: the session and the track a recorder writes next.
  if (m_desc.discStatus <= 1 && m_desc.lastSessionState == 0) {
    // One complete session of three tracks on such a disc gives 2 sessions, last track 4, and 4
    // also as the first track of the last session.
    ++sessions;
    ++lastTrack;
    firstTrackLast = lastTrack;
  }
  std::vector<uint8_t> a(34, 0);
  PutBe16(a, 0, 32);
  // Bit 4 is erasable, bits 2-3 the state of the last session, bits 0-1 the disc status: an
  // erasable disc with both values 1 gives 0x10 + 0x04 + 0x01 = 0x15.
  a[2] = static_cast<uint8_t>((m_desc.erasable ? 0x10 : 0) | (m_desc.lastSessionState & 3) << 2 |
                              (m_desc.discStatus & 3));
  a[3] = 1;
  a[4] = static_cast<uint8_t>(sessions);
  a[5] = static_cast<uint8_t>(firstTrackLast);
  a[6] = static_cast<uint8_t>(lastTrack);
  // High bytes of the three numbers, whose low bytes are at 4 to 6: track 300 is 44 in byte 6 and
  // 1 in byte 11.
  a[9] = static_cast<uint8_t>(sessions >> 8);
  a[10] = static_cast<uint8_t>(firstTrackLast >> 8);
  a[11] = static_cast<uint8_t>(lastTrack >> 8);
  a[7] = 0x20;  // unrestricted use
  return Deliver(a, cdb.GetBe16(7), dataIn, dataInLength);
}

MmcResult EmulatedDrive::DoReadTrackInformation(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  const uint8_t type = cdb[1] & 0x03;
  const uint32_t number = cdb.GetBe32(2);
  const EmulatedTrack* track = nullptr;
  if (type == kTrackAddressLba) {
    // An address in no track leaves the pointer null, which is answered as an invalid field below.
    track = TrackAt(number);
  } else if (type == kTrackAddressTrack) {
    // Searched by number because the list is ordered by start address, so a track number cannot
    // serve as an index.
    for (const EmulatedTrack* t : m_tracksByStart)
      if (t->number == number) track = t;
  } else if (type == kTrackAddressSession) {
    // Sessions count from 1, so 0 has to be ruled out before the subtraction. The answer describes
    // the first track of the session.
    if (number >= 1 && number <= m_desc.sessions.size() && !m_desc.sessions[number - 1].tracks.empty())
      track = &m_desc.sessions[number - 1].tracks.front();
  }
  if (!track) return Illegal(kAscInvalidField);
  std::vector<uint8_t> a(48, 0);
  PutBe16(a, 0, 46);
  a[2] = static_cast<uint8_t>(track->number);
  a[3] = static_cast<uint8_t>(track->session);
  a[32] = static_cast<uint8_t>(track->number >> 8);
  a[33] = static_cast<uint8_t>(track->session >> 8);
  a[5] = track->control & 0x0F;
  a[6] = track->dataMode & 0x0F;
  // These two bits say whether the last recorded address at byte 28 and the next writable address
  // at byte 12 mean anything; both fields are filled in either way.
  a[7] = static_cast<uint8_t>((track->lastRecordedValid ? 0x02 : 0) | (track->nextWritableValid ? 0x01 : 0));
  PutBe32(a, 8, track->start);
  PutBe32(a, 12, track->nextWritable);
  PutBe32(a, 24, track->length);
  PutBe32(a, 28, track->lastRecorded);
  return Deliver(a, cdb.GetBe16(7), dataIn, dataInLength);
}

int64_t EmulatedDrive::ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) {
  {
    std::lock_guard<std::mutex> lock(m_logLock);
    // Logged before the checks, like the commands, so refused reads are recorded as well.
    m_plainReads.push_back({offset, length});
  }
  // Offset and length must be whole 2,048-byte blocks; anything else is refused without reading.
  if (offset % kPlainSectorSize || length % kPlainSectorSize || m_desc.layout == ImageLayout::CdDa)
    return -1;
  const uint64_t first = offset / kPlainSectorSize;
  const uint64_t count = length / kPlainSectorSize;
  uint64_t done = 0;
  while (done < count) {
    const uint64_t at = first + done;
    if (m_desc.noMedium || at >= m_sectorCount || IsBad(at)) break;  // no medium, its end, or a bad block
    // Stops in front of an audio track, as its sectors have no 2,048-byte blocks; what was read so
    // far is still returned.
    if (const EmulatedTrack* t = TrackAt(at); t && t->kind == EmulatedTrackKind::Audio) break;
    if (m_desc.layout == ImageLayout::Plain) {
      // The run up to the next bad or Form 2 sector or the end, in one read.
      uint64_t run = 0;
      while (done + run < count && at + run < m_sectorCount && !IsBad(at + run) &&
             !(m_desc.mode == 2 && IsForm2(at + run))) {
        const EmulatedTrack* t = TrackAt(at + run);
        if (t && t->kind == EmulatedTrackKind::Audio) break;
        ++run;
      }
      // A run of 0 means that the first block is a Form 2 sector. Leaving here is required, since
      // `done` would not advance and the loop would never end.
      if (run == 0 || !ReadFully(m_fd, buffer + done * kPlainSectorSize, run * kPlainSectorSize,
                                 at * kPlainSectorSize))
        break;
      done += run;
    } else {
      uint8_t raw[kRawSectorSize];
      // A Form 2 sector ends the read in a raw image too, just as a sector that cannot be read
      // does.
      if (!RawSector(at, raw) || (raw[15] == 2 && (raw[18] & 0x20))) break;
      std::memcpy(buffer + done * kPlainSectorSize, raw + (raw[15] == 2 ? 24 : 16), kPlainSectorSize);
      ++done;
    }
  }
  // An error is reported only when no block at all was read. Of 8 blocks with the third one bad,
  // the result is 4,096, and a request for 0 bytes gives 0.
  if (done == 0 && length != 0) return -1;
  return static_cast<int64_t>(done * kPlainSectorSize);
}
