// The file mask and the find in the console, under the offscreen platform: a console scanned
// from an ISO that xorriso made of a real folder is masked through "Set File Mask", searched
// with the quick-find box, unmasked and searched again (F3); the rules of the mask and find
// dialogs and of the quick-find box. The dialogs and the masked console are saved as pictures
// in the test folder.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "app/AppState.h"
#include "app/CMorwindQuillonApp.h"
#include "app/CRecoveryConsole.h"
#include "disc/ScanContext.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "gui/RoadUser.h"
#include "gui/ScannedConsole.h"
#include "gui/ScriptedDialog.h"
#include "results/CEditFind.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "results/CFileMask.h"
#include "results/CFindDlg.h"
#include "results/FileFind.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"

namespace {

using fixture::TreeNames;

// Answers every message box with OK and keeps its text.
class MessageCatcher {
 public:
  MessageCatcher() {
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<CMessageBoxDlg*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible() || box == m_last) return;
      m_last = box;
      said << road::BoxText(box);
      QTimer::singleShot(0, dlgItem<QPushButton>(box, IDOK), &QAbstractButton::click);
    });
    m_timer.start();
  }
  QStringList said;

 private:
  QTimer m_timer;
  QPointer<CMessageBoxDlg> m_last;
};

// The name of the list's selected row, or "".
QString SelectedRowName(CFileListCtrl& list) {
  const QModelIndex current = list.currentIndex();
  if (!current.isValid() || !list.selectionModel()->isSelected(current)) return {};
  return list.Model().CellText(current.row(), FileListModel::COL_NAME);
}

QString SelectedFolderName(CFileFolderTree& tree) {
  const QModelIndex current = tree.currentIndex();
  return current.isValid() ? current.data().toString() : QString();
}

// Every row of the list reads its entry from the store as it is now.
bool RowsMatchTheStore(CFileListCtrl& list) {
  FileListModel& m = list.Model();
  for (int r = 0; r < m.rowCount(); ++r) {
    FoundEntry e;
    if (!m.Entry(r, e) || m.CellText(r, FileListModel::COL_NAME) != QString::fromStdU16String(e.name)) return false;
  }
  return true;
}

ScanTotals Totals() {
  const ScanContext* c = GetAppState().m_session.m_pScanContext.get();
  return c ? c->Totals() : ScanTotals{};
}

bool SameTotals(const ScanTotals& a, const ScanTotals& b) {
  return a.entryCount == b.entryCount && a.folderCount == b.folderCount && a.fileCount == b.fileCount &&
         a.totalBytes == b.totalBytes;
}

// Runs the mask dialog from the console's Mask button with `types` and waits for the thread.
void MaskWith(CRecoveryConsole& console, const QString& types) {
  Scripted(
      [&] {
        console.m_btnMask->click();
        return 0;
      },
      [types](QDialog* dlg) {
        dlgItem<QLineEdit>(dlg, IDC_MASK_TYPES)->setText(types);
        QTimer::singleShot(0, dlgItem<QPushButton>(dlg, IDOK), &QAbstractButton::click);
      });
}

}  // namespace

class MaskFindTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void maskFindUnmaskAndFindAgain();
  void maskDialogRules();
  void findDialogRules();
  void quickFindBox();

 private:
  std::string m_dir;
  std::string m_iso;
};

void MaskFindTest::initTestCase() {
  m_dir = fixture::MakeTempDir("mask-find");
  road::UseScratchHome(m_dir);
  fixture::MakeFolder(m_dir + "/src", {{"docs/a.txt", "alpha"},
                                      {"docs/report.doc", "report"},
                                      {"docs/sub/c.txt", "charlie"},
                                      {"pics/x.jpg", "x-ray"},
                                      {"pics/y.jpg", "yankee"},
                                      {"notes.txt", "notes"}});
  fixture::IsoOptions options;
  options.rockRidge = true;
  m_iso = m_dir + "/tree.iso";
  fixture::MakeIso(m_dir + "/src", m_iso, options);
}

