// The length finders of the pictures: JPEG, BMP, GIF, PNG and Photoshop files. Until their walks
// are built each answers FINDER_NOT_HANDLED, and the growth rule sizes its finds.
#include "rawscan/LengthFinders.h"

uint8_t FindJpegLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindBmpLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindGifLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindPngLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindPsdLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}
