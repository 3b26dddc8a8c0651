#pragma once
// The program's string table: id -> UTF-8 text, compiled in from res/strings.txt. The ids have
// names, IDS_..., in the generated header base/StringIds.h.
#include <string>

#include "base/StringIds.h"

// The text of string `id`, or an empty string when the table has no such id.
const std::string& LoadString(int id);

// True when the table holds `id` (tests use it to check that every id a window names exists).
bool HasString(int id);