void MaskFindTest::maskFindUnmaskAndFindAgain() {
  fixture::ScannedConsole console(m_iso);
  QVERIFY(console.HasResults());
  AppState& state = GetAppState();
  FoundEntryStore& store = state.m_session.store;
  CFileFolderTree& tree = *console.m_tree;
  CFileListCtrl& list = *console.m_list;
  const QStringList treeBefore = TreeNames(tree.Model());
  const ScanTotals totalsBefore = Totals();
  const size_t entriesBefore = store.EntryCount();
  auto summary = [&] { return dlgItem<QLabel>(&console, IDC_CON_SUMMARY)->text(); };
  QVERIFY(treeBefore.join('|').contains("pics"));

  // Mask "*.txt": the three text files under "Root" with the folders on their paths.
  MaskWith(console, QStringLiteral("*.txt"));
  QTRY_VERIFY(!MaskThreadRunning());
  QCOMPARE(state.m_session.m_bBusy.load(), 0);
  QVERIFY(state.m_pUnmaskedList);
  // The scan shows the disc's plain ISO 9660 tree and its Rock Ridge tree: both keep their
  // text files, and the folders without one (PICS, pics) are gone.
  const QStringList masked = TreeNames(tree.Model());
  QCOMPARE(masked, QStringList({"Root", " Session 1", "  Track 1", "   QUILLON_TEST", "    DOCS", "     SUB",
                                "   QUILLON_TEST", "    docs", "     sub"}));
  QVERIFY(console.m_btnUnmask->isVisible() && console.m_btnUnmask->IsButtonEnabled());
  QVERIFY(!console.m_btnMask->isVisible());
  for (CXBitmapButton* b : {console.m_btnBack, console.m_btnFind, console.m_btnSelectAll, console.m_btnSaveScan,
                            console.m_btnClose})
    QVERIFY(b->IsButtonEnabled());
  QVERIFY(console.m_editFind->isEnabled());
  // The nine folders above; a.txt, c.txt and notes.txt in each tree.
  const ScanTotals maskedTotals = Totals();
  QCOMPARE(maskedTotals.fileCount, 6);
  QCOMPARE(maskedTotals.folderCount, 9);
  QCOMPARE(summary(), QStringLiteral("Total 15 Entries processed in 6 file(s) in 9 folder(s)"));
  QCOMPARE(store.EntryCount(), size_t(15));
  console.grab().save(QString::fromStdString(m_dir + "/masked-console.png"));

  // The quick find in the masked view: Enter in the box finds the first c*.txt, C.TXT in SUB
  // (a plain "c.txt" would stop at "Track 1", whose name holds a "c").
  QTest::keyClicks(console.m_editFind, "c*.txt");
  QTest::keyClick(console.m_editFind, Qt::Key_Return);
  QCOMPARE(state.m_bFindActive, uint8_t(1));
  QCOMPARE(SelectedFolderName(tree), QStringLiteral("SUB"));
  QCOMPARE(SelectedRowName(list), QStringLiteral("C.TXT"));
  QVERIFY(console.m_btnFindNext->isVisible());

  // UnMask: the tree, the counters and the summary as before the mask; nothing stale is shown.
  console.m_btnUnmask->click();
  QTRY_VERIFY(!MaskThreadRunning());
  QCOMPARE(state.m_session.m_bBusy.load(), 0);
  QVERIFY(!state.m_pUnmaskedList);
  QCOMPARE(TreeNames(tree.Model()), treeBefore);
  QVERIFY(SameTotals(Totals(), totalsBefore));
  QCOMPARE(summary(), QString::fromStdString(state.m_strSummaryText));
  QCOMPARE(store.EntryCount(), entriesBefore);
  QVERIFY(RowsMatchTheStore(list));
  QVERIFY(console.m_btnMask->isVisible() && console.m_btnMask->IsButtonEnabled());
  FoundEntry e;
  for (size_t i = 1; store.GetEntry(i, e); ++i) QCOMPARE(e.checkState, uint8_t(CHECK_UNCHECKED));

  // F3 goes on from C.TXT in the full list: the next entry whose name the pattern matches.
  const int64_t from = store.FindEntryById(static_cast<CFindDlg*>(AfxGetApp()->m_pFindDlg)->PositionId());
  QVERIFY(from >= 0);
  QString expected;
  for (size_t i = static_cast<size_t>(from) + 1; expected.isEmpty() && store.GetEntry(i, e); ++i)
    if (MatchFindName(u"c*.txt", e.name, false)) expected = QString::fromStdU16String(e.name);
  QVERIFY(!expected.isEmpty());
  QTest::keyClick(&list, Qt::Key_F3);
  QCOMPARE(SelectedRowName(list), expected);
  QVERIFY(RowsMatchTheStore(list));
}

