// The About box and the licence agreement.
#include "app/CAboutDlg.h"

#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QUrl>
#include <QDesktopServices>
#include <sys/utsname.h>

#include "app/AppState.h"
#include "app/CMorwindQuillonDlg.h"
#include "app/CSplash.h"
#include "disc/DriveIdentification.h"
#include "platform/MachineValues.h"
#include "ui/CMessageBox.h"
#include "ui/CXColorListCtrl.h"
#include "ui/UiStrings.h"

namespace {

// Slots of the contact values (machine::kContactNames order).
enum ContactSlot : int {
  // The numbers index m_szContact, so they must keep the order of that array. The phone entries
  // are pairs: row i has its caption in slot 2 + 2i and its value in slot 3 + 2i. The sixth row (i
  // = 5) takes slots 12 and 13, which is why the messenger starts at 14.
  SLOT_HOME_PAGE = 0,
  SLOT_SALES = 1,
  SLOT_TEL1 = 2,  // Tel1, Tel1Val, ... Tel6, Tel6Val
  SLOT_MESSENGER = 14,
  SLOT_MESSENGER_VALUE = 15,
  SLOT_EMAIL_SUPPORT = 16,
  SLOT_SUPPORT_TICKET = 17,
  SLOT_KB = 18,
  SLOT_HOME_PAGE_TEXT = 19,
  SLOT_SALES_TEXT = 20,
  SLOT_EMAIL_SUPPORT_TEXT = 21,
  SLOT_SUPPORT_TICKET_TEXT = 22,
  SLOT_KB_TEXT = 23,
};

// Control ids of the six phone rows, used by the template to create them and by OnInitDialog to
// fill them, with the same row index in both. The sixth row's ids (1695, 1696) do not continue the
// run of the first five, so the ids are listed and not computed.
constexpr int kTelCaptions[6] = {1531, 1533, 1535, 1537, 1539, 1695};
constexpr int kTelValues[6] = {1532, 1534, 1536, 1538, 1540, 1696};

// Each link: its static, the slot of its caption, the slot of its target, and whether the target
// is a mail address.
struct LinkRow {
  int id;
  int captionSlot;
  int targetSlot;
  // When set, LinkTarget puts "mailto:" before the contact value, so the value itself is taken as
  // a bare address.
  bool mail;
};
// This one table drives the links: OnInitDialog sets their texts and event filter from it,
// eventFilter finds the clicked static in it and LinkTarget builds the address. A new link needs a
// row here and a static with the same id in Template, because OnInitDialog uses the looked-up
// label without a null check.
constexpr LinkRow kLinks[] = {
    {IDC_ABOUT_HOME_PAGE, SLOT_HOME_PAGE_TEXT, SLOT_HOME_PAGE, false},
    {IDC_ABOUT_EMAIL, SLOT_EMAIL_SUPPORT_TEXT, SLOT_EMAIL_SUPPORT, true},
    {IDC_ABOUT_SALES, SLOT_SALES_TEXT, SLOT_SALES, true},
    {IDC_ABOUT_TICKET, SLOT_SUPPORT_TICKET_TEXT, SLOT_SUPPORT_TICKET, false},
    {IDC_ABOUT_KB, SLOT_KB_TEXT, SLOT_KB, false},
};

// The slot is not range-checked; callers pass ContactSlot values or a phone slot computed from
// SLOT_TEL1.
QString Contact(int slot) { return QString::fromStdU16String(GetAppState().m_szContact[slot]); }

}  // namespace

bool IsOpenableLink(const QString& target) {
  if (target.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)) {
    // One plain address: no parameters (a mail program may take an attachment from them).
    static const QRegularExpression address(QStringLiteral("^[^\\s?&<>\"':/\\\\]+@[A-Za-z0-9.-]+$"));
    return address.match(target.mid(7)).hasMatch();
  }
  // Every target without the mailto prefix is decided by the web address rule alone, so another
  // scheme gets no branch of its own here.
  return IsWebAddress(target);
}

bool OpenContactLink(const QString& target) {
  // LinkTarget turns an unset mail value into a bare "mailto:", so that counts as empty too: a
  // click on such a link does nothing and shows no message.
  if (target.isEmpty() || target.compare(QStringLiteral("mailto:"), Qt::CaseInsensitive) == 0) return false;
  if (!IsOpenableLink(target)) {
    CMessageBox(UiText(IDS_LINK_REFUSED), IDB_MSG_INFO, MSGBOX_OK).DoModal();
    return false;
  }
  // StrictMode makes QUrl reject a malformed address, where its default mode would try to repair
  // it and might open something other than the text that was checked.
  return QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
}

SystemDetails ReadSystemDetails() {
  SystemDetails d;
  d.os = QString::fromStdString(GetOsShortName());
  // The suffix depends on the stored m_nOsBits and not on uname, so it appears even when the call
  // below fails.
  if (GetAppState().m_nOsBits == 64) d.os += QStringLiteral(" x64");
  struct utsname u {};
  // If uname fails, version and servicePack stay empty and the dialog shows blank values beside
  // their captions.
  if (uname(&u) == 0) {
    d.version = QString::fromLocal8Bit(u.release);
    d.servicePack = QString::fromLocal8Bit(u.version);
  }
  return d;
}

