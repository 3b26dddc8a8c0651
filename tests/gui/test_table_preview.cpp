// The table previews under the offscreen platform, reached as a user reaches them: a click on a
// file of the console's results list after a real scan of a fixture image. dBASE files made by
// python3-dbf show their records under their field names, comma-separated text its cells under
// "A", "B", ..., and a SQL Server data file from our own page writer the columns of the user
// table chosen above the list; files the readers refuse are in the hex view, and a console
// action closes the table and its chooser. A picture of the SQL Server table is saved under the
// test folder.
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QTableWidget>
#include <QtTest>
#include <string>
#include <vector>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "base/Text.h"
#include "fixtures/Files.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TableFiles.h"
#include "fixtures/TestPaths.h"
#include "gui/ScannedConsole.h"
#include "preview/CHexViewer.h"
#include "preview/MdfReader.h"
#include "results/CFileListCtrl.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

namespace {

constexpr int kTableList = 8995;

using fixture::ClickFile;

QTableWidget* TableList(QWidget* console) { return dlgItem<QTableWidget>(console, kTableList); }

bool Visible(QWidget* console, int id) {
  QWidget* w = dlgItem(console, id);
  return w && w->isVisibleTo(console);
}

QStringList Titles(const QTableWidget& list) {
  QStringList titles;
  for (int c = 0; c < list.columnCount(); ++c) titles << list.horizontalHeaderItem(c)->text();
  return titles;
}

QList<QStringList> Rows(const QTableWidget& list) {
  QList<QStringList> rows;
  for (int r = 0; r < list.rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < list.columnCount(); ++c) cells << (list.item(r, c) ? list.item(r, c)->text() : QString());
    rows << cells;
  }
  return rows;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<fixture::MdfTableSpec> Tables() {
  std::vector<fixture::MdfTableSpec> t(3);
  t[0].name = u"Customers";
  t[0].id = 2001;
  t[0].columns = {{u"CustomerId", 56, 4, false}, {u"Name", 167, 40, true, true}, {u"City", 167, 30, true}};
  t[1].name = u"dtproperties";
  t[1].id = 2002;
  t[2].name = u"Orders";
  t[2].id = 2003;
  t[2].columns = {{u"OrderId", 56, 4, false}, {u"Total", 60, 8, true, false, false}};
  return t;
}

}  // namespace

class TablePreviewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_dir = fixture::MakeTempDir("table-preview");
    GetAppState().m_rcPreview = AppRect{268, 410, 768, 538};
    const std::string src = m_dir + "/src";
    std::string rows;
    for (int i = 0; i < 5000; ++i) rows += "r" + std::to_string(i) + "," + std::to_string(i * 7) + "\r\n";
    fixture::MakeFolder(src, {{"data.csv", "a,b\r\nc,d\r\n"}, {"one.csv", "x\r\n"}, {"long.csv", rows}});
    fixture::MakeDbf(src + "/people.dbf", "name C(10); age N(3,0); city C(8)",
                     {"'Ann', 31, 'Oslo'", "'Bob', 4, 'Rome'"});
    std::string fieldList, record;
    for (int i = 0; i < 12; ++i) {
      fieldList += (i ? "; f" : "f") + std::to_string(i) + " C(3)";
      record += (i ? ", '" : "'") + std::to_string(i) + "'";
    }
    fixture::MakeDbf(src + "/wide.dbf", fieldList, {record});
    std::vector<uint8_t> memo = fixture::ReadFileBytes(src + "/people.dbf");
    memo[0] = 0x83;  // a version the reader does not read
    fixture::WriteFileBytes(src + "/memo.dbf", memo);
    fixture::WriteFileBytes(src + "/shop.mdf", fixture::MakeMdf(Tables()).bytes);
    fixture::WriteFileBytes(src + "/none.mdf", fixture::MakeMdf({Tables()[1]}).bytes);
    fixture::IsoOptions options;
    options.rockRidge = true;
    fixture::MakeIso(src, m_dir + "/tables.iso", options);
  }

  void dbaseAndCsvFilesShowTheirRows();
  void sqlServerTablesAreChosenAbove();
  void refusedFilesGoToTheHexView();

 private:
  std::string m_dir;
};

