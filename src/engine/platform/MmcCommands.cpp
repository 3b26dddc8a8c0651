/*
 * Asks an optical drive about itself and its disc: builds command blocks, sends them through an
 * MmcDevice and decodes the big-endian answers into structs. The builders and parsers never touch
 * the device; the command functions join them. Answers with a fixed request size go through
 * AskAndParse, while TOC answers go through ReadTocAnswer, which first asks for the length and
 * then for the data. Parsers see only the bytes delivered, and an answer they reject becomes a
 * check condition, so the MmcResult alone tells a caller whether the output struct was filled. No
 * state is kept between calls.
 */
#include "platform/MmcCommands.h"

#include <algorithm>
#include <cstring>

#include "base/ByteOrder.h"

namespace {

// Copies exactly n bytes, padding and NULs included, as the fields of an answer have no
// terminator.
std::string Bytes(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// Runs one command with a zeroed buffer of `size` bytes; `delivered` is the part the device
// filled (never more than the buffer).
MmcResult Ask(MmcDevice& device, const Cdb& cdb, std::vector<uint8_t>& buffer, size_t& delivered) {
  // Clearing first means that bytes the device did not fill read as 0, not as leftovers of an
  // earlier use.
  std::fill(buffer.begin(), buffer.end(), 0);
  MmcResult r = device.Execute(cdb, buffer.data(), static_cast<uint32_t>(buffer.size()));
  // The device's count is not taken beyond the buffer: 300 reported for 255 bytes counts as 255.
  delivered = static_cast<size_t>(std::min<uint64_t>(r.transferred, buffer.size()));
  return r;
}

}  // namespace

// The pointer leads into `tracks` and is good only until that vector changes. Null when no entry
// has the number; ParseToc keeps the lead-out apart, so 0xAA is not found in a Toc it filled.
const TocTrack* Toc::Track(uint8_t number) const {
  for (const TocTrack& t : tracks)
    if (t.trackNumber == number) return &t;
  return nullptr;
}

// --- Command blocks ---------------------------------------------------------------------------

Cdb InquiryCdb(uint16_t allocationLength) {
  Cdb cdb(kOpInquiry, 6);
  cdb.PutBe16(3, allocationLength);  // SPC-4: bytes 3-4
  return cdb;
}

Cdb ModeSense6Cdb(uint8_t page, uint8_t allocationLength) {
  Cdb cdb(kOpModeSense6, 6);
  cdb[1] = 0x08;                    // DBD: no block descriptors
  cdb[2] = page & 0x3F;             // current values
  // The 6-byte command has a single byte for the length, so an answer can be at most 255 bytes.
  cdb[4] = allocationLength;
  return cdb;
}

Cdb GetConfigurationCdb(uint8_t requestType, uint16_t startingFeature, uint16_t allocationLength) {
  Cdb cdb(kOpGetConfiguration, 10);
  cdb[1] = requestType & 0x03;
  cdb.PutBe16(2, startingFeature);
  cdb.PutBe16(7, allocationLength);
  return cdb;
}

Cdb ReadCapacityCdb() { return Cdb(kOpReadCapacity, 10); }

Cdb ReadTocCdb(uint8_t format, bool msf, uint8_t trackOrSession, uint16_t allocationLength) {
  Cdb cdb(kOpReadToc, 10);
  // The MSF bit picks minute, second, frame addresses; without it the drive reports block
  // addresses.
  cdb[1] = msf ? 0x02 : 0x00;
  cdb[2] = format & 0x0F;
  cdb[6] = trackOrSession;
  cdb.PutBe16(7, allocationLength);
  return cdb;
}

Cdb ReadDiscInformationCdb(uint16_t allocationLength) {
  Cdb cdb(kOpReadDiscInformation, 10);
  cdb.PutBe16(7, allocationLength);  // data type 0: standard disc information
  return cdb;
}

Cdb ReadTrackInformationCdb(uint8_t addressType, uint32_t number, uint16_t allocationLength) {
  Cdb cdb(kOpReadTrackInformation, 10);
  // In MMC the address type says what `number` means: 0 a block address, 1 a track number, 2 a
  // session number.
  cdb[1] = addressType & 0x03;
  cdb.PutBe32(2, number);
  cdb.PutBe16(7, allocationLength);
  return cdb;
}

Cdb PreventAllowRemovalCdb(bool prevent) {
  Cdb cdb(kOpPreventAllowRemoval, 6);
  cdb[4] = prevent ? 0x01 : 0x00;
  return cdb;
}

// --- Parsers ----------------------------------------------------------------------------------

bool ParseInquiry(const uint8_t* data, size_t length, InquiryData& out) {
  // The fixed fields end at byte 36 (revision at 32, 4 long), so anything shorter is refused
  // before `out` is touched.
  if (!data || length < 36) return false;
  out = InquiryData{};
  // The upper three bits are the peripheral qualifier, not part of the type.
  out.peripheralType = data[0] & 0x1F;
  out.vendor = Bytes(data + 8, 8);
  out.product = Bytes(data + 16, 16);
  out.revision = Bytes(data + 32, 4);
  return true;
}

bool ParseModeSenseCapabilities(const uint8_t* data, size_t length, CapabilitiesPage& out) {
  // Mode parameter header (6): mode data length, medium type, device-specific, block
  // descriptor length; then the block descriptors, then the page.
  if (!data || length < 4) return false;
  // The length byte does not count itself. With data[0] = 29 and data[3] = 0 there are 30 valid
  // bytes and the page starts at 4; a page[1] of 24 then gives a page of 26 bytes, which ends
  // exactly at 30.
  const size_t total = std::min<size_t>(length, size_t{data[0]} + 1);
  // Block descriptors are skipped by their stated length even though the command asks for none, in
  // case a drive sends them anyway.
  const size_t at = 4 + size_t{data[3]};
  if (at + 4 > total) return false;
  const uint8_t* page = data + at;
  // The top two bits of the page code byte are flags and must be masked off before comparing.
  if ((page[0] & 0x3F) != kCapabilitiesPage) return false;
  // A page that claims more than was delivered is clipped, so the copy below stays inside the
  // buffer.
  const size_t pageLength = std::min<size_t>(size_t{page[1]} + 2, total - at);
  if (pageLength < 4) return false;
  out = CapabilitiesPage{};
  out.readBits = page[2];
  out.writeBits = page[3];
  out.page.assign(page, page + pageLength);
  return true;
}

// Succeeds on a bare 8-byte header too; hasProfileList tells an absent Profile List from an empty
// one.
bool ParseConfiguration(const uint8_t* data, size_t length, Configuration& out) {
  if (!data || length < 8) return false;
  out = Configuration{};
  out.currentProfile = Be16(data + 6);
  // Data length counts the bytes after itself.
  const size_t total = static_cast<size_t>(std::min<uint64_t>(length, uint64_t{Be32(data)} + 4));
  size_t at = 8;
  // Walk the feature descriptors for the Profile List (each step moves at least 4 bytes).
  while (at + 4 <= total) {
    const uint16_t code = Be16(data + at);
    const size_t additional = data[at + 3];
    if (code == 0x0000) {
      out.hasProfileList = true;
      // Each profile entry takes 4 bytes and starts with the profile number. A list at 8 with 8
      // additional bytes ends at 20 and gives two profiles, read at 12 and 16. A list cut short
      // yields just its complete entries.
      const size_t end = std::min(total, at + 4 + additional);
      for (size_t p = at + 4; p + 4 <= end; p += 4) out.profiles.push_back(Be16(data + p));
      break;
    }
    at += 4 + additional;
  }
  return true;
}

bool ParseCapacity(const uint8_t* data, size_t length, Capacity& out) {
  if (!data || length < 8) return false;
  // This is the address of the last block, not a count; the number of blocks is one more.
  out.lastLba = Be32(data);
  out.blockLength = Be32(data + 4);
  return true;
}

bool ParseToc(const uint8_t* data, size_t length, Toc& out) {
  if (!data || length < 4) return false;
  out = Toc{};
  out.firstTrack = data[2];
  out.lastTrack = data[3];
  // The length field leaves out its own 2 bytes. Two tracks and a lead-out give 2 + 3 * 8 = 26, so
  // total is 28 and the descriptors lie at 4, 12 and 20. An incomplete last descriptor is ignored.
  const size_t total = std::min<size_t>(length, size_t{Be16(data)} + 2);
  for (size_t at = 4; at + 8 <= total; at += 8) {
    TocTrack t;
    t.adrControl = data[at + 1];
    t.trackNumber = data[at + 2];
    t.startLba = Be32(data + at + 4);
    // 0xAA is the track number reserved for the lead-out. It is kept out of `tracks` so that the
    // list holds real tracks.
    if (t.trackNumber == 0xAA) {
      out.hasLeadOut = true;
      out.leadOutLba = t.startLba;
    } else {
      out.tracks.push_back(t);
    }
  }
  return true;
}

bool ParseSessionToc(const uint8_t* data, size_t length, SessionToc& out) {
  if (!data || length < 4) return false;
  out = SessionToc{};
  out.firstSession = data[2];
  out.lastSession = data[3];
  // The header (4) and one descriptor (8) make 12. Both the delivered and the stated length must
  // reach that; otherwise the track fields keep their defaults and the session numbers still
  // count.
  if (length >= 12 && Be16(data) + 2u >= 12u) {
    out.firstTrackOfLastSession = data[6];
    out.firstTrackStartLba = Be32(data + 8);
  }
  return true;
}

bool ParseFullToc(const uint8_t* data, size_t length, FullToc& out) {
  if (!data || length < 4) return false;
  out = FullToc{};
  out.firstSession = data[2];
  out.lastSession = data[3];
  const size_t total = std::min<size_t>(length, size_t{Be16(data)} + 2);
  // Full TOC descriptors are 11 bytes, not 8, and are stored undecoded in the order the drive sent
  // them.
  for (size_t at = 4; at + 11 <= total; at += 11) {
    const uint8_t* e = data + at;
    out.entries.push_back({e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7], e[8], e[9], e[10]});
  }
  return true;
}

