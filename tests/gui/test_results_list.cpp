// The results list over a store filled as a scan fills it: icons by extension, the columns and
// texts of folders, deleted and encrypted or compressed files and audio tracks, sorting by every
// column in both directions, rename with refused names, check marks reaching the store, the
// context menu's Recover and Show as Hex, folders opened from the list.
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

#include "app/AppState.h"
#include "disc/DiscRecords.h"
#include "fixtures/TestPaths.h"
#include "rawscan/CEditItem.h"
#include "rawscan/ListSort.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "results/DateTimes.h"
#include "results/IconKeys.h"

namespace {

constexpr uint32_t kHfs2004 = (100u * 365u + 25u) * 86400u;  // 2004-01-01 00:00:00 UTC
constexpr uint64_t kGiB = 1024ull * 1024 * 1024;

// The console around the tree and the list: forwards the list's calls and records the rest.
class ListConsole : public ResultsConsole {
 public:
  CFileListCtrl* list = nullptr;
  void ShowFolder(int64_t id) override { list->ShowFolder(id); }
  void SetAllRowsCheck(uint8_t state) override { list->SetAllRowsCheck(state); }
  void SetRowCheckByFileId(int64_t id, uint8_t state) override { list->SetRowCheckByFileId(id, state); }
  void RenameListRow(int64_t id, const std::u16string&) override { list->RenameListRow(id); }
  bool GetScanTotals(ScanTotals& t) override {
    t = {16, 3, 11, 100};
    return true;
  }
  void ClosePreview() override { ++previewsClosed; }
  void UpdateSelectionButtons(bool any, bool selectAll) override {
    anyMarked = any;
    selectAllEnabled = selectAll;
  }
  int previewsClosed = 0;
  bool anyMarked = false;
  bool selectAllEnabled = true;
};

struct Spec {
  int64_t id;
  int64_t parent;
  const char16_t* name;
  uint8_t attributes;
  uint64_t size;
  uint64_t lba;
  uint32_t time, date;
  uint8_t deleted = 0;
  uint8_t storage = 0;
  uint8_t fsKind = FS_JOLIET;
  const char16_t* link = nullptr;  // a symbolic link's target (its size: the target's UTF-8 bytes)
};

// Folders, deleted entries, compressed and encrypted files, sizes above 4 GiB, an audio track, an
// HFS file and Rock Ridge symbolic links under one file-system node, as the readers hand them
// over.
const Spec kEntries[] = {
    {501, 201, u"Docs", ATTR_DIRECTORY, 0, 40, 235959, 31012008},
    {502, 201, u"Old", ATTR_DIRECTORY, 0, 41, 0, 0, 1},
    {503, 201, u"report.DOC", ATTR_FILE, 5000, 300, 1, 1022008},
    {504, 201, u"movie.flv", ATTR_FILE, 5 * kGiB + 7, 1000, 120000, 15032008},
    {505, 201, u"secret.zip", ATTR_FILE, 4 * kGiB, 20, 0, 0, 1, 2},
    {506, 201, u"packed.txt", ATTR_FILE, 10, 77, 93005, 1052008, 0, 1},
    {507, 201, u"README", ATTR_FILE, 4 * kGiB - 1, 5, 100000, 1012001},
    {508, 201, u"photo.JPEG", ATTR_FILE, 300, 6000000000ull, 120000, 31122007},
    {509, 201, u"Track 01", ATTR_AUDIO_TRACK, 1000, 0, 0, 0},
    {510, 201, u"mac.txt", ATTR_FILE, 1, 9, kHfs2004 + 3600, 0, 0, 0, FS_HFS},
    {514, 201, u"libz.so", ATTR_FILE, 16, 0, 120000, 1012008, 0, 0, FS_ROCK_RIDGE, u"../lib/libz.so.1"},
    {515, 201, u"gone", ATTR_FILE, 14, 0, 0, 0, 1, 0, FS_ROCK_RIDGE, u"/tmp/\u00e9t\u00e9/x.c"},
    {511, 501, u"a.txt", ATTR_FILE, 100, 50, 0, 0},
    {512, 501, u"b.txt", ATTR_FILE, 200, 51, 0, 0},
    {513, 502, u"lost.c", ATTR_FILE, 300, 52, 0, 0, 1},
};

QString Q(const char16_t* s) { return QString::fromUtf16(s); }

QFont TemplateFont(int pixels, bool bold) {
  QFont f(QStringLiteral("Arial"));
  f.setPixelSize(pixels);
  f.setBold(bold);
  return f;
}

QString StoreName(FoundEntryStore& store, int64_t id) {
  FoundEntry e;
  const int64_t at = store.FindEntryById(id);
  if (at < 0 || !store.GetEntry(static_cast<size_t>(at), e)) return {};
  return QString::fromUtf16(e.name.data(), static_cast<qsizetype>(e.name.size()));
}

uint8_t StoreCheck(FoundEntryStore& store, int64_t id) {
  FoundEntry e;
  const int64_t at = store.FindEntryById(id);
  return at >= 0 && store.GetEntry(static_cast<size_t>(at), e) ? e.checkState : 0;
}

// A tree and a list side by side, filled like a scan and showing node 201.
struct Fixture {
  FoundEntryStore results;  // outlives the window and the tree in it
  QWidget window;
  CFileFolderTree* tree;
  CFileListCtrl* list;
  ListConsole console;

