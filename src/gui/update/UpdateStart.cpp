#include "update/UpdateStart.h"

void MakeUpdateChecker() {}
void CheckForUpdatesAtStartup() {}
void RunUpdateWizard(QWidget*) {}
