#pragma once
// The icon of a row of the results list, chosen by the entry's name extension.
//
// A name's extension maps to an icon key (one family of file types: ".jpg" stands for JPEG
// pictures of every spelling, ".rar" for most archives); the key's place in the icon-name table
// is the index of its picture in the list's strip of 16 x 16 icons.
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr int kIconKeyCount = 60;

// The keys of the strip's pictures, in picture order ("Fol", "DelFol", "File", "DelFile", ".asm",
// ... "unknown", "reserve2" .. "reserve4"). The application copies them into its icon-name table
// at start-up.
extern const char* const kIconKeys[kIconKeyCount];

// Picture indices with a fixed meaning.
enum ListIconIndex : int {
  ICON_FOLDER = 0,
  ICON_DELETED_FOLDER = 1,
  ICON_FILE = 2,
  ICON_DELETED_FILE = 3,
  ICON_MEDIA_TRACK = 7,  // audio and video tracks show the ".avi" picture
  ICON_UNKNOWN = 56,
};

// Fills a 60-text table with kIconKeys.
void FillIconNameTable(std::string (&table)[kIconKeyCount]);

// The icon key of a name: "unknown" without a dot; otherwise the key of the first extension group
// that lists the lower-case extension ("." and what follows the last dot), or that extension
// itself when no group lists it.
std::string GetIconKey(std::u16string_view name);

// The picture index 0..59 of a row: 7 for an audio or video track (attributes above 63), 0 or 1
// for a folder (by `deleted`), 3 for a deleted file, else the first index from 4 whose text in
// the icon-name table (the application's m_astrIconNames) equals the name's key, 2 when none
// does.
int GetListIconIndex(std::u16string_view name, uint8_t attributes, uint8_t deleted,
                     const std::string (&table)[kIconKeyCount]);
