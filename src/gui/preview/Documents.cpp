// The web and Office documents (kind 3) and PDF files (kind 9). Not built yet: they answer
// "not handled" and the hex view shows these files.
#include "preview/PreviewArea.h"

std::unique_ptr<PreviewFamily> MakeDocuments(PreviewArea& area) { return std::make_unique<PreviewFamily>(area); }
