#include "ui/DialogLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFileInfo>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryFile>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <mutex>

#include "base/StringTable.h"
#include "platform/Folders.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"

namespace look {

int DluToPixelX(int dlu) { return static_cast<int>(dlu * kBaseUnitX / 4.0 + 0.5); }
int DluToPixelY(int dlu) { return static_cast<int>(dlu * kBaseUnitY / 8.0 + 0.5); }

}  // namespace look

QWidget* dlgItem(const QWidget* parent, int id) {
  if (!parent) return nullptr;
  return parent->findChild<QWidget*>(QString::number(id));
}

namespace {

QFont TemplateFont(int pt) {
  QFont f("Arial");
  // Height -(point size x DPI / 72 + 0.5) at 96 DPI, in pixels.
  f.setPixelSize(static_cast<int>(pt * 96.0 / 72.0 + 0.5));
  return f;
}

QWidget* MakeItem(QWidget* dlg, const DialogItem& item) {
  const QString text = QString::fromUtf8(item.text ? item.text : "");
  QWidget* w = nullptr;
  switch (item.kind) {
    case DialogItemKind::Custom:
      return nullptr;
    case DialogItemKind::Static: {
      auto* l = new QLabel(text, dlg);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      l->setWordWrap(item.wrap);
      l->setTextFormat(Qt::PlainText);
      w = l;
      break;
    }
    case DialogItemKind::Picture: {
      auto* l = new QLabel(dlg);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = l;
      break;
    }
    case DialogItemKind::PushButton:
    case DialogItemKind::DefPushButton: {
      auto* b = new QPushButton(text, dlg);
      if (item.kind == DialogItemKind::DefPushButton) b->setDefault(true);
      w = b;
      break;
    }
    case DialogItemKind::Edit:
      w = new QLineEdit(text, dlg);
      break;
    case DialogItemKind::MultiEdit: {
      auto* e = new QPlainTextEdit(dlg);
      e->setReadOnly(true);
      e->setLineWrapMode(QPlainTextEdit::NoWrap);
      e->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      e->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
      w = e;
      break;
    }
    case DialogItemKind::GroupBox:
      w = new QGroupBox(text, dlg);
      break;
    case DialogItemKind::CheckBox:
      w = new QCheckBox(text, dlg);
      break;
    case DialogItemKind::RadioButton:
      w = new QRadioButton(text, dlg);
      break;
    case DialogItemKind::ComboBox:
      w = new QComboBox(dlg);
      break;
    case DialogItemKind::Frame: {
      auto* f = new QFrame(dlg);
      f->setFrameShape(QFrame::Box);
      w = f;
      break;
    }
  }
  w->setObjectName(QString::number(item.id));
  w->setVisible(item.visible);
  return w;
}

}  // namespace

void BuildDialog(QWidget* dlg, const DialogTemplate& tmpl) {
  for (const DialogItem& item : tmpl.items) MakeItem(dlg, item);
  // Group boxes are drawn beneath the controls they frame.
  for (const DialogItem& item : tmpl.items)
    if (item.kind == DialogItemKind::GroupBox)
      if (QWidget* g = dlgItem(dlg, item.id)) g->lower();
  RescaleDialog(dlg, tmpl);
}

void SetStaticBitmap(QWidget* picture, const QPixmap& pixmap) {
  auto* label = qobject_cast<QLabel*>(picture);
  if (!label) return;
  label->setPixmap(pixmap);
  if (!pixmap.isNull()) label->resize(pixmap.deviceIndependentSize().toSize());
}

DialogLookState& GetLook() {
  static DialogLookState look;
  return look;
}

void RescaleForDisplay(QWidget* dlg, const DialogTemplate& tmpl) {
  DialogLookState& look = GetLook();
  if (look.logPixels != 96 && look.logPixels != 0) RescaleDialog(dlg, tmpl, &look.fontScaler);
}

