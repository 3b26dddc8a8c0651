// The settings dialog and its profile values.
#include "app/CMorwindQuillonDlg.h"

void RunSettingsDialog(QWidget*) {}