bool ParseDiscInformation(const uint8_t* data, size_t length, DiscInformation& out) {
  if (!data || length < 7) return false;
  out = DiscInformation{};
  // One byte holds three fields: 0x1E gives disc status 2, last session state 3 and erasable.
  out.discStatus = data[2] & 0x03;
  out.lastSessionState = (data[2] >> 2) & 0x03;
  out.erasable = (data[2] & 0x10) != 0;
  out.firstTrack = data[3];
  // The high bytes of the three counts come after the low ones, at 9 to 11, and a short answer may
  // lack them; they then count as 0. With data[4] = 2 and data[9] = 1 there are 258 sessions.
  const uint8_t hi9 = length > 9 ? data[9] : 0;
  const uint8_t hi10 = length > 10 ? data[10] : 0;
  const uint8_t hi11 = length > 11 ? data[11] : 0;
  out.sessionCount = static_cast<uint16_t>(hi9 << 8 | data[4]);
  out.firstTrackLastSession = static_cast<uint16_t>(hi10 << 8 | data[5]);
  out.lastTrackLastSession = static_cast<uint16_t>(hi11 << 8 | data[6]);
  return true;
}

bool ParseTrackInformation(const uint8_t* data, size_t length, TrackInformation& out) {
  // Cleared before the length check, unlike in the other parsers, so a refused answer leaves an
  // empty struct here.
  out = TrackInformation{};
  if (!data || length < 8) return false;
  // Working on a zeroed copy lets the fixed offsets below be read whatever the answer's length;
  // fields not delivered become 0. The array must keep at least 34 bytes, as a[33] is read.
  uint8_t a[kTrackInformationLength] = {};
  std::memcpy(a, data, std::min<size_t>(length, sizeof a));
  out.trackNumber = static_cast<uint16_t>(a[32] << 8 | a[2]);
  out.sessionNumber = static_cast<uint16_t>(a[33] << 8 | a[3]);
  out.trackMode = a[5] & 0x0F;
  out.dataMode = a[6] & 0x0F;
  out.blank = (a[6] & 0x40) != 0;
  // The addresses are stored whether or not these flags are set, so a caller must test the flag
  // before using nextWritable or lastRecorded.
  out.nextWritableValid = (a[7] & 0x01) != 0;
  out.lastRecordedValid = (a[7] & 0x02) != 0;
  out.trackStart = Be32(a + 8);
  out.nextWritable = Be32(a + 12);
  out.freeBlocks = Be32(a + 16);
  out.trackSize = Be32(a + 24);
  out.lastRecorded = Be32(a + 28);
  return true;
}

