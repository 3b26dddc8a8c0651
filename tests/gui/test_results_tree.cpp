// The results tree: a scan thread fills the store while the tree grows in batches; check boxes
// clicked in the view reach the store and the counters; sorted children, rename and reset.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/AppState.h"
#include "fixtures/TestPaths.h"
#include "results/CFileFolderTree.h"

namespace {

// Fields not named here keep the defaults of FoundEntry; a test that needs another one, such as
// `deleted`, sets it on the result before adding the entry.
FoundEntry Entry(int64_t id, int64_t parent, uint8_t attributes, uint64_t size = 0) {
  FoundEntry e;
  e.id = id;
  e.parentId = parent;
  e.attributes = attributes;
  e.size = size;
  return e;
}

// Widens each char to one UTF-16 unit without decoding, so it is right for ASCII names only. UTF-8
// text with longer sequences would come out as several wrong characters.
std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Builds the chain session, track, volume that the tests look up as "Session 1", "Track 1" and
// "JOLIET". The first two are added with empty names, so those labels are not passed in here.
// Callers hang their folders on the volume by its id, 201.
void AddNodes(FoundEntryStore& store) {
  FoundEntry node = Entry(0, 0, ATTR_DIRECTORY);
  store.AddNode(u"", node, NODE_SESSION, 1);
  store.AddNode(u"", node, NODE_TRACK, 1);
  // Set only now, so that the session and the track are added with the default kind and the volume
  // alone carries this one.
  node.fileSystemKind = 2;
  store.AddNode(u"JOLIET", node, NODE_FILESYSTEM, 0);
}

// Keeps only the last call of each kind. The starting values, -1 for ids and 0 for states, are
// what a test reads when no call came.
class RecordingConsole : public ResultsConsole {
 public:
  void ShowFolder(int64_t id) override { listed = id; }
  void SetAllRowsCheck(uint8_t state) override { allRows = state; }
  void SetRowCheckByFileId(int64_t id, uint8_t state) override {
    rowId = id;
    rowState = state;
  }
  bool GetScanTotals(ScanTotals& t) override {
    // Matches the tree built in the check box test: 5 folders (session, track, volume, Docs, Old)
    // and 3 files make 8, and 100 + 200 + 300 bytes make 600.
    t = {8, 5, 3, 600};
    return true;
  }
  void SetMarkedStatus(const std::string& text) override { marked = text; }
  int64_t listed = -1;
  int allRows = 0;
  int64_t rowId = -1;
  int rowState = 0;
  std::string marked;
};

// Compares the shown text exactly, case included, and returns the first match or an invalid index.
// Lookups can be nested: an invalid parent means the top level, which holds just the root, so a
// name missed halfway still ends in an invalid index.
QModelIndex Child(const QAbstractItemModel& m, const QModelIndex& parent, const QString& name) {
  for (int r = 0; r < m.rowCount(parent); ++r) {
    const QModelIndex i = m.index(r, 0, parent);
    if (i.data().toString() == name) return i;
  }
  return {};
}

}  // namespace

// Qt Test runs the private slots one by one in this order. Each builds its own store and tree; the
// busy flag in the application state is the one thing that outlives a test.
class TestResultsTree : public QObject {
  Q_OBJECT

 private slots:
  void ScanThreadFillsTheTreeInBatches();
  void CheckClicksReachTheStoreAndCounters();
  void ChildrenAreSortedAndRenameIsChecked();
  void AFewEntriesShowWithoutTheirBatch();
};

