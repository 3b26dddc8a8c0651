#pragma once
// File-type definitions of the raw signature scan: the HeaderDefinition record and its
// little-endian codec for HeaderFile.cfg.
//
// On disk a record is 1,071 bytes, packed, little-endian:
//
//   offset  width        field
//        0  uint32       next            (list link; written 0, ignored on read)
//        4  uint32       prev            (list link; written 0, ignored on read)
//        8  UTF-16[260]  softwareName    NUL-terminated
//      528  UTF-16[260]  extension       NUL-terminated
//     1048  uint32       signatureOffset 0..511, within the first 2,048-byte sector
//     1052  uint8        signatureLength 1..8
//     1053  uint8[8]     signature       bytes past signatureLength are 0
//     1061  uint8        selected        nonzero = takes part in the raw scan
//     1062  uint8        preset          nonzero = shipped definition
//     1063  uint32       maxSize         largest size of a find, bytes
//     1067  uint8        sizeInKb        1 = shown in KB, 0 = shown in MB
//     1068  uint8        group           HeaderGroup, 0..8
//     1069  uint16       sizeHandlerId   length finder; 0 and unknown ids grow sector by sector
//
// The in-memory record keeps the list links outside itself (the lists are std::list).
#include <cstddef>
#include <cstdint>
#include <string>

// The group byte of a definition. The texts are string-table entries 383 + value.
enum HeaderGroup : uint8_t {
  GROUP_ALL = 0,
  GROUP_GRAPHICS = 1,
  GROUP_ARCHIVE = 2,
  GROUP_AUDIO_VIDEO = 3,
  GROUP_MAILS = 4,
  GROUP_DATABASE = 5,
  GROUP_OFFICE = 6,
  GROUP_INTERNET = 7,
  GROUP_MISCELLANEOUS = 8,
};

constexpr int kHeaderGroupCount = 9;

// String-table id of a group's text ("All" .. "Miscellaneous"), or 0 for a value above 8.
int HeaderGroupStringId(int group);

struct HeaderDefinition {
  static constexpr size_t kRecordSize = 1071;
  static constexpr size_t kTextUnits = 260;     // UTF-16 units of each text field, terminator included
  static constexpr size_t kMaxTextChars = 256;  // the editor accepts at most this many characters
  static constexpr size_t kMaxSignature = 8;
  static constexpr uint32_t kSignatureArea = 512;  // signatureOffset < this

  // Field offsets inside the file record.
  static constexpr size_t kOffNext = 0;
  static constexpr size_t kOffPrev = 4;
  static constexpr size_t kOffSoftwareName = 8;
  static constexpr size_t kOffExtension = 528;
  static constexpr size_t kOffSignatureOffset = 1048;
  static constexpr size_t kOffSignatureLength = 1052;
  static constexpr size_t kOffSignature = 1053;
  static constexpr size_t kOffSelected = 1061;
  static constexpr size_t kOffPreset = 1062;
  static constexpr size_t kOffMaxSize = 1063;
  static constexpr size_t kOffSizeInKb = 1067;
  static constexpr size_t kOffGroup = 1068;
  static constexpr size_t kOffSizeHandlerId = 1069;

  char16_t softwareName[kTextUnits] = {};
  char16_t extension[kTextUnits] = {};
  uint32_t signatureOffset = 0;
  uint8_t signatureLength = 0;
  uint8_t signature[kMaxSignature] = {};
  uint8_t selected = 0;
  uint8_t preset = 0;
  uint32_t maxSize = 0;
  uint8_t sizeInKb = 0;
  uint8_t group = 0;
  uint16_t sizeHandlerId = 0;

  // The texts up to their terminator (at most kTextUnits - 1 units).
  std::u16string SoftwareName() const;
  std::u16string Extension() const;
  // Store a text, cut to kTextUnits - 1 units; the rest of the field is zeroed.
  void SetSoftwareName(const std::u16string& name);
  void SetExtension(const std::u16string& ext);

  // True when the signatureLength bytes at signatureOffset of `sector` equal the signature.
  // `size` is the sector's length; a signature that would run past it does not match.
  bool MatchesSector(const uint8_t* sector, size_t size) const;
};

// Why a record read from the file was refused.
enum class HeaderRecordFault {
  None = 0,
  SignatureOffset,   // signatureOffset >= 512
  SignatureLength,   // signatureLength outside 1..8
  Group,             // group above 8
  SoftwareName,      // softwareName has no terminator within its 260 units
  Extension,         // extension has no terminator within its 260 units
};

// A short English description of a fault, for the session log.
const char* HeaderRecordFaultText(HeaderRecordFault fault);

// Writes `def` as one 1,071-byte record into `out` (the link fields as 0).
void EncodeHeaderDefinition(const HeaderDefinition& def, uint8_t out[HeaderDefinition::kRecordSize]);

// Reads one 1,071-byte record. The link fields are ignored. Returns the first fault found
// (the record is then not to be used) or HeaderRecordFault::None.
HeaderRecordFault DecodeHeaderDefinition(const uint8_t in[HeaderDefinition::kRecordSize],
                                         HeaderDefinition& def);

// Checks a record already in memory against the same rules as DecodeHeaderDefinition.
HeaderRecordFault ValidateHeaderDefinition(const HeaderDefinition& def);
