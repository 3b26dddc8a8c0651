// The analysis of the compound documents the sweep finds as "DOC", "XLS" or "PPT". Until it is
// built it answers FINDER_NOT_HANDLED: the sweep keeps the find's type name and length as matched.
#include "rawscan/CompoundDocument.h"

uint8_t AnalyseCompoundFile(LengthFinderContext&, const uint8_t*, uint64_t, CompoundFileInfo&) {
  return FINDER_NOT_HANDLED;
}