void TestResultsTree::ScanThreadFillsTheTreeInBatches() {
  FoundEntryStore results;
  CFileFolderTree tree(results);
  tree.resize(400, 600);
  tree.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tree));
  int insertSignals = 0;
  connect(tree.model(), &QAbstractItemModel::rowsInserted, [&] { ++insertSignals; });

  // 100 folders under the volume, 99 folders in each, 9 files in every folder: 100,000 entries.
  constexpr int kTop = 100, kSub = 99, kFiles = 9;
  std::atomic<bool> done{false};
  QElapsedTimer clock;
  clock.start();
  std::thread producer([&] {
    FoundEntryStore& store = tree.Store();
    store.SetVolumeName(u"SCAN");
    store.StartRoot();
    AddNodes(store);
    int64_t next = kFirstEntryId;
    // Ids run on through folders and files alike: the first folder takes kFirstEntryId, its nine
    // files the next nine, the second folder kFirstEntryId + 10. The folder's id is returned so
    // that subfolders can name it as their parent.
    auto addFolder = [&](int64_t parent, int n) {
      FoundEntry f = Entry(next++, parent, ATTR_DIRECTORY);
      const int64_t id = f.id;
      tree.AddFoundEntry(f, U16("dir" + std::to_string(n)));
      for (int k = 0; k < kFiles; ++k) {
        FoundEntry file = Entry(next++, id, ATTR_FILE, 10);
        tree.AddFoundEntry(file, U16("file" + std::to_string(k)));
      }
      return id;
    };
    for (int t = 0; t < kTop; ++t) {
      const int64_t top = addFolder(201, t);
      for (int s = 0; s < kSub; ++s) addFolder(top, s);
    }
    tree.Store().CompleteTree();
    // Set after CompleteTree, so whoever sees it true can count a finished store.
    done = true;
  });
  // Waits by running the event loop, which lets the GUI thread take in batches during the scan. A
  // bare join would block it until the producer ended.
  QTRY_VERIFY_WITH_TIMEOUT(done.load(), 60000);
  producer.join();
  const qint64 elapsedMs = clock.elapsed();
  const size_t entries = tree.Store().EntryCount();
  // The 4 are the root, session, track and volume: 4 + 100 * 100 * 10 = 100,004.
  QCOMPARE(entries, size_t(4 + kTop * (1 + kSub) * (1 + kFiles)));
  // Files are in the store but get no tree item, which leaves 4 + 100 * 100 = 10,004. The last
  // batch may still be queued when the producer ends, hence the retry.
  QTRY_COMPARE(tree.Model().ItemCount(), size_t(4 + kTop * (1 + kSub)));

  // One call to the GUI thread per 500 entries at most, plus the ones the ~100 ms timer allows
  // while the producer ran, the start and the end.
  const int calls = tree.CrossThreadCalls();
  qInfo("%zu entries in %lld ms: %d calls to the GUI thread, %d insert signals", entries,
        static_cast<long long>(elapsedMs), calls, insertSignals);
  QVERIFY(calls >= 1);
  // For a run of 1500 ms the limit is 200 + 3 + 15 = 218 calls.
  QVERIFY2(calls <= static_cast<int>(entries / 500) + 3 + static_cast<int>(elapsedMs / 100),
           qPrintable(QString::number(calls)));

  // The end of the scan collapsed the first level and selected the root.
  const QModelIndex root = tree.model()->index(0, 0);
  QTRY_COMPARE(tree.currentIndex(), root);
  QVERIFY(tree.isExpanded(root));
  QVERIFY(!tree.isExpanded(tree.model()->index(0, 0, root)));
  const QModelIndex volume = Child(*tree.model(), Child(*tree.model(), Child(*tree.model(), root, "Session 1"), "Track 1"), "JOLIET");
  QVERIFY(volume.isValid());
  QCOMPARE(tree.model()->rowCount(volume), kTop);

  // A new root from the worker thread resets the view to it alone.
  std::thread again([&] { tree.ResetResultsTree(0); });
  // Joining blocks the GUI thread, so ResetResultsTree must return without waiting for it; the new
  // root shows only once the event loop runs again below.
  again.join();
  QTRY_COMPARE(tree.Model().ItemCount(), size_t(1));
  QCOMPARE(tree.model()->rowCount(tree.model()->index(0, 0)), 0);
}