  Fixture() {
    FillIconNameTable(GetAppState().m_astrIconNames);
    GetAppState().m_session.m_bHasResults = 1;
    window.resize(1000, 420);
    tree = new CFileFolderTree(results, &window);
    tree->setGeometry(0, 0, 200, 420);
    list = new CFileListCtrl(&window);
    list->setGeometry(200, 0, 800, 420);
    console.list = list;
    list->SetTree(tree);
    tree->SetConsole(&console);
    FoundEntryStore& store = tree->Store();
    store.SetVolumeName(u"DISC");
    store.StartRoot();
    FoundEntry node;
    node.attributes = ATTR_DIRECTORY;
    store.AddNode(u"", node, NODE_SESSION, 1);
    store.AddNode(u"", node, NODE_TRACK, 1);
    node.fileSystemKind = FS_JOLIET;
    store.AddNode(u"JOLIET", node, NODE_FILESYSTEM, 0);
    for (const Spec& s : kEntries) {
      FoundEntry e;
      e.id = s.id;
      e.parentId = s.parent;
      e.attributes = s.attributes;
      e.size = s.size;
      e.startLba = s.lba;
      e.modifiedTime = s.time;
      e.modifiedDate = s.date;
      e.deleted = s.deleted;
      e.storageKind = s.storage;
      e.fileSystemKind = s.fsKind;
      if (s.link) {
        e.specialKind = SPECIAL_SYMLINK;
        store.AddEntry(e, s.name, s.link);
      } else {
        tree->AddFoundEntry(e, s.name);
      }
    }
    store.CompleteTree();
    window.show();
    Select(201);
  }

  QModelIndex TreeIndex(int64_t id) {
    for (uint32_t i = 0; i < tree->Model().ItemCount(); ++i) {
      const QModelIndex index = tree->Model().IndexOfItem(i);
      if (index.data(Qt::UserRole).toLongLong() == id) return index;
    }
    return {};
  }
  void Select(int64_t id) {
    const QModelIndex index = TreeIndex(id);
    QVERIFY(index.isValid());
    tree->setCurrentIndex(index);
  }
  int Row(const QString& name) {
    for (int r = 0; r < list->Model().rowCount(); ++r)
      if (list->Model().CellText(r, 0) == name) return r;
    return -1;
  }
  QString Cell(const QString& name, int column) { return list->Model().CellText(Row(name), column); }
  QVariant Data(const QString& name, int column, int role) {
    return list->Model().data(list->Model().index(Row(name), column), role);
  }
  void ClickCheck(const QString& name) {
    const int row = Row(name);
    QVERIFY(row >= 0);
    list->scrollTo(list->Model().index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->CheckBoxRect(row).center());
  }
  // Runs `action` on the context menu opened over row `name`.
  void ContextCommand(const QString& name, const QString& command) {
    const int row = Row(name);
    const QRect cell = list->visualRect(list->Model().index(row, 1));
    QTimer::singleShot(50, [command] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->objectName() == command) a->trigger();
      menu->close();
    });
    list->OnContextMenu(list->viewport()->mapToGlobal(cell.center()));
  }
};

