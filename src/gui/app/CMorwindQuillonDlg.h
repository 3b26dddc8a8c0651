#pragma once
// The main window (template 102): the optical drives with their media, the selected disc's and
// drive's details and capabilities, the four tasks on tabs, and Continue, which records the
// user's choice in the application state, opens the source and hands over to the recovery
// console or the image-creation dialog.
//
// The working windows take turns as the main window. Instead of running the next window
// modally inside the handler of the previous one (which nests one more modal loop at every
// return to the main window), a window that hands over names the next window
// (RequestNextWindow) and ends its own modal run; RunWindowSequence runs the windows one after
// the other until one ends without naming a successor or the quit request is made.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "base/StringIds.h"
#include "ui/DialogLook.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTableWidget;
class CDragTitle;
class CXBitmapButton;
class CXColorListCtrl;
class CXColorTab;
struct AppState;
struct DriveList;

constexpr int IDD_MAIN_WINDOW = 102;

// Controls of template 102.
enum MainWindowControl : int {
  IDC_MAIN_TABS = 1000,
  IDC_MAIN_BROWSE = 1010,
  IDC_MAIN_CONTINUE = 1076,
  IDC_MAIN_HELP = 1182,
  IDC_MAIN_INFO = 1296,
  IDC_MAIN_MINIMIZE = 1297,
  IDC_MAIN_CLOSE = 1298,
  IDC_MAIN_SETTINGS = 1299,
  IDC_MAIN_LOG_VIEWER = 1300,
  IDC_MAIN_TITLE = 1292,
  IDC_MAIN_DESCRIPTION = 1117,
  IDC_MAIN_TASK_TITLE = 1353,
  IDC_MAIN_DEFAULT_DESCRIPTION = 1120,
  IDC_MAIN_DEFAULT_TITLE = 1121,
  IDC_MAIN_FRAME = 1590,
  IDC_MAIN_HELP_LABEL = 1190,
  IDC_MAIN_CONTINUE_LABEL = 1247,
  IDC_MAIN_NO_MEDIA = 1632,
  IDC_MAIN_DRIVE_LIST = 1633,
  IDC_MAIN_DRIVE_GROUP = 1634,
  IDC_MAIN_REFRESH = 1654,
  IDC_MAIN_INFO_GROUP = 1637,
  IDC_MAIN_READ_GROUP = 1664,
  IDC_MAIN_WRITE_GROUP = 1665,
  IDC_MAIN_PATH = 1389,
  IDC_MAIN_FILE_NAME = 1464,
  IDC_MAIN_FILE_TYPE = 1465,
  IDC_MAIN_FILE_OTHER_TYPE = 1512,
  IDC_MAIN_FILE_SIZE = 1466,
  IDC_MAIN_FILE_DATE = 1467,
  IDC_MAIN_PARTIAL_WARNING = 1635,
  IDC_MAIN_SCAN_MODE_GROUP = 1686,
  IDC_MAIN_NORMAL_SCAN = 1688,
  IDC_MAIN_SURFACE_SCAN = 1687,
  // Values of the Disc/Drive Information group.
  IDC_MAIN_VENDOR = 1639,
  IDC_MAIN_PRODUCT = 1643,
  IDC_MAIN_REVISION = 1647,
  IDC_MAIN_BOOTABLE = 1651,
  IDC_MAIN_MEDIA_STATE = 1641,
  IDC_MAIN_ERASABLE = 1645,
  IDC_MAIN_TRACKS = 1649,
  IDC_MAIN_SESSIONS = 1653,
  IDC_MAIN_DRIVE_TYPE = 1667,
};

// Capability boxes, read and write, in the order CD-R, CD-RW, DVD-R, DVD-RW, DVD+RW, DVD-ROM,
// DVD-RAM, DVD+R, DVD-R DL, DVD+R DL; and the capability index of each.
inline constexpr int kReadCapabilityBoxes[10] = {1663, 1034, 1035, 1036, 1037, 1038, 1655, 1656, 1657, 1658};
inline constexpr int kWriteCapabilityBoxes[10] = {1039, 1040, 1041, 1042, 1043, 1044, 1659, 1660, 1661, 1662};
inline constexpr int kCapabilityOfBox[10] = {0, 1, 11, 13, 9, 6, 14, 7, 12, 8};

// Help contexts of the tabs.
inline constexpr int kMainHelpContexts[4] = {17, 7, 23, 28};

// --- the sequence of working windows ----------------------------------------------------------

enum class NextWindow { None, Main, Console, ImageCreation };

