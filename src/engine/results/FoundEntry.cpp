#include "results/FoundEntry.h"

#include <utility>

#include "base/ByteOrder.h"
#include "base/RecordLayout.h"

namespace FoundEntryCodec {
namespace {

// The field table of the 96-byte record. The pointer slots (next 1..3, prev 4, tree item 8,
// name 52) are left out: written as 0, never read. Byte 0, the first byte of the old "next"
// slot, holds the special kind (0 in files that predate it: a regular file or folder).
template <class R, class F>
void FoundEntryFields(R& e, F&& field) {
  field(0, e.specialKind);
  field(12, e.size);
  field(20, e.parentId);
  field(28, e.id);
  field(36, e.startLba);
  field(44, e.dataOffset);
  field(56, e.attributes);
  field(57, e.accessTime);
  field(61, e.accessDate);
  field(65, e.modifiedTime);
  field(69, e.modifiedDate);
  field(73, e.createdTime);
  field(77, e.createdDate);
  field(81, e.checkState);
  field(82, e.deleted);
  field(83, e.storageKind);
  field(84, e.synthetic);
  field(85, e.fileSystemKind);
  field(86, e.sectorMode);
  field(87, e.sessionNumber);
  field(88, e.embeddedData);
  field(92, e.fragmented);
}

}  // namespace

void Encode(const FoundEntry& e, uint8_t* out) {
  EncodeRecord(e, out, kRecordSize, [](auto& r, auto& f) { FoundEntryFields(r, f); });
}

// The name and viewIndex are not in the record: they stay empty.
void Decode(const uint8_t* in, FoundEntry& e) {
  DecodeRecord(in, e, [](auto& r, auto& f) { FoundEntryFields(r, f); });
}

void AppendScanInfoEntry(const FoundEntry& entry, std::vector<uint8_t>& out) {
  const size_t n = entry.name.size() < kMaxStoredNameUnits ? entry.name.size() : kMaxStoredNameUnits;
  const size_t at = out.size();
  out.resize(at + 1 + kRecordSize + 2 * n);
  uint8_t* const record = out.data() + at;
  record[0] = static_cast<uint8_t>(n);
  Encode(entry, record + 1);
  uint8_t* p = record + 1 + kRecordSize;
  for (size_t i = 0; i < n; ++i) PutLe16(p + 2 * i, entry.name[i]);
}

std::vector<uint8_t> EncodeScanInfoEntry(const FoundEntry& entry) {
  std::vector<uint8_t> out;
  AppendScanInfoEntry(entry, out);
  return out;
}

bool DecodeScanInfoEntry(const uint8_t* in, size_t available, FoundEntry& entry, size_t& consumed) {
  if (available < 1 + kRecordSize) return false;
  const size_t n = in[0];
  const size_t total = 1 + kRecordSize + 2 * n;
  if (available < total) return false;
  std::u16string name = std::move(entry.name);  // its buffer is kept for the decoded name
  Decode(in + 1, entry);
  entry.name = std::move(name);
  const uint8_t* p = in + 1 + kRecordSize;
  entry.name.resize(n);
  for (size_t i = 0; i < n; ++i) entry.name[i] = static_cast<char16_t>(Le16(p + 2 * i));
  consumed = total;
  return true;
}

}  // namespace FoundEntryCodec