void RestoreDialogFont(DialogFontState* state) {
  if (!state) return;
  if (state->dialog) state->dialog->setFont(state->previousFont);
  state->dialog = nullptr;
  state->templateId = 0;
}

void RescaleDialog(QWidget* dlg, const DialogTemplate& tmpl, DialogFontState* state) {
  if (!dlg) return;
  if (state) {
    if (state->dialog && state->dialog != dlg) RestoreDialogFont(state);
    state->templateId = tmpl.id;
    state->dialog = dlg;
    state->previousFont = dlg->font();
  }
  dlg->setFont(TemplateFont(tmpl.fontPt));
  dlg->setFixedSize(look::DluToPixelX(tmpl.cx), look::DluToPixelY(tmpl.cy));

  // The dialog's own controls, in the order they were made.
  QList<QWidget*> children;
  for (QObject* o : dlg->children())
    if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) children.append(w);

  qsizetype next = 0;  // the search starts after the control found last
  QList<QWidget*> placed;
  for (const DialogItem& item : tmpl.items) {
    const QString name = QString::number(item.id);
    QWidget* found = nullptr;
    for (qsizetype i = next; i < children.size() && !found; ++i)
      if (children[i]->objectName() == name && !placed.contains(children[i])) {
        found = children[i];
        next = i + 1;
      }
    for (qsizetype i = 0; i < children.size() && !found; ++i)  // made out of template order
      if (children[i]->objectName() == name && !placed.contains(children[i])) {
        found = children[i];
        next = i + 1;
      }
    if (!found) return;  // the re-layout stops at an item without a control
    placed.append(found);
    found->setGeometry(look::DluToPixelX(item.x), look::DluToPixelY(item.y), look::DluToPixelX(item.cx),
                       look::DluToPixelY(item.cy));
    if (item.kind == DialogItemKind::Picture)
      if (auto* l = qobject_cast<QLabel*>(found); l && !l->pixmap().isNull())
        l->resize(l->pixmap().deviceIndependentSize().toSize());
  }
}

QFont AppFont(LookFont which) {
  if (const DialogLookState& look = GetLook(); look.fontsMade) {
    switch (which) {
      case LookFont::Bold14: return look.fontBold14;
      case LookFont::Normal16: return look.fontNormal16;
      case LookFont::Bold16: return look.fontBold16;
      case LookFont::Link14: return look.fontLink14;
      case LookFont::Bold32: return look.fontBold32;
      case LookFont::Italic16: return look.fontItalic16;
    }
  }
  // Before the application made them (tests of single windows): the same fonts made here.
  auto make = [](int height, bool bold, bool italic, bool underline) {
    QFont f("Arial");
    f.setPixelSize(height);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setItalic(italic);
    f.setUnderline(underline);
    return f;
  };
  switch (which) {
    case LookFont::Bold14: return make(14, true, false, false);
    case LookFont::Normal16: return make(16, false, false, false);
    case LookFont::Bold16: return make(16, true, false, false);
    case LookFont::Link14: return make(14, false, false, true);
    case LookFont::Bold32: return make(32, true, false, false);
    case LookFont::Italic16: return make(16, false, true, false);
  }
  return QFont("Arial");
}

namespace {
QPointer<QWidget> g_mainWindow;
std::atomic<bool> g_quitRequested{false};
}  // namespace

QWidget* CurrentMainWindow() {
  if (g_mainWindow) return g_mainWindow.data();
  return GetLook().mainWindow.data();
}
void SetCurrentMainWindow(QWidget* w) { g_mainWindow = w; }

