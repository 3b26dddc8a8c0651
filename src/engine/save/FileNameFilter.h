#pragma once
// The file-name filter of a recovery, as the saving thread asks it: one call per marked file.
// Until patterns can be entered every name passes.
#include <string_view>

bool PassesFileFilter(std::u16string_view name);
