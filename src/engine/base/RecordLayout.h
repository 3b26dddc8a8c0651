#pragma once
// Records of a fixed packed little-endian file layout, each described once: a record's field
// table is one function template that names every field with its byte offset,
//
//   template <class R, class F> void TrackInfoFields(R& t, F&& field) {
//     field(4, t.trackNumber);
//     field(5, t.sectorMode);
//     ...
//   }
//
// and encoding and decoding both walk it (EncodeRecord, DecodeRecord). A field takes the width
// of its member: integers and enums their size, a char16_t[N] text N units (decoding ends it
// with a NUL in its last unit), arrays of integers or texts one element after the other. Link
// words and reserved bytes are not named: encoding leaves them zero, decoding never reads them.
// Records are never copied to or from a file as held in memory.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace record_layout {

// The unsigned type of a field's bytes.
template <class T, bool = std::is_enum_v<T>>
struct Bits {
  using type = std::make_unsigned_t<T>;
};
template <class T>
struct Bits<T, true> {
  using type = std::make_unsigned_t<std::underlying_type_t<T>>;
};

class Encoder {
 public:
  explicit Encoder(uint8_t* out) : m_out(out) {}

  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  void operator()(size_t at, const T& value) {
    using U = typename Bits<T>::type;
    const U v = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(U); ++i) m_out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  template <class T, size_t N>
  void operator()(size_t at, const T (&values)[N]) {
    for (size_t i = 0; i < N; ++i) (*this)(at + i * sizeof(values[0]), values[i]);
  }

 private:
  uint8_t* m_out;
};

class Decoder {
 public:
  explicit Decoder(const uint8_t* in) : m_in(in) {}

  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  void operator()(size_t at, T& value) {
    using U = typename Bits<T>::type;
    U v = 0;
    for (size_t i = sizeof(U); i-- > 0;) v = static_cast<U>((v << 8) | m_in[at + i]);
    value = static_cast<T>(v);
  }
  // A text: its units, the last one forced to NUL.
  template <size_t N>
  void operator()(size_t at, char16_t (&text)[N]) {
    for (size_t i = 0; i < N; ++i) (*this)(at + 2 * i, text[i]);
    text[N - 1] = 0;
  }
  template <class T, size_t N>
  void operator()(size_t at, T (&values)[N]) {
    for (size_t i = 0; i < N; ++i) (*this)(at + i * sizeof(values[0]), values[i]);
  }

 private:
  const uint8_t* m_in;
};

}  // namespace record_layout

// Writes the `size` bytes of a record: zeros, then every field of `fields` (a field table).
template <class Record, class Fields>
void EncodeRecord(const Record& record, uint8_t* out, size_t size, Fields fields) {
  std::memset(out, 0, size);
  record_layout::Encoder encoder(out);
  fields(record, encoder);
}

// Reads a record: reset to its initial values, then every field of `fields`.
template <class Record, class Fields>
void DecodeRecord(const uint8_t* in, Record& record, Fields fields) {
  record = Record{};
  record_layout::Decoder decoder(in);
  fields(record, decoder);
}