const DialogTemplate& CAboutDlg::Template() {
  using K = DialogItemKind;
  // Built by the lambda on the first call and kept for the life of the program; the constructor
  // and OnInitDialog therefore work from the same layout.
  static const DialogTemplate t = [] {
    DialogTemplate d{IDD_ABOUT, 300, 318, {}};
    auto& v = d.items;
    v.push_back({IDC_ABOUT_GROUP, K::GroupBox, "About Morwind Quillon CD DVD Data Recovery", 7, 4, 286, 290});
    v.push_back({IDC_ABOUT_PRODUCT, K::Static, "Product Details", 14, 18, 200, 10});
    v.push_back({IDC_ABOUT_PICTURE, K::Picture, "", 14, 30, 48, 48});
    const struct {
      int label, value;
      const char* caption;
      const char* text;
      int y;
    } product[] = {
        {1420, 1421, "Product Name:", "Morwind Quillon CD DVD Data Recovery", 30},
        {1422, 1423, "Product Version:", "v4.2.0.0", 50},
        {1424, 1425, "Supported File System:", "ISO 9660, JOLIET, UDF, HFS, RockRidge", 62},
    };
    for (const auto& p : product) {
      v.push_back({p.label, K::Static, p.caption, 70, p.y, 82, 10});
      v.push_back({p.value, K::Static, p.text, 154, p.y, 132, 20, true, true});
    }
    v.push_back({IDC_ABOUT_SYSTEM, K::Static, "System Details", 14, 88, 200, 10});
    const struct {
      int label, value;
      const char* caption;
      int y;
    } system[] = {
        {1426, IDC_ABOUT_OS, "Operating System:", 100},
        {1427, IDC_ABOUT_VERSION, "Version:", 111},
        {1428, IDC_ABOUT_SERVICE_PACK, "Service Pack:", 122},
    };
    for (const auto& s : system) {
      v.push_back({s.label, K::Static, s.caption, 20, s.y, 80, 10});
      v.push_back({s.value, K::Static, "", 104, s.y, 182, 10});
    }
    v.push_back({IDC_ABOUT_CONTACT, K::Static, "Contact Us", 14, 140, 200, 10});
    // The rows are 11 units apart, from y = 152 for the first to 152 + 5 * 11 = 207 for the sixth.
    // The messenger row at 218 is the next step of the same grid, so another phone row would need
    // everything below to move.
    for (int i = 0; i < 6; ++i) {
      v.push_back({kTelCaptions[i], K::Static, "", 20, 152 + i * 11, 80, 10});
      v.push_back({kTelValues[i], K::Static, "", 104, 152 + i * 11, 182, 10});
    }
    v.push_back({IDC_ABOUT_MESSENGER, K::Static, "", 20, 218, 80, 10});
    v.push_back({IDC_ABOUT_MESSENGER_VALUE, K::Static, "", 104, 218, 182, 10});
    v.push_back({IDC_ABOUT_HOME_PAGE, K::Static, "", 20, 236, 130, 10});
    v.push_back({IDC_ABOUT_EMAIL, K::Static, "", 154, 236, 132, 10});
    v.push_back({IDC_ABOUT_SALES, K::Static, "", 20, 250, 130, 10});
    v.push_back({IDC_ABOUT_TICKET, K::Static, "", 154, 250, 132, 10});
    v.push_back({IDC_ABOUT_KB, K::Static, "", 20, 264, 130, 10});
    v.push_back({IDC_ABOUT_EULA, K::PushButton, "EULA", 180, 298, 52, 14});
    v.push_back({IDOK, K::DefPushButton, "OK", 236, 298, 52, 14});
    return d;
  }();
  return t;
}

// Only the controls are made here; the contact and system texts are filled in by OnInitDialog.
CAboutDlg::CAboutDlg(QWidget* parent) : CDialog(parent) { BuildDialog(this, Template()); }

