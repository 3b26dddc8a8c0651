// The listings of archives (kind 1) and backup sets (kind 6), read at offsets through the
// previews' reader (preview/PreviewReader.h). Not built yet: they answer "not handled" and the
// hex view shows these files.
#include "preview/PreviewArea.h"

std::unique_ptr<PreviewFamily> MakeListings(PreviewArea& area) { return std::make_unique<PreviewFamily>(area); }
