#pragma once
// String-table ids of the texts the shared look and the controls show (res/strings.txt), and
// UiText, the way the windows read any entry of the table.
#include <QString>

#include "base/StringIds.h"
#include "base/StringTable.h"

// The string-table entry `id` as a QString.
inline QString UiText(int id) { return QString::fromStdString(LoadString(id)); }
