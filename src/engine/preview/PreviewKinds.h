#pragma once
// Which preview a found file gets, from its extension: the window the console prepares for a
// click on its row (PreviewKind) and the loader that reads it (PreviewClass). Both tables hold
// the same 118 extensions and differ only in how they group them.
#include <string>
#include <string_view>

// The window prepared for a click on a row of the results list.
enum PreviewKind : int {
  PREVIEW_KIND_HEX = 0,        // everything without a viewer of its own, and names without "."
  PREVIEW_KIND_ARCHIVE = 1,    // archive listing (list 8990)
  PREVIEW_KIND_PICTURE = 2,
  PREVIEW_KIND_DOCUMENT = 3,   // web and Office documents
  PREVIEW_KIND_MEDIA = 4,      // audio and video samples
  PREVIEW_KIND_TABLE = 5,      // tables (list 8995)
  PREVIEW_KIND_BACKUP = 6,     // backup-set listing (list 8997)
  PREVIEW_KIND_RTF = 7,
  PREVIEW_KIND_TEXT = 8,
  PREVIEW_KIND_PDF = 9,
};

// The loader that reads the file.
enum PreviewClass : int {
  PREVIEW_CLASS_HEX = -1,
  PREVIEW_CLASS_PICTURE = 0,
  PREVIEW_CLASS_ARCHIVE = 2,
  PREVIEW_CLASS_TABLE = 3,
  PREVIEW_CLASS_RTF = 4,
  PREVIEW_CLASS_DOCUMENT = 5,  // web, Office and PDF documents
  PREVIEW_CLASS_BACKUP = 6,
  PREVIEW_CLASS_MEDIA = 7,
  PREVIEW_CLASS_TEXT = 8,
};

// The extension a row's name gives for its kind: the name lower-cased, the text after its last
// "."; "noExt" for a name without ".".
std::string PreviewKindExtension(std::string_view utf8Name);
// The kind of a lower-cased extension.
PreviewKind GetPreviewKind(std::string_view lowerExtension);

// The extension an entry's name gives for its loader: the last non-empty "."-separated piece of
// the name (a name without "." whole); empty when the name has no such piece.
std::string PreviewClassExtension(std::string_view utf8Name);
// The class of an extension, compared without regard to case.
PreviewClass GetPreviewClass(std::string_view extension);