QPixmap LoadResourceBitmap(int id) {
  static QHash<int, QString> paths;
  static std::once_flag once;
  std::call_once(once, [] {
    QDirIterator it(":/pictures", QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      const QString name = QFileInfo(path).completeBaseName();
      qsizetype n = 0;
      while (n < name.size() && name[n].isDigit()) ++n;
      if (n == 0 || (n < name.size() && name[n] != '_')) continue;
      bool ok = false;
      const int fileId = name.left(n).toInt(&ok);
      if (!ok) continue;
      // Our own ui/ pictures first; otherwise the first one met.
      if (!paths.contains(fileId) || path.startsWith(":/pictures/ui/")) paths.insert(fileId, path);
    }
  });
  auto it = paths.constFind(id);
  return it == paths.constEnd() ? QPixmap() : QPixmap(*it);
}

QCursor HandCursor() {
  QPixmap hand = LoadResourceBitmap(291);
  if (hand.isNull()) return QCursor(Qt::PointingHandCursor);
  return QCursor(hand, 10, 2);
}

void ShowAsLink(QLabel* label) {
  label->setFont(AppFont(LookFont::Link14));
  QPalette pal = label->palette();
  pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
  label->setPalette(pal);
  label->setCursor(HandCursor());
}

bool IsWebAddress(const QString& address) {
  const QUrl url(address, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty();
}

void ApplyDialogLook(QWidget* w) {
  w->setWindowFlags((w->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog | Qt::FramelessWindowHint);
  // The look's colours for the active and inactive groups; the disabled group keeps the style's
  // own colours (greyed texts, flat buttons and edits), so that a disabled control looks
  // disabled. Only the background is the look's in every group.
  QPalette pal = w->palette();
  const struct {
    QPalette::ColorRole role;
    QColor colour;
  } colours[] = {
      {QPalette::Window, look::kBackground},      {QPalette::WindowText, Qt::black},
      {QPalette::Base, look::kWhite},              {QPalette::AlternateBase, QColor(246, 248, 250)},
      {QPalette::Text, Qt::black},                 {QPalette::Button, QColor(221, 233, 206)},
      {QPalette::ButtonText, Qt::black},           {QPalette::Highlight, QColor(92, 130, 40)},
      {QPalette::HighlightedText, Qt::white},
  };
  for (const auto& c : colours)
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) pal.setColor(group, c.role, c.colour);
  pal.setColor(QPalette::Disabled, QPalette::Window, look::kBackground);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

int CallOnGuiThread(const std::function<int()>& f) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() == app->thread()) return f();
  int result = 0;
  QMetaObject::invokeMethod(app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
  return result;
}

int PumpMessages() {
  if (!g_quitRequested) QCoreApplication::processEvents(QEventLoop::AllEvents);
  return 0;
}

void PostQuitMessage(int exitCode) {
  g_quitRequested = true;
  // Every running loop ends; a loop started later returns at once (Qt keeps the request until
  // the application's own loop is entered again).
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::AutoConnection);
}

bool QuitRequested() { return g_quitRequested; }

std::string HelpPagePath(int context) {
  return DataFolder() + "/help/" + std::to_string(context) + ".html";
}

namespace {

// The help could not be shown: the message box says so, with the opener's own words when it
// left any (their first line; a word wider than the box's text, a long address say, is
// shortened in its middle, so that the line wraps within the box).
void ShowNoBrowser(int context, const QString& detail) {
  QString text = UiText(IDS_HELP_NO_BROWSER).arg(context);
  const QString line = detail.trimmed().section(QChar(u'\n'), 0, 0).trimmed();
  if (!line.isEmpty()) {
    const QFontMetrics fm(TemplateFont(CMessageBoxDlg::Template().fontPt));
    const int width = look::DluToPixelX(179) - 4;
    QStringList words = line.split(QChar(u' '));
    for (QString& word : words) word = fm.elidedText(word, Qt::ElideMiddle, width);
    text += QStringLiteral("\n\n") + words.join(QChar(u' '));
  }
  CMessageBox box(text, IDB_MSG_ERROR, MSGBOX_OK);
  box.DoModal();
}

}  // namespace

