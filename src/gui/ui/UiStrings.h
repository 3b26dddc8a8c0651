#pragma once
// String-table ids of the texts the shared look and the controls show (res/strings.txt), and
// UiText, the way the windows read any entry of the table.
#include <QString>

#include "base/StringTable.h"

enum UiStringId : int {
  IDS_PHYSICAL_DRIVE = 9101,     // "Physical Drive": a heading row of a colour list
  IDS_LOGICAL_VOLUME = 9102,     // "Logical Volume"
  IDS_OPTICAL_MEDIA = 9103,      // "Optical Media"
  IDS_REMOVABLE_MEDIA = 9104,    // "Removable Media"
  IDS_CLEAR_LOG_ASK = 9105,      // the log viewer's Clear Log question
  IDS_TEXT_FILE_FILTER = 9106,   // the filter of the log viewer's save dialog
  IDS_SAVE_LOG_FAILED = 9107,    // Save Log could not write the file (%1 the path)
  IDS_HELP_PAGE_MISSING = 9108,  // no help page for a context number (%1 the number)
};

// The string-table entry `id` as a QString.
inline QString UiText(int id) { return QString::fromStdString(LoadString(id)); }
