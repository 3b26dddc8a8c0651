#pragma once
// The text of an RTF document (Rich Text Format 1.9.1) for the RTF preview: the characters of
// its body with their bold, italic and underline marks, paragraphs ended by '\n'. Font, colour
// and style tables, pictures, embedded objects, headers, footers and the ignorable destinations
// ("\*") are left out; a field shows its result. Bytes given as \'hh are Windows-1252 and \uN
// gives a UTF-16 unit, its fallback characters skipped as \ucN says. A document cut short shows
// what stands before the cut.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct RtfRun {
  std::u16string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

struct RtfText {
  std::vector<RtfRun> runs;  // consecutive runs differ in their marks
  // The runs' characters one after the other.
  std::u16string PlainText() const;
};

// Converts the RTF document in `data`. What does not begin with "{\rtf" gives no runs.
RtfText ConvertRtf(const uint8_t* data, size_t size);