void TestResultsTree::CheckClicksReachTheStoreAndCounters() {
  // A busy session ignores check clicks, as the end of this test shows, so the flag has to be
  // clear from the start.
  GetAppState().m_session.m_bBusy = 0;
  FoundEntryStore results;
  CFileFolderTree tree(results);
  RecordingConsole console;
  tree.SetConsole(&console);
  tree.resize(320, 260);
  FoundEntryStore& store = tree.Store();
  store.SetVolumeName(u"MY DISC");
  store.StartRoot();
  AddNodes(store);
  FoundEntry e = Entry(501, 201, ATTR_DIRECTORY);
  tree.AddFoundEntry(e, u"Docs");
  e = Entry(502, 501, ATTR_FILE, 100);
  tree.AddFoundEntry(e, u"a.txt");
  e = Entry(503, 501, ATTR_FILE, 200);
  tree.AddFoundEntry(e, u"b.txt");
  e = Entry(504, 201, ATTR_DIRECTORY);
  e.deleted = 1;
  tree.AddFoundEntry(e, u"Old");
  e = Entry(505, 504, ATTR_FILE, 300);
  tree.AddFoundEntry(e, u"c.txt");
  store.CompleteTree();
  // The clicks are real mouse events at viewport positions, so every item clicked must be expanded
  // and laid out within the window.
  tree.expandAll();
  tree.show();
  QVERIFY(QTest::qWaitForWindowExposed(&tree));

  const QAbstractItemModel& m = *tree.model();
  const QModelIndex root = m.index(0, 0);
  const QModelIndex session = Child(m, root, "Session 1");
  const QModelIndex volume = Child(m, Child(m, session, "Track 1"), "JOLIET");
  const QModelIndex docs = Child(m, volume, "Docs");
  const QModelIndex old = Child(m, volume, "Old");
  QVERIFY(docs.isValid() && old.isValid());
  QCOMPARE(tree.currentIndex(), root);

  auto click = [&](const QModelIndex& i) {
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.CheckBoxRect(i).center());
  };
  auto state = [&](const QModelIndex& i) { return i.data(Qt::CheckStateRole).toInt(); };

  click(docs);
  QCOMPARE(state(docs), int(Qt::Checked));
  // Partial because Docs is checked and its sibling Old is not; the state passes up through track
  // and session to the root.
  QCOMPARE(state(volume), int(Qt::PartiallyChecked));
  QCOMPARE(state(root), int(Qt::PartiallyChecked));
  QCOMPARE(state(old), int(Qt::Unchecked));
  QCOMPARE(store.ItemCheckState(tree.Model().ItemOf(docs)), uint8_t(CHECK_CHECKED));
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 2);
  QCOMPARE(store.Selection().m_nMarkedBytes.load(), uint64_t(300));
  QCOMPARE(tree.currentIndex(), root);  // a check click does not move the selection
  QCOMPARE(console.marked, std::string("Marked 300.00 bytes in 2 file(s) in 5 folder(s)"));

  // The picture of the tree as the user sees it: checked and partly checked items.
  const QString dir = QString::fromStdString(fixture::MakeTempDir("results-tree"));
  QVERIFY(tree.grab().save(dir + "/results_tree.png"));
  qInfo("tree picture: %s/results_tree.png", qPrintable(dir));

  // Old is flagged deleted, yet it counts like its sibling: with both checked the volume becomes
  // fully checked, and c.txt is the third marked file.
  click(old);
  QCOMPARE(state(volume), int(Qt::Checked));
  QCOMPARE(state(root), int(Qt::Checked));
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 3);

  click(session);  // checked: everything off again
  QCOMPARE(state(root), int(Qt::Unchecked));
  QCOMPARE(state(docs), int(Qt::Unchecked));
  QCOMPARE(store.Selection().m_nMarkedFiles.load(), 0);
  // The list shows the root: only the session's row follows.
  QCOMPARE(console.rowId, int64_t(1));
  QCOMPARE(console.rowState, int(CHECK_UNCHECKED));
  QCOMPARE(console.allRows, 0);

  // While an operation runs, clicks do nothing.
  GetAppState().m_session.m_bBusy = 1;
  click(docs);
  QCOMPARE(state(docs), int(Qt::Unchecked));
  GetAppState().m_session.m_bBusy = 0;

  // A click on a label selects the item and lists its children.
  QTest::mouseClick(tree.viewport(), Qt::LeftButton, {}, tree.visualRect(docs).center() + QPoint(20, 0));
  QCOMPARE(tree.currentIndex(), docs);
  QCOMPARE(console.listed, int64_t(501));
}