void TablePreviewTest::dbaseAndCsvFilesShowTheirRows() {
  fixture::ScannedConsole console(m_dir + "/tables.iso");
  QVERIFY(console.HasResults());
  struct Case {
    const char* name;
    QStringList titles;
    QList<QStringList> rows;
  };
  QStringList wideTitles, wideRow;
  for (int i = 0; i < 12; ++i) {
    wideTitles << QStringLiteral("F%1").arg(i);
    wideRow << QString::number(i).leftJustified(3);
  }
  const Case cases[] = {
      {"people.dbf", {"NAME", "AGE", "CITY"}, {{"Ann       ", " 31", "Oslo    "}, {"Bob       ", "  4", "Rome    "}}},
      {"wide.dbf", wideTitles, {wideRow}},
      {"data.csv", {"A", "B"}, {{"a", "b"}, {"c", "d"}}},
      {"one.csv", {"A"}, {{"x"}}},
  };
  for (const Case& c : cases) {
    QVERIFY2(ClickFile(console, QString::fromLatin1(c.name)), c.name);
    QTableWidget* list = TableList(&console);
    QVERIFY2(list && list->isVisible(), c.name);
    QVERIFY(!dlgItem<CHexViewer>(&console, CHexViewer::kWindowId));
    QCOMPARE(Titles(*list), c.titles);
    QCOMPARE(Rows(*list), c.rows);
    QVERIFY(!Visible(&console, IDC_CON_TABLE_COMBO));
    QVERIFY(!Visible(&console, IDC_CON_TABLE_LABEL));
    const AppRect& a = GetAppState().m_rcPreview;
    QCOMPARE(list->geometry().top(), a.top);
    // dBASE fields are right-aligned, the letters' columns left-aligned.
    const bool dbf = QString::fromLatin1(c.name).endsWith(QLatin1String(".dbf"));
    QCOMPARE(list->item(0, 0)->textAlignment() & Qt::AlignHorizontal_Mask, int(dbf ? Qt::AlignRight : Qt::AlignLeft));
  }
  // A longer file, whose rows go into the list in batches: every row once, none left over.
  QVERIFY(ClickFile(console, QStringLiteral("long.csv")));
  QTableWidget* list = TableList(&console);
  QVERIFY(list);
  QCOMPARE(list->rowCount(), 5000);
  QCOMPARE(list->item(4999, 0)->text(), QStringLiteral("r4999"));
  QCOMPARE(list->item(4999, 1)->text(), QStringLiteral("34993"));
}

void TablePreviewTest::sqlServerTablesAreChosenAbove() {
  fixture::ScannedConsole console(m_dir + "/tables.iso");
  QVERIFY(console.HasResults());
  QVERIFY(ClickFile(console, QStringLiteral("shop.mdf")));
  QTableWidget* list = TableList(&console);
  QVERIFY(list && list->isVisible());
  QCOMPARE(list->geometry().top(), GetAppState().m_rcPreview.top + 30);
  QVERIFY(Visible(&console, IDC_CON_TABLE_LABEL));
  QVERIFY(Visible(&console, IDC_CON_TABLE_COMBO));
  auto* combo = dlgItem<QComboBox>(&console, IDC_CON_TABLE_COMBO);
  QVERIFY(combo);
  // The label's text fits beside the chooser in the console's font.
  auto* label = dlgItem<QLabel>(&console, IDC_CON_TABLE_LABEL);
  QVERIFY(label);
  QVERIFY(QFontMetrics(label->font()).horizontalAdvance(label->text()) <= label->width());
  QVERIFY(label->geometry().right() < combo->geometry().left());
  QCOMPARE(combo->count(), 2);
  QCOMPARE(combo->itemText(0), QStringLiteral("Customers"));
  QCOMPARE(combo->itemText(1), QStringLiteral("Orders"));
  QCOMPARE(combo->currentIndex(), 0);
  QCOMPARE(Titles(*list), (QStringList{"Name", "Data type", "Size", "NULL"}));
  // The columns of the chosen table, last first.
  QCOMPARE(Rows(*list), (QList<QStringList>{{"City", "167", "30", "Allow Null"},
                                            {"Name", "167", "40", "Allow Null"},
                                            {"CustomerId", "56", "4", "Not Null"}}));
  const std::string picture = m_dir + "/mdf-table.png";
  QVERIFY(console.grab().save(QString::fromStdString(picture)));
  qInfo("SQL Server table: %s", picture.c_str());
  // Another table replaces the rows.
  combo->setCurrentIndex(1);
  QCOMPARE(Rows(*list), (QList<QStringList>{{"Total", "60", "8", "Allow Null"}, {"OrderId", "56", "4", "Not Null"}}));
  QVERIFY(GetAppState().m_pMdfReader);
  QVERIFY(GetAppState().m_pMdfListHead);
  // A console action closes the table, its chooser and the reader.
  console.OnSelectAll();
  QVERIFY(!TableList(&console));
  QVERIFY(!GetAppState().m_pMdfReader);
  QVERIFY(!GetAppState().m_pMdfListHead);
  QVERIFY(!GetAppState().m_pMdfListTail);
  QVERIFY(!Visible(&console, IDC_CON_TABLE_COMBO));
  QVERIFY(!Visible(&console, IDC_CON_TABLE_LABEL));
  // The next file is a dBASE one: no chooser.
  QVERIFY(ClickFile(console, QStringLiteral("people.dbf")));
  QVERIFY(!Visible(&console, IDC_CON_TABLE_COMBO));
  QCOMPARE(TableList(&console)->rowCount(), 2);
}

void TablePreviewTest::refusedFilesGoToTheHexView() {
  fixture::ScannedConsole console(m_dir + "/tables.iso");
  QVERIFY(console.HasResults());
  for (const char* name : {"memo.dbf", "none.mdf"}) {
    QVERIFY2(ClickFile(console, QString::fromLatin1(name)), name);
    CHexViewer* hex = dlgItem<CHexViewer>(&console, CHexViewer::kWindowId);
    QVERIFY2(hex && hex->isVisible(), name);
    const std::string bytes = Text(fixture::ReadFileBytes(m_dir + "/src/" + name));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(hex->PageBytes()), 64), QByteArray(bytes.data(), 64));
    QTableWidget* list = TableList(&console);
    QVERIFY(!list || !list->isVisible());
    QVERIFY(!Visible(&console, IDC_CON_TABLE_COMBO));
    QVERIFY(!Visible(&console, IDC_CON_TABLE_LABEL));
  }
}

QTEST_MAIN(TablePreviewTest)
#include "test_table_preview.moc"
