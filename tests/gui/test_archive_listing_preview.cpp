// The archive and backup-set lists in the console: after a real scan of an ISO that holds a ZIP
// made by zip, a RAR, a backup set and a file named .bkf that is none, a click on each shows
// its members last first with the texts of each column, or leaves the file to the hex view.
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QtTest>
#include <filesystem>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/ListingArchives.h"
#include "fixtures/TestPaths.h"
#include "gui/ScannedConsole.h"
#include "preview/CHexViewer.h"
#include "preview/Listings.h"
#include "results/CFileListCtrl.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

namespace {

// The rows of a list as it shows them, each its column texts joined by "|".
QStringList Shown(const QAbstractItemModel& model) {
  QStringList rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < model.columnCount(); ++c) cells << model.index(r, c).data().toString();
    rows << cells.join(u'|');
  }
  return rows;
}

QStringList Titles(const QAbstractItemModel& model) {
  QStringList titles;
  for (int c = 0; c < model.columnCount(); ++c) titles << model.headerData(c, Qt::Horizontal).toString();
  return titles;
}

using fixture::ClickFile;

}  // namespace

class ArchiveListingPreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void listsInTheConsole();
};

void ArchiveListingPreviewTest::listsInTheConsole() {
  const std::string dir = fixture::MakeTempDir("listing-preview");
  const std::string src = dir + "/src";
  fixture::MakeFolder(src + "-zip", {{"first.txt", std::string(3000, 'a')}, {"docs/second.txt", "bb"}});
  for (const char* p : {"first.txt", "docs/second.txt", "docs"})
    fixture::RunToolOrThrow({"touch", "-d", "2008-03-14 21:05:07", src + "-zip/" + p});
  fixture::MakeFolder(src, {});
  fixture::RunToolOrThrow({"env", "-C", src + "-zip", "zip", "-X", "-q", "-r", src + "/Pack.ZIP", "first.txt", "docs"});
  const uint32_t when = fixture::DosStamp(2008, 3, 14, 9, 5, 7);
  fixture::WriteFileBytes(src + "/old.rar", fixture::MakeRar({{"one.doc", std::vector<uint8_t>(100, 1), when},
                                                             {"two.doc", std::vector<uint8_t>(10, 2), when}}));
  fixture::MtfBlock set, file;
  set.tag = "SSET";
  file.tag = "FILE";
  file.fileId = 1;
  file.name = u"report.xls";
  file.size = 5000;
  fixture::PackMtfDate(file.modified, 2008, 3, 14, 9, 5, 7);
  fixture::PackMtfDate(file.created, 2008, 3, 1, 12, 0, 0);
  fixture::PackMtfDate(file.accessed, 2009, 1, 2, 8, 30, 0);
  fixture::WriteFileBytes(src + "/set.bkf", fixture::MakeMtf({set, file}));
  fixture::WriteFileText(src + "/notes.bkf", std::string(3000, 'n'));
  fixture::IsoOptions options;
  options.rockRidge = true;
  fixture::MakeIso(src, dir + "/lists.iso", options);

  fixture::ScannedConsole console(dir + "/lists.iso");
  QVERIFY(console.HasResults());

  QVERIFY(ClickFile(console, u"Pack.ZIP"));
  QPointer<CListingView> archive = dlgItem<CListingView>(&console, CListingView::kArchiveListId);
  QVERIFY(archive && archive->isVisible());
  QCOMPARE(Titles(*archive->model()), (QStringList{"File Name", "Type", "Uncompressed Size", "Compressed Size",
                                                   "Ratio", "Modified Date"}));
  const AppRect& area = GetAppState().m_rcPreview;
  QCOMPARE(archive->geometry(), QRect(area.left, area.top, area.right - area.left, area.bottom - area.top));
  QCOMPARE(archive->columnWidth(0), 180);
  // zip's order is first.txt, docs/, docs/second.txt: the list shows the last first.
  const QStringList rows = Shown(*archive->model());
  QCOMPARE(rows.size(), 3);
  QCOMPARE(rows[0], QStringLiteral("docs/second.txt|File|2|2|0.00 %|03/14/2008, 09:05:PM"));
  QCOMPARE(rows[1], QStringLiteral("docs/|Folder|0|0|0.00 %|03/14/2008, 09:05:PM"));
  QVERIFY2(rows[2].startsWith(QStringLiteral("first.txt|File|3000|")), qPrintable(rows[2]));
  QVERIFY(!dlgItem<CHexViewer>(&console, CHexViewer::kWindowId));
  QVERIFY(archive->grab().save(QString::fromStdString(dir + "/archive-list.png")));

  QVERIFY(ClickFile(console, u"old.rar"));
  QVERIFY(!archive);  // the list of the last click is gone
  archive = dlgItem<CListingView>(&console, CListingView::kArchiveListId);
  QVERIFY(archive);
  QCOMPARE(Shown(*archive->model()), (QStringList{"two.doc|File|10|10|0.00 %|03/14/2008, 09:05:AM",
                                                  "one.doc|File|100|100|0.00 %|03/14/2008, 09:05:AM"}));

  QVERIFY(ClickFile(console, u"set.bkf"));
  QVERIFY(!archive);
  QPointer<CListingView> backup = dlgItem<CListingView>(&console, CListingView::kBackupListId);
  QVERIFY(backup && backup->isVisible());
  QCOMPARE(Titles(*backup->model()),
           (QStringList{"File Name", "Size", "Modified Date", "Created Date", "Last Access Date"}));
  QCOMPARE(Shown(*backup->model()),
           QStringList{"report.xls|4.88 KB|9:5:7  3/14/2008|12:0:0  3/1/2008|8:30:0  1/2/2009"});
  QVERIFY(backup->grab().save(QString::fromStdString(dir + "/backup-list.png")));

  // A .bkf that holds no backup set goes to the hex view.
  QVERIFY(ClickFile(console, u"notes.bkf"));
  QVERIFY(!backup);
  QVERIFY(!dlgItem<CListingView>(&console, CListingView::kBackupListId));
  CHexViewer* hex = dlgItem<CHexViewer>(&console, CHexViewer::kWindowId);
  QVERIFY(hex);
  QCOMPARE(hex->PageBytes()[0], uint8_t('n'));
  // A console action closes the list.
  QVERIFY(ClickFile(console, u"old.rar"));
  QVERIFY(dlgItem<CListingView>(&console, CListingView::kArchiveListId));
  QVERIFY(console.grab().save(QString::fromStdString(dir + "/console.png")));
  console.OnSelectAll();
  QVERIFY(!dlgItem<CListingView>(&console, CListingView::kArchiveListId));
}

QTEST_MAIN(ArchiveListingPreviewTest)
#include "test_archive_listing_preview.moc"
