#pragma once
// Sorting shared by the list controls that sort by a column: the file-type list of the settings
// dialog and the results list.
//
// Every sort computes each row's key once and then orders the rows by their keys (a stable sort,
// so rows with equal keys keep their order in either direction); no cell text is read back per
// comparison.
#include <QString>
#include <QStringView>
#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

// The column and direction of the last sort of a list, shared by the lists of the program (the
// application's m_nSortColumn beside AppState::m_bSortAscending).
struct ListSortState {
  int m_nSortColumn = 0;
};
ListSortState& GetListSortState();

// The number at the start of a cell text: leading blanks are skipped, then the decimal digits are
// read as an unsigned 64-bit value (a value beyond 64 bits stays at the largest one). 0 when no
// digit follows the blanks.
uint64_t ReadLeadingNumber(QStringView text);

// The key of a text for the case-insensitive comparison of the text sorts.
inline QString TextSortKey(const QString& text) { return text.toCaseFolded(); }

// The order of `keys` (positions 0..n-1), ascending or descending, equal keys in their order.
template <class Key>
std::vector<int> SortedOrder(const std::vector<Key>& keys, bool ascending) {
  std::vector<int> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  if (ascending)
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a] < keys[b]; });
  else
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[b] < keys[a]; });
  return order;
}
