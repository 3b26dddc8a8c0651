#pragma once
// The two checks of UDF structures that identification and the UDF reader share: a descriptor
// tag (ECMA-167 3/7.2) and the OSTA CS0 character strings (OSTA UDF 2.1.1, 2.1.3; ECMA-167
// 1/7.2.12 dstrings and 4/14.4 file identifiers).
#include <cstddef>
#include <cstdint>
#include <string>

namespace udf {

// The tag checksum (ECMA-167 3/7.2.3): byte 4 is the sum, modulo 256, of bytes 0-3 and 5-15.
bool UdfTagChecksumOk(const uint8_t* tag);
// A descriptor tag of `id` that names `location` as its own, with a correct checksum.
bool IsUdfTag(const uint8_t* tag, uint16_t id, uint32_t location);

// No bound on the units a decoded string may have.
inline constexpr size_t kAnyLength = static_cast<size_t>(-1);

// OSTA CS0 d-characters: `length` bytes, the compression identifier first. Identifier 8: each
// byte is the code point 0-255 (Latin-1); 16: big-endian UTF-16 units. Either ends at the first
// NUL. Any other identifier gives an empty string. At most `maxUnits` UTF-16 units are given
// (a surrogate pair is never cut in two).
std::u16string DecodeUdfString(const uint8_t* chars, size_t length, size_t maxUnits = kAnyLength);
// An OSTA CS0 dstring of `fieldLength` bytes: the used length (compression identifier included)
// is the field's last byte, taken at most as the bytes before it.
std::u16string DecodeUdfDstring(const uint8_t* field, size_t fieldLength, size_t maxUnits = kAnyLength);

}  // namespace udf
