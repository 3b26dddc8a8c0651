/*
 * Holds the sort state shared by the lists and reads numeric sort keys from cell text.
 */
#include "rawscan/ListSort.h"

ListSortState& GetListSortState() {
  static ListSortState state;
  return state;
}

uint64_t ReadLeadingNumber(QStringView text) {
  qsizetype i = 0;
  while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
  uint64_t value = 0;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i].unicode() - u'0');
    // Tested before multiplying, so value * 10 + digit cannot wrap round to a small key.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}