// --- Commands --------------------------------------------------------------------------------

namespace {

// `size` must equal the allocation length inside `cdb`, since the buffer is made from the one and
// the drive obeys the other. When the command fails, `parse` is not run and `out` stays as the
// caller passed it.
template <typename Value, typename Parse>
MmcResult AskAndParse(MmcDevice& device, const Cdb& cdb, uint32_t size, Value& out, Parse parse) {
  std::vector<uint8_t> buffer(size);
  size_t delivered = 0;
  MmcResult r = Ask(device, cdb, buffer, delivered);
  if (r.IsGood() && !parse(buffer.data(), delivered, out)) {
    // GOOD but too short to be the answer: treat as a failed command of the device.
    r = MmcResult::CheckCondition(kSenseIllegalRequest, 0x24, 0);
    r.transferred = delivered;
  }
  return r;
}

}  // namespace

MmcResult Inquiry(MmcDevice& device, InquiryData& out) {
  return AskAndParse(device, InquiryCdb(kInquiryLength), kInquiryLength, out, ParseInquiry);
}

MmcResult ModeSenseCapabilities(MmcDevice& device, CapabilitiesPage& out) {
  return AskAndParse(device, ModeSense6Cdb(kCapabilitiesPage, kModeSenseLength), kModeSenseLength,
                     out, ParseModeSenseCapabilities);
}

MmcResult GetConfiguration(MmcDevice& device, Configuration& out) {
  return AskAndParse(device, GetConfigurationCdb(0, 0, kConfigurationLength), kConfigurationLength,
                     out, ParseConfiguration);
}

