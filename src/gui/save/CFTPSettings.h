#pragma once
// The FTP settings of a recovery's destination (template 275), asked from the destination
// dialog's FTP Option, and the server browser (template 276) that its Browse FTP... opens: a
// tree of the server's folders, filled folder by folder as the user expands it over one
// connection that stays open while the browser is. The accepted values go into the application's
// FtpSettings, in memory only.
//
// The password is typed hidden and taken into the password holder at OK; a text with a line break
// is refused (it would end an FTP command), and so is a port outside 1-65,535 (empty: the
// default port).
#include <QString>
#include <memory>
#include <string>

#include "save/FtpSettings.h"
#include "ui/DialogLook.h"

class FtpSession;
class QTreeWidget;
class QTreeWidgetItem;

constexpr int IDD_FTP_SETTINGS = 275;
constexpr int IDD_SERVER_BROWSER = 276;

enum FtpSettingsControl : int {
  IDC_FS_GROUP = 1300,     // "FTP Settings"
  IDC_FS_BROWSE = 1402,    // "Browse FTP..."
  IDC_FS_HELP = 1015,
  IDC_FS_SERVER = 1490,    // server name or IP address
  IDC_FS_USER = 1491,
  IDC_FS_PASSWORD = 1492,  // characters hidden
  IDC_FS_PORT = 1493,      // digits only
  IDC_FS_FOLDER = 1494,    // the remote folder
};

enum ServerBrowserControl : int {
  IDC_SB_GROUP = 1300,     // "Select folder on FTP server to save data"
  IDC_SB_TREE = 1051,
  IDC_SB_HELP = 1518,
};

inline constexpr int kFtpHelpContext = 40;

class CFTPSettings : public CDialog {
  Q_OBJECT
 public:
  explicit CFTPSettings(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // The filled flags: 1 while the matching edit holds text.
  int m_bPortFilled = 0;
  int m_bPasswordFilled = 0;
  int m_bServerFilled = 0;
  int m_bUserFilled = 0;
  int m_bFolderFilled = 0;

  // The message shown when a value is refused (tests replace it).
  virtual void ShowRefusal(const QString& text);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnBrowse();
  // Browse FTP... and the folder edit follow the four account edits, OK the folder edit.
  void UpdateControls();
};

class CServerBrowser : public CDialog {
  Q_OBJECT
 public:
  CServerBrowser(const std::string& server, const std::string& user, const FtpPassword& password,
                 const std::string& port, QWidget* parent = nullptr);
  ~CServerBrowser() override;
  static const DialogTemplate& Template();

  QTreeWidgetItem* m_pCurrentItem = nullptr;  // the item last selected or expanded
  std::string m_strUser;
  std::string m_strPort;
  std::string m_strServer;
  FtpPassword m_strPassword;
  QString m_strSelectedText;
  int m_nPort = 0;
  QTreeWidget* m_pTree = nullptr;
  // A file of CA certificates for the server's TLS certificate; empty: the system's.
  std::string m_strCertificates;

  // The path of a tree item from the server's root: "/" for the root, "/a/b" for b inside a.
  static QString ItemPath(const QTreeWidgetItem* item);

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnExpanding(QTreeWidgetItem* item);
  void OnCollapsed(QTreeWidgetItem* item);

 private:
  std::unique_ptr<FtpSession> m_pSession;
  bool m_bLoggedIn = false;
};

// The FTP settings dialog over `parent`: IDOK when settings were accepted, IDCANCEL otherwise.
int RunFtpSettings(QWidget* parent);
