/*
 * Asks where recovered files should go and writes the answer into the application's shared
 * SaveRequest. m_nDestinationKind (0 local, 1 FTP) is the state that ties the handlers together:
 * OnLocal and OnFtp set it and enable the matching controls, while UpdateOk and OnOK use it to
 * choose the field they read. OnOK fills the request first, then tests the text by the rule of its
 * kind and takes the acceptance back if the text is refused, leaving the dialog open for another
 * try.
 */
#include "save/CSaveRecovery.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/ScanContext.h"
#include "save/CAddFileFilter.h"
#include "save/CFTPSettings.h"
#include "save/FtpSettings.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"

namespace {

constexpr int kDestinationGroup = -2;   // "Destination Option", hidden

}  // namespace

bool IsAcceptableLocalDestination(const std::string& path) {
  // A std::string can hold a NUL in its middle, but C file functions would end the path there and
  // use a shorter one.
  if (path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  // The test is <= so that an empty path or a trailing '/' gets one last pass with an empty
  // component. For "a/bb" the passes measure 1 and 2 bytes, start becomes 5, past the size 4, and
  // the loop ends.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    // Bytes are counted, not characters: 128 letters of two bytes each make 256 and are refused.
    if (end - start > 255) return false;
    start = end + 1;
  }
  return true;
}

bool IsAcceptableFtpFolder(const std::string& path) {
  // The length 7 is given because the set ends with a NUL; without it the string would stop before
  // that NUL and the character would not be looked for. '/', '\' and ':' pass this first test.
  return path.find_first_of(std::string("\"*<>?|\0", 7)) == std::string::npos && IsAcceptableFtpText(path);
}

const DialogTemplate& CSaveRecovery::Template() {
  using K = DialogItemKind;
  // The doubled "&&" in a label shows one '&'; a single one would mark a shortcut key.
  static const DialogTemplate t{
      IDD_SAVE_RECOVERY,
      270,
      124,
      {
          {IDC_SR_GROUP, K::GroupBox, "Choose Destination", 5, 4, 260, 94},
          {IDC_SR_LOCAL, K::RadioButton, "Recover to local drive", 13, 20, 120, 10},
          {IDC_SR_LOCAL_EDIT, K::Edit, "", 23, 33, 176, 13},
          {IDC_SR_BROWSE, K::PushButton, "Browse...", 205, 32, 52, 14},
          {IDC_SR_FTP, K::RadioButton, "Recover to FTP server", 13, 54, 120, 10},
          {IDC_SR_FTP_EDIT, K::Edit, "", 23, 67, 176, 13},
          {IDC_SR_FTP_OPTION, K::PushButton, "FTP Option", 205, 66, 52, 14},
          {IDC_SR_ADD_FILTER, K::PushButton, "Add Filter", 8, 104, 56, 14},
          {IDOK, K::DefPushButton, "OK", 101, 104, 50, 14},
          {IDCANCEL, K::PushButton, "Cancel", 157, 104, 50, 14},
          {IDC_SR_HELP, K::PushButton, "Help", 213, 104, 50, 14},
          // The compression and recovery options: never shown.
          {kDestinationGroup, K::GroupBox, "Destination Option", 5, 4, 260, 94, false},
          {IDC_SR_COMPRESSION_GROUP, K::GroupBox, "Compression Option", 5, 4, 260, 40, false},
          {IDC_SR_CREATE_ZIP, K::CheckBox, "Create zip file", 13, 14, 80, 10, false},
          {IDC_SR_ZIP_EACH, K::RadioButton, "Zip each file individually", 13, 26, 110, 10, false},
          {IDC_SR_ZIP_SINGLE, K::RadioButton, "Zip to a single file", 130, 26, 110, 10, false},
          {IDC_SR_RECOVERY_GROUP, K::GroupBox, "Recovery Option", 5, 48, 260, 46, false},
          {IDC_SR_ALL_NO_AUDIO, K::RadioButton, "All files && folders (Exclude audio tracks)", 13, 58, 200, 10, false},
          {IDC_SR_ALL_AUDIO, K::RadioButton, "All files && folders (Include audio tracks)", 13, 70, 200, 10, false},
          {IDC_SR_AUDIO_ONLY, K::RadioButton, "Only audio tracks", 13, 82, 200, 10, false},
      }};
  return t;
}

