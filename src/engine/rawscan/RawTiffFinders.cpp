// The length finders of TIFF files and of the camera raw formats, most of them TIFF structures
// (TIFF 6.0). Until their walks are built each answers FINDER_NOT_HANDLED, and the growth rule
// sizes its finds.
#include "rawscan/LengthFinders.h"

uint8_t FindNefLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindCrwLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindCr2Length(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindOrfLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindDscRawLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindKodakRawLength(LengthFinderContext&, FoundEntry&, uint64_t, int) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindRafLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindMrwLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindPefLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindX3fLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindTiffLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindArwLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindSonyTiffRawLength(LengthFinderContext&, FoundEntry&, uint64_t, int) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindKodakTiffRawLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}
