/*
 * Asks for an FTP account and a destination folder, and lets the user pick that folder from a tree
 * of the server. The settings dialog checks all its fields before it writes any of them to the
 * application's FtpSettings. The browser works on its own copy of the account and connects only
 * when a tree item is first expanded. It passes the chosen folder back through the same
 * FtpSettings, from where the settings dialog copies it into its edit. Tree items not yet listed
 * carry a placeholder child, which is swapped for real subfolders on expansion and put back on
 * collapse.
 */
#include "save/CFTPSettings.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <algorithm>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "save/FtpClient.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"

namespace {

const QString kPlaceholder = QStringLiteral("empty");
const QString kRoot = QStringLiteral("/");

enum TreeImage { IMAGE_ROOT = 0, IMAGE_FOLDER = 1 };

QIcon TreeIcon(int image) {
  return QIcon(image == IMAGE_ROOT ? QStringLiteral(":/pictures/tree/root.png")
                                   : QStringLiteral(":/pictures/tree/folder.png"));
}

QLineEdit* Edit(const QWidget* dlg, int id) { return dlgItem<QLineEdit>(dlg, id); }

// A control that is not found reads as empty text, the same as an edit left blank.
std::string EditText(const QWidget* dlg, int id) {
  const QLineEdit* e = Edit(dlg, id);
  return e ? e->text().toStdString() : std::string();
}

// Qt draws an expand button only for an item with children, so this child makes a folder
// expandable before its contents are known. The flag in UserRole tells it apart from a real folder
// named "empty".
QTreeWidgetItem* AddPlaceholder(QTreeWidgetItem* parent) {
  auto* item = new QTreeWidgetItem(parent, QStringList(kPlaceholder));
  item->setIcon(0, TreeIcon(IMAGE_ROOT));
  item->setData(0, Qt::UserRole, true);  // a placeholder, not a folder of that name
  return item;
}

bool FirstChildIsPlaceholder(const QTreeWidgetItem* item) {
  return item->childCount() > 0 && item->child(0)->data(0, Qt::UserRole).toBool();
}

}  // namespace

// --- CFTPSettings -------------------------------------------------------------------------------

const DialogTemplate& CFTPSettings::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t{IDD_FTP_SETTINGS,
                                220,
                                136,
                                {
                                    {IDC_FS_GROUP, K::GroupBox, "FTP Settings", 5, 4, 210, 106},
                                    {-1, K::Static, "Server Name / IP Address", 12, 20, 90, 9},
                                    {IDC_FS_SERVER, K::Edit, "", 104, 18, 104, 13},
                                    {-2, K::Static, "Port No.", 12, 37, 90, 9},
                                    {IDC_FS_PORT, K::Edit, "", 104, 35, 40, 13},
                                    {-3, K::Static, "User Name:", 12, 54, 90, 9},
                                    {IDC_FS_USER, K::Edit, "", 104, 52, 104, 13},
                                    {-4, K::Static, "Password:", 12, 71, 90, 9},
                                    {IDC_FS_PASSWORD, K::Edit, "", 104, 69, 104, 13},
                                    {IDC_FS_BROWSE, K::PushButton, "Browse FTP...", 12, 89, 60, 14},
                                    {IDC_FS_FOLDER, K::Edit, "", 76, 90, 132, 13},
                                    {IDOK, K::DefPushButton, "OK", 51, 116, 50, 14},
                                    {IDCANCEL, K::PushButton, "Cancel", 107, 116, 50, 14},
                                    {IDC_FS_HELP, K::PushButton, "Help", 163, 116, 50, 14},
                                }};
  return t;
}

CFTPSettings::CFTPSettings(QWidget* parent) : CDialog(parent) { BuildDialog(this, Template()); }

