/*
 * Translates file-type definitions between memory and their packed file record, and compares a
 * signature with sector data. Numbers and text units are moved byte by byte, so the record depends
 * neither on the host's byte order nor on struct padding. Decoding runs through validation before
 * the caller's object is touched, while encoding writes whatever it is given, so new definitions
 * have to be validated before they are encoded.
 */
#include "rawscan/HeaderDefinition.h"

#include <algorithm>
#include <cstring>

namespace {

void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Each byte is widened to unsigned before its shift: a plain uint8_t would promote to signed int,
// and a byte of 0x80 or more shifted by 24 would reach the sign bit.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Copies the whole field without stopping at the terminator, so units behind it survive a decode
// and encode unchanged.
void PutText(uint8_t* p, const char16_t* text) {
  for (size_t i = 0; i < HeaderDefinition::kTextUnits; ++i) PutU16(p + 2 * i, text[i]);
}

void GetText(const uint8_t* p, char16_t* text) {
  for (size_t i = 0; i < HeaderDefinition::kTextUnits; ++i) text[i] = GetU16(p + 2 * i);
}

// A terminator in the very last unit, index 259, still counts.
bool Terminated(const char16_t* text) {
  return std::find(text, text + HeaderDefinition::kTextUnits, u'\0') != text + HeaderDefinition::kTextUnits;
}

// The search covers the first 259 units only, so a field without a terminator gives 259 units and
// is not read past its end.
std::u16string TextOf(const char16_t* text) {
  const char16_t* end = std::find(text, text + HeaderDefinition::kTextUnits - 1, u'\0');
  return std::u16string(text, end);
}

void SetText(char16_t* field, const std::u16string& value) {
  std::fill(field, field + HeaderDefinition::kTextUnits, u'\0');
  // A 300-unit value keeps its first 259 units; unit 259 stays 0 from the fill above, so the field
  // is terminated whatever the input.
  const size_t n = std::min(value.size(), HeaderDefinition::kTextUnits - 1);
  std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), field);
}

}  // namespace

int HeaderGroupStringId(int group) {
  // Group 6 gives 389; the check also covers negative values, as the parameter is a signed int.
  if (group < 0 || group >= kHeaderGroupCount) return 0;
  return 383 + group;
}

std::u16string HeaderDefinition::SoftwareName() const { return TextOf(softwareName); }
std::u16string HeaderDefinition::Extension() const { return TextOf(extension); }
void HeaderDefinition::SetSoftwareName(const std::u16string& name) { SetText(softwareName, name); }
void HeaderDefinition::SetExtension(const std::u16string& ext) { SetText(extension, ext); }

bool HeaderDefinition::MatchesSector(const uint8_t* sector, size_t size) const {
  // A zero length has to be refused here, since memcmp over no bytes reports equality and the
  // definition would match every sector.
  if (signatureLength == 0 || signatureLength > kMaxSignature) return false;
  // The sum is taken in 64 bits so that an offset near the 32-bit limit cannot wrap to a small
  // end. Offset 510 with length 4 ends at 514, which fits a 2,048-byte sector but not one of 512.
  const uint64_t end = static_cast<uint64_t>(signatureOffset) + signatureLength;
  if (end > size) return false;
  return std::memcmp(sector + signatureOffset, signature, signatureLength) == 0;
}

const char* HeaderRecordFaultText(HeaderRecordFault fault) {
  switch (fault) {
    case HeaderRecordFault::None: return "valid";
    case HeaderRecordFault::SignatureOffset: return "signature offset is not below 512";
    case HeaderRecordFault::SignatureLength: return "signature length is not 1 to 8";
    case HeaderRecordFault::Group: return "group is not 0 to 8";
    case HeaderRecordFault::SoftwareName: return "software name is not terminated";
    case HeaderRecordFault::Extension: return "extension is not terminated";
  }
  // Reached only by a value that is none of the enumerators, as each of them returns above.
  return "unknown fault";
}

void EncodeHeaderDefinition(const HeaderDefinition& def, uint8_t out[HeaderDefinition::kRecordSize]) {
  using H = HeaderDefinition;
  // Clears what the caller's buffer held, which is also what puts the zeros into the link fields.
  std::memset(out, 0, H::kRecordSize);
  // next and prev stay 0: the file never carries list links.
  PutText(out + H::kOffSoftwareName, def.softwareName);
  PutText(out + H::kOffExtension, def.extension);
  PutU32(out + H::kOffSignatureOffset, def.signatureOffset);
  out[H::kOffSignatureLength] = def.signatureLength;
  std::memcpy(out + H::kOffSignature, def.signature, H::kMaxSignature);
  out[H::kOffSelected] = def.selected;
  out[H::kOffPreset] = def.preset;
  PutU32(out + H::kOffMaxSize, def.maxSize);
  out[H::kOffSizeInKb] = def.sizeInKb;
  out[H::kOffGroup] = def.group;
  PutU16(out + H::kOffSizeHandlerId, def.sizeHandlerId);
}

// The order of the checks decides which fault is reported: offset 600 together with group 12 gives
// SignatureOffset. The selected, preset, size and handler fields are not checked, so any value in
// them passes.
HeaderRecordFault ValidateHeaderDefinition(const HeaderDefinition& def) {
  if (def.signatureOffset >= HeaderDefinition::kSignatureArea) return HeaderRecordFault::SignatureOffset;
  if (def.signatureLength < 1 || def.signatureLength > HeaderDefinition::kMaxSignature)
    return HeaderRecordFault::SignatureLength;
  if (def.group >= kHeaderGroupCount) return HeaderRecordFault::Group;
  if (!Terminated(def.softwareName)) return HeaderRecordFault::SoftwareName;
  if (!Terminated(def.extension)) return HeaderRecordFault::Extension;
  return HeaderRecordFault::None;
}

HeaderRecordFault DecodeHeaderDefinition(const uint8_t in[HeaderDefinition::kRecordSize],
                                         HeaderDefinition& def) {
  using H = HeaderDefinition;
  // Decoding fills a local record, so a fault leaves the caller's `def` as it was.
  HeaderDefinition d;
  GetText(in + H::kOffSoftwareName, d.softwareName);
  GetText(in + H::kOffExtension, d.extension);
  d.signatureOffset = GetU32(in + H::kOffSignatureOffset);
  d.signatureLength = in[H::kOffSignatureLength];
  std::memcpy(d.signature, in + H::kOffSignature, H::kMaxSignature);
  d.selected = in[H::kOffSelected];
  d.preset = in[H::kOffPreset];
  d.maxSize = GetU32(in + H::kOffMaxSize);
  d.sizeInKb = in[H::kOffSizeInKb];
  d.group = in[H::kOffGroup];
  d.sizeHandlerId = GetU16(in + H::kOffSizeHandlerId);
  const HeaderRecordFault fault = ValidateHeaderDefinition(d);
  if (fault == HeaderRecordFault::None) def = d;
  return fault;
}