void TestResultsTree::ChildrenAreSortedAndRenameIsChecked() {
  FoundEntryStore results;
  CFileFolderTree tree(results);
  FoundEntryStore& store = tree.Store();
  store.StartRoot();
  const char16_t* names[] = {u"gamma", u"Alpha", u"beta", u"alpha"};
  int64_t id = kFirstEntryId;
  for (const char16_t* n : names) {
    FoundEntry e = Entry(id++, 0, ATTR_DIRECTORY);
    tree.AddFoundEntry(e, n);
  }
  FoundEntry track = Entry(id++, 0, ATTR_AUDIO_TRACK);
  tree.AddFoundEntry(track, u"Zed");
  // No event loop runs in this test and the rows are read next, so the entries must be in the
  // model when this returns.
  store.Publish();
  const QAbstractItemModel& m = *tree.model();
  const QModelIndex root = m.index(0, 0);
  QStringList order;
  for (int r = 0; r < m.rowCount(root); ++r) order << m.index(r, 0, root).data().toString();
  // Case is ignored: by plain character codes "Zed" would come before "alpha". The audio track
  // gets an item although it is no directory.
  QCOMPARE(order, QStringList({"Alpha", "alpha", "beta", "gamma", "Zed"}));
  QCOMPARE(m.data(root).toString(), QString());  // no volume name set

  const QModelIndex beta = m.index(2, 0, root);
  QVERIFY(!tree.model()->setData(beta, "be:ta"));
  QVERIFY(!tree.model()->setData(beta, QString(257, 'x')));
  // 256 characters is the longest name taken, and ':' is refused at any length. An accepted name
  // goes to the store as well as to the item. Sorted anew it would follow "gamma" in row 3, but it
  // stays in row 2.
  QVERIFY(tree.model()->setData(beta, QString(256, 'x')));
  FoundEntry stored;
  // FindEntryById gives a position in the store, which is what GetEntry takes, not an id.
  store.GetEntry(static_cast<size_t>(store.FindEntryById(kFirstEntryId + 2)), stored);
  QCOMPARE(stored.name, std::u16string(256, u'x'));
  QCOMPARE(m.index(2, 0, root).data().toString(), QString(256, 'x'));  // keeps its place
}

void TestResultsTree::AFewEntriesShowWithoutTheirBatch() {
  // A worker slowed by the medium adds two folders, then waits: they show all the same.
  FoundEntryStore results;
  CFileFolderTree tree(results);
  std::atomic<bool> release{false};
  // The producer stays alive and never calls CompleteTree, so neither the end of the thread nor
  // the end of the scan can be what brings the entries to the view.
  std::thread producer([&] {
    tree.ResetResultsTree(0);
    FoundEntry a = Entry(kFirstEntryId, 0, ATTR_DIRECTORY);
    tree.AddFoundEntry(a, u"first");
    FoundEntry b = Entry(kFirstEntryId + 1, kFirstEntryId, ATTR_DIRECTORY);
    tree.AddFoundEntry(b, u"second");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // Root, "first" and "second" make 3. Two entries are far below a batch of 500, so they have to
  // arrive by time alone.
  QTRY_COMPARE_WITH_TIMEOUT(tree.Model().ItemCount(), size_t(3), 2000);
  const QModelIndex first = tree.model()->index(0, 0, tree.model()->index(0, 0));
  QCOMPARE(first.data().toString(), QString("first"));
  QVERIFY(tree.isExpanded(first));  // a parent opens when its first child comes
  // Must come before the join, or the producer would loop for ever.
  release = true;
  producer.join();
}

// Supplies a main with a QApplication, which widgets need. The .moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestResultsTree)
#include "test_results_tree.moc"
