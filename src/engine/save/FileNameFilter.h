#pragma once
// The file-name filter of a recovery, as the saving thread asks it: one call per marked file,
// and whether a filter is in force at all (a folder whose files the filter left marked keeps its
// mark). Until patterns can be entered every name passes and no filter is in force.
#include <string_view>

bool PassesFileFilter(std::u16string_view name);
bool FileFilterInForce();