bool OpenHelp(int context) {
  const QString page = QString::fromStdString(HelpPagePath(context));
  if (!QFileInfo(page).isFile()) {
    CMessageBox box(UiText(IDS_HELP_PAGE_MISSING).arg(context), IDB_MSG_ERROR, MSGBOX_OK);
    box.DoModal();
    return false;
  }
  const QUrl url = QUrl::fromLocalFile(page);
  // The desktop's opener, xdg-open, is run here rather than behind QDesktopServices so that its
  // failure (no browser, no handler for the page) reaches the user: it reports it only in its
  // exit status and on its standard error, which goes to a file (a browser it starts may write
  // there long after this program has ended). It is not waited for; a browser it runs in the
  // foreground keeps it running.
  auto* opener = new QProcess(qApp);
  auto* errors = new QTemporaryFile(opener);
  opener->setProgram(QStringLiteral("xdg-open"));
  opener->setArguments({url.toString()});
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setStandardOutputFile(QProcess::nullDevice());
  if (errors->open()) opener->setStandardErrorFile(errors->fileName());
  auto ended = [opener, errors, context](int code, QProcess::ExitStatus status) {
    if (status != QProcess::NormalExit || code != 0) {
      errors->seek(0);
      QString detail = QString::fromLocal8Bit(errors->readAll());
      if (detail.trimmed().isEmpty()) detail = QStringLiteral("xdg-open: exit status %1").arg(code);
      ShowNoBrowser(context, detail);
    }
    opener->deleteLater();
  };
  QObject::connect(opener, &QProcess::finished, opener, ended);
  opener->start();
  if (opener->waitForStarted(5000)) return true;
  // No xdg-open: the toolkit's opener (the BROWSER variable, known browsers), else the box.
  const QString why = QStringLiteral("xdg-open: ") + opener->errorString();
  opener->deleteLater();
  if (QDesktopServices::openUrl(url)) return true;
  ShowNoBrowser(context, why);
  return false;
}

// ---------------------------------------------------------------------------------------------

CDialog::CDialog(QWidget* parent) : QDialog(parent) { ApplyDialogLook(this); }

int CDialog::DoModal() {
  EnsureInit();
  return exec();
}

void CDialog::EnsureInit() {
  if (m_bInitDone) return;
  m_bInitDone = true;
  OnInitDialog();
  if (m_bEnterDoesNothing) {
    // Enter on a focused button is not passed on as a press either.
    for (QPushButton* b : findChildren<QPushButton*>()) {
      b->setAutoDefault(false);
      b->setDefault(false);
    }
  }
}

bool CDialog::OnInitDialog() {
  if (auto* ok = qobject_cast<QAbstractButton*>(dlgItem(this, IDOK)))
    connect(ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
  if (auto* cancel = qobject_cast<QAbstractButton*>(dlgItem(this, IDCANCEL)))
    connect(cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
  return true;
}

void CDialog::showEvent(QShowEvent* e) {
  EnsureInit();
  QDialog::showEvent(e);
}

void CDialog::reject() {
  if (m_bEscDoesNothing) return;
  OnCancel();
}

void CDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    e->accept();
    if (!m_bEscDoesNothing) OnCancel();
    return;
  }
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_bEnterDoesNothing) {
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

void CDialog::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  if (!m_bBlackFrame) return;
  QPainter p(this);
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

namespace {

// Drops Esc for one window, whichever of its controls has the focus.
class EscFilter : public QObject {
 public:
  explicit EscFilter(QWidget* target) : QObject(target), m_target(target) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress || e->type() == QEvent::ShortcutOverride) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape && (w == m_target || m_target->isAncestorOf(w)))
        return true;
    }
    return QObject::eventFilter(o, e);
  }

 private:
  QWidget* m_target;
};

}  // namespace

void InstallEscFilter(QWidget* w) {
  if (!w || !qApp) return;
  qApp->installEventFilter(new EscFilter(w));  // removed with the window
}
