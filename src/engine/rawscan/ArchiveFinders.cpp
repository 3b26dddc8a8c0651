// The length finders of RAR, StuffIt and ZIP archives, of documents with a "DOCUMENT" header and
// an XMP packet, and of HTML pages. Until their walks are built each answers FINDER_NOT_HANDLED,
// and the growth rule sizes its finds.
#include "rawscan/LengthFinders.h"

uint8_t FindXmpDocumentLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindRarLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindSitLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindZipLength(LengthFinderContext&, FoundEntry&, uint64_t, uint32_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindHtmlLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}