// The cell's text is drawn whole: not elided in the room the style leaves it (the cell less the
// grid line, the decoration and the text margins on both sides).
bool WholeInCell(CFileListCtrl& list, int row, int column) {
  struct Probe : QStyledItemDelegate {
    using QStyledItemDelegate::initStyleOption;
  } probe;
  const QModelIndex index = list.Model().index(row, column);
  QStyleOptionViewItem option;
  option.initFrom(list.viewport());
  option.rect = list.visualRect(index);
  option.font = list.font();
  option.fontMetrics = QFontMetrics(option.font);
  probe.initStyleOption(&option, index);
  const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
  const QRect text =
      list.style()->subElementRect(QStyle::SE_ItemViewItemText, &option, &list).adjusted(margin, 0, -margin, 0);
  return option.fontMetrics.elidedText(option.text, Qt::ElideRight, text.width()) == option.text;
}

// The sort key a column's text stands for.
using Key = std::tuple<uint64_t, QString>;
Key KeyOf(const QString& text, int column) {
  if (column == 0 || column == 1) return {0, text.toCaseFolded()};
  if (column == 4) {
    if (text == "--------") return {0, {}};
    const QStringList p = text.split(QRegularExpression("[- :]"));
    const uint64_t v = ((((p[2].toULongLong() * 100 + p[0].toULongLong()) * 100 + p[1].toULongLong()) * 100 +
                         p[3].toULongLong()) * 100 + p[4].toULongLong()) * 100 + p[5].toULongLong();
    return {v, {}};
  }
  return {ReadLeadingNumber(text), {}};
}

}  // namespace

class TestResultsList : public QObject {
  Q_OBJECT

 private slots:
  void IconsByExtension();
  void ColumnsAndTexts();
  void AnAudioTrackListsItself();
  void SortingByEveryColumnBothWays();
  void RenameRefusesBadNames();
  void CheckMarksReachTheStore();
  void ContextMenuRecoverMarksAndRecounts();
  void FoldersOpenAndRowsAreFound();
  void PictureOfTheList();
};

void TestResultsList::IconsByExtension() {
  std::string table[kIconKeyCount];
  FillIconNameTable(table);
  QCOMPARE(QString(kIconKeys[0]), QString("Fol"));
  QCOMPARE(QString(kIconKeys[59]), QString("reserve4"));
  const struct {
    const char16_t* name;
    uint8_t attributes, deleted;
    const char* key;
    int icon;
  } cases[] = {
      {u"README", ATTR_FILE, 0, "unknown", 56},   {u"ICON.ICO", ATTR_FILE, 0, "unknown", 56},
      {u"ends.", ATTR_FILE, 0, ".", 2},           {u"PHOTO.JPEG", ATTR_FILE, 0, ".jpg", 33},
      {u"RAW.CRW", ATTR_FILE, 0, ".bmp", 11},     {u"x.msp", ATTR_FILE, 0, ".bmp", 11},
      {u"x.cdx", ATTR_FILE, 0, ".bsc", 12},       {u"x.ldb", ATTR_FILE, 0, ".bsc", 12},
      {u"info.nfo", ATTR_FILE, 0, ".nfo", 38},    {u"book.wab", ATTR_FILE, 0, ".wab", 52},
      {u"part.r07", ATTR_FILE, 0, ".rar", 44},    {u"clip.flv", ATTR_FILE, 0, ".avi", 7},
      {u"a.b.tar.GZ", ATTR_FILE, 0, ".rar", 44},  {u"x.qqq", ATTR_FILE, 0, ".qqq", 2},
      {u"Track 01", ATTR_AUDIO_TRACK, 0, "unknown", 7},  {u"song.doc", ATTR_VIDEO_TRACK, 0, ".doc", 7},
      {u"letter.doc", ATTR_FILE, 1, ".doc", 3},   {u"letter.doc", ATTR_FILE, 0, ".doc", 20},
      {u"dir.zip", ATTR_DIRECTORY, 0, ".zip", 0}, {u"dir.zip", ATTR_DIRECTORY, 1, ".zip", 1},
  };
  for (const auto& c : cases) {
    QCOMPARE(QString::fromStdString(GetIconKey(c.name)), QString(c.key));
    QCOMPARE(GetListIconIndex(c.name, c.attributes, c.deleted, table), c.icon);
  }
}

