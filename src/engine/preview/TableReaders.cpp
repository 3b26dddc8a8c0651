#include "preview/TableReaders.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ByteOrder.h"
#include "base/Text.h"

namespace {

// Rows between two questions to the sink whether to go on.
constexpr uint64_t kRowsPerAsk = 2048;
// Bytes the comma-separated reader takes at a time.
constexpr size_t kCsvPiece = 32 * 1024;
constexpr uint32_t kPiecesPerAsk = 64;

// ANSI text of a field: its bytes up to the first 0.
std::u16string FieldText(const uint8_t* bytes, size_t length) {
  const void* zero = length ? std::memchr(bytes, 0, length) : nullptr;
  if (zero) length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - bytes);
  return DecodeDiscBytes(bytes, length);
}

}  // namespace

// --- dBASE ---------------------------------------------------------------------------------

bool DbfHeader::Parse(const uint8_t* bytes) {
  version = bytes[0];
  recordCount = Le32(bytes + 4);
  headerLength = Le16(bytes + 8);
  recordLength = Le16(bytes + 10);
  return version == 0x03 || version == 0x30;
}

uint64_t DbfRecordsInFile(const DbfHeader& header, uint64_t fileSize) {
  if (header.recordLength == 0 || fileSize <= header.headerLength) return 0;
  return std::min<uint64_t>(header.recordCount, (fileSize - header.headerLength) / header.recordLength);
}

bool ReadDbf(PreviewReader& reader, TableSink& sink) {
  uint8_t head[DbfHeader::kBytes];
  reader.Read(0, head, sizeof head);
  DbfHeader header;
  if (!header.Parse(head)) return false;
  const uint64_t size = reader.Length();

  // The field descriptors, from 32 until the end marker or the header's end.
  std::vector<DbfField> fields;
  for (uint64_t at = DbfHeader::kBytes; at < header.headerLength && at < size; at += DbfHeader::kDescriptorBytes) {
    uint8_t d[DbfHeader::kDescriptorBytes];
    reader.Read(at, d, sizeof d);
    if (d[0] == DbfHeader::kEndOfFields) break;
    DbfField& field = fields.emplace_back();
    field.name = FieldText(d, 11);
    field.type = d[11];
    field.length = d[16];
  }
  for (const DbfField& field : fields) sink.AddColumn(field.name, true);

  // Record k: record-length bytes after its deletion flag. Each field takes the next bytes of
  // its length; a field longer than the record is skipped, and what lies beyond the record is
  // not read into a field.
  const uint64_t records = DbfRecordsInFile(header, size);
  std::vector<uint8_t> record(header.recordLength);
  for (uint64_t k = 0; k < records; ++k) {
    if (k % kRowsPerAsk == 0 && k && !sink.KeepGoing()) break;
    reader.Read(header.headerLength + 1 + k * header.recordLength, record.data(), record.size());
    size_t at = 0;
    for (size_t i = 0; i < fields.size() || i == 0; ++i) {
      std::u16string text;
      const size_t length = i < fields.size() ? fields[i].length : 0;
      if (length <= record.size()) {
        const size_t taken = std::min(length, record.size() - at);
        text = FieldText(record.data() + at, taken);
        at += taken;
      }
      // The first field starts the row, even when it is skipped.
      if (i == 0 || !text.empty()) sink.SetCell(k, static_cast<uint32_t>(i), text);
    }
  }
  return true;
}

// --- comma-separated text -------------------------------------------------------------------

bool ReadCsv(PreviewReader& reader, std::u16string_view name, const PreviewDescriptor& descriptor, TableSink& sink) {
  if (!EndsWithAsciiNoCase(name, u".csv") || descriptor.embeddedData) return false;
  sink.AddColumn(u"A", false);
  uint32_t columns = 1;
  uint32_t column = 0;
  uint64_t row = 0;
  std::u16string cell;
  bool pendingCr = false;  // the last byte was a CR: an LF now ends the row
  // A cell ends: its column is added when it has none yet; column 0 starts the row.
  const auto place = [&] {
    if (column >= columns) {
      sink.AddColumn(std::u16string(1, static_cast<char16_t>(u'A' + columns)), false);
      ++columns;
    }
    sink.SetCell(row, column, cell);
    ++column;
    cell.clear();
  };

  const uint64_t size = reader.Length();
  std::vector<uint8_t> piece(kCsvPiece);
  uint64_t rowsAsked = 0;
  uint32_t piecesSinceAsk = 0;
  for (uint64_t at = 0; at < size; at += piece.size()) {
    const size_t n = reader.Read(at, piece.data(), piece.size());
    for (size_t i = 0; i < n; ++i) {
      const uint8_t b = piece[i];
      if (pendingCr) {
        pendingCr = false;
        if (b == '\n') {
          place();
          column = 0;
          ++row;
          continue;
        }
        cell.push_back(u'\r');
      }
      if (b == ',') place();
      else if (b == '\r') pendingCr = true;
      else cell.push_back(static_cast<char16_t>(b));
    }
    // Asked every so many rows, and every so many pieces of a file with long rows.
    if (row - rowsAsked >= kRowsPerAsk || ++piecesSinceAsk >= kPiecesPerAsk) {
      rowsAsked = row;
      piecesSinceAsk = 0;
      if (!sink.KeepGoing()) break;
    }
  }
  return true;
}
