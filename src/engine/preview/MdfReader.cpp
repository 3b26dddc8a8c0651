/*
 * Finds the user tables and their columns in a SQL Server data file by reading its raw pages.
 * ReadTables first passes over the page headers and sorts the data pages into lists by object,
 * then turns the object catalogue's rows into m_tables, then adds the column rows to those tables.
 * The order is fixed, since each pass uses what an earlier one left in m_pages or m_tables. Both
 * row passes go through ForEachRow, which loads a page, restores its sector ends and hands on the
 * rows that pass its checks.
 */
#include "preview/MdfReader.h"

#include <unordered_map>
#include <utility>

#include "base/ByteOrder.h"
#include "base/Text.h"
#include "preview/TableReaders.h"

namespace {

// Page header (little-endian).
constexpr uint32_t kSlotCountAt = 22;
constexpr uint32_t kObjectIdAt = 24;
constexpr uint32_t kTornBitsAt = 60;
// Slot i is the 16-bit number at 8190 - 2i, so the last one permitted, slot 4,047, lies at 96,
// right after the page header.
constexpr uint32_t kFirstSlotAt = MdfReader::kPageBytes - 2;  // slot 0; each further slot 2 lower
constexpr uint32_t kPagesPerAsk = 1024;

// Rows of the catalogues that are ghosts (deleted) carry one of these first bytes.
bool IsGhostRow(uint8_t first) { return first == 0x1C || first == 0x3C; }

// UTF-16LE text of `length` bytes (even).
std::u16string Utf16Le(const uint8_t* bytes, uint32_t length) {
  std::u16string text(length / 2, u'\0');
  for (uint32_t i = 0; i < length / 2; ++i) text[i] = static_cast<char16_t>(Le16(bytes + 2 * i));
  return text;
}

// A name of `length` bytes at `start` of the page: even, at most 256 bytes, within the page.
bool NameFits(int64_t start, int64_t length) {
  // Lengths are differences of offsets taken from the row and can be negative, hence the signed
  // arithmetic; an empty name passes.
  return length >= 0 && length <= MdfReader::kMaxNameBytes && length % 2 == 0 &&
         start + length <= MdfReader::kPageBytes;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view lowerAscii) {
  // With equal sizes, the test of the ending covers the whole text.
  return a.size() == lowerAscii.size() && EndsWithAsciiNoCase(a, lowerAscii);
}

}  // namespace

MdfReader::MdfReader(std::u16string name, const PreviewDescriptor& descriptor)
    : m_name(std::move(name)), m_descriptor(descriptor) {}

void MdfReader::RestoreTornBits(uint8_t* page, uint32_t tornBits) {
  // Sector 0 is left as it is. For s = 1, bits 2 and 3 go into page[1023]; for s = 15, bits 30 and
  // 31 go into page[8191].
  for (uint32_t s = 1; s < kPageBytes / kSectorBytes; ++s) {
    uint8_t& last = page[s * kSectorBytes + kSectorBytes - 1];
    last = static_cast<uint8_t>((last & ~3u) | ((tornBits >> (2 * s)) & 3u));
  }
}

int MdfReader::ReadTables(ScanSession& session, const std::function<bool()>& keepGoing) {
  Clear();
  if (!EndsWithAsciiNoCase(m_name, u".mdf") || m_descriptor.embeddedData) return 0;
  PreviewReader reader(session, m_descriptor);
  IndexPages(reader, keepGoing);
  ReadObjectRows(reader);
  ReadColumnRows(reader);
  // The lists of index pages and other pages stay available through Pages().
  m_pages[PAGES_OBJECTS].clear();
  m_pages[PAGES_COLUMNS].clear();
  return m_tables.empty() ? 0 : 1;
}

void MdfReader::Clear() {
  m_tables.clear();
  for (std::vector<MdfPage>& list : m_pages) list.clear();
}

void MdfReader::IndexPages(PreviewReader& reader, const std::function<bool()>& keepGoing) {
  const uint64_t pages = m_descriptor.size / kPageBytes;
  for (uint64_t n = 0; n < pages; ++n) {
    if (n % kPagesPerAsk == 0 && n && keepGoing && !keepGoing()) break;
    // These 28 bytes end well before the last byte of the first sector, so no torn bits need
    // putting back here.
    uint8_t head[kObjectIdAt + 4];
    reader.Read(n * kPageBytes, head, sizeof head);
    // The pages found so far are kept, and ReadTables still reads their rows.
    if (reader.LastReadFailed()) break;
    if (head[0] != 0x01 || head[1] != 0x01) continue;
    const uint16_t slotCount = Le16(head + kSlotCountAt);
    // A slot array that would reach into the page's header is not a data page's.
    if (slotCount > kMaxSlots) continue;
    const uint32_t object = Le32(head + kObjectIdAt);
    const PageList list = object == 1   ? PAGES_OBJECTS
                          : object == 3 ? PAGES_COLUMNS
                          : object == 6 ? PAGES_INDEXES
                                        : PAGES_OTHER;
    m_pages[list].push_back({n * kPageBytes, slotCount});
  }
}

