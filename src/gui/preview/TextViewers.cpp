// The text, RTF and picture viewers: files of the kinds 2 (pictures), 7 (RTF) and 8 (text),
// shown from the whole-file buffer (ReadWholeFile, preview/PreviewReader.h). Not built yet:
// they answer "not handled" and the hex view shows these files.
#include "preview/PreviewArea.h"

std::unique_ptr<PreviewFamily> MakeTextViewers(PreviewArea& area) { return std::make_unique<PreviewFamily>(area); }
