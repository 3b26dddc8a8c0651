// The audio and video sample: files of kind 4, played from their first bytes. Not built yet:
// it answers "not handled" and the hex view shows these files.
#include "preview/PreviewArea.h"

std::unique_ptr<PreviewFamily> MakeMediaSample(PreviewArea& area) { return std::make_unique<PreviewFamily>(area); }
