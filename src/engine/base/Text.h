#pragma once
// Text conversion, one of each: UTF-8 and UTF-16 both ways, the bytes of a disc as text (UTF-8
// where they are valid UTF-8, else Windows-1252), UTF-16 big-endian (Joliet, HFS+, UDF
// compression 16), Mac OS Roman (HFS names and labels), and the fixed UTF-16 text fields of the
// program's records. Nothing silently becomes '?': what cannot be decoded becomes U+FFFD.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

std::u16string Utf8ToUtf16(std::string_view utf8);      // invalid bytes become U+FFFD
std::string Utf16ToUtf8(std::u16string_view utf16);     // lone surrogates become U+FFFD

// Bytes from the disc as text: UTF-8 when they are valid UTF-8, otherwise Windows-1252.
std::u16string DecodeDiscBytes(const uint8_t* bytes, size_t length);
// UTF-16 big-endian: length / 2 units; a trailing odd byte is dropped.
std::u16string DecodeUtf16Be(const uint8_t* bytes, size_t length);
// Mac OS Roman bytes as UTF-16.
std::u16string DecodeMacRoman(const uint8_t* bytes, size_t length);

// `text` with the ASCII letters A-Z lower-cased, every other byte kept.
std::string AsciiLower(std::string_view text);
// Whether `text` ends in the lower-case ASCII `lowerSuffix`, ASCII letters compared without case.
bool EndsWithAsciiNoCase(std::u16string_view text, std::u16string_view lowerSuffix);

// --- Fixed UTF-16 texts -------------------------------------------------------------------
// A fixed text field holds at most N-1 units and is NUL-filled after the text.

// Copies up to `capacity - 1` units of `text` (stopping at an embedded NUL) and zero-fills the rest.
void SetFixedText(char16_t* field, size_t capacity, std::u16string_view text);
// The units of the field up to its first NUL (at most `capacity`).
std::u16string GetFixedText(const char16_t* field, size_t capacity);

template <size_t N>
void SetText(char16_t (&field)[N], std::u16string_view text) {
  SetFixedText(field, N, text);
}
template <size_t N>
void SetText(char16_t (&field)[N], std::string_view utf8) {
  SetFixedText(field, N, Utf8ToUtf16(utf8));
}
template <size_t N>
void SetText(char16_t (&field)[N], const char* utf8) {
  SetFixedText(field, N, Utf8ToUtf16(utf8));
}
template <size_t N>
std::u16string GetText(const char16_t (&field)[N]) {
  return GetFixedText(field, N);
}
template <size_t N>
std::string GetTextUtf8(const char16_t (&field)[N]) {
  return Utf16ToUtf8(GetFixedText(field, N));
}
