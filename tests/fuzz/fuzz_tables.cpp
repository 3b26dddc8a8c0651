// libFuzzer target: the table previews' readers over a found file of an image in memory, read
// through the scan session's sector source and the previews' reader. The first byte chooses
// the reader: dBASE, comma-separated text or SQL Server data file. For the last the rest of the
// input is cut in two halves, each laid at both ends of a page of its own (the page header at
// the start, the slot array at the end), so that small inputs reach the rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "MemoryDiscScan.h"
#include "preview/MdfReader.h"
#include "preview/PreviewReader.h"
#include "preview/TableReaders.h"
#include "results/FoundEntry.h"

namespace {

// Checks what the readers promise a sink: rows in order, column 0 first, cells in columns.
class CheckingSink : public TableSink {
 public:
  void AddColumn(const std::u16string&, bool) override { ++m_columns; }
  void SetCell(uint64_t row, uint32_t column, const std::u16string&) override {
    if (column == 0) {
      if (row != m_rows) std::abort();
      ++m_rows;
    } else if (row + 1 != m_rows || column >= m_columns) {
      std::abort();
    }
  }

 private:
  uint64_t m_rows = 0;
  uint32_t m_columns = 0;
};

std::vector<uint8_t> MdfPages(const uint8_t* data, size_t size) {
  constexpr size_t kPage = MdfReader::kPageBytes;
  const size_t half = size / 2;
  std::vector<uint8_t> file(2 * kPage, 0);
  for (int p = 0; p < 2; ++p) {
    const uint8_t* from = data + p * half;
    const size_t n = std::min(p ? size - half : half, kPage / 2);
    uint8_t* page = file.data() + p * kPage;
    std::memcpy(page, from, n);
    std::memcpy(page + kPage - n, from, n);
  }
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 3;
  ++data;
  --size;
  std::vector<uint8_t> file = which == 2 ? MdfPages(data, size) : std::vector<uint8_t>(data, data + size);
  const uint64_t fileSize = file.size();
  // The file from sector 0, its last sector filled up with bytes that are not the file's.
  file.resize((file.size() / 2048 + 1) * 2048, ',');
  auto image = std::make_shared<const std::vector<uint8_t>>(std::move(file));
  ScanSession scan;
  fuzzing::MemoryDiscScan(scan, image, [](SessionInfo&) {});
  FoundEntry entry;
  entry.attributes = ATTR_FILE;
  entry.sectorMode = MODE_1;
  entry.size = fileSize;
  entry.name = which == 0 ? u"t.dbf" : which == 1 ? u"t.csv" : u"t.mdf";
  const PreviewDescriptor descriptor = DescribePreview(scan, entry, PREVIEW_TAG_VIEWER);
  CheckingSink sink;
  if (which == 2) {
    MdfReader reader(entry.name, descriptor);
    const int found = reader.ReadTables(scan);
    if (found != (reader.Tables().empty() ? 0 : 1)) std::abort();
    for (const MdfTable& t : reader.Tables()) {
      if (t.name.size() * 2 > MdfReader::kMaxNameBytes) std::abort();
      for (const MdfColumn& c : t.columns)
        if (c.name.size() * 2 > MdfReader::kMaxNameBytes) std::abort();
    }
    reader.Clear();
    return 0;
  }
  PreviewReader reader(scan, descriptor);
  if (which == 0) ReadDbf(reader, sink);
  else ReadCsv(reader, entry.name, descriptor, sink);
  return 0;
}
