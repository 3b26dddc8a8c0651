#pragma once
// The reader of SQL Server data files (.mdf, pages of 8,192 bytes) for the table preview: it
// walks the file's data pages, files them by the object they belong to, reads the user tables
// from the rows of the object catalogue (object 1) and their columns from the rows of the
// column catalogue (object 3), and puts back the bits that torn-page detection replaced at the
// end of each 512-byte sector of a page.
//
// Everything is read at offsets through the previews' reader (preview/PreviewReader.h), whose
// runs read ahead over the pages. Every count and offset taken from a page is checked against
// the page: a slot array of at most 4,048 entries, rows from 96 to the page's end, names of an
// even number of bytes from 0 to 256 that end within the page.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "preview/PreviewReader.h"

struct ScanSession;

// A column of a user table, from a row of the column catalogue (offsets from the row's start).
struct MdfColumn {
  uint8_t typeId = 0;     // +8
  uint8_t status = 0;     // +9; bit 0: nulls allowed
  uint8_t byte10 = 0;     // +10
  uint16_t length = 0;    // +12
  uint8_t precision = 0;  // +14
  uint8_t scale = 0;      // +15
  uint16_t columnId = 0;  // +16
  uint16_t word18 = 0;    // +18
  uint8_t byte20 = 0;     // +20
  uint8_t nibble22 = 0;   // the low four bits of +22
  uint32_t dword24 = 0;   // +24
  uint16_t word34 = 0;    // +34
  std::u16string name;
  bool AllowsNull() const { return status & 1; }
};

// A user table: its name, its object id and its columns in catalogue order.
struct MdfTable {
  std::u16string name;
  uint32_t tableId = 0;
  std::vector<MdfColumn> columns;
};

// One data page of the file: where it lies and how many slots it has.
struct MdfPage {
  uint64_t offset = 0;
  uint16_t slotCount = 0;
};

// One entry of the list behind the table preview's table chooser: the table's object id and
// its place in the chooser.
struct MdfTableItem {
  uint32_t tableId = 0;
  int32_t comboIndex = 0;
  std::unique_ptr<MdfTableItem> next;
};

class MdfReader {
 public:
  static constexpr uint32_t kPageBytes = 8192;
  static constexpr uint32_t kSectorBytes = 512;
  static constexpr uint32_t kPageHeaderBytes = 96;
  static constexpr uint32_t kMaxSlots = (kPageBytes - kPageHeaderBytes) / 2;  // 4,048
  static constexpr uint32_t kMaxNameBytes = 256;
  // The page lists, by the object the pages belong to.
  enum PageList { PAGES_OBJECTS = 0, PAGES_COLUMNS = 1, PAGES_INDEXES = 2, PAGES_OTHER = 3 };

  // The reader of the file `name` that `descriptor` describes.
  MdfReader(std::u16string name, const PreviewDescriptor& descriptor);

  // Indexes the pages, reads the user tables, then their columns: 1 when at least one user
  // table was found. Nothing is read for a name not ending in ".mdf" (without regard to case)
  // or a file whose bytes lie inside its UDF file entry. `keepGoing` is asked now and then
  // while the pages are indexed; false ends the indexing where it is.
  int ReadTables(ScanSession& session, const std::function<bool()>& keepGoing = {});
  // Frees all tables, columns and names.
  void Clear();

  const std::vector<MdfTable>& Tables() const { return m_tables; }
  const std::vector<MdfPage>& Pages(PageList list) const { return m_pages[list]; }

  // Puts back the two low bits of the last byte of sectors 1 to 15 of `page` (8,192 bytes)
  // from bits 2s and 2s + 1 of the page's torn bits.
  static void RestoreTornBits(uint8_t* page, uint32_t tornBits);

 private:
  void IndexPages(PreviewReader& reader, const std::function<bool()>& keepGoing);
  // Reads the page at `offset` with its torn bits put back; false when it could not be read.
  bool ReadPage(PreviewReader& reader, uint64_t offset, std::vector<uint8_t>& page);
  // The row offsets of the page's slots in slot order, those outside the page's rows left out.
  std::vector<uint16_t> SlotOffsets(const std::vector<uint8_t>& page, uint16_t slotCount) const;
  // Calls onRow(row, offset) for each row of the pages of `list` that is not a ghost, whose
  // third byte is `kind` and whose first `fixedBytes` lie within the page.
  template <class OnRow>
  void ForEachRow(PreviewReader& reader, PageList list, uint32_t fixedBytes, uint8_t kind, OnRow onRow);
  void ReadObjectRows(PreviewReader& reader);
  void ReadColumnRows(PreviewReader& reader);

  std::u16string m_name;
  PreviewDescriptor m_descriptor;
  std::vector<MdfPage> m_pages[4];
  std::vector<MdfTable> m_tables;
};