void MaskFindTest::maskDialogRules() {
  fixture::ScannedConsole console(m_iso);
  ConsoleViews views;
  views.session = &GetAppState().m_session;
  CFileMask dlg(views);
  dlg.show();
  auto* types = dlgItem<QLineEdit>(&dlg, IDC_MASK_TYPES);
  auto* ok = dlgItem<QPushButton>(&dlg, IDOK);
  auto* useMin = dlgItem<QCheckBox>(&dlg, IDC_MASK_USE_MIN);
  auto* useMax = dlgItem<QCheckBox>(&dlg, IDC_MASK_USE_MAX);
  auto* minEdit = dlgItem<QLineEdit>(&dlg, IDC_MASK_MIN);
  auto* maxEdit = dlgItem<QLineEdit>(&dlg, IDC_MASK_MAX);
  QCOMPARE(types->text(), QStringLiteral("*.*"));
  QCOMPARE(types->maxLength(), 125);
  QVERIFY(ok->isEnabled());
  for (const char* text : {"", "txt", "*txt", " "}) {
    types->setText(QString::fromLatin1(text));
    QVERIFY2(!ok->isEnabled(), text);
  }
  types->setText(QStringLiteral("  *.iso;*.img "));
  QVERIFY(ok->isEnabled());
  QCOMPARE(dlg.m_strTypes, QStringLiteral("*.iso;*.img"));
  dlg.grab().save(QString::fromStdString(m_dir + "/mask-dialog.png"));

  // The upper bound only with a lower one; digits only.
  QVERIFY(!minEdit->isEnabled() && !useMax->isEnabled() && !maxEdit->isEnabled());
  QTest::mouseClick(useMin, Qt::LeftButton);
  QVERIFY(minEdit->isEnabled());
  QTest::keyClicks(minEdit, "-2x0");
  QCOMPARE(minEdit->text(), QStringLiteral("20"));
  QVERIFY(useMax->isEnabled());
  QTest::mouseClick(useMax, Qt::LeftButton);
  QVERIFY(maxEdit->isEnabled());
  QTest::keyClicks(maxEdit, "10");
  const MaskCriteria& criteria = GetAppState().m_maskCriteria;
  QCOMPARE(criteria.m_nMinSizeBytes, uint64_t(20480));
  QCOMPARE(criteria.m_nMaxSizeBytes, uint64_t(10240));

  // 20 to 10: message 349, the focus on the upper bound, the dialog stays.
  MessageCatcher catcher;
  QTest::mouseClick(ok, Qt::LeftButton);
  QTRY_COMPARE(catcher.said.size(), 1);
  QCOMPARE(catcher.said.first(),
           QStringLiteral("Invalid size range. Lower limit of file size is greater than higher limit file size."));
  QVERIFY(dlg.isVisible());
  QVERIFY(!MaskThreadRunning());
  QTRY_COMPARE(dlg.focusWidget(), static_cast<QWidget*>(maxEdit));

  // Unchecking "Size from" empties and disables both bounds.
  QTest::mouseClick(useMin, Qt::LeftButton);
  QVERIFY(minEdit->text().isEmpty() && maxEdit->text().isEmpty());
  QVERIFY(!useMax->isChecked() && !useMax->isEnabled());
  QCOMPARE(criteria.m_bUseMinSize, 0);
  QCOMPARE(criteria.m_bUseMaxSize, 0);
}

