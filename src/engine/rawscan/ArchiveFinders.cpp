// The length finders of RAR, StuffIt and ZIP archives, of documents with a "DOCUMENT" header and
// an XMP packet, and of HTML pages. Offsets are byte offsets from the find's first byte. A walk
// reads its steps through one window over the rest of the medium, which is read lazily, sector
// chunk by chunk, as the steps reach it; every walk moves strictly forward and ends at the
// medium's end or at its own bound, and a stop request ends it with a refusal.
#include <algorithm>
#include <cstring>
#include <string>

#include "base/Text.h"
#include "rawscan/LengthFinders.h"
#include "results/FoundEntry.h"

namespace {

// --- RAR (1.5 to 4.x block format) -----------------------------------------------------------

constexpr uint64_t kRarFirstBlock = 20;   // after the marker block (7 bytes) and the archive header (13)
constexpr uint8_t kRarFileBlock = 0x74;
constexpr uint16_t kRarMinHeader = 7;     // CRC, type, flags and the header size itself
constexpr uint32_t kMaxRarBlocks = 1u << 20;

// --- ZIP (PKWARE APPNOTE) ----------------------------------------------------------------------

constexpr uint8_t kZipLocal[4] = {0x50, 0x4B, 0x03, 0x04};
constexpr uint8_t kZipCentral[4] = {0x50, 0x4B, 0x01, 0x02};
constexpr uint8_t kZipEnd[4] = {0x50, 0x4B, 0x05, 0x06};
constexpr uint16_t kZipDataDescriptor = 0x0008;  // general-purpose flag bit 3: sizes follow the data
constexpr size_t kZipLocalFixed = 30;
constexpr size_t kZipCentralFixed = 46;
constexpr size_t kZipEndFixed = 22;

// A member whose name marks an Office Open XML part: "word/", "xl/" or "ppt/".
void NoteOfficeMember(LengthFinderContext& context, FindWindow& w, uint64_t nameAt, uint16_t nameLength) {
  auto starts = [&](const char* prefix) {
    const size_t n = std::strlen(prefix);
    return nameLength >= n && w.Equals(static_cast<size_t>(nameAt), prefix, n);
  };
  if (starts("word/")) context.zipWord = 1;
  if (starts("xl/")) context.zipExcel = 1;
  if (starts("ppt/")) context.zipPowerPoint = 1;
}

uint8_t ZipAccepted(LengthFinderContext& context, FoundEntry& entry, uint64_t length) {
  // Word, Excel and PowerPoint documents are left to their own definition.
  if (context.zipWord || context.zipExcel || context.zipPowerPoint) return FINDER_REFUSED;
  entry.size = length;
  return FINDER_ACCEPTED;
}

// --- XMP documents ----------------------------------------------------------------------------

constexpr uint64_t kXmpMapPages[2] = {32768, 36864};
constexpr size_t kXmpMapFirstWord = 128;
constexpr size_t kXmpMapWords = 991;
constexpr uint64_t kXmpPage = 4096;
constexpr uint64_t kXmpPagesSearched = 50;
constexpr uint64_t kXmpBeginAt = 36;
constexpr char kXmpBegin[] = "<?xpacket begin=";
constexpr char kXmpEnd[] = "<?xpacket end=";
constexpr uint64_t kXmpEndBefore = 19;  // the end marker's place before the packet's last byte

// --- HTML -------------------------------------------------------------------------------------

constexpr size_t kHtmlWindow = 2097152;
constexpr size_t kHtmlTitleChars = 63;

bool EqualsNoCase(FindWindow& w, size_t at, const char* text) {
  for (size_t i = 0; text[i]; ++i) {
    uint8_t b = w.Byte(at + i);
    if (b >= 'A' && b <= 'Z') b = static_cast<uint8_t>(b - 'A' + 'a');
    if (at + i >= w.Size() || b != static_cast<uint8_t>(text[i])) return false;
  }
  return true;
}

// A page starts with an HTML document type declaration or an <html> tag. The declaration is
// compared without regard to case ("<!DOCTYPE html>" of HTML5 as well as "<!doctype html>" and
// "<!DOCTYPE HTML PUBLIC ...").
bool StartsHtml(FindWindow& w) {
  if (w.Equals(0, "<html", 5) || w.Equals(0, "<HTML", 5)) return true;
  if (!EqualsNoCase(w, 0, "<!doctype html")) return false;
  const uint8_t next = w.Byte(14);
  return next == ' ' || next == '>' || next == '\t' || next == '\r' || next == '\n';
}

}  // namespace

uint8_t FindRarLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable() || !w.Equals(0, "Rar!", 4)) return FINDER_REFUSED;
  uint64_t e = kRarFirstBlock;
  uint32_t fileBlocks = 0;
  for (uint32_t step = 0; step < kMaxRarBlocks; ++step) {
    if (context.StopRequested()) return FINDER_REFUSED;
    // The block's first 16 bytes must lie on the medium.
    if (e + 16 > w.Size()) break;
    const uint8_t type = w.Byte(e + 2);
    const uint16_t headerSize = w.U16(e + 5, false);
    const uint32_t dataSize = w.U32(e + 7, false);
    const uint8_t host = w.Byte(e + 15);
    if (type != kRarFileBlock && host != 2) break;
    // A header shorter than its fixed fields would not move the walk on.
    if (headerSize < kRarMinHeader) break;
    if (type == kRarFileBlock) ++fileBlocks;
    e += uint64_t{headerSize} + dataSize;
  }
  // An archive without a file block is no archive of this format.
  if (fileBlocks == 0) return FINDER_REFUSED;
  entry.size = e;
  return FINDER_ACCEPTED;
}