bool CFTPSettings::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  if (auto* group = dlgItem<QGroupBox>(this, IDC_FS_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  if (QLineEdit* password = Edit(this, IDC_FS_PASSWORD)) password->setEchoMode(QLineEdit::Password);
  if (QLineEdit* port = Edit(this, IDC_FS_PORT)) {
    // The validator and the length limit keep the text to at most five digits but do not check the
    // range. 99999 can be typed, and OnOK refuses it through ParseFtpPort.
    port->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), port));
    port->setMaxLength(5);
  }
  for (int id : {IDC_FS_SERVER, IDC_FS_PORT, IDC_FS_USER, IDC_FS_PASSWORD, IDC_FS_FOLDER})
    if (QLineEdit* e = Edit(this, id)) {
      e->setMaxLength(id == IDC_FS_PORT ? 5 : 260);
      // textChanged also fires for text set by code, so the folder that OnBrowse fills in updates
      // the flags and buttons as typing would.
      connect(e, &QLineEdit::textChanged, this, [this] { UpdateControls(); });
    }
  if (auto* b = dlgItem<QPushButton>(this, IDC_FS_BROWSE)) connect(b, &QPushButton::clicked, this, [this] { OnBrowse(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_FS_HELP))
    connect(b, &QPushButton::clicked, this, [] { OpenHelp(kFtpHelpContext); });
  UpdateControls();
  return true;
}

// Browsing needs all four account fields, the port included, while OK looks at the folder alone.
// With a folder filled in and the user name cleared, Browse and the folder edit are disabled but
// OK stays enabled.
void CFTPSettings::UpdateControls() {
  auto filled = [this](int id) {
    const QLineEdit* e = Edit(this, id);
    return e && !e->text().isEmpty() ? 1 : 0;
  };
  m_bPortFilled = filled(IDC_FS_PORT);
  m_bPasswordFilled = filled(IDC_FS_PASSWORD);
  m_bServerFilled = filled(IDC_FS_SERVER);
  m_bUserFilled = filled(IDC_FS_USER);
  m_bFolderFilled = filled(IDC_FS_FOLDER);
  const bool account = m_bPortFilled && m_bPasswordFilled && m_bServerFilled && m_bUserFilled;
  if (auto* b = dlgItem<QPushButton>(this, IDC_FS_BROWSE)) b->setEnabled(account);
  if (QLineEdit* e = Edit(this, IDC_FS_FOLDER)) e->setEnabled(account);
  if (auto* ok = dlgItem<QPushButton>(this, IDOK)) ok->setEnabled(m_bFolderFilled != 0);
}

void CFTPSettings::OnBrowse() {
  FtpPassword password;
  if (const QLineEdit* e = Edit(this, IDC_FS_PASSWORD)) {
    QByteArray typed = e->text().toUtf8();
    // The view points into typed, so the bytes may be overwritten only after Set has taken them.
    password.Set(std::string_view(typed.constData(), static_cast<size_t>(typed.size())));
    typed.fill('\0');
  }
  CServerBrowser browser(EditText(this, IDC_FS_SERVER), EditText(this, IDC_FS_USER), password,
                         EditText(this, IDC_FS_PORT), this);
  // The browser's OK stores its folder in the application's settings, so the edit is filled from
  // there and not from a return value.
  browser.DoModal();
  // Whatever the browser's result: the folder it holds, and OK.
  if (QLineEdit* e = Edit(this, IDC_FS_FOLDER))
    e->setText(QString::fromStdString(GetAppState().m_ftpSettings.m_strFtpFolder));
  if (auto* ok = dlgItem<QPushButton>(this, IDOK)) ok->setEnabled(true);
}

void CFTPSettings::ShowRefusal(const QString& text) {
  CMessageBox box(text, IDB_MSG_ERROR, MSGBOX_OK);
  box.DoModal();
}