CSaveRecovery::CSaveRecovery(QWidget* parent) : CDialog(parent) { BuildDialog(this, Template()); }

bool CSaveRecovery::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  if (auto* group = dlgItem<QGroupBox>(this, IDC_SR_GROUP)) group->setFont(AppFont(LookFont::Bold16));

  // Radio buttons of the two groups work on their own (each handler keeps its pair in step).
  for (int id : {IDC_SR_LOCAL, IDC_SR_FTP, IDC_SR_ZIP_EACH, IDC_SR_ZIP_SINGLE, IDC_SR_ALL_NO_AUDIO, IDC_SR_ALL_AUDIO,
                 IDC_SR_AUDIO_ONLY})
    if (auto* r = dlgItem<QRadioButton>(this, id)) r->setAutoExclusive(false);

  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_FTP_OPTION)) b->setEnabled(false);
  // Both fields start empty, so OK waits for the first text. UpdateOk enables it from then on.
  if (auto* b = dlgItem<QPushButton>(this, IDOK)) b->setEnabled(false);
  m_bFtpSettingsAccepted = 0;
  if (auto* r = dlgItem<QRadioButton>(this, IDC_SR_LOCAL)) r->setChecked(true);
  if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_FTP_EDIT)) e->setEnabled(false);
  // The controls for these options are hidden and have no handlers here, so these values reach the
  // request unchanged: no zip file, zip mode 0 and recovery option 1.
  m_bCreateZip = 0;
  m_nZipMode = 0;
  m_nRecoveryOption = 1;
  m_nDestinationKind = 0;
  if (GetAppState().m_session.m_pScanContext) {
    // The recovery options stay hidden.
    for (int id : {IDC_SR_RECOVERY_GROUP, IDC_SR_ALL_NO_AUDIO, IDC_SR_ALL_AUDIO, IDC_SR_AUDIO_ONLY})
      if (QWidget* w = dlgItem(this, id)) w->hide();
    GetAppState().m_saveRequest.applyRecoveryOption = 0;
  }

  // clicked is sent for user clicks but not for setChecked, so the handlers can set both radio
  // buttons without calling each other.
  if (auto* r = dlgItem<QRadioButton>(this, IDC_SR_LOCAL)) connect(r, &QRadioButton::clicked, this, [this] { OnLocal(); });
  if (auto* r = dlgItem<QRadioButton>(this, IDC_SR_FTP)) connect(r, &QRadioButton::clicked, this, [this] { OnFtp(); });
  // textChanged is also sent for setText, so a folder filled in by OnBrowse or OnFtpOption updates
  // the OK button without a further call.
  for (int id : {IDC_SR_LOCAL_EDIT, IDC_SR_FTP_EDIT})
    if (auto* e = dlgItem<QLineEdit>(this, id)) connect(e, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_BROWSE)) connect(b, &QPushButton::clicked, this, [this] { OnBrowse(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_FTP_OPTION))
    connect(b, &QPushButton::clicked, this, [this] { OnFtpOption(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_ADD_FILTER))
    connect(b, &QPushButton::clicked, this, [this] { OnAddFilter(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_HELP))
    connect(b, &QPushButton::clicked, this, [] { OpenHelp(kSaveRecoveryHelpContext); });
  if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_LOCAL_EDIT)) e->setFocus();
  return true;
}

void CSaveRecovery::UpdateOk() {
  const int id = m_nDestinationKind == 0 ? IDC_SR_LOCAL_EDIT : IDC_SR_FTP_EDIT;
  const auto* e = dlgItem<QLineEdit>(this, id);
  // A field of blanks counts as empty here, but OnOK passes the text on untrimmed.
  if (auto* ok = dlgItem<QPushButton>(this, IDOK)) ok->setEnabled(e && !e->text().trimmed().isEmpty());
}

