/*
 * Maps a file name to a preview through its extension, along two paths that share one table.
 * PreviewKindExtension yields the text GetPreviewKind looks up; PreviewClassExtension yields the
 * text for GetPreviewClass, which finds the kind and folds it into a class. The two paths cut a
 * name differently, so their answers can differ: "csv" without a dot is hex by kind but a table by
 * class.
 */
#include "preview/PreviewKinds.h"

#include <array>

#include "base/Text.h"

namespace {

struct KindSet {
  PreviewKind kind;
  // The 34 picture extensions fill the array and leave no null at its end, so a longer list needs
  // a larger bound.
  std::array<const char*, 34> extensions;  // null-terminated when shorter
};

// The extension sets are disjoint.
const KindSet kKinds[] = {
    {PREVIEW_KIND_ARCHIVE, {"zip", "rar", "arj", "cab", "tar", "lzh", "alz"}},
    {PREVIEW_KIND_PICTURE, {"bmp", "jpg", "jpeg", "png", "tif", "tiff", "jpe", "gif", "jfif", "dib", "emf", "wmf",
                            "mng", "jng", "tga", "pcx", "jp2", "jbg", "jpc", "pnm", "pgm", "ppm", "ras", "wbmp",
                            "j2k", "j2c", "pgx", "k25", "erf", "dng", "kdc", "nef", "pef", "x3f"}},
    {PREVIEW_KIND_DOCUMENT, {"htm", "html", "xht", "mht", "shtm", "shtml", "plg", "mhtml", "xhtml", "doc", "docx",
                             "dot", "dotx", "xls", "xlsx", "xlt", "xltx", "xlw", "xlb", "ppt", "pptx", "pps",
                             "ppsx", "pot", "potx"}},
    {PREVIEW_KIND_MEDIA, {"avi", "mp3", "wav", "asf", "wmv", "mpeg", "mpg", "wma", "midi", "mid", "rmi", "au"}},
    {PREVIEW_KIND_TABLE, {"mdf", "dbf", "csv"}},
    {PREVIEW_KIND_BACKUP, {"bkf"}},
    {PREVIEW_KIND_RTF, {"rtf"}},
    {PREVIEW_KIND_TEXT, {"txt", "cpp", "text", "log", "ini", "c", "bat", "dsw", "cc", "css", "hpp", "h",
                         "inf", "sln", "cs", "asp", "cxx", "java", "prg", "def", "csproj", "lic", "asm",
                         "vcproj", "dsp", "php", "js", "frm", "xml", "hh", "jsp", "cgi", "reg"}},
    {PREVIEW_KIND_PDF, {"pdf"}},
};

}  // namespace

std::string PreviewKindExtension(std::string_view utf8Name) {
  const size_t dot = utf8Name.rfind('.');
  if (dot == std::string_view::npos) return "noExt";
  // A trailing dot leaves nothing after it: "a.txt." gives "", which matches no entry and ends as
  // hex.
  return AsciiLower(utf8Name.substr(dot + 1));
}

PreviewKind GetPreviewKind(std::string_view lowerExtension) {
  // The match is exact, so "TXT" would fall through to hex. Unfilled slots are null and must be
  // passed over before the comparison.
  for (const KindSet& set : kKinds)
    for (const char* ext : set.extensions)
      if (ext && lowerExtension == ext) return set.kind;
  return PREVIEW_KIND_HEX;
}

std::string PreviewClassExtension(std::string_view utf8Name) {
  size_t end = utf8Name.size();
  while (end > 0) {
    const size_t dot = utf8Name.rfind('.', end - 1);
    const size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    // Empty pieces are stepped over from the right: for "a.txt.." two passes find nothing and the
    // third returns "txt".
    if (start < end) return std::string(utf8Name.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    end = dot;
  }
  return {};
}

PreviewClass GetPreviewClass(std::string_view extension) {
  switch (GetPreviewKind(AsciiLower(extension))) {
    case PREVIEW_KIND_PICTURE: return PREVIEW_CLASS_PICTURE;
    case PREVIEW_KIND_ARCHIVE: return PREVIEW_CLASS_ARCHIVE;
    case PREVIEW_KIND_TABLE: return PREVIEW_CLASS_TABLE;
    case PREVIEW_KIND_RTF: return PREVIEW_CLASS_RTF;
    case PREVIEW_KIND_DOCUMENT:
    case PREVIEW_KIND_PDF: return PREVIEW_CLASS_DOCUMENT;
    case PREVIEW_KIND_BACKUP: return PREVIEW_CLASS_BACKUP;
    case PREVIEW_KIND_MEDIA: return PREVIEW_CLASS_MEDIA;
    case PREVIEW_KIND_TEXT: return PREVIEW_CLASS_TEXT;
    case PREVIEW_KIND_HEX: break;
  }
  return PREVIEW_CLASS_HEX;
}