void TestResultsList::ColumnsAndTexts() {
  Fixture f;
  CFileListCtrl& list = *f.list;
  FileListModel& m = list.Model();
  QCOMPARE(m.rowCount(), 12);
  QCOMPARE(m.columnCount(), 6);
  const QStringList headings = {"Name", "Type", "Size (Bytes)", "LBA", "Modified Date", "File ID"};
  for (int c = 0; c < 6; ++c) QCOMPARE(m.headerData(c, Qt::Horizontal).toString(), headings[c]);
  // Rows in entry-list order.
  QCOMPARE(m.CellText(0, 0), QString("Docs"));
  QCOMPARE(m.CellText(9, 0), QString("mac.txt"));

  const struct {
    const char16_t* name;
    const char* type;
    const char* size;
    const char* lba;
    const char* date;
    const char* fileId;
    int icon;
  } rows[] = {
      {u"Docs", "Folder", "0", "40", "01-31-2008 23:59:59", "    501", 0},
      {u"Old", "Deleted Folder", "0", "41", "--------", "    502", 1},
      {u"report.DOC", "File", "5000", "300", "02-01-2008 00:00:01", "    503", 20},
      {u"movie.flv", "File", "5368709127", "1000", "03-15-2008 12:00:00", "    504", 7},
      {u"secret.zip", "Encrypted Deleted File", "4294967296", "20", "--------", "    505", 3},
      {u"packed.txt", "Compressed File", "10", "77", "05-01-2008 09:30:05", "    506", 50},
      {u"README", "File", "4294967295", "5", "01-01-2001 10:00:00", "    507", 56},
      {u"photo.JPEG", "File", "300", "6000000000", "12-31-2007 12:00:00", "    508", 33},
      {u"Track 01", "Audio Track", "1000", "0", "--------", "    509", 7},
      // A symbolic link shows its target, and the target's length as its size.
      {u"libz.so", "Link to ../lib/libz.so.1", "16", "0", "01-01-2008 12:00:00", "    514", 2},
      {u"gone", "Deleted link to /tmp/\xc3\xa9t\xc3\xa9/x.c", "14", "0", "--------", "    515", 3},
  };
  for (const auto& r : rows) {
    const QString name = Q(r.name);
    QVERIFY2(f.Row(name) >= 0, qPrintable(name));
    QCOMPARE(f.Cell(name, 1), QString::fromUtf8(r.type));
    QCOMPARE(f.Cell(name, 2), QString(r.size));
    QCOMPARE(f.Cell(name, 3), QString(r.lba));
    QCOMPARE(f.Cell(name, 4), QString(r.date));
    QCOMPARE(f.Cell(name, 5), QString(r.fileId));
    QCOMPARE(int(m.RowAt(f.Row(name)).icon), r.icon);
    QCOMPARE(f.Data(name, 0, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(f.Data(name, 0, FileListModel::kIdRole).toLongLong(), qlonglong(QString(r.fileId).trimmed().toLongLong()));
  }
  // Dates and times show whole in the Modified Date column, in the console's font and others.
  for (const QFont& font : {TemplateFont(11, false), TemplateFont(14, true), QFont()}) {
    list.setFont(font);
    for (int r = 0; r < m.rowCount(); ++r)
      QVERIFY2(WholeInCell(list, r, FileListModel::COL_DATE),
               qPrintable(m.CellText(r, FileListModel::COL_DATE) + " in " + font.toString()));
  }
  // A link's Type text, cut by its narrow column, shows whole as the cell's tooltip.
  QCOMPARE(f.Data("libz.so", 1, Qt::ToolTipRole).toString(), QStringLiteral("Link to ../lib/libz.so.1"));
  QVERIFY(f.Data("README", 1, Qt::ToolTipRole).isNull());
  // An HFS entry keeps its HFS date; it is shown in the local zone.
  const SystemTime hfs = HfsDateToLocalTime(kHfs2004 + 3600);
  QCOMPARE(f.Cell("mac.txt", 4), QString::fromStdString(FormatListDate(hfs)));

  // Colours: compressed blue, encrypted green, the rest black; rows alternate.
  QCOMPARE(f.Data("packed.txt", 3, Qt::ForegroundRole).value<QColor>(), QColor(0, 0, 255));
  QCOMPARE(f.Data("secret.zip", 0, Qt::ForegroundRole).value<QColor>(), QColor(19, 146, 13));
  QCOMPARE(f.Data("README", 0, Qt::ForegroundRole).value<QColor>(), QColor(Qt::black));
  QCOMPARE(m.data(m.index(0, 2), Qt::BackgroundRole).value<QColor>(), QColor(246, 248, 250));
  QCOMPARE(m.data(m.index(1, 2), Qt::BackgroundRole).value<QColor>(), QColor(221, 233, 206));
  QCOMPARE(m.data(m.index(2, 5), Qt::TextAlignmentRole).toInt() & Qt::AlignRight, int(Qt::AlignRight));

  // A folder's own children only.
  f.Select(501);
  QCOMPARE(m.rowCount(), 2);
  QCOMPARE(m.CellText(0, 0), QString("a.txt"));
}

void TestResultsList::AnAudioTrackListsItself() {
  Fixture f;
  f.Select(509);
  QCOMPARE(f.list->Model().rowCount(), 1);
  QCOMPARE(f.list->Model().CellText(0, 0), QString("Track 01"));
  QCOMPARE(f.list->Model().CellText(0, 1), QString("Audio Track"));
  // Checking the track's row marks the track.
  f.ClickCheck("Track 01");
  QCOMPARE(int(StoreCheck(f.tree->Store(), 509)), int(CHECK_CHECKED));
}

void TestResultsList::SortingByEveryColumnBothWays() {
  Fixture f;
  CFileListCtrl& list = *f.list;
  FileListModel& m = list.Model();
  QHeaderView* header = list.horizontalHeader();
  // The selection travels with its row.
  list.selectRow(f.Row("movie.flv"));
  // (The list starts as if sorted by Name: a first click there reverses, so Name comes last.)
  for (int column : {1, 2, 3, 4, 5, 0}) {
    for (int click = 0; click < 2; ++click) {
      QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                        QPoint(header->sectionViewportPosition(column) + 10, header->height() / 2));
      // The first click on a new column sorts descending (down arrow), the second ascending.
      const bool ascending = click == 1;
      QCOMPARE(GetAppState().m_bSortAscending, ascending ? 1 : 0);
      QCOMPARE(list.CurrentSortColumn(), column);
      QCOMPARE(GetListSortState().m_nSortColumn, column);
      QVERIFY(header->isSortIndicatorShown());
      QCOMPARE(header->sortIndicatorSection(), column);
      // Up arrow for ascending (QHeaderView draws it for Qt::DescendingOrder), down for descending.
      QCOMPARE(header->sortIndicatorOrder(), ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
      for (int r = 1; r < m.rowCount(); ++r) {
        const Key a = KeyOf(m.CellText(r - 1, column), column);
        const Key b = KeyOf(m.CellText(r, column), column);
        QVERIFY2(ascending ? !(b < a) : !(a < b),
                 qPrintable(QString("column %1 rows %2/%3: %4 %5").arg(column).arg(r - 1).arg(r)
                                .arg(m.CellText(r - 1, column), m.CellText(r, column))));
      }
      const QModelIndexList selected = list.selectionModel()->selectedRows();
      QCOMPARE(selected.size(), 1);
      QCOMPARE(m.CellText(selected.first().row(), 0), QString("movie.flv"));
    }
  }
  // Sizes above 4 GiB and dates across a month end, in full.
  list.OnHeaderClick(2);  // new column: descending
  QCOMPARE(m.CellText(0, 0), QString("movie.flv"));
  QCOMPARE(m.CellText(1, 0), QString("secret.zip"));
  QCOMPARE(m.CellText(2, 0), QString("README"));
  list.OnHeaderClick(4);
  list.OnHeaderClick(4);  // ascending: undated rows first; 31 Jan 2008 before 1 Feb 2008
  QCOMPARE(m.CellText(m.rowCount() - 4, 4), QString("01-31-2008 23:59:59"));
  QCOMPARE(m.CellText(m.rowCount() - 3, 4), QString("02-01-2008 00:00:01"));
  QCOMPARE(m.CellText(0, 4), QString("--------"));
  // A range sort leaves the rows outside it.
  const QString firstRow = m.CellText(0, 0);
  list.SortByText(0, false, 1, -1);
  QCOMPARE(m.CellText(0, 0), firstRow);
  // A saved file's row is found where the sorts moved it.
  for (int64_t id : {504, 514, 501}) {
    list.SetRowCheckByFileId(id, CHECK_PARTIAL);
    const QString name = StoreName(f.tree->Store(), id);
    QCOMPARE(int(m.RowAt(f.Row(name)).state), int(CHECK_PARTIAL));
  }
  QCOMPARE(list.SortNumericColumn(9, true, 0, -1), 0);
  QCOMPARE(list.SortNumericColumn(2, true, 3, 3), 0);
  // Without results no arrow is shown.
  GetAppState().m_session.m_bHasResults = 0;
  list.OnHeaderClick(1);
  QVERIFY(!header->isSortIndicatorShown());
  GetAppState().m_session.m_bHasResults = 1;
  // A new fill starts descending again.
  f.Select(201);
  QCOMPARE(GetAppState().m_bSortAscending, 0);
}

void TestResultsList::RenameRefusesBadNames() {
  Fixture f;
  CFileListCtrl& list = *f.list;
  auto rename = [&](const QString& from, const QString& to, Qt::Key key = Qt::Key_Return) {
    const int row = f.Row(from);
    QVERIFY(row >= 0);
    list.StartRename(row);
    CEditItem* editor = list.RenameEditor();
    QVERIFY(editor);
    QCOMPARE(editor->objectName(), QString::number(0x1234));
    QCOMPARE(editor->text(), from);
    editor->setText(to);
    QTest::keyClick(editor, key);
    QTRY_VERIFY(!list.RenameEditor());
  };
  const QString longName(257, u'n');
  for (const QString& bad : {QString("a:b"), QString("a/b"), QString("a\\b"), QString("q?"), QString("x*"),
                             QString("<x>"), QString("p|q"), QString("\"q\""), longName}) {
    rename("report.DOC", bad);
    QCOMPARE(StoreName(f.tree->Store(), 503), QString("report.DOC"));
    QCOMPARE(f.Row("report.DOC") >= 0, true);
  }
  // Enter on an empty text puts the old name back; Esc cancels.
  rename("report.DOC", "   ");
  QCOMPARE(StoreName(f.tree->Store(), 503), QString("report.DOC"));
  rename("report.DOC", "other.doc", Qt::Key_Escape);
  QCOMPARE(StoreName(f.tree->Store(), 503), QString("report.DOC"));
  // Accepted: the store, the row and (for a folder) the tree item follow.
  rename("report.DOC", QString(256, u'r'));
  QCOMPARE(StoreName(f.tree->Store(), 503), QString(256, u'r'));
  rename("Docs", "Papers");
  QCOMPARE(StoreName(f.tree->Store(), 501), QString("Papers"));
  QVERIFY(f.Row("Papers") >= 0);
  QCOMPARE(f.TreeIndex(501).data().toString(), QString("Papers"));
  // A non-Latin name is a name like any other.
  rename("README", QString::fromUtf8("Доклад.txt"));
  QCOMPARE(StoreName(f.tree->Store(), 507), QString::fromUtf8("Доклад.txt"));
}

void TestResultsList::CheckMarksReachTheStore() {
  Fixture f;
  FoundEntryStore& store = f.tree->Store();
  CFileListCtrl& list = *f.list;
  // A file row: its record is marked, the listed node becomes partly marked, the counts follow.
  f.ClickCheck("movie.flv");
  QCOMPARE(f.Data("movie.flv", 0, Qt::CheckStateRole).toInt(), int(Qt::Checked));
  QCOMPARE(int(StoreCheck(store, 504)), int(CHECK_CHECKED));
  QCOMPARE(int(StoreCheck(store, 201)), int(CHECK_PARTIAL));
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 1);
  QCOMPARE(store.Selection().m_nMarkedBytes.load(), 5 * kGiB + 7);
  QVERIFY(f.console.anyMarked);
  // A folder row marks its subtree.
  f.ClickCheck("Docs");
  QCOMPARE(int(StoreCheck(store, 501)), int(CHECK_CHECKED));
  QCOMPARE(int(StoreCheck(store, 511)), int(CHECK_CHECKED));
  QCOMPARE(int(StoreCheck(store, 512)), int(CHECK_CHECKED));
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 3);
  // Clicking again unmarks.
  f.ClickCheck("movie.flv");
  f.ClickCheck("Docs");
  QCOMPARE(int(StoreCheck(store, 504)), int(CHECK_UNCHECKED));
  QCOMPARE(int(StoreCheck(store, 512)), int(CHECK_UNCHECKED));
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 0);
  QVERIFY(!f.console.anyMarked);
  // While an operation runs a click does nothing.
  GetAppState().m_session.m_bBusy = 1;
  f.ClickCheck("README");
  GetAppState().m_session.m_bBusy = 0;
  QCOMPARE(int(StoreCheck(store, 507)), int(CHECK_UNCHECKED));
  // The tree's check click reaches the rows.
  const QModelIndex node = f.TreeIndex(201);
  QTest::mouseClick(f.tree->viewport(), Qt::LeftButton, {}, f.tree->CheckBoxRect(node).center());
  for (int r = 0; r < list.Model().rowCount(); ++r) QCOMPARE(int(list.Model().RowAt(r).state), int(CHECK_CHECKED));
  // The saving thread's change of a folder row, from a worker.
  std::thread([&] { list.SetRowCheckById(u"Docs", 501, 1); }).join();
  QTRY_COMPARE(f.Data("Docs", 0, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
  list.SetRowCheckById(u"Docs", 502, 0);  // name and id must both match
  QCOMPARE(f.Data("Docs", 0, Qt::CheckStateRole).toInt(), int(Qt::PartiallyChecked));
  list.SetRowCheckByFileId(506, CHECK_UNCHECKED);
  QCOMPARE(f.Data("packed.txt", 0, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  list.SetRowCheckByFileId((int64_t(1) << 32) | 506, CHECK_CHECKED);  // high half set: no row
  QCOMPARE(f.Data("packed.txt", 0, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  list.SetAllRowsCheck(CHECK_UNCHECKED);
  QCOMPARE(f.Data("Docs", 0, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
  // SetFileEntryCheck leaves folders to the tree.
  list.SetFileEntryCheck(1, 502, "Deleted Folder");
  QCOMPARE(int(StoreCheck(store, 502)), int(CHECK_CHECKED));  // from the tree click, unchanged
  list.SetFileEntryCheck(0, 503, "File");
  QCOMPARE(int(StoreCheck(store, 503)), int(CHECK_UNCHECKED));
}

void TestResultsList::ContextMenuRecoverMarksAndRecounts() {
  Fixture f;
  FoundEntryStore& store = f.tree->Store();
  int recovers = 0;
  int markedFilesAtRecover = -1;
  f.list->SetRecoverFlow([&] {
    ++recovers;
    markedFilesAtRecover = store.Selection().m_nMarkedFiles;
  });
  int previews = 0;
  f.list->SetPreviewLoader([&] { ++previews; });
  f.ContextCommand("photo.JPEG", "32797");
  QCOMPARE(recovers, 1);
  QCOMPARE(f.list->ContextRow(), f.Row("photo.JPEG"));
  QCOMPARE(int(StoreCheck(store, 508)), int(CHECK_CHECKED));
  QCOMPARE(f.Data("photo.JPEG", 0, Qt::CheckStateRole).toInt(), int(Qt::Checked));
  // The saving sees the new mark counted.
  QCOMPARE(markedFilesAtRecover, 1);
  // Recover does nothing while an operation runs.
  GetAppState().m_session.m_bBusy = 1;
  f.list->OnRecover();
  GetAppState().m_session.m_bBusy = 0;
  QCOMPARE(recovers, 1);
  // Show as Hex: the preview closes, the hex view is kept and the loader runs once.
  const int closed = f.console.previewsClosed;
  f.ContextCommand("README", "32801");
  QCOMPARE(previews, 1);
  QCOMPARE(GetAppState().m_bKeepHexView, 1);
  QCOMPARE(GetAppState().m_bShowPreviewHint, 1);
  QVERIFY(f.console.previewsClosed > closed);
  // Rename from the menu opens the editor on that row.
  f.ContextCommand("README", "32796");
  QVERIFY(f.list->RenameEditor());
  QCOMPARE(f.list->RenameEditor()->Row(), f.Row("README"));
  // A right click beside the rows: no row, no menu.
  f.list->Model().Clear();
  f.list->OnContextMenu(f.list->viewport()->mapToGlobal(QPoint(5, 5)));
  QCOMPARE(f.list->ContextRow(), -1);
}

void TestResultsList::FoldersOpenAndRowsAreFound() {
  Fixture f;
  CFileListCtrl& list = *f.list;
  // Enter on a deleted folder opens it in the tree, which lists its children.
  list.setFocus();
  list.selectRow(f.Row("Old"));
  QTest::keyClick(&list, Qt::Key_Return);
  QTRY_COMPARE(f.tree->currentIndex().data(Qt::UserRole).toLongLong(), qlonglong(502));
  QCOMPARE(list.Model().rowCount(), 1);
  QCOMPARE(list.Model().CellText(0, 0), QString("lost.c"));
  QCOMPARE(list.Model().CellText(0, 1), QString("Deleted File"));
  // A double click on a file row opens nothing.
  f.Select(201);
  list.OnDblClk(f.Row("README"));
  QCOMPARE(f.tree->currentIndex().data(Qt::UserRole).toLongLong(), qlonglong(201));
  // A double click on a folder row does.
  const QRect cell = list.visualRect(list.Model().index(f.Row("Docs"), 2));
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
  QTRY_COMPARE(f.tree->currentIndex().data(Qt::UserRole).toLongLong(), qlonglong(501));
  // The find's selection by id.
  f.Select(201);
  list.SelectRowById(508);
  QCOMPARE(GetAppState().m_nHotListRow, f.Row("photo.JPEG"));
  QCOMPARE(list.selectionModel()->selectedRows().size(), 1);
  QCOMPARE(list.selectionModel()->selectedRows().first().row(), f.Row("photo.JPEG"));
  list.SelectRowById(9999);
  QCOMPARE(list.selectionModel()->selectedRows().size(), 0);
  // A list kept once: the next fill adds before the present rows.
  GetAppState().m_bKeepListOnce = 1;
  f.Select(501);
  QCOMPARE(GetAppState().m_bKeepListOnce, 0);
  QCOMPARE(list.Model().rowCount(), 14);
  QCOMPARE(list.Model().CellText(0, 0), QString("a.txt"));
  // The rows' id index follows the rows put before the others.
  list.SetRowCheckByFileId(506, CHECK_PARTIAL);
  QCOMPARE(int(list.Model().RowAt(f.Row("packed.txt")).state), int(CHECK_PARTIAL));
  // A store started anew: the old rows show nothing, no stale record is read.
  f.tree->Store().StartRoot();
  QCOMPARE(list.Model().CellText(2, 0), QString());
}

void TestResultsList::PictureOfTheList() {
  Fixture f;
  f.ClickCheck("movie.flv");
  f.list->OnHeaderClick(2);
  const QString dir = QString::fromStdString(fixture::MakeTempDir("results-list-shot"));
  const QString path = dir + "/results_list.png";
  QVERIFY(f.window.grab().save(path));
  qInfo("picture: %s", qPrintable(path));
}

QTEST_MAIN(TestResultsList)
#include "test_results_list.moc"
