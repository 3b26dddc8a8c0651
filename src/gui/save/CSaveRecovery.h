#pragma once
// The destination dialog of a recovery (template 277): a local folder or a folder of an FTP
// server, and the file-name filter. OK fills the application's SaveRequest.
//
// A local destination is a path of this system, absolute or relative to the current folder
// (empty: the current folder). It is refused only when it holds a NUL or a component longer than
// 255 bytes; every other character is allowed, '/' separating the folders.
#include <QString>
#include <cstdint>
#include <string>

#include "ui/DialogLook.h"

class QLineEdit;
class QPushButton;
class QRadioButton;

constexpr int IDD_SAVE_RECOVERY = 277;

enum SaveRecoveryControl : int {
  IDC_SR_GROUP = 1300,          // "Choose Destination"
  IDC_SR_FTP_OPTION = 1400,
  IDC_SR_BROWSE = 1401,
  IDC_SR_LOCAL_EDIT = 1418,
  IDC_SR_CREATE_ZIP = 1470,     // hidden
  IDC_SR_FTP_EDIT = 1471,
  IDC_SR_LOCAL = 1472,          // "Recover to local drive"
  IDC_SR_FTP = 1473,            // "Recover to FTP server"
  IDC_SR_HELP = 1474,
  IDC_SR_ADD_FILTER = 1618,
  IDC_SR_ZIP_EACH = 1395,       // the hidden compression and recovery options
  IDC_SR_ZIP_SINGLE = 1396,
  IDC_SR_ALL_NO_AUDIO = 1397,
  IDC_SR_ALL_AUDIO = 1398,
  IDC_SR_AUDIO_ONLY = 1399,
  IDC_SR_COMPRESSION_GROUP = 1468,
  IDC_SR_RECOVERY_GROUP = 1469,
};

inline constexpr int kSaveRecoveryHelpContext = 39;

// Whether a local destination text is accepted: no NUL, no component over 255 bytes (UTF-8).
bool IsAcceptableLocalDestination(const std::string& path);
// The FTP folder rule: none of '"', '*', '<', '>', '?', '|', and no CR, LF or NUL.
bool IsAcceptableFtpFolder(const std::string& path);

class CSaveRecovery : public CDialog {
  Q_OBJECT
 public:
  explicit CSaveRecovery(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // Members of the dialog.
  std::string m_szDestination;  // the destination text, copied at OK (UTF-8)
  int m_bCreateZip = 0;
  int m_bAccepted = 0;
  int m_bFtpSettingsAccepted = 0;
  uint8_t m_nDestinationKind = 0;
  uint8_t m_nZipMode = 0;
  uint8_t m_nRecoveryOption = 0;

  // The message shown when a destination is refused (tests replace it).
  virtual void ShowRefusal(const QString& text);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;  // OnClickedOk
  void OnLocal();
  void OnFtp();
  void OnBrowse();
  void OnFtpOption();
  void OnAddFilter();
  void UpdateOk();
};
