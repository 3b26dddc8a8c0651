// The About box.
#include "app/CMorwindQuillonDlg.h"

void RunAboutBox(QWidget*) {}