void CSaveRecovery::OnLocal() {
  // Without auto-exclusion a click on the button that is already on would switch it off, so it is
  // set again here and the other one cleared by hand.
  if (auto* r = dlgItem<QRadioButton>(this, IDC_SR_LOCAL)) r->setChecked(true);
  if (auto* r = dlgItem<QRadioButton>(this, IDC_SR_FTP)) r->setChecked(false);
  m_nDestinationKind = 0;
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_FTP_OPTION)) b->setEnabled(false);
  if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_FTP_EDIT)) e->setEnabled(false);
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_BROWSE)) b->setEnabled(true);
  if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_LOCAL_EDIT)) e->setEnabled(true);
  // Called after m_nDestinationKind has changed, because that value decides which field is
  // examined. The text of the disabled field is kept, so switching back brings it into use again.
  UpdateOk();
}

void CSaveRecovery::OnFtp() {
  if (auto* r = dlgItem<QRadioButton>(this, IDC_SR_FTP)) r->setChecked(true);
  if (auto* r = dlgItem<QRadioButton>(this, IDC_SR_LOCAL)) r->setChecked(false);
  m_nDestinationKind = 1;
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_FTP_OPTION)) b->setEnabled(true);
  if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_FTP_EDIT)) e->setEnabled(true);
  if (auto* b = dlgItem<QPushButton>(this, IDC_SR_BROWSE)) b->setEnabled(false);
  if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_LOCAL_EDIT)) e->setEnabled(false);
  UpdateOk();
}

void CSaveRecovery::OnBrowse() {
  const QString folder = QFileDialog::getExistingDirectory(this, UiText(IDS_BROWSE_TITLE), QString(),
                                                           QFileDialog::ShowDirsOnly);
  // Cancelling the folder dialog gives an empty string; the text already in the field then stays.
  if (folder.isEmpty()) return;
  if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_LOCAL_EDIT)) e->setText(folder);
}

void CSaveRecovery::OnFtpOption() {
  // The flag is raised but not lowered here, so cancelling a later visit keeps an earlier
  // acceptance. The folder below is copied after a cancel too, if the settings hold one.
  if (RunFtpSettings(this) == IDOK) m_bFtpSettingsAccepted = 1;
  const std::string& folder = GetAppState().m_ftpSettings.m_strFtpFolder;
  if (!folder.empty())
    if (auto* e = dlgItem<QLineEdit>(this, IDC_SR_FTP_EDIT)) e->setText(QString::fromStdString(folder));
  if (auto* ok = dlgItem<QPushButton>(this, IDOK)) ok->setFocus();
}

void CSaveRecovery::OnAddFilter() { RunAddFileFilter(this); }

void CSaveRecovery::ShowRefusal(const QString& text) {
  CMessageBox box(text, IDB_MSG_ERROR, MSGBOX_OK);
  box.DoModal();
}

void CSaveRecovery::OnOK() {
  const bool local = m_nDestinationKind == 0;
  const auto* e = dlgItem<QLineEdit>(this, local ? IDC_SR_LOCAL_EDIT : IDC_SR_FTP_EDIT);
  if (!e) return;
  if (!local && m_bFtpSettingsAccepted == 0) return;  // ignored until the FTP settings were accepted
  const std::string text = e->text().toStdString();
  m_szDestination = text;
  m_bAccepted = 1;
  // A reference into the application state: the worker of the progress dialog later copies its
  // request from there.
  SaveRequest& request = GetAppState().m_saveRequest;
  request.createZip = m_bCreateZip;
  request.accepted = 1;
  request.destinationPath = text;
  request.recoveryOption = m_nRecoveryOption;
  request.destinationKind = m_nDestinationKind;
  request.zipMode = m_nZipMode;
  // UpdateOk keeps the button disabled while the field is empty, so an empty text arrives only
  // when OnOK is called some other way.
  if (text.empty()) {
    EndDialog(IDOK);  // the saving thread then uses the current folder
    return;
  }
  const bool acceptable = local ? IsAcceptableLocalDestination(text) : IsAcceptableFtpFolder(text);
  if (!acceptable) {
    ShowRefusal(UiText(local ? IDS_BAD_LOCAL_PATH : IDS_BAD_FTP_FOLDER));
    m_bAccepted = 0;
    // Only the acceptance is withdrawn. The refused text stays in the request until the next OK
    // overwrites it, so readers must look at accepted first.
    request.accepted = 0;
    return;
  }
  EndDialog(IDOK);
}
