#include "results/FoundEntry.h"

namespace FoundEntryCodec {
namespace {

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
uint64_t GetU64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

void Encode(const FoundEntry& e, uint8_t* out) {
  PutU32(out + 0, 0);  // next
  PutU32(out + 4, 0);  // prev
  PutU32(out + 8, 0);  // tree item
  PutU64(out + 12, e.size);
  PutU64(out + 20, static_cast<uint64_t>(e.parentId));
  PutU64(out + 28, static_cast<uint64_t>(e.id));
  PutU64(out + 36, e.startLba);
  PutU64(out + 44, e.dataOffset);
  PutU32(out + 52, 0);  // name
  out[56] = e.attributes;
  PutU32(out + 57, e.accessTime);
  PutU32(out + 61, e.accessDate);
  PutU32(out + 65, e.modifiedTime);
  PutU32(out + 69, e.modifiedDate);
  PutU32(out + 73, e.createdTime);
  PutU32(out + 77, e.createdDate);
  out[81] = e.checkState;
  out[82] = e.deleted;
  out[83] = e.storageKind;
  out[84] = e.synthetic;
  out[85] = e.fileSystemKind;
  out[86] = e.sectorMode;
  out[87] = e.sessionNumber;
  PutU32(out + 88, e.embeddedData);
  PutU32(out + 92, e.fragmented);
}

void Decode(const uint8_t* in, FoundEntry& e) {
  e = FoundEntry{};
  e.size = GetU64(in + 12);
  e.parentId = static_cast<int64_t>(GetU64(in + 20));
  e.id = static_cast<int64_t>(GetU64(in + 28));
  e.startLba = GetU64(in + 36);
  e.dataOffset = GetU64(in + 44);
  e.attributes = in[56];
  e.accessTime = GetU32(in + 57);
  e.accessDate = GetU32(in + 61);
  e.modifiedTime = GetU32(in + 65);
  e.modifiedDate = GetU32(in + 69);
  e.createdTime = GetU32(in + 73);
  e.createdDate = GetU32(in + 77);
  e.checkState = in[81];
  e.deleted = in[82];
  e.storageKind = in[83];
  e.synthetic = in[84];
  e.fileSystemKind = in[85];
  e.sectorMode = in[86];
  e.sessionNumber = in[87];
  e.embeddedData = GetU32(in + 88);
  e.fragmented = GetU32(in + 92);
}

std::vector<uint8_t> EncodeScanInfoEntry(const FoundEntry& entry) {
  const size_t n = entry.name.size() < kMaxStoredNameUnits ? entry.name.size() : kMaxStoredNameUnits;
  std::vector<uint8_t> out(1 + kRecordSize + 2 * n);
  out[0] = static_cast<uint8_t>(n);
  Encode(entry, out.data() + 1);
  uint8_t* p = out.data() + 1 + kRecordSize;
  for (size_t i = 0; i < n; ++i) {
    p[2 * i] = static_cast<uint8_t>(entry.name[i]);
    p[2 * i + 1] = static_cast<uint8_t>(entry.name[i] >> 8);
  }
  return out;
}

bool DecodeScanInfoEntry(const uint8_t* in, size_t available, FoundEntry& entry, size_t& consumed) {
  if (available < 1 + kRecordSize) return false;
  const size_t n = in[0];
  const size_t total = 1 + kRecordSize + 2 * n;
  if (available < total) return false;
  Decode(in + 1, entry);
  const uint8_t* p = in + 1 + kRecordSize;
  entry.name.resize(n);
  for (size_t i = 0; i < n; ++i)
    entry.name[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  consumed = total;
  return true;
}

}  // namespace FoundEntryCodec
