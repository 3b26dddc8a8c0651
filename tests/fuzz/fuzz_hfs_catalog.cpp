// libFuzzer target: arbitrary B-tree nodes as the catalog and the extents overflow file of an
// HFS or HFS+ volume, read by the HFS reader. The first input byte chooses the volume (HFS or
// HFS+) and its catalog header: whole, without a first leaf (the reader offers the advanced
// scan, answered Yes), or lost (the advanced scan also guesses the node size); the second byte
// chooses the node size (512 to 4,096). The volume header (or master directory block) and the
// header nodes are written here; the rest of the input is node 1 of the extents overflow file,
// then catalog nodes 1, 2, ... An image held in memory, with 512-byte allocation blocks from
// byte 4,096, is read through the sector source of a scan session of the input's own.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "MemoryDiscScan.h"
#include "base/ByteOrder.h"
#include "fs/HfsReader.h"

namespace {

constexpr size_t kSector = 2048;
constexpr uint32_t kBlock = 512;
constexpr size_t kDataStart = 4096;  // allocation block 0
constexpr size_t kMaxNodes = 256;

enum class Header { Whole, NoFirstLeaf, Lost };

// A B-tree header node (TN1150 "Header Node") of `nodes` nodes whose first leaf is `firstLeaf`.
void PutHeaderNode(uint8_t* n, uint16_t nodeSize, uint32_t nodes, uint32_t firstLeaf) {
  n[8] = 1;            // kind: header node
  PutBe16(n + 10, 3);  // numRecords
  PutBe16(n + 14, 1);  // treeDepth
  PutBe32(n + 16, firstLeaf);
  PutBe32(n + 24, firstLeaf);
  PutBe32(n + 28, firstLeaf);
  PutBe16(n + 32, nodeSize);
  PutBe32(n + 36, nodes);
  PutBe16(n + nodeSize - 2, 14);
  PutBe16(n + nodeSize - 4, 120);
  PutBe16(n + nodeSize - 6, 248);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool plus = data[0] % 2 == 1;
  const Header header = static_cast<Header>(data[0] / 2 % 3);
  const uint16_t nodeSize = static_cast<uint16_t>(512u << (data[1] % 4));
  data += 2;
  size -= 2;
  const size_t catalogNodes = std::min(kMaxNodes, 1 + (size + nodeSize - 1) / nodeSize);
  const size_t extentsAt = kDataStart, catalogAt = kDataStart + 2 * size_t{nodeSize};
  const size_t bytes = (catalogAt + catalogNodes * nodeSize + kSector - 1) / kSector * kSector;
  auto image = std::make_shared<std::vector<uint8_t>>(bytes, 0);
  uint8_t* d = image->data();
  // Extents overflow node 1 from the input's first node, then catalog nodes 1 on.
  const size_t first = std::min<size_t>(size, nodeSize);
  std::memcpy(d + extentsAt + nodeSize, data, first);
  std::memcpy(d + catalogAt + nodeSize, data + first, std::min(size - first, (catalogNodes - 1) * nodeSize));
  PutHeaderNode(d + extentsAt, nodeSize, 2, 1);
  if (header != Header::Lost)
    PutHeaderNode(d + catalogAt, nodeSize, static_cast<uint32_t>(catalogNodes), header == Header::Whole ? 1 : 0);

  const uint32_t blocks = static_cast<uint32_t>((bytes - kDataStart) / kBlock);
  const uint32_t extentsStart = 0, extentsBlocks = 2u * nodeSize / kBlock;
  const uint32_t catalogStart = extentsBlocks, catalogBlocks = static_cast<uint32_t>(catalogNodes * nodeSize / kBlock);
  uint8_t* v = d + 1024;
  if (plus) {
    // TN1150 "Volume Header": allocation block 0 is the volume's first byte, here block 8.
    v[0] = 'H', v[1] = '+';
    PutBe16(v + 2, 4);
    PutBe32(v + 40, kBlock);
    PutBe32(v + 44, blocks + 8);
    PutBe32(v + 192 + 4, extentsBlocks * kBlock);
    PutBe32(v + 192 + 12, extentsBlocks);
    PutBe32(v + 192 + 16, 8 + extentsStart);
    PutBe32(v + 192 + 20, extentsBlocks);
    PutBe32(v + 272 + 4, catalogBlocks * kBlock);
    PutBe32(v + 272 + 12, catalogBlocks);
    PutBe32(v + 272 + 16, 8 + catalogStart);
    PutBe32(v + 272 + 20, catalogBlocks);
  } else {
    // Inside Macintosh: Files 2-60: allocation block 0 lies drAlBlSt 512-byte blocks in.
    v[0] = 'B', v[1] = 'D';
    PutBe16(v + 18, static_cast<uint16_t>(std::min<uint32_t>(blocks, 0xFFFF)));
    PutBe32(v + 20, kBlock);
    PutBe16(v + 28, kDataStart / 512);
    PutBe32(v + 130, extentsBlocks * kBlock);
    PutBe16(v + 134, static_cast<uint16_t>(extentsStart));
    PutBe16(v + 136, static_cast<uint16_t>(extentsBlocks));
    PutBe32(v + 146, catalogBlocks * kBlock);
    PutBe16(v + 150, static_cast<uint16_t>(catalogStart));
    PutBe16(v + 152, static_cast<uint16_t>(std::min<uint32_t>(catalogBlocks, 0xFFFF)));
  }

  ScanSession scan;
  ScanContext& context =
      fuzzing::MemoryDiscScan(scan, std::shared_ptr<const std::vector<uint8_t>>(image), [](SessionInfo& s) { s.hasHfs = 1; });
  ScanHfsVolume(context);
  ReleaseScan(scan);
  return 0;
}
