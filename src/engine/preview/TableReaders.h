#pragma once
// The readers of the table previews: dBASE files (.dbf) shown as their records under their field
// names, and comma-separated text (.csv) shown as cells under the column letters "A", "B", ...
// Both read at offsets through the previews' reader (preview/PreviewReader.h) and hand what they
// read to a TableSink as it comes, so a long file shows its first rows while the rest is read.
// The SQL Server data file reader is preview/MdfReader.h.
#include <cstdint>
#include <string>
#include <string_view>

#include "preview/PreviewReader.h"

// Where a table reader puts its columns and cells.
class TableSink {
 public:
  virtual ~TableSink() = default;
  // A new last column.
  virtual void AddColumn(const std::u16string& title, bool rightAligned) = 0;
  // The text of a cell. Column 0 starts the row `row`; rows come in order, and a row's other
  // cells come after its column 0.
  virtual void SetCell(uint64_t row, uint32_t column, const std::u16string& text) = 0;
  // Asked now and then during a long read: false ends the read where it is.
  virtual bool KeepGoing() { return true; }
};

// The dBASE header (32 bytes, little-endian) as the reader uses it.
struct DbfHeader {
  static constexpr uint32_t kBytes = 32;
  static constexpr uint32_t kDescriptorBytes = 32;  // one field descriptor
  static constexpr uint8_t kEndOfFields = 0x0D;
  uint8_t version = 0;        // 0x03 (dBASE III) or 0x30 (Visual FoxPro) are read
  uint32_t recordCount = 0;   // at 4
  uint16_t headerLength = 0;  // at 8: where the records begin
  uint16_t recordLength = 0;  // at 10: the deletion-flag byte and the fields
  bool Parse(const uint8_t* bytes);  // false for another version byte
};

// One field descriptor: its name (the descriptor's first 11 bytes up to a 0), type and length.
struct DbfField {
  std::u16string name;
  uint8_t type = 0;    // descriptor byte 11
  uint8_t length = 0;  // descriptor byte 16
};

// The records a dBASE file holds: the header's count, but no more than the bytes after the
// header hold whole records.
uint64_t DbfRecordsInFile(const DbfHeader& header, uint64_t fileSize);

// Reads the dBASE file of `reader` into `sink`: one right-aligned column per field, one row per
// record (the deletion flag skipped, the fields cut by their lengths, ANSI text). False, with
// nothing given to the sink, when the version byte is not one that is read.
bool ReadDbf(PreviewReader& reader, TableSink& sink);

// Reads the comma-separated text of `reader` into `sink`: "," ends a cell, CR LF a row, every
// other byte is the character of its code; a column is added (left-aligned, titled with the
// next letter) when a row has more cells than there are columns. Only the file's own bytes are
// read. False for a name not ending in ".csv" (without regard to case) and for a file whose
// bytes lie inside its UDF file entry.
bool ReadCsv(PreviewReader& reader, std::u16string_view name, const PreviewDescriptor& descriptor, TableSink& sink);

