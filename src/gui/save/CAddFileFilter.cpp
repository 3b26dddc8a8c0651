#include "save/CAddFileFilter.h"

void RunAddFileFilter(QWidget*) {}