// The checks run in a fixed order and the first failure picks the message: a line break in the
// server name is reported before a port of 70000. A refusal returns with the dialog still open,
// its edits unchanged and the stored settings untouched.
void CFTPSettings::OnOK() {
  const std::string server = EditText(this, IDC_FS_SERVER);
  const std::string user = EditText(this, IDC_FS_USER);
  const std::string portText = EditText(this, IDC_FS_PORT);
  const std::string folder = EditText(this, IDC_FS_FOLDER);
  QLineEdit* passwordEdit = Edit(this, IDC_FS_PASSWORD);
  // The password is measured in UTF-8 bytes, not characters, so "é" counts as two towards
  // FtpPassword::kMaxBytes. The view below borrows this buffer, which must stay alive and
  // unchanged until the password has been stored.
  QByteArray typed = passwordEdit ? passwordEdit->text().toUtf8() : QByteArray();
  const std::string_view password(typed.constData(), static_cast<size_t>(typed.size()));
  int port = 0;
  int refusal = 0;
  if (!IsAcceptableFtpText(server) || !IsAcceptableFtpText(user) || !IsAcceptableFtpText(password) ||
      !IsAcceptableFtpText(folder))
    refusal = IDS_FTP_BAD_TEXT;
  else if (!ParseFtpPort(portText, port))
    refusal = IDS_FTP_BAD_PORT;
  else if (password.size() > FtpPassword::kMaxBytes)
    refusal = IDS_FTP_PASSWORD_TOO_LONG;
  if (refusal) {
    // The refusal path returns early, so it has to overwrite the password bytes itself, before the
    // message box waits for the user.
    typed.fill('\0');
    ShowRefusal(UiText(refusal));
    return;
  }
  FtpSettings& settings = GetAppState().m_ftpSettings;
  // The old account is cleared before the new values go in; called any later, this could undo the
  // assignments below.
  settings.ClearAccount();
  settings.m_strFtpServer = server;
  settings.m_strFtpUser = user;
  settings.m_strFtpPassword.Set(password);
  typed.fill('\0');
  // The port is kept both as typed and as the number ParseFtpPort produced.
  settings.m_strFtpPort = portText;
  settings.m_nFtpPort = port;
  settings.m_strFtpFolder = folder;
  if (passwordEdit) passwordEdit->clear();
  EndDialog(IDOK);
}

int RunFtpSettings(QWidget* parent) {
  CFTPSettings dlg(parent);
  return dlg.DoModal();
}

// --- CServerBrowser -----------------------------------------------------------------------------

const DialogTemplate& CServerBrowser::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t{IDD_SERVER_BROWSER,
                                256,
                                180,
                                {
                                    {IDC_SB_GROUP, K::GroupBox, "Select folder on FTP server to save data", 5, 4, 246, 150},
                                    {IDC_SB_TREE, K::Custom, "", 12, 18, 232, 130},
                                    {IDOK, K::DefPushButton, "OK", 87, 160, 50, 14},
                                    {IDCANCEL, K::PushButton, "Cancel", 143, 160, 50, 14},
                                    {IDC_SB_HELP, K::PushButton, "Help", 199, 160, 50, 14},
                                }};
  return t;
}

// The account is copied into members because the session is created later, at the first expansion,
// and needs the values then.
CServerBrowser::CServerBrowser(const std::string& server, const std::string& user, const FtpPassword& password,
                               const std::string& port, QWidget* parent)
    : CDialog(parent), m_strUser(user), m_strPort(port), m_strServer(server), m_strPassword(password) {
  m_pTree = new QTreeWidget(this);
  m_pTree->setObjectName(QString::number(IDC_SB_TREE));
  m_pTree->setHeaderHidden(true);
  m_pTree->setColumnCount(1);
  BuildDialog(this, Template());
}

// Defined here, where FtpSession is a complete type, since the header only declares it and the
// unique_ptr must be able to delete it.
CServerBrowser::~CServerBrowser() = default;

bool CServerBrowser::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  if (auto* group = dlgItem<QGroupBox>(this, IDC_SB_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  m_pTree->setIconSize(QSize(16, 16));
  // Children stay in the order they are inserted, which is the order OnExpanding sorts them into.
  m_pTree->setSortingEnabled(false);
  auto* root = new QTreeWidgetItem(m_pTree, QStringList(kRoot));
  root->setIcon(0, TreeIcon(IMAGE_ROOT));
  // Makes the root expandable; nothing is asked of the server until the user opens it.
  AddPlaceholder(root);
  m_pCurrentItem = root;
  // A port text that does not parse leaves a definite 0, whatever the parser may have written.
  if (!ParseFtpPort(m_strPort, m_nPort)) m_nPort = 0;

  connect(m_pTree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnExpanding(item); });
  connect(m_pTree, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) { OnCollapsed(item); });
  // Qt passes a null item when no item is current any more, hence the test before reading the
  // text.
  connect(m_pTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    m_pCurrentItem = item;
    m_strSelectedText = item ? item->text(0) : QString();
  });
  if (auto* b = dlgItem<QPushButton>(this, IDC_SB_HELP))
    connect(b, &QPushButton::clicked, this, [] { OpenHelp(kFtpHelpContext); });
  return true;
}