// Names the window that follows when the current one ends its modal run.
void RequestNextWindow(NextWindow next);
NextWindow PendingNextWindow();

// Runs the main window, then whatever each window names, until a window ends without naming
// one or the program's quit request is made.
void RunWindowSequence();

// Lets go of the last source's scan: the scan context is released and the UDF and HFS readers
// are dropped (Close of the main window and the console's end of the program).
void ReleaseScanState(AppState& app);

// --- calls of windows that later work provides (one each, each in a file of its own) ----------

// The image-creation dialog, run modally as the main window (CImageCreation.cpp). Returns the
// window that follows. Until it exists: the main window again (on the Create Media Image tab).
NextWindow RunImageCreationWindow();
// The About box (CAboutDlg.cpp), the settings dialog (CSettingsDlg.cpp) and the tip of the day
// at start-up (CTipofDay.cpp). Until they exist they do nothing. The start-up update check is
// CheckForUpdatesAtStartup (update/UpdateStart.h).
void RunAboutBox(QWidget* parent);
void RunSettingsDialog(QWidget* parent);
void RunTipOfTheDay(QWidget* parent);

class CMorwindQuillonDlg : public CDialog {
  Q_OBJECT
 public:
  explicit CMorwindQuillonDlg(QWidget* parent = nullptr);
  ~CMorwindQuillonDlg() override;
  static const DialogTemplate& Template();

  // How the drives are enumerated with their media (the drive code's enumeration by default).
  // Tests put in their own; an empty function restores the default.
  using DriveEnumerator = std::function<void(DriveList&)>;
  static void SetDriveEnumerator(DriveEnumerator enumerate);
  // Lets the next main window show the tip again (tests).
  static void ResetFirstTick();

  // --- operations ------------------------------------------------------------------------
  void RefreshMediaList();
  void FillDriveList();
  void ShowDriveInfo(int driveIndex);
  void LayoutForTab(int tab);
  void OnSelectDrive(int row);
  void OnClose();
  void OnBrowse();
  void OnPathChanged();
  void CheckSelectedFile();
  int LoadImageTrailer();
  void ContinueRecovery();
  void OnTabChanged(int index);

  // --- members --------------------------------------------------------------------------
  QString m_strChosenPath;
  QString m_strChosenName;
  uint8_t m_bIsImage = 0;
  uint8_t m_bIsScanInfo = 0;
  uint8_t m_bQuiet = 0;
  uint8_t m_bOtherTypeText = 0;
  uint8_t m_bHasMedia = 0;
  uint8_t m_nSelectedDriveIndex = 0;
  uint8_t m_bContinueAllowed = 0;
  QString m_strSelectedSizeText;
  uint64_t m_nChosenFileSize = 0;
  uint32_t m_nMetadataLength = 0;
  int m_bKeepFocus = 0;
  int m_bShowSurfaceTab = 1;

  CXColorTab* m_tabs = nullptr;
  CXColorListCtrl* m_driveList = nullptr;
  CDragTitle* m_title = nullptr;
  CXBitmapButton* m_btnHelp = nullptr;
  CXBitmapButton* m_btnInfo = nullptr;
  CXBitmapButton* m_btnMinimize = nullptr;
  CXBitmapButton* m_btnClose = nullptr;
  CXBitmapButton* m_btnSettings = nullptr;
  CXBitmapButton* m_btnLogViewer = nullptr;
  CXBitmapButton* m_btnContinue = nullptr;

  // True while the drive list is being refreshed (the enumeration runs on a worker thread).
  bool Refreshing() const { return m_bRefreshing; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override {}  // Enter does not close the window
  void OnCancel() override;
  void timerEvent(QTimerEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  // The file dialogs (tests answer them). An empty text: cancelled.
  virtual QString ChooseResumeFile();
  virtual QString ChooseImageFile(const QString& defaultName);

 private:
  void ShowError(int stringId);
  // Shows a step's error or message and, when the step says so, hands over. True when it did.
  bool ShowContinueResult(const struct ContinueResult& result);
  void ShowMessage(const QString& text, int bitmap);
  void EnableContinue(bool enable);
  void SetText(int id, const QString& text);
  void ShowControl(int id, bool show);
  void FitDescription();
  // The label's lines in `font`, made smaller (down to 10 pixels) until every line fits the
  // label's width and all of them its height.
  static void FitLabelFont(QLabel* label, QFont font);
  bool OpenSelectedDrive();
  void EnumerateInto(DriveList& list);

  int m_nTimerId = 0;
  bool m_bRefreshing = false;
};
