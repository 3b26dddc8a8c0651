#pragma once
// Where the bytes of a file that is not one run of sectors lie: a list of pieces, each a run of
// bytes that starts at a byte offset inside a sector, or a hole that reads as zeros. The readers
// make a list for every such file (UDF files of several extents, ISO 9660 multi-extent files
// whose extents do not follow one another, HFS forks) and put its id into the entry's
// `fragmented`; the byte producer (disc/EntryBytes.h) walks it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_map>
#include <vector>

struct FragmentPiece {
  uint64_t sector = 0;  // the sector that holds the piece's first byte (a hole: unused)
  uint32_t offset = 0;  // the first byte's offset in that sector (below 2,048)
  uint64_t length = 0;  // bytes
  bool hole = false;    // no sectors behind it: it reads as `length` zeros
};

// The pieces of one file, in file order.
struct FragmentList {
  uint32_t id = 0;           // from 1, in the order added; what FoundEntry::fragmented holds
  uint64_t startLba = 0;     // the file's first data sector (the key of entries without an id)
  uint64_t totalLength = 0;  // the sum of the piece lengths
  std::vector<FragmentPiece> pieces;

  // Appends a piece and adds its length to the total.
  void Add(const FragmentPiece& piece) {
    pieces.push_back(piece);
    totalLength += piece.length;
  }
};

// The fragment lists of one scan.
class FragmentLists {
 public:
  // Stores `list` with the next id (1, 2, ...; the id it carries is replaced) and returns it.
  uint32_t Add(FragmentList list);
  // The list with `id`, or null.
  const FragmentList* Find(uint32_t id) const;
  // The lists of an entry: the one its `fragmented` value names when there is such a list;
  // otherwise (an entry that carries no id of a list) every list that starts at `startLba`, in
  // the order added.
  std::vector<const FragmentList*> ForEntry(uint32_t fragmented, uint64_t startLba) const;
  size_t Count() const { return m_lists.size(); }
  // Frees every list; ids start at 1 again.
  void Clear();

 private:
  std::deque<FragmentList> m_lists;  // id n at n - 1
  std::unordered_map<uint64_t, std::vector<uint32_t>> m_byStart;
};