void MaskFindTest::findDialogRules() {
  fixture::ScannedConsole console(m_iso);
  AppState& state = GetAppState();
  MessageCatcher catcher;
  QString findText;
  // Find: the names edit, the size rules, Search Now.
  Scripted(
      [&] {
        console.m_btnFind->click();
        return 0;
      },
      [&](QDialog* dlg) {
        auto* names = dlgItem<QLineEdit>(dlg, IDC_FIND_NAMES);
        auto* search = dlgItem<QPushButton>(dlg, IDOK);
        auto* size = dlgItem<QCheckBox>(dlg, IDC_FIND_SIZE);
        auto* combo = dlgItem<QComboBox>(dlg, IDC_FIND_SIZE_COMBO);
        auto* sizeEdit = dlgItem<QLineEdit>(dlg, IDC_FIND_SIZE_EDIT);
        QVERIFY(!search->isEnabled());
        QVERIFY(!combo->isEnabled() && !sizeEdit->isEnabled());
        QCOMPARE(sizeEdit->text(), QStringLiteral("1"));
        names->setText(QStringLiteral("   "));
        QVERIFY(!search->isEnabled());
        QTest::mouseClick(size, Qt::LeftButton);
        QVERIFY(combo->isEnabled() && sizeEdit->isEnabled());
        sizeEdit->clear();  // message 344, and the edit shows 1 again
        QTRY_COMPARE(catcher.said.size(), 1);
        QCOMPARE(sizeEdit->text(), QStringLiteral("1"));
        sizeEdit->setText(QStringLiteral("12345678"));  // above 2,999,999: the last digit goes
        QCOMPARE(sizeEdit->text(), QStringLiteral("1234567"));
        QTest::keyClicks(combo->lineEdit(), "x");
        QCOMPARE(combo->currentText(), QStringLiteral("at least"));
        sizeEdit->setText(QStringLiteral("0"));  // at least 0 KB
        names->setText(QStringLiteral("*.jpg"));
        QVERIFY(search->isEnabled());
        dlg->grab().save(QString::fromStdString(m_dir + "/find-dialog.png"));
        QTimer::singleShot(0, search, &QAbstractButton::click);
      });
  QCOMPARE(catcher.said.first(), QStringLiteral("Enter size limit in the edit box."));
  QCOMPARE(state.m_bFindActive, uint8_t(1));
  // The plain ISO 9660 tree comes first in the entry list, with its names in capitals.
  QCOMPARE(SelectedRowName(*console.m_list), QStringLiteral("X.JPG"));
  QCOMPARE(console.m_editFind->text(), QStringLiteral("*.jpg"));
  QCOMPARE(console.m_editFind->font().bold(), true);
  QTest::keyClick(console.m_list, Qt::Key_F3);
  QCOMPARE(SelectedRowName(*console.m_list), QStringLiteral("Y.JPG"));
  QTest::keyClick(console.m_list, Qt::Key_F3);
  QCOMPARE(SelectedRowName(*console.m_list), QStringLiteral("x.jpg"));
  QTest::keyClick(console.m_list, Qt::Key_F3, Qt::ShiftModifier);
  QCOMPARE(SelectedRowName(*console.m_list), QStringLiteral("Y.JPG"));

  // A new Find while that find is in force: Cancel searches again with the previous text.
  console.m_list->clearSelection();
  Scripted(
      [&] {
        console.m_btnFind->click();
        return 0;
      },
      [&](QDialog* dlg) {
        findText = dlgItem<QLineEdit>(dlg, IDC_FIND_NAMES)->text();
        QTimer::singleShot(0, dlgItem<QPushButton>(dlg, IDCANCEL), &QAbstractButton::click);
      });
  QCOMPARE(findText, QStringLiteral("*.jpg"));  // from the quick-find box
  QCOMPARE(state.m_strLastFindText, std::u16string(u"*.jpg"));
  QCOMPARE(SelectedRowName(*console.m_list), QStringLiteral("X.JPG"));
  QCOMPARE(state.m_bFindActive, uint8_t(1));

  // Nothing matches: message 345, the find is not in force; F3 then says so.
  Scripted(
      [&] {
        console.m_btnFind->click();
        return 0;
      },
      [&](QDialog* dlg) {
        dlgItem<QLineEdit>(dlg, IDC_FIND_NAMES)->setText(QStringLiteral("nothing.here"));
        QTimer::singleShot(0, dlgItem<QPushButton>(dlg, IDOK), &QAbstractButton::click);
      });
  QTRY_COMPARE(catcher.said.size(), 2);
  QCOMPARE(catcher.said.last(), QStringLiteral("No matching entry found in displayed directory tree."));
  QCOMPARE(state.m_bFindActive, uint8_t(0));
  QTest::keyClick(console.m_list, Qt::Key_F3);
  QTRY_COMPARE(catcher.said.size(), 3);
  QCOMPARE(catcher.said.last(), QStringLiteral("No more entries available in displayed directory tree."));
}

void MaskFindTest::quickFindBox() {
  fixture::ScannedConsole console(m_iso);
  AppState& state = GetAppState();
  CEditFind& box = *console.m_editFind;
  QCOMPARE(box.placeholderText(), QStringLiteral("Search File…"));
  QCOMPARE(box.maxLength(), 250);
  QCOMPARE(box.font().italic(), true);

  // Enter with only blanks does nothing; a plain word finds the first name that holds it.
  box.setText(QStringLiteral("   "));
  QTest::keyClick(&box, Qt::Key_Return);
  QVERIFY(!AfxGetApp()->m_pFindDlg);
  box.setText(QStringLiteral("REPO"));
  QTest::keyClick(&box, Qt::Key_Return);
  QCOMPARE(SelectedRowName(*console.m_list), QStringLiteral("REPORT.DOC"));
  QCOMPARE(state.m_bFindActive, uint8_t(1));
  QVERIFY(console.m_btnFindNext->isVisible() && !console.m_btnQuickFind->isVisible());

  // Gaining the focus empties the box and ends the continuation: the next F3 ends the find
  // silently, the one after it says so.
  console.activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(&console));
  box.setFocus();
  QTRY_VERIFY(box.hasFocus());
  QVERIFY(box.text().isEmpty());
  QCOMPARE(box.font().bold(), true);
  MessageCatcher catcher;
  console.m_list->setFocus();
  QTest::keyClick(console.m_list, Qt::Key_F3);
  QCOMPARE(state.m_bFindActive, uint8_t(0));
  QVERIFY(catcher.said.isEmpty());
  QVERIFY(box.font().italic());
}

int main(int argc, char** argv) {
  // The console reaches its find dialog through the application object, as the program has it.
  CMorwindQuillonApp app(argc, argv);
  MaskFindTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "test_mask_find.moc"