bool MdfReader::ReadPage(PreviewReader& reader, uint64_t offset, std::vector<uint8_t>& page) {
  page.resize(kPageBytes);
  reader.Read(offset, page.data(), kPageBytes);
  if (reader.LastReadFailed()) return false;
  // This has to come before SlotOffsets: page[8191] is the high byte of slot 0's offset.
  RestoreTornBits(page.data(), Le32(page.data() + kTornBitsAt));
  return true;
}

std::vector<uint16_t> MdfReader::SlotOffsets(const std::vector<uint8_t>& page, uint16_t slotCount) const {
  std::vector<uint16_t> rows;
  rows.reserve(slotCount);
  for (uint32_t i = 0; i < slotCount && i < kMaxSlots; ++i) {
    const uint16_t r = Le16(page.data() + kFirstSlotAt - 2 * i);
    if (r >= kPageHeaderBytes && r < kPageBytes) rows.push_back(r);
  }
  return rows;
}

template <class OnRow>
void MdfReader::ForEachRow(PreviewReader& reader, PageList list, uint32_t fixedBytes, uint8_t kind, OnRow onRow) {
  std::vector<uint8_t> page;
  for (const MdfPage& p : m_pages[list]) {
    if (!ReadPage(reader, p.offset, page)) break;
    for (const uint16_t r : SlotOffsets(page, p.slotCount)) {
      // The row's fixed part lies within the page.
      if (r + fixedBytes > kPageBytes) continue;
      // The pointer leads into a buffer that the next page overwrites, so onRow must copy whatever
      // it keeps.
      const uint8_t* row = page.data() + r;
      if (IsGhostRow(row[0]) || row[2] != kind) continue;
      onRow(row, r);
    }
  }
}

void MdfReader::ReadObjectRows(PreviewReader& reader) {
  // Up to the name's offsets.
  ForEachRow(reader, PAGES_OBJECTS, 52, 42, [this](const uint8_t* row, uint16_t r) {
    if (row[8] != 'U' || row[9] != ' ') return;
    const uint32_t id = Le32(row + 4);
    // Byte 42 chooses between two layouts. The end offset counts from the row's start: in the
    // short form an end of 62 gives 62 - 50 = 12 bytes, a name of 6 characters.
    const bool shortForm = row[42] < 16;
    const int64_t end = Le16(row + (shortForm ? 48 : 50));
    const int64_t start = shortForm ? 50 : 52;
    if (!NameFits(r + start, end - start)) return;
    std::u16string name = Utf16Le(row + start, static_cast<uint32_t>(end - start));
    if (EqualsNoCase(name, u"dtproperties")) return;
    m_tables.push_back({std::move(name), id, {}});
  });
}

void MdfReader::ReadColumnRows(PreviewReader& reader) {
  // The tables of each object id (a file may list an id more than once).
  std::unordered_map<uint32_t, std::vector<size_t>> tablesOfId;
  for (size_t i = 0; i < m_tables.size(); ++i) tablesOfId[m_tables[i].tableId].push_back(i);
  // The 48 bytes of the column's fields from +8 and the name's offsets.
  ForEachRow(reader, PAGES_COLUMNS, 56, 46, [this, &tablesOfId](const uint8_t* row, uint16_t r) {
    const auto found = tablesOfId.find(Le32(row + 4));
    // Columns of objects that ReadObjectRows did not take as tables are dropped here.
    if (found == tablesOfId.end()) return;
    MdfColumn column;
    column.typeId = row[8];
    column.status = row[9];
    column.byte10 = row[10];
    column.length = Le16(row + 12);
    column.precision = row[14];
    column.scale = row[15];
    column.columnId = Le16(row + 16);
    column.word18 = Le16(row + 18);
    column.byte20 = row[20];
    column.nibble22 = row[22] & 0x0F;
    column.dword24 = Le32(row + 24);
    column.word34 = Le16(row + 34);
    // Where the name lies.
    const bool longForm = row[46] == 0x20;
    const int64_t g = Le16(row + (longForm ? 54 : 53));
    const int64_t k = longForm ? 1 : 0;
    int64_t at = longForm ? 56 : 55;
    // g is the name's end, counted from the row's start, so the length is g - at in both forms.
    // With g = 67 the short form has 12 bytes at 55; an odd nibble22 moves the start to 57 and
    // leaves 10.
    int64_t length = g - k - 55;
    if (column.nibble22 % 2) {
      at += 2;
      length = g - k - 57;
    }
    if (!NameFits(r + at, length)) return;
    column.name = Utf16Le(row + at, static_cast<uint32_t>(length));
    for (const size_t t : found->second) m_tables[t].columns.push_back(column);
  });
}
