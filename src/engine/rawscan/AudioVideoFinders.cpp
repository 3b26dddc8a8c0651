// The length finders of Sun/NeXT audio, WAV, MIDI, ASF, MP3, QuickTime/MP4 and AVI files. Until
// their walks are built each answers FINDER_NOT_HANDLED, and the growth rule sizes its finds.
#include "rawscan/LengthFinders.h"

uint8_t FindAuLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindAsfLength(LengthFinderContext&, FoundEntry&, uint64_t, int) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindWavLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindMidiLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindMp3Length(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindQuickTimeLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}

uint8_t FindAviLength(LengthFinderContext&, FoundEntry&, uint64_t) {
  return FINDER_NOT_HANDLED;
}
