// The tip of the day.
#include "app/CMorwindQuillonDlg.h"

void RunTipOfTheDay(QWidget*) {}
