// The start-up steps that other windows and subsystems provide, one call each. Each is filled in
// by the work that brings its window or object; until then it does what is noted.
#include "app/CMorwindQuillonApp.h"
#include "app/CMorwindQuillonDlg.h"
#include "results/IconKeys.h"
#include "update/UpdateStart.h"

// The icon-name table of the results list: the key of each image of its small-icon strip, in
// image order.
void CMorwindQuillonApp::FillIconNames() { FillIconNameTable(m_state.m_astrIconNames); }

// The update checker (update/UpdateStart.h).
void CMorwindQuillonApp::CreateUpdateChecker() { MakeUpdateChecker(); }

// The main window, run modally as the program's main loop; the windows it hands over to (the
// recovery console, image creation) follow it in turn, each as the main window of its time.
void CMorwindQuillonApp::RunMainWindow() { RunWindowSequence(); }
