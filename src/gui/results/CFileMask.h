#pragma once
// "Set File Mask" (template 145) and the mask thread.
//
// OK stores the criteria in the application's state (MaskCriteria) and starts CThreadForMask,
// which builds the masked view aside from the full results (results/FileMask.h) and has the
// interface thread swap it into the session's store; UnMask runs the same thread class to swap
// the full results back. Nothing touches a window off the interface thread: the thread's
// progress texts are queued, its last step runs on the interface thread while it waits.
#include <QPointer>
#include <QString>
#include <QThread>
#include <memory>

#include "results/MaskFind.h"
#include "ui/DialogLook.h"

class FoundEntryStore;
class MaskedView;

constexpr int IDD_FILE_MASK = 145;

enum FileMaskControl : int {
  IDC_MASK_TYPES = 1455,       // "A file mask delimited with semi-colons"
  IDC_MASK_MATCH_CASE = 1443,
  IDC_MASK_USE_MIN = 1036,     // "Size from (KB)"
  IDC_MASK_MIN = 1456,
  IDC_MASK_USE_MAX = 1037,     // "Upto"
  IDC_MASK_MAX = 1457,
  IDC_MASK_HELP = 1463,
  IDC_MASK_GROUP = 1300,       // "Set File Mask"
  IDC_MASK_DELETED = 1034,     // hidden, checked
  IDC_MASK_EXISTING = 1035,    // hidden, checked
  IDC_MASK_DATE_KIND = 1458,   // hidden
};

inline constexpr int kFileMaskHelpContext = 4;

class CFileMask : public CDialog {
  Q_OBJECT
 public:
  // Sets the mask criteria of the application's state to their defaults.
  CFileMask(ConsoleViews& views, QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  QString m_strTypes;  // the pattern text, trimmed

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void OnTypesChanged();
  void OnUseMinClicked();
  void OnUseMaxClicked();
  void OnMinChanged();
  void OnMaxChanged();

  ConsoleViews m_views;
};

class CThreadForMask : public QThread {
  Q_OBJECT
 public:
  explicit CThreadForMask(const ConsoleViews& owner);
  ~CThreadForMask() override;

  // Interface thread: the steps before the work (busy, buttons, counters, the views emptied),
  // then the thread starts. It applies the mask when no full list is kept aside, else it puts
  // the kept list back. The object deletes itself when the thread has ended.
  void Begin();

  ConsoleViews m_pOwnerConsole;  // the recovery console the thread works for
  QString m_strProgress;         // "Entries processed"

 protected:
  void run() override;

 private:
  void ApplyMask();
  void RestoreEntries();
  // The buttons the thread disables while it runs, enabled again or not.
  void EnableConsoleButtons(bool enable);
  QString SummaryText() const;

  bool m_bRestore = false;
  QPointer<QWidget> m_console;                // gone when the console closed meanwhile
  std::unique_ptr<MaskedView> m_pMaskedView;  // applying: the view built aside
  std::unique_ptr<FoundEntryStore> m_pMasked;  // restoring: the masked list, freed here
};
