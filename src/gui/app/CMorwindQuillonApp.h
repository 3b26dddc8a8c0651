#pragma once
// The application object: the Qt application that owns the program's shared engine state
// (AppState, reached by engine code through GetAppState()) and adds what belongs to the window
// side: the six "Arial" fonts, the three brushes, the state of the last dialog re-layout, the main
// window and the windows of the running work. GUI code reaches it through AfxGetApp().
//
// Start-up is InitInstance, shut-down the destructor; RunQuillon (StartUp.h) runs both.
#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QPointer>
#include <cstdint>

#include "app/AppState.h"
#include "ui/DialogLook.h"

class CRecoveryConsole;
class CScanProcess;
class CFindDlg;
class CUpdatePropertySheet;

class CMorwindQuillonApp : public QApplication {
  Q_OBJECT
 public:
  CMorwindQuillonApp(int& argc, char** argv);
  ~CMorwindQuillonApp() override;

  // The start-up: fonts, brushes, log banner, icon names, update checker, screen DPI, machine
  // values, a setup left behind by an earlier update, the profile's "Update"/"CheckUpdate", the
  // splash, the log file and then the main window's modal loop, which is the program's main loop.
  // Returns false always (also after a normal session).
  bool InitInstance();

  // Runs after InitInstance; returns the process's exit code (0).
  int ExitInstance();

  // The engine half of the application object (the same object GetAppState() returns).
  AppState& m_state;

  // --- appearance: the look the windows read (ui/DialogLook.h), made here at start-up ------
  DialogFontState& m_fontScaler;  // state of the last dialog re-layout
  QFont& m_fontBold14;            // "Arial", 14 px, weight 700
  QFont& m_fontBold16;            // "Arial", 16 px, weight 700
  QFont& m_fontItalic16;          // "Arial", 16 px, weight 400, italic
  QFont& m_fontNormal16;          // "Arial", 16 px, weight 400
  QFont& m_fontLink14;            // "Arial", 14 px, weight 400, underlined (link texts)
  QFont& m_fontBold32;            // "Arial", 32 px, weight 700 (the console's preview hint)
  QBrush& m_brBackground;         // RGB(248,255,241): the background of every dialog
  QBrush& m_brWhite;              // white: edits and lists
  QBrush& m_brBanner;             // RGB(31,54,0): banner of the update wizard pages
  uint32_t& m_nLogPixels;         // screen DPI read at start-up (held in m_state, told to the look)

  // --- windows ---------------------------------------------------------------------------
  // The working dialog that is the main window at the moment (the dialogs take turns: each
  // hand-over sets it to the next dialog before running that one modally); the look's.
  QPointer<QWidget>& m_pMainWnd;
  CRecoveryConsole* m_pConsole = nullptr;        // console that owns the running scan or save
  CScanProcess* m_pScanDlg = nullptr;            // progress dialog of the running scan or load
  QWidget* m_hScanDlgWnd = nullptr;              // window of the scan progress dialog
  // The parent window of the preview viewers: the look's (ui/DialogLook.h), which the results
  // list sets.
  QPointer<QWidget>& m_pPreviewParent;
  CUpdatePropertySheet* m_pUpdateSheet = nullptr;  // the update wizard while it runs
  CFindDlg* m_pFindDlg = nullptr;                // the console's find dialog

  // --- the session log (its state is the engine's SessionLog, GetSessionLog()) -------------
  void MakeLogNames();
  void InitLogFile();

  // --- start-up steps filled in by later work (StartUpHooks.cpp), one call each ----------------
  void FillIconNames();        // m_state.m_astrIconNames, the results list's icon keys
  void CreateUpdateChecker();  // the update checker (m_pUpdater)
  void RunSplash();            // the splash dialog, modal, closed after 4000 ms or by key or click
  // Constructs the main window, makes it m_pMainWnd, runs it modally and destroys it.
  void RunMainWindow();

 private:
  void CreateFonts();
  void CreateBrushes();
  void ReadScreenDpi();
  void StartAutoClose();
};

// The one application object, or nullptr before it exists and after it is gone.
CMorwindQuillonApp* AfxGetApp();
