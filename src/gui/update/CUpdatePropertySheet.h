#pragma once
// The update wizard: a welcome page, a page that runs the update check and says what it found,
// and a page that downloads the new setup on a thread of its own (CUpdateThread) with its
// progress, the time elapsed and the transfer rate.
//
// The sheet is a caption-less dialog of the program's look whose pages take turns above a row of
// wizard buttons (Back, Next or Finish, Cancel, Help). The pages ask the sheet for their buttons
// the way a wizard page does (SetWizardButtons with PSWIZB_* flags, or one button at a time).
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "ui/DialogLook.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class CAutoUpdater;
class CUpdatePropertySheet;

// The wizard buttons (their resource ids are their object names).
enum WizardButtonId : int {
  ID_WIZBACK = 0x3023,
  ID_WIZNEXT = 0x3024,
  ID_WIZFINISH = 0x3025,
  IDHELP = 9,
};
// SetWizardButtons flags.
enum WizardButtonFlag : int {
  PSWIZB_BACK = 1,
  PSWIZB_NEXT = 2,
  PSWIZB_FINISH = 4,
};

// The template and control ids of the pages.
enum UpdatePageIds : int {
  IDD_UPDATE_START = 107,
  IDD_UPDATE_PROCESS = 316,
  IDD_UPDATE_FINAL = 317,
  IDC_START_TITLE = 1549,
  IDC_START_BANNER = 1609,
  IDC_START_BANNER_TEXT = 1611,
  IDC_PROCESS_BANNER = 1614,
  IDC_PROCESS_BANNER_TEXT = 1613,
  IDC_PROCESS_TITLE = 1550,
  IDC_PROCESS_STATUS = 1552,
  IDC_PROCESS_MAJOR_NOTE = 1553,
  IDC_PROCESS_UPGRADE_LINK = 1554,
  IDC_PROCESS_ANIMATION = 1551,
  IDC_FINAL_BANNER = 1616,
  IDC_FINAL_BANNER_TEXT = 1615,
  IDC_FINAL_TITLE = 1555,
  IDC_FINAL_STATUS = 1546,
  IDC_FINAL_SOURCE = 1547,
  IDC_FINAL_TIME = 1548,
  IDC_FINAL_RATE = 1556,
  IDC_FINAL_PROGRESS = 1557,
  IDC_SHEET_BITMAP = 4005,
  IDC_SHEET_FRAME = 4006,
  IDB_UPDATE_BANNER = 197,
  IDB_UPDATE_SIDE = 323,
};

// The help context of the wizard.
inline constexpr int kUpdateHelpContext = 31;

// A page of the wizard: a template of controls over the program's background, with the banner
// across its top.
class CPropertyPage : public QWidget {
  Q_OBJECT
 public:
  CPropertyPage(CUpdatePropertySheet* sheet, const DialogTemplate& tmpl, int bannerId, int bannerTextId);
  // Once, before the page is first shown.
  virtual bool OnInitDialog() { return true; }
  // Each time the page becomes the current one.
  virtual bool OnSetActive() { return true; }
  // Cancel was asked for: true lets the wizard close.
  virtual bool OnQueryCancel() { return true; }
  // Back and Next: true goes on to the page before or after.
  virtual bool OnWizardBack() { return true; }
  virtual bool OnWizardNext() { return true; }

  CUpdatePropertySheet* Sheet() const { return m_pSheet; }
  bool m_bInitDone = false;

 protected:
  CUpdatePropertySheet* m_pSheet;
  const DialogTemplate& m_template;
};

class CUpdateStartPage : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CUpdateStartPage(CUpdatePropertySheet* sheet);
  static const DialogTemplate& Template();
  bool OnInitDialog() override;
  bool OnWizardNext() override;
};

// The busy animation of the check (animation control 1551): a disc that turns while it plays.
class CAnimateCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CAnimateCtrl(QWidget* parent);
  void Play();
  void Stop();
  bool IsPlaying() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  QTimer* m_timer;
  int m_nFrame = 0;
};

class CUpdateProcessPage : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CUpdateProcessPage(CUpdatePropertySheet* sheet);
  static const DialogTemplate& Template();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnQueryCancel() override;
  bool OnWizardBack() override;
  bool OnWizardNext() override;

  // Timer 103: runs the check and shows its result.
  void OnTimer();
  // The link 1554: the upgrade page in the browser (http and https addresses only).
  void OnVisitUpgradePage();

  int m_bCheckRunning = 0;
  CAnimateCtrl* m_animation = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTimer* m_checkTimer;
};

class CUpdateFinalPage;

// The download thread: runs the download, then tells the wizard it ended.
class CUpdateThread {
 public:
  CUpdateThread() = default;
  ~CUpdateThread();  // waits for the download (which a cancel has stopped) to end
  CUpdateThread(const CUpdateThread&) = delete;
  CUpdateThread& operator=(const CUpdateThread&) = delete;

  void Start();
  void Run();
  bool Running() const { return m_thread.joinable(); }

  CUpdateFinalPage* m_pFinalPage = nullptr;
  CUpdatePropertySheet* m_pWizardSheet = nullptr;

 private:
  std::thread m_thread;
};

class CUpdateFinalPage : public CPropertyPage {
  Q_OBJECT
 public:
  explicit CUpdateFinalPage(CUpdatePropertySheet* sheet);
  ~CUpdateFinalPage() override;
  static const DialogTemplate& Template();
  bool OnInitDialog() override;
  bool OnSetActive() override;
  bool OnQueryCancel() override;

  // Timer 105: starts the download thread.
  void OnTimer();
  // What the download thread reports, run here on the interface thread.
  void SetStatus(int stringId);
  void SetSource(const QString& text);
  void SetRange(uint64_t size, uint32_t step);
  void SetProgress(uint64_t received, const QString& timeText, const QString& rateText);
  // The download ended (not cancelled): Back and Finish, and the message for a failure.
  void DownloadEnded(int result);

  QProgressBar* m_progress = nullptr;

 private:
  QTimer* m_startTimer;
  std::unique_ptr<CUpdateThread> m_pThread;
  uint64_t m_nRangeDivisor = 1;  // the bar counts in units of this many bytes (its range is an int)
};

class CUpdatePropertySheet : public CDialog {
  Q_OBJECT
 public:
  explicit CUpdatePropertySheet(QWidget* parent = nullptr);
  ~CUpdatePropertySheet() override;

  // The updater the pages use (the application's).
  CAutoUpdater* Updater() const;

  void SetWizardButtons(int flags);
  void EnableBack(bool on);
  void EnableNext(bool on);
  void HideBack();
  void SetActivePage(int index);
  int GetActiveIndex() const;
  CPropertyPage* GetPage(int index) const;

  CUpdateStartPage* m_startPage;
  CUpdateProcessPage* m_processPage;
  CUpdateFinalPage* m_finalPage;

 protected:
  bool OnInitDialog() override;
  void OnCancel() override;

 private:
  void OnBack();
  void OnNext();
  QStackedWidget* m_pages;
  QPushButton* m_back;
  QPushButton* m_next;
  QPushButton* m_finish;
  QPushButton* m_cancel;
  QPushButton* m_help;
};