uint8_t FindSitLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, 512);
  if (!w.Readable()) return FINDER_REFUSED;
  static const uint8_t kSit5Banner[14] = {0x53, 0x74, 0x75, 0x66, 0x66, 0x49, 0x74,
                                          0x20, 0x28, 0x63, 0x29, 0x31, 0x39, 0x39};
  if (w.Equals(0, kSit5Banner, sizeof kSit5Banner)) {
    entry.size = w.U32(84, true);
    return FINDER_ACCEPTED;
  }
  if (w.Equals(0, "SIT!", 4)) {
    entry.size = w.U32(6, true);
    return FINDER_ACCEPTED;
  }
  return FINDER_REFUSED;
}

uint8_t FindZipLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, uint32_t maxSize) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable() || !w.Equals(0, kZipLocal, 4)) return FINDER_REFUSED;
  NoteOfficeMember(context, w, kZipLocalFixed, w.U16(26, false));
  if (w.U16(6, false) & kZipDataDescriptor) return ZipAccepted(context, entry, maxSize);

  uint64_t pos = kZipLocalFixed + uint64_t{w.U16(26, false)} + w.U16(28, false) + w.U32(18, false);
  bool central = false;
  for (;;) {
    if (context.StopRequested()) return FINDER_REFUSED;
    // The walk stays within the type's largest size and the medium.
    if (pos > maxSize || pos + 4 > w.Size()) break;
    if (w.Equals(pos, kZipLocal, 4)) {
      if (pos + kZipLocalFixed > w.Size()) break;
      const uint16_t nameLength = w.U16(pos + 26, false);
      NoteOfficeMember(context, w, pos + kZipLocalFixed, nameLength);
      if (w.U16(pos + 6, false) & kZipDataDescriptor) return ZipAccepted(context, entry, maxSize);
      pos += kZipLocalFixed + uint64_t{nameLength} + w.U16(pos + 28, false) + w.U32(pos + 18, false);
    } else if (w.Equals(pos, kZipCentral, 4)) {
      if (pos + kZipCentralFixed > w.Size()) break;
      central = true;
      // Name, extra field and file comment follow the fixed part.
      const uint64_t next = pos + kZipCentralFixed + w.U16(pos + 28, false) + w.U16(pos + 30, false) +
                            w.U16(pos + 32, false);
      if (next + kZipEndFixed <= w.Size() && w.Equals(next, kZipEnd, 4)) {
        // The end-of-central-directory record and its comment end the archive.
        return ZipAccepted(context, entry, next + kZipEndFixed + w.U16(next + 20, false));
      }
      pos = next;
    } else {
      break;
    }
  }
  if (!central) return FINDER_REFUSED;
  return ZipAccepted(context, entry, pos);
}

uint8_t FindXmpDocumentLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, RestOfMedium(context, startLba));
  if (!w.Readable() || !w.Equals(16, "DOCUMENT", 8)) return FINDER_REFUSED;
  const bool littleEndian = w.Byte(24) == 1;
  uint32_t m = 0;
  for (uint64_t page : kXmpMapPages)
    for (size_t i = 0; i < kXmpMapWords; ++i) m = std::max(m, w.U32(page + kXmpMapFirstWord + 4 * i, false));

  const uint64_t s = (uint64_t{m} + 1) * kXmpPage;
  for (uint64_t k = 0; k < kXmpPagesSearched; ++k) {
    const uint64_t begin = s + k * kXmpPage + kXmpBeginAt;
    if (begin + 16 > w.Size()) break;
    if (!w.Equals(begin, kXmpBegin, 16)) continue;
    const uint64_t u = w.U32(begin - 4, !littleEndian);
    const uint64_t p = begin + u;
    if (!w.Equals(p - kXmpEndBefore, kXmpEnd, 14)) return FINDER_REFUSED;
    const uint64_t length = p / 512 * 512;
    entry.size = (length + kXmpPage - 1) / kXmpPage * kXmpPage;
    return FINDER_ACCEPTED;
  }
  return FINDER_REFUSED;
}

uint8_t FindHtmlLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba) {
  FindWindow w(context, startLba, kHtmlWindow);
  if (!w.Readable() || !StartsHtml(w)) return FINDER_REFUSED;
  size_t at = 0;
  for (; at + 7 < kHtmlWindow; ++at) {
    if ((at & 0xFFFF) == 0 && context.StopRequested()) return FINDER_REFUSED;
    if (w.Byte(at) != '<') continue;
    if (w.Equals(at, "<TITLE>", 7) || w.Equals(at, "<title>", 7)) {
      const size_t text = at + 7;
      for (size_t n = 0; n <= kHtmlTitleChars; ++n) {
        if (!w.Equals(text + n, "</TITLE>", 8) && !w.Equals(text + n, "</title>", 8)) continue;
        std::string bytes(n, '\0');
        w.Bytes(text, n, reinterpret_cast<uint8_t*>(bytes.data()));
        std::u16string title = DecodeDiscBytes(reinterpret_cast<const uint8_t*>(bytes.data()), n);
        if (!title.empty() && (title[0] == u'\n' || title[0] == u'\r' || title[0] == u'.')) title[0] = u'-';
        SetFinderName(entry, std::move(title));
        break;
      }
    } else if (w.Equals(at, "</html>", 7) || w.Equals(at, "</HTML>", 7)) {
      // The page ends with the closing tag and the line end after it: a carriage return and a
      // line feed, either alone, or none.
      size_t end = at + 7;
      if (w.Byte(end) == '\r') ++end;
      if (w.Byte(end) == '\n') ++end;
      entry.size = end;
      return FINDER_ACCEPTED;
    }
  }
  entry.size = at;
  return FINDER_ACCEPTED;
}
