// The splash dialog of the start-up.
#include "app/CMorwindQuillonApp.h"

// The splash dialog, run modally (it closes after 4000 ms or on a key or a click). Until the
// splash exists nothing is shown.
void CMorwindQuillonApp::RunSplash() {}
