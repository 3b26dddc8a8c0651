#pragma once
// Case rules of the mask and the find over UTF-16 names.
//
// Without regard to case, letters compare by their case-folded forms: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic capitals fold to their small letters (as the system's own
// case-insensitive comparison of names does for these scripts); every other unit stands for
// itself.
#include <string>
#include <string_view>

// The folded (small) form of one UTF-16 unit.
char16_t FoldCase(char16_t c);
// A and a, and only ASCII letters, compared without regard to case.
inline char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
// Equal without regard to case (FoldCase).
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b);