// Walks from the item up to the root, putting each name in front. For b inside a, the path grows
// from "b" to "a/b", and the root then gives "/a/b". The root's text is already the slash, so no
// second one is added; a null item gives an empty path.
QString CServerBrowser::ItemPath(const QTreeWidgetItem* item) {
  if (!item) return QString();
  QString path = item->text(0);
  if (!item->parent()) return path == kRoot ? kRoot : path;
  for (const QTreeWidgetItem* up = item->parent(); up; up = up->parent())
    path = up->text(0) == kRoot ? kRoot + path : up->text(0) + "/" + path;
  return path;
}

void CServerBrowser::OnExpanding(QTreeWidgetItem* item) {
  if (!item) return;
  m_pCurrentItem = item;
  if (item != m_pTree->topLevelItem(0)) item->setIcon(0, TreeIcon(IMAGE_FOLDER));
  // Override cursors are stacked, so this call must be matched by the restoreOverrideCursor at the
  // end. A return added in between would leave the wait cursor on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // One connection for the whole browse: logged in at the first expansion, kept while the
  // dialog is open.
  if (!m_pSession) {
    FtpAccount account;
    account.server = m_strServer;
    account.port = m_nPort;
    account.user = m_strUser;
    // The session's account gets a pointer to the dialog's own password member. m_pSession is
    // declared after that member, so it is destroyed first and the pointer stays valid for the
    // session's whole life.
    account.password = &m_strPassword;
    account.certificates = m_strCertificates;
    m_pSession = std::make_unique<FtpSession>(account);
  }
  std::vector<FtpListEntry> entries;
  // Connect is called only while m_bLoggedIn is false; after one success, later expansions go
  // straight to List.
  bool listed = m_bLoggedIn || (m_bLoggedIn = m_pSession->Connect());
  // The path is passed as separate parts with the root first: "/a/b" becomes "/", "a", "b", and
  // the root itself is just "/".
  std::vector<std::string> folder = {"/"};
  const QString path = ItemPath(item);
  for (const QString& part : path.split('/', Qt::SkipEmptyParts)) folder.push_back(part.toStdString());
  listed = listed && m_pSession->List(folder, entries, false);
  // A failure does not end the method: the steps below must still run to remove the placeholder
  // and restore the cursor.
  if (!listed) WriteFtpError(m_pSession->ErrorText());
  // Names compare byte by byte, so upper case sorts before lower case: "Zoo" comes before "abc".
  std::sort(entries.begin(), entries.end(),
            [](const FtpListEntry& a, const FtpListEntry& b) { return a.name < b.name; });
  for (const FtpListEntry& e : entries) {
    if (!e.folder) continue;
    // True only before the first subfolder is added. From then on child 0 is a real folder without
    // the flag, so nothing listed is deleted.
    if (FirstChildIsPlaceholder(item)) delete item->takeChild(0);
    auto* child = new QTreeWidgetItem(item, QStringList(QString::fromStdString(e.name)));
    child->setIcon(0, TreeIcon(IMAGE_FOLDER));
    // Each new folder gets its own placeholder, so the tree can be opened one level at a time
    // without listing ahead.
    AddPlaceholder(child);
  }
  // No subfolders (or no listing): the expand button goes.
  if (FirstChildIsPlaceholder(item)) delete item->takeChild(0);
  QApplication::restoreOverrideCursor();
}

void CServerBrowser::OnCollapsed(QTreeWidgetItem* item) {
  // Listed afresh at the next expansion.
  if (!item) return;
  // Moved to the collapsed item first, as it may point at a descendant that the next line deletes.
  m_pCurrentItem = item;
  // takeChildren hands the items over to the caller, so they must be deleted here; each one
  // deletes its own subtree. The new placeholder then brings back the expand button.
  qDeleteAll(item->takeChildren());
  AddPlaceholder(item);
}

// With no current item, ItemPath returns an empty string and the stored folder becomes empty.
void CServerBrowser::OnOK() {
  // The path of the selected item itself (not of the item last expanded).
  GetAppState().m_ftpSettings.m_strFtpFolder = ItemPath(m_pTree->currentItem()).toStdString();
  EndDialog(IDOK);
}
