/*
 * Converts text between UTF-8 and UTF-16, moves it in and out of fixed-size char16_t fields,
 * compares ASCII without case, and decodes raw bytes as UTF-16BE, Mac Roman, or UTF-8 with
 * Windows-1252 as the fallback. There are two UTF-8 decoders: DecodeUtf8Strict gives up at the
 * first invalid sequence, which is how DecodeDiscBytes chooses its encoding, while Utf8ToUtf16
 * replaces bad bytes and goes on.
 */
#include "base/Text.h"

#include <algorithm>

namespace {

// Windows-1252 code points of the bytes 0x80-0x9F (0 where the code page has none: kept as
// the C1 control of the same value).
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes strict UTF-8 into `out`; false at the first invalid sequence.
bool DecodeUtf8Strict(const uint8_t* s, size_t n, std::u16string& out) {
  out.clear();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = s[i];
    uint32_t cp;
    size_t extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      cp = c & 0x1F;
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      cp = c & 0x07;
      extra = 3;
    } else {
      // Stray continuation bytes, 0xC0, 0xC1 (which could only start overlong forms) and 0xF5
      // upwards cannot begin a character.
      return false;
    }
    // The last byte needed is at i + extra and must lie inside the input: a three-byte lead at 0
    // with n = 2 gives 0 + 2 >= 2 and fails.
    if (extra > 0 && i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const uint8_t d = s[i + k];
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    // Refuses overlong forms, values above U+10FFFF and encoded surrogates, none of which are
    // valid UTF-8.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (cp >= 0x10000) {
      // Splits the value into a surrogate pair: U+1F600 becomes 0xF600, whose upper ten bits give
      // 0xD83D and lower ten 0xDE00.
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 + (cp >> 10)));
      out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i += extra + 1;
  }
  return true;
}

// Mac Roman code points of the bytes 0x80-0xFF, indexed by byte - 0x80: 0x8E is entry 14, U+00E9.
constexpr char16_t kMacRomanHigh[128] = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3,
    0x00E5, 0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3,
    0x00F2, 0x00F4, 0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3,
    0x00A7, 0x2022, 0x00B6, 0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8,
    0x221E, 0x00B1, 0x2264, 0x2265, 0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA,
    0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF, 0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB,
    0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5, 0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D,
    0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1, 0x00CB, 0x00C8, 0x00CD, 0x00CE,
    0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9, 0x0131, 0x02C6, 0x02DC,
    0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  // Checks the bound before reading, so a sequence cut off by the end of the input counts as
  // invalid.
  auto cont = [&](size_t k) {
    return k < n && (static_cast<uint8_t>(s[k]) & 0xC0) == 0x80;
  };
  while (i < n) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    // These defaults stand whenever no branch below accepts a sequence: one U+FFFD is written and
    // only one byte is skipped, so a valid character right after a bad byte is still found. A
    // final E2 82 without its third byte gives two U+FFFD.
    uint32_t cp = 0xFFFD;
    size_t len = 1;
    if (c < 0x80) {
      cp = c;
    } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
      cp = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
      uint32_t v = ((c & 0x0Fu) << 12) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 6) |
                   (static_cast<uint8_t>(s[i + 2]) & 0x3Fu);
      // Overlong forms and surrogates keep the defaults: ED A0 80 would be U+D800 and gives three
      // U+FFFD instead.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        len = 3;
      }
    } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
      uint32_t v = ((c & 0x07u) << 18) | ((static_cast<uint8_t>(s[i + 1]) & 0x3Fu) << 12) |
                   ((static_cast<uint8_t>(s[i + 2]) & 0x3Fu) << 6) |
                   (static_cast<uint8_t>(s[i + 3]) & 0x3Fu);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        len = 4;
      }
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t cp = s[i];
    // A high surrogate counts as half of a pair only when a low one follows; any other surrogate
    // becomes U+FFFD, since UTF-8 cannot carry it.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

void SetFixedText(char16_t* field, size_t capacity, std::u16string_view text) {
  // Without this test capacity - 1 would wrap round to a huge length.
  if (capacity == 0) return;
  size_t n = std::min(text.size(), capacity - 1);
  // The text also ends at its first NUL, which matches what GetFixedText reads back.
  const size_t nul = text.substr(0, n).find(u'\0');
  if (nul != std::u16string_view::npos) n = nul;
  std::copy_n(text.data(), n, field);
  // Zeroes the whole rest of the field, so it is terminated and keeps nothing of a longer earlier
  // text. With capacity 4, "abcde" is stored as "abc" and one NUL.
  std::fill(field + n, field + capacity, u'\0');
}

std::u16string GetFixedText(const char16_t* field, size_t capacity) {
  // The field needs no NUL: a completely filled one gives all its capacity units.
  size_t n = 0;
  while (n < capacity && field[n] != 0) ++n;
  return std::u16string(field, n);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Only the letters of `text` are folded, so `lowerSuffix` must already be in lower case; a capital
// A-Z in it never matches. An empty suffix matches every text.
bool EndsWithAsciiNoCase(std::u16string_view text, std::u16string_view lowerSuffix) {
  if (text.size() < lowerSuffix.size()) return false;
  const std::u16string_view tail = text.substr(text.size() - lowerSuffix.size());
  for (size_t i = 0; i < lowerSuffix.size(); ++i) {
    char16_t c = tail[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lowerSuffix[i]) return false;
  }
  return true;
}

// Tries the bytes as UTF-8 first and, if any sequence is invalid, reads all of them again as
// Windows-1252. C3 A9 gives U+00E9 by the first way, a lone E9 gives the same character by the
// second.
std::u16string DecodeDiscBytes(const uint8_t* bytes, size_t length) {
  std::u16string out;
  if (DecodeUtf8Strict(bytes, length, out)) return out;
  // The failed attempt may have left the characters before the bad sequence in `out`.
  out.clear();
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t c = bytes[i];
    // Outside 0x80-0x9F a Windows-1252 byte equals its code point, so only that range needs the
    // table.
    out.push_back(c >= 0x80 && c <= 0x9F ? kCp1252High[c - 0x80] : char16_t(c));
  }
  return out;
}

std::u16string DecodeUtf16Be(const uint8_t* bytes, size_t length) {
  std::u16string out;
  out.reserve(length / 2);
  // An odd last byte is dropped, and surrogates are passed on unchecked.
  for (size_t i = 0; i + 1 < length; i += 2) out.push_back(char16_t(bytes[i] << 8 | bytes[i + 1]));
  return out;
}

std::u16string DecodeMacRoman(const uint8_t* bytes, size_t length) {
  std::u16string text;
  text.reserve(length);
  for (size_t i = 0; i < length; ++i)
    text.push_back(bytes[i] < 0x80 ? static_cast<char16_t>(bytes[i]) : kMacRomanHigh[bytes[i] - 0x80]);
  return text;
}
