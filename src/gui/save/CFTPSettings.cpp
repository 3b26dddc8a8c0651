#include "save/CFTPSettings.h"

#include "ui/DialogLook.h"

int RunFtpSettings(QWidget*) { return IDCANCEL; }
