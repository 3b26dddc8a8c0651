// The table previews of dBASE, CSV and SQL Server data files (kind 5), read at offsets through
// the previews' reader (preview/PreviewReader.h). Not built yet: they answer "not handled" and
// the hex view shows these files.
#include "preview/PreviewArea.h"

std::unique_ptr<PreviewFamily> MakeTables(PreviewArea& area) { return std::make_unique<PreviewFamily>(area); }