bool CAboutDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // 1
  RescaleForDisplay(this, Template());
  dlgItem(this, IDC_ABOUT_GROUP)->setFont(AppFont(LookFont::Bold16));
  for (int id : {int(IDC_ABOUT_PRODUCT), int(IDC_ABOUT_SYSTEM), int(IDC_ABOUT_CONTACT)})
    dlgItem(this, id)->setFont(AppFont(LookFont::Bold14));
  SetStaticBitmap(dlgItem(this, IDC_ABOUT_PICTURE),
                  ProductPicture(IDB_PRODUCT, QSize(look::DluToPixelX(48), look::DluToPixelY(48))));
  // 2: the contact texts (an empty value gives an empty text).
  for (int i = 0; i < 6; ++i) {
    dlgItem<QLabel>(this, kTelCaptions[i])->setText(Contact(SLOT_TEL1 + 2 * i));
    dlgItem<QLabel>(this, kTelValues[i])->setText(Contact(SLOT_TEL1 + 2 * i + 1));
  }
  dlgItem<QLabel>(this, IDC_ABOUT_MESSENGER)->setText(Contact(SLOT_MESSENGER));
  dlgItem<QLabel>(this, IDC_ABOUT_MESSENGER_VALUE)->setText(Contact(SLOT_MESSENGER_VALUE));
  for (const LinkRow& link : kLinks) {
    auto* label = dlgItem<QLabel>(this, link.id);
    label->setText(Contact(link.captionSlot));
    // 4: blue, underlined, the hand cursor.
    ShowAsLink(label);
    // QLabel has no clicked signal, so the dialog watches the label's mouse events itself in
    // eventFilter.
    label->installEventFilter(this);
  }
  // 3
  const SystemDetails system = ReadSystemDetails();
  dlgItem<QLabel>(this, IDC_ABOUT_OS)->setText(system.os);
  dlgItem<QLabel>(this, IDC_ABOUT_VERSION)->setText(system.version);
  dlgItem<QLabel>(this, IDC_ABOUT_SERVICE_PACK)->setText(system.servicePack);
  // 5
  connect(dlgItem<QPushButton>(this, IDC_ABOUT_EULA), &QPushButton::clicked, this, &CAboutDlg::OnEula);
  return true;
}

QString CAboutDlg::LinkTarget(int id) const {
  for (const LinkRow& link : kLinks)
    if (link.id == id) return (link.mail ? QStringLiteral("mailto:") : QString()) + Contact(link.targetSlot);
  // An id that is not in kLinks gives an empty target, which OpenContactLink ignores.
  return {};
}

void CAboutDlg::OnLink(int id) { OpenContactLink(LinkTarget(id)); }

void CAboutDlg::OnEula() {
  CEula eula(this);
  eula.DoModal();
}

bool CAboutDlg::eventFilter(QObject* watched, QEvent* e) {
  // The event type is tested before the cast, since only a mouse event may be read as QMouseEvent.
  // Other buttons fall through to the base class.
  if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
    for (const LinkRow& link : kLinks)
      if (watched == dlgItem(this, link.id)) {
        OnLink(link.id);
        // Returning true ends the handling of this release, so the label does not receive it.
        return true;
      }
  }
  return CDialog::eventFilter(watched, e);
}

const DialogTemplate& CEula::Template() {
  using K = DialogItemKind;
  static const DialogTemplate t{IDD_EULA,
                                300,
                                240,
                                {
                                    {IDC_ABOUT_GROUP, K::GroupBox, "End User License Agreement", 7, 4, 286, 212},
                                    {IDC_EULA_LIST, K::Custom, "", 14, 18, 272, 192},
                                    {IDCANCEL, K::DefPushButton, "Close", 236, 220, 52, 14},
                                }};
  return t;
}

CEula::CEula(QWidget* parent) : CDialog(parent) {
  auto* list = new QTableWidget(this);
  // The list gets its id here with an empty rectangle; its place and size are those of the
  // IDC_EULA_LIST entry in the template.
  CreateReportList(QRect(), IDC_EULA_LIST, this, list);
  BuildDialog(this, Template());
}

std::string CEula::LicencePath() { return ReadMachineValueUtf8(machine::kPath) + "/eula.dat"; }

bool CEula::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  dlgItem(this, IDC_ABOUT_GROUP)->setFont(AppFont(LookFont::Bold16));
  auto* list = dlgItem<QTableWidget>(this, IDC_EULA_LIST);
  list->horizontalHeader()->setVisible(false);
  list->verticalHeader()->setVisible(false);
  list->setShowGrid(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  QFile file(QString::fromStdString(LicencePath()));
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return true;  // the list stays empty
  list->setColumnCount(1);
  // The column is 110 pixels wider than the visible area, which gives long licence lines room past
  // the right edge.
  list->setColumnWidth(0, list->viewport()->width() + 110);
  // One row per line, empty lines included; UTF-8 text.
  QByteArray all = file.readAll();
  // The last line break ends a line and does not start another: "A\nB\n" gives two rows. Only one
  // is removed, so a blank line at the end of the text still gets its row.
  if (all.endsWith('\n')) all.chop(1);
  // Splitting an empty QByteArray yields one empty element, so an empty file is handled apart to
  // give no rows instead of one blank row.
  const QList<QByteArray> lines = all.isEmpty() ? QList<QByteArray>() : all.split('\n');
  list->setRowCount(static_cast<int>(lines.size()));
  for (int row = 0; row < lines.size(); ++row) {
    QByteArray line = lines[row];
    if (line.endsWith('\r')) line.chop(1);
    // The table takes ownership of the item and deletes it.
    list->setItem(row, 0, new QTableWidgetItem(QString::fromUtf8(line)));
  }
  return true;
}

void RunAboutBox(QWidget* parent) {
  CAboutDlg dlg(parent);
  dlg.DoModal();
}
