#pragma once
// The file-name filter of a recovery, set from the destination dialog.
class QWidget;

// The file-name filter dialog over `parent`. Until it exists it does nothing.
void RunAddFileFilter(QWidget* parent);
