#include "save/FileNameFilter.h"

bool PassesFileFilter(std::u16string_view) { return true; }
bool FileFilterInForce() { return false; }
