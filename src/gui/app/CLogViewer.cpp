/*
 * Shows the session log in a text view and lets the user clear it or save it to a file. When the
 * dialog opens, the log is read once, its line ends are reduced to LF and the result goes into the
 * view as one document. Clearing empties the session's viewer log and puts the log banner in the
 * view. Saving writes the text the view holds, not the session's own copy, so the file gets the
 * view's line ends.
 */
#include "app/CLogViewer.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "base/StringTable.h"
#include "platform/SessionLog.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"

const DialogTemplate& CLogViewer::Template() {
  static const DialogTemplate t{IDD_LOG_VIEWER,
                                300,
                                250,
                                {
                                    {IDC_LOG_GROUP, DialogItemKind::GroupBox, "Log Viewer", 7, 4, 286, 218},
                                    {IDC_LOG_EDIT, DialogItemKind::MultiEdit, "", 14, 18, 272, 198},
                                    {IDC_CLEAR_LOG, DialogItemKind::PushButton, "Clear Log", 129, 229, 50, 14},
                                    {IDC_SAVE_LOG, DialogItemKind::PushButton, "Save Log", 186, 229, 50, 14},
                                    {IDCANCEL, DialogItemKind::DefPushButton, "Close", 243, 229, 50, 14},
                                }};
  return t;
}

CLogViewer::CLogViewer(QWidget* parent) : CDialog(parent) {
  m_bBlackFrame = true;
  SetEnterDoesNothing(true);
  BuildDialog(this, Template());
}

// Compacts the text in place: out never passes i, so no unread character is overwritten, and the
// leftover tail is cut at the end. A CR goes only when an LF follows it: "a\r\nb" shrinks from 4
// characters to 3, while a lone CR or one at the very end stays.
QString CLogViewer::ViewText(const std::string& log) {
  QString text = QString::fromUtf8(log.data(), static_cast<qsizetype>(log.size()));
  // CR LF -> LF in one pass.
  QChar* data = text.data();
  const qsizetype n = text.size();
  qsizetype out = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (data[i] == u'\r' && i + 1 < n && data[i + 1] == u'\n') continue;
    data[out++] = data[i];
  }
  text.truncate(out);
  return text;
}

void CLogViewer::ShowLog(QPlainTextEdit* edit, const std::string& log) {
  // A document block per line makes a log of a million lines slow to open; lines are grouped into
  // blocks of kLinesPerBlock joined by line separators, which read back as LF (toPlainText).
  constexpr int kLinesPerBlock = 64;
  QString text = ViewText(log);
  int line = 0;
  // The count rises at an LF alone, because the test short-circuits. LF 1 to 63 become separators,
  // LF 64 stays and ends the block, and so on at 128 and 192.
  for (QChar& c : text)
    if (c == u'\n' && ++line % kLinesPerBlock != 0) c = QChar::LineSeparator;
  edit->setPlainText(text);
}

bool CLogViewer::OnInitDialog() {
  CDialog::OnInitDialog();
  if (auto* group = dlgItem<QGroupBox>(this, IDC_LOG_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  if (auto* edit = dlgItem<QPlainTextEdit>(this, IDC_LOG_EDIT)) {
    edit->setUndoRedoEnabled(false);
    ShowLog(edit, GetSessionLog().ViewerLog());
  }
  if (auto* b = dlgItem<QPushButton>(this, IDC_CLEAR_LOG)) connect(b, &QPushButton::clicked, this, [this] { OnClearLog(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_SAVE_LOG)) connect(b, &QPushButton::clicked, this, [this] { OnSaveLog(); });
  if (auto* close = dlgItem<QPushButton>(this, IDCANCEL)) close->setFocus();
  return true;
}

void CLogViewer::OnClearLog() {
  CMessageBox ask(LoadString(IDS_CLEAR_LOG_ASK), IDB_MSG_QUESTION, MSGBOX_YESNO);
  // An answer other than Yes leaves both the log and the view as they are.
  if (ask.DoModal() != IDYES) return;
  GetSessionLog().ClearViewerLog();
  if (auto* edit = dlgItem<QPlainTextEdit>(this, IDC_LOG_EDIT)) ShowLog(edit, GetSessionLog().LogBanner());
}

QString CLogViewer::ChooseSaveFile() {
  QFileDialog dlg(this);
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);
  dlg.setDefaultSuffix(QStringLiteral("txt"));
  dlg.setNameFilter(UiText(IDS_TEXT_FILE_FILTER) + QStringLiteral(" (*.TXT *.txt)"));
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
  return dlg.selectedFiles().constFirst();
}

void CLogViewer::OnSaveLog() {
  const QString path = ChooseSaveFile();
  // An empty path means the choice was cancelled: nothing is written and no message appears.
  if (path.isEmpty()) return;
  auto* edit = dlgItem<QPlainTextEdit>(this, IDC_LOG_EDIT);
  const std::string text = edit ? edit->toPlainText().toStdString() : std::string();
  if (!sessionlog::WriteTextFile(path.toStdString(), text)) {
    CMessageBox box(UiText(IDS_SAVE_LOG_FAILED).arg(path), IDB_MSG_ERROR, MSGBOX_OK);
    box.DoModal();
  }
}
