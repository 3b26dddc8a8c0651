/*
 * Checks UDF descriptor tags and turns UDF strings into UTF-16, holding no state between calls.
 * The dstring decoder only works out the used length and leaves the characters to the general
 * decoder.
 */
#include "disc/UdfTags.h"

#include "base/ByteOrder.h"

namespace udf {

bool UdfTagChecksumOk(const uint8_t* tag) {
  uint8_t sum = 0;
  for (int i = 0; i < 16; ++i)
    if (i != 4) sum = static_cast<uint8_t>(sum + tag[i]);
  return sum == tag[4];
}

bool IsUdfTag(const uint8_t* tag, uint16_t id, uint32_t location) {
  // The sum is taken only once id and location match; 16 bytes must be readable.
  return Le16(tag) == id && Le32(tag + 12) == location && UdfTagChecksumOk(tag);
}

std::u16string DecodeUdfString(const uint8_t* chars, size_t length, size_t maxUnits) {
  std::u16string text;
  if (!chars || length < 1) return text;
  const uint8_t compression = chars[0];
  const uint8_t* p = chars + 1;
  const size_t bytes = length - 1;
  if (compression == 8) {
    for (size_t i = 0; i < bytes && p[i] != 0 && text.size() < maxUnits; ++i) text.push_back(char16_t{p[i]});
  } else if (compression == 16) {
    // A trailing odd byte is dropped: 5 bytes give units at 0 and 2.
    for (size_t i = 0; i + 2 <= bytes && text.size() < maxUnits; i += 2) {
      const char16_t c = static_cast<char16_t>(p[i] << 8 | p[i + 1]);
      if (c == 0) break;
      text.push_back(c);
    }
    // A high surrogate whose low half was cut off by the bound goes too.
    if (text.size() == maxUnits && !text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  }
  return text;
}

std::u16string DecodeUdfDstring(const uint8_t* field, size_t fieldLength, size_t maxUnits) {
  if (!field || fieldLength < 2) return {};
  size_t used = field[fieldLength - 1];
  // Keeps a damaged length byte inside the field: in a 32-byte field, 200 becomes 31.
  if (used > fieldLength - 1) used = fieldLength - 1;
  return DecodeUdfString(field, used, maxUnits);
}

}  // namespace udf
