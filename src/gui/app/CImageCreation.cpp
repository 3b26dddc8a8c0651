// The image-creation dialog: the disc copied into an image file, which the console then scans.
#include "app/CMorwindQuillonDlg.h"

NextWindow RunImageCreationWindow() { return NextWindow::Main; }
