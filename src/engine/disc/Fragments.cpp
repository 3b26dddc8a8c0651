/*
 * Keeps fragment lists in a deque where id n sits at index n - 1, with a second index from start
 * sector to ids for entries that name no list.
 */
#include "disc/Fragments.h"

#include <unordered_map>

uint32_t FragmentLists::Add(FragmentList list) {
  list.id = static_cast<uint32_t>(m_lists.size() + 1);
  const uint32_t id = list.id;
  m_byStart[list.startLba].push_back(id);
  m_lists.push_back(std::move(list));
  return id;
}

const FragmentList* FragmentLists::Find(uint32_t id) const {
  return id >= 1 && id <= m_lists.size() ? &m_lists[id - 1] : nullptr;
}

std::vector<const FragmentList*> FragmentLists::ForEntry(uint32_t fragmented, uint64_t startLba) const {
  std::vector<const FragmentList*> found;
  // The start sector must match as well, so a number inside the id range that belongs to another
  // file falls through to the sector lookup.
  if (const FragmentList* own = Find(fragmented); own && own->startLba == startLba) {
    found.push_back(own);
    return found;
  }
  auto it = m_byStart.find(startLba);
  if (it == m_byStart.end()) return found;
  for (uint32_t id : it->second) found.push_back(&m_lists[id - 1]);
  return found;
}

void FragmentLists::Clear() {
  std::deque<FragmentList>().swap(m_lists);
  std::unordered_map<uint64_t, std::vector<uint32_t>>().swap(m_byStart);
}