MmcResult ReadCapacity(MmcDevice& device, Capacity& out) {
  // This command has no allocation length field; its answer is a fixed 8 bytes.
  return AskAndParse(device, ReadCapacityCdb(), 8, out, ParseCapacity);
}

// Fetches a TOC answer of unknown size in two commands: the 4-byte header gives the length, then
// the full answer is read. `answer` includes the header, and is empty when either command fails.
MmcResult ReadTocAnswer(MmcDevice& device, uint8_t format, bool msf, uint8_t trackOrSession,
                        std::vector<uint8_t>& answer) {
  answer.clear();
  std::vector<uint8_t> head(4);
  size_t delivered = 0;
  MmcResult r = Ask(device, ReadTocCdb(format, msf, trackOrSession, 4), head, delivered);
  if (!r.IsGood()) return r;
  // Both length bytes are needed to size the second request.
  if (delivered < 2) return MmcResult::CheckCondition(kSenseIllegalRequest, 0x24, 0);
  // Computed in 32 bits so that a length of 0xFFFF gives 65537 instead of wrapping to 1; the caps
  // below then bring it into the 16-bit field.
  uint32_t total = uint32_t{Be16(head.data())} + 2;
  total = std::min<uint32_t>(total, 0xFFFE);                      // the allocation field
  // The answer may be cut at the device's transfer limit; the floor of 4 keeps room for the
  // header.
  total = std::min<uint32_t>(total, std::max<uint32_t>(4, device.MaxTransferBytes()));
  // Nothing follows the header, so a second command would add nothing.
  if (total <= 4) {
    answer.assign(head.begin(), head.begin() + static_cast<long>(delivered));
    return r;
  }
  answer.resize(total);
  r = Ask(device, ReadTocCdb(format, msf, trackOrSession, static_cast<uint16_t>(total)), answer,
          delivered);
  // The second answer may be shorter than announced, and the zeroed tail must not pass for
  // descriptors.
  answer.resize(r.IsGood() ? delivered : 0);
  return r;
}

namespace {

template <typename Value, typename Parse>
MmcResult TocAndParse(MmcDevice& device, uint8_t format, uint8_t number, Value& out, Parse parse) {
  std::vector<uint8_t> answer;
  // MSF is off because ParseToc and ParseSessionToc store the address bytes as block numbers.
  MmcResult r = ReadTocAnswer(device, format, false, number, answer);
  if (r.IsGood() && !parse(answer.data(), answer.size(), out)) {
    r = MmcResult::CheckCondition(kSenseIllegalRequest, 0x24, 0);
  }
  return r;
}

}  // namespace

MmcResult ReadToc(MmcDevice& device, Toc& out) {
  return TocAndParse(device, kTocFormatToc, 0, out, ParseToc);
}

MmcResult ReadTocSessionInfo(MmcDevice& device, SessionToc& out) {
  return TocAndParse(device, kTocFormatSessionInfo, 0, out, ParseSessionToc);
}

MmcResult ReadFullToc(MmcDevice& device, FullToc& out) {
  // Does not use TocAndParse, which always asks for block addresses. The 1 is a session number in
  // this format: the first session to report.
  std::vector<uint8_t> answer;
  // Format 2 always reports MSF addresses; the MSF bit is set as MMC asks.
  MmcResult r = ReadTocAnswer(device, kTocFormatFullToc, true, 1, answer);
  if (r.IsGood() && !ParseFullToc(answer.data(), answer.size(), out))
    r = MmcResult::CheckCondition(kSenseIllegalRequest, 0x24, 0);
  return r;
}

// Hands over the raw answer, 4-byte header included; decoding the text packs is left to the
// caller.
MmcResult ReadTocCdText(MmcDevice& device, uint8_t track, std::vector<uint8_t>& answer) {
  return ReadTocAnswer(device, kTocFormatCdText, false, track, answer);
}

MmcResult ReadDiscInformation(MmcDevice& device, DiscInformation& out) {
  return AskAndParse(device, ReadDiscInformationCdb(kDiscInformationLength), kDiscInformationLength,
                     out, ParseDiscInformation);
}

MmcResult ReadTrackInformation(MmcDevice& device, uint8_t addressType, uint32_t number,
                               TrackInformation& out) {
  return AskAndParse(device, ReadTrackInformationCdb(addressType, number, kTrackInformationLength),
                     kTrackInformationLength, out, ParseTrackInformation);
}

// Sends no data, hence the null buffer. The drive keeps the lock after this returns, so a caller
// that passed true must later pass false to release the disc.
MmcResult PreventAllowMediumRemoval(MmcDevice& device, bool prevent) {
  return device.Execute(PreventAllowRemovalCdb(prevent), nullptr, 0);
}
