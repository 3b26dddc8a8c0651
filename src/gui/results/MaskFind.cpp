#include "results/MaskFind.h"

#include "ui/DialogLook.h"

int RunFileMask(ConsoleViews&) { return IDCANCEL; }
void StartUnmask(ConsoleViews&) {}
void RunFindDialog(ConsoleViews&) {}
void FindAgain(ConsoleViews&, int) {}
void RunQuickFind(ConsoleViews&, const QString&) {}
