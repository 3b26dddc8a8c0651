#pragma once
// The save progress dialog (template 298). In mode 1 (recover the marked files) its worker
// SaveThreadProc checks the free space and starts the saving thread, which saves the marked
// entries and ends the dialog; in mode 0 it runs the scan-information save.
//
// The dialog is the saving thread's SaveSink: what the thread reports is kept here and shown at
// a human rate by a timer on the interface thread; the thread's questions are the prompts of
// GuiSavePrompter. Stop asks before it sets the stop request; Enter, Esc and a close request do
// nothing: the dialog ends only when the worker or the saving thread ends it.
#include <QPointer>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "save/SavePrompts.h"
#include "save/SavingThread.h"
#include "ui/DialogLook.h"

class QLabel;
class QProgressBar;
class CXBitmapButton;
class ResultsConsole;
struct ScanSession;
class FoundEntryStore;

constexpr int IDD_SAVE_PROCESS = 298;

enum SaveProcessControl : int {
  IDC_SP_GROUP = 1300,     // "Saving Data"
  IDC_SP_MINIMIZE = 1391,
  IDC_SP_PICTURE = 1440,
  IDC_SP_HELP = 1484,
  IDC_SP_STOP = 1485,
  IDC_SP_FILES = 1486,     // one step per file
  IDC_SP_TITLE = 1487,     // "Saving Files..."
  IDC_SP_FOLDER = 1488,    // "Folder: ..."
  IDC_SP_FILE = 1489,      // "File: ..."
  IDC_SP_BLOCKS = 1512,    // the blocks of the file being written
};

inline constexpr int kSaveProcessHelpContext = 21;

enum SaveProcessMode : int {
  SAVE_SCAN_INFO = 0,
  SAVE_RECOVER = 1,
};

class CSaveProcess : public CDialog, public SaveSink {
  Q_OBJECT
 public:
  // `console`: the recovery console (its preview frame places the dialog); `session`: the scan
  // whose marked entries are saved; `results`: the console of the results list and status lines
  // that follow the run (null: none).
  CSaveProcess(QWidget* console, ScanSession& session, int mode, ResultsConsole* results = nullptr);
  ~CSaveProcess() override;
  static const DialogTemplate& Template();

  QPointer<QWidget> m_pConsole;
  ScanSession& m_session;
  int m_nMode;

  // The prompter the saving thread asks (GuiSavePrompter unless a test puts in its own).
  void SetPrompter(SavePrompter* prompter) { m_pPrompter = prompter; }
  // Shows what the saving thread reported since the last refresh (the timer calls it).
  void RefreshDisplay();
  // The end of a run (interface thread): the last reports shown, the console given back when
  // Minimize took it down with the dialog, and the dialog ended.
  void EndInConsole();

  // SaveSink (the saving thread).
  void SetFileRange(int64_t count) override;
  void StepFile() override;
  void SetBlockRange(int64_t count) override;
  void SetBlockPosition(int64_t position) override;
  void SetFolderText(const std::string& text) override;
  void SetFileText(const std::string& text) override;
  void EntryCheckChanged(int64_t id, uint8_t state) override;
  void MarkedChanged(const SelectionCounters& marked) override;
  void Finished(const SaveOutcome& outcome) override;

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}
  void OnCancel() override {}
  void OnStop();
  void OnMinimize();
  void changeEvent(QEvent* e) override;

 private:
  void SaveThreadProc();

  struct Display {
    int64_t files = 0, fileStep = 0;
    int64_t blocks = 0, blockPosition = 0;
    std::string folder, file;
    bool dirty = false;
  };
  ResultsConsole* m_pResults;
  std::mutex m_lock;
  Display m_display;
  GuiSavePrompter m_guiPrompter;
  SavePrompter* m_pPrompter = nullptr;
  std::thread m_procThread;
  std::thread m_saveThread;
  QTimer m_refresh;
  QProgressBar* m_pFiles = nullptr;
  QProgressBar* m_pBlocks = nullptr;
  CXBitmapButton* m_pStop = nullptr;
  CXBitmapButton* m_pMinimize = nullptr;
  CXBitmapButton* m_pHelp = nullptr;
};
