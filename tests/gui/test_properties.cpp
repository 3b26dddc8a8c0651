// The console's properties pane after real scans of fixture images (ISO 9660 with Joliet, a UDF
// bridge, an HFS volume): a click on the label of a tree item shows the disc, a session, a track
// or a file system with the numbers read from the image itself; a folder or a file shows the
// preview hint.
#include <QLabel>
#include <QTreeView>
#include <QtTest>
#include <filesystem>

#include "app/AppState.h"
#include "base/ByteOrder.h"
#include "app/CRecoveryConsole.h"
#include "disc/DiscRecords.h"
#include "fixtures/Files.h"
#include "fixtures/HfsImage.h"
#include "fixtures/IsoBuilder.h"
#include "fixtures/TestPaths.h"
#include "fixtures/UdfImage.h"
#include "gui/ScannedConsole.h"
#include "results/CFileFolderTree.h"
#include "results/FoundEntry.h"
#include "ui/DialogLook.h"

namespace {

constexpr int kRows[7][2] = {{1671, 1670}, {1668, 1669}, {1672, 1674}, {1673, 1675},
                             {1676, 1677}, {1678, 1679}, {1680, 1681}};

// The pane as the user reads it: "label value" per row.
QStringList PaneRows(const QWidget& console) {
  QStringList rows;
  for (const auto& r : kRows)
    rows << dlgItem<QLabel>(&console, r[0])->text() + QLatin1Char(' ') + dlgItem<QLabel>(&console, r[1])->text();
  return rows;
}

// The folder the pictures of the pane are kept in (left for a look after the run).
const std::string& Shots() {
  static const std::string dir = fixture::MakeTempDir("properties-shots");
  return dir;
}

bool PaneShown(const QWidget& console) { return dlgItem(&console, IDC_CON_INFO_GROUP)->isVisible(); }

// The entry of the results named `name` (the first), and whether there is one.
bool FindEntry(const std::u16string& name, FoundEntry& e) {
  FoundEntryStore& store = GetAppState().m_session.store;
  for (size_t i = 0; i < store.EntryCount(); ++i)
    if (store.GetEntry(i, e) && e.name == name) return true;
  return false;
}
bool FindEntryWithId(int64_t id, FoundEntry& e) {
  const int64_t at = GetAppState().m_session.store.FindEntryById(id);
  return at >= 0 && GetAppState().m_session.store.GetEntry(static_cast<size_t>(at), e);
}

// A left click on the label of the tree item of entry `id`, as the user makes it.
bool ClickTreeLabel(CRecoveryConsole& console, int64_t id) {
  CFileFolderTree* tree = console.m_tree;
  QAbstractItemModel* model = tree->model();
  std::function<QModelIndex(const QModelIndex&)> find = [&](const QModelIndex& parent) -> QModelIndex {
    for (int r = 0; r < model->rowCount(parent); ++r) {
      const QModelIndex i = model->index(r, 0, parent);
      if (i.data(Qt::UserRole).toLongLong() == id) return i;
      if (QModelIndex below = find(i); below.isValid()) return below;
    }
    return {};
  };
  const QModelIndex index = find({});
  if (!index.isValid()) return false;
  tree->scrollTo(index);
  const QRect rect = tree->visualRect(index);
  const int textWidth = tree->fontMetrics().horizontalAdvance(index.data().toString());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(rect.right() - textWidth / 2, rect.center().y()));
  return true;
}

}  // namespace

class PropertiesTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    m_dir = fixture::MakeTempDir("properties");
    fixture::MakeFolder(m_dir + "/src", {{"readme.txt", "hello"}, {"docs/deep/file.bin", "0123456789abcdef"}});
  }
  void cleanupTestCase() {
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  void isoDiscSessionTrackAndVolumes();
  void udfVolume();
  void hfsVolume();

 private:
  std::string m_dir;
};

void PropertiesTest::isoDiscSessionTrackAndVolumes() {
  fixture::IsoOptions o;
  o.joliet = true;
  o.rockRidge = false;
  o.volumeId = "PROPS";
  const std::string image = m_dir + "/joliet.iso";
  fixture::MakeIso(m_dir + "/src", image, o);
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
  fixture::ScannedConsole console(image);
  QVERIFY(console.HasResults());
  console.resize(console.size());
  const DriveInfo& drive = *GetAppState().m_session.SelectedDrive();

  // The disc.
  QVERIFY(ClickTreeLabel(console, 0));
  QVERIFY(PaneShown(console));
  FoundEntry root;
  QVERIFY(FindEntryWithId(0, root));
  QStringList rows = PaneRows(console);
  QCOMPARE(rows[0], "Type: " + QString::fromStdU16String(root.name));
  QCOMPARE(rows[2], QStringLiteral("Size (Bytes): %1").arg(bytes.size()));
  QCOMPARE(rows[3], QStringLiteral("Size (Blocks): %1").arg(bytes.size() / 2048));
  QCOMPARE(rows[5], QStringLiteral("Sessions: 1"));
  QCOMPARE(rows[6], QStringLiteral("Tracks: 1"));

  // The session and its track.
  FoundEntry session, track;
  QVERIFY(FindEntryWithId(1, session));
  QVERIFY(FindEntryWithId(101, track));
  QVERIFY(ClickTreeLabel(console, 1));
  rows = PaneRows(console);
  const uint32_t length = drive.sessionList.front().length;
  QCOMPARE(rows, QStringList({"Type: Session", "Address: 0", QStringLiteral("Size (Bytes): %1").arg(uint64_t{length} * 2048),
                              QStringLiteral("Size (Blocks): %1").arg(length), "Mode: Mode 1", "Tracks: 1",
                              "Session Name: " + QString::fromStdU16String(session.name)}));
  QVERIFY(ClickTreeLabel(console, 101));
  rows = PaneRows(console);
  QCOMPARE(rows, QStringList({"Type: Data Track", "Address: 0", QStringLiteral("Size (Bytes): %1").arg(track.size * 2048),
                              QStringLiteral("Size (Blocks): %1").arg(track.size), "Mode: Mode 1", "Blank: No",
                              "Track Name: " + QString::fromStdU16String(track.name)}));

  // An open session says so; media tracks count their blocks by their own sector sizes.
  SessionInfo& first = GetAppState().m_session.SelectedDrive()->sessionList.front();
  first.lastTrackState = 1;
  console.ShowProperties(1);
  first.lastTrackState = 3;
  QCOMPARE(PaneRows(console)[0], QStringLiteral("Type: Open Session"));
  const struct {
    uint8_t attributes;
    uint64_t size;
    const char* type;
    const char* blocks;
    const char* mode;
  } media[] = {{ATTR_AUDIO_TRACK, 2353, "Type: Audio Track", "Size (Blocks): 2", "Mode: Audio Mode"},
               {ATTR_VIDEO_TRACK, 2048, "Type: Video Track", "Size (Blocks): 1", "Mode: Mode 1"}};
  int64_t mediaId = 90000;
  for (const auto& m : media) {
    FoundEntry e;
    e.attributes = m.attributes;
    e.size = m.size;
    e.parentId = 101;
    e.id = ++mediaId;
    e.sectorMode = MODE_1;
    GetAppState().m_session.store.AddEntry(e, u"Track 02");
    console.ShowProperties(e.id);
    rows = PaneRows(console);
    QCOMPARE(rows[0], QString::fromLatin1(m.type));
    QCOMPARE(rows[2], QStringLiteral("Size (Bytes): %1").arg(m.size));
    QCOMPARE(rows[3], QString::fromLatin1(m.blocks));
    QCOMPARE(rows[4], QString::fromLatin1(m.mode));
    QCOMPARE(rows[6], QStringLiteral("Track Name: Track 02"));
  }

  // The primary and the Joliet volume: root and L path table as the descriptors in the image
  // give them (ECMA-119 8.4: L path table at BP 141, root record at BP 157, its extent at BP 3).
  const size_t pvd = 16 * 2048, svd = 17 * 2048;
  QCOMPARE(bytes[svd], uint8_t{2});
  FoundEntry iso, joliet;
  QVERIFY(FindEntry(u"PROPS", iso));
  QVERIFY(ClickTreeLabel(console, iso.id));
  rows = PaneRows(console);
  QCOMPARE(rows, QStringList({"Type: Volume Descriptor", "VD Address: 16", QStringLiteral("VD Size (Bytes): %1").arg(iso.size),
                              QStringLiteral("VD Size (Blocks): %1").arg((iso.size + 2047) / 2048),
                              "File System: ISO 9660", QStringLiteral("Root Address: %1").arg(Le32(bytes.data() + pvd + 158)),
                              QStringLiteral("Path Table Address: %1").arg(Le32(bytes.data() + pvd + 140))}));
  bool foundJoliet = false;
  FoundEntryStore& store = GetAppState().m_session.store;
  for (size_t i = 0; i < store.EntryCount(); ++i)
    if (store.GetEntry(i, joliet) && joliet.id >= 200 && joliet.id < 500 && joliet.fileSystemKind == FS_JOLIET) {
      foundJoliet = true;
      break;
    }
  if (foundJoliet) {  // the Joliet tree is a node of its own only when its root differs
    QVERIFY(ClickTreeLabel(console, joliet.id));
    rows = PaneRows(console);
    QCOMPARE(rows[1], QStringLiteral("VD Address: 17"));
    QCOMPARE(rows[4], QStringLiteral("File System: JOLIET"));
    QCOMPARE(rows[5], QStringLiteral("Root Address: %1").arg(Le32(bytes.data() + svd + 158)));
    QCOMPARE(rows[6], QStringLiteral("Path Table Address: %1").arg(Le32(bytes.data() + svd + 140)));
  }

  // A folder has no properties: the hint comes back.
  FoundEntry docs;
  QVERIFY(FindEntry(u"DOCS", docs) || FindEntry(u"docs", docs));
  QVERIFY(ClickTreeLabel(console, docs.id));
  QVERIFY(!PaneShown(console));
  QVERIFY(dlgItem(&console, IDC_CON_PREVIEW_HINT)->isVisible());

  // Once loaded from scan information (no scan context), the volume's rows come from the
  // session record.
  QVERIFY(ClickTreeLabel(console, iso.id));
  std::unique_ptr<ScanContext> context = std::move(GetAppState().m_session.m_pScanContext);
  console.ShowProperties(iso.id);
  rows = PaneRows(console);
  GetAppState().m_session.m_pScanContext = std::move(context);
  QCOMPARE(rows[5], QStringLiteral("Root Address: %1").arg(drive.sessionList.front().isoRootLba));
  QCOMPARE(rows[6], QStringLiteral("Path Table Address: %1").arg(drive.sessionList.front().isoPathTableLba));
  QCOMPARE(drive.sessionList.front().isoRootLba, Le32(bytes.data() + pvd + 158));

  console.grab().save(QString::fromStdString(Shots() + "/properties-iso.png"));
}

void PropertiesTest::udfVolume() {
  if (!fixture::ToolAvailable("genisoimage")) QSKIP("genisoimage is not installed");
  const std::string image = m_dir + "/bridge.iso";
  fixture::MakeUdfBridge(m_dir + "/src", image, "PROPUDF");
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
  fixture::ScannedConsole console(image);
  QVERIFY(console.HasResults());
  FoundEntry udf;
  FoundEntryStore& store = GetAppState().m_session.store;
  bool found = false;
  for (size_t i = 0; i < store.EntryCount() && !found; ++i)
    found = store.GetEntry(i, udf) && udf.id >= 200 && udf.id < 500 && udf.fileSystemKind == FS_UDF;
  QVERIFY(found);
  QVERIFY(ClickTreeLabel(console, udf.id));
  QVERIFY(PaneShown(console));
  const QStringList rows = PaneRows(console);
  // The anchor at sector 256 names the main volume descriptor sequence (ECMA-167 3/10.2: its
  // extent's location at byte 20); genisoimage writes UDF 1.02 on a physical partition.
  const uint32_t vds = Le32(bytes.data() + 256 * 2048 + 20);
  const SessionInfo& s = GetAppState().m_session.SelectedDrive()->sessionList.front();
  QCOMPARE(rows, QStringList({"File System: UDF 1.02", QStringLiteral("PVD (LBA): %1").arg(vds),
                              QStringLiteral("Partition (LBA): %1").arg(s.udfPartitionStart),
                              QStringLiteral("FSD (LBA): %1").arg(s.udfFsdLocation),
                              QStringLiteral("Root Address: %1").arg(s.udfRootDir),
                              QStringLiteral("Root Entry: %1").arg(s.udfRootEntry),
                              QStringLiteral("VAT (LBA): %1").arg(s.udfVatTable)}));
  // The partition descriptor in the sequence gives the partition's start (3/10.5, byte 188).
  bool partitionSeen = false;
  for (uint32_t sector = vds; sector < vds + 16; ++sector)
    if (bytes[size_t{sector} * 2048] == 5 && bytes[size_t{sector} * 2048 + 1] == 0) {
      QCOMPARE(s.udfPartitionStart, Le32(bytes.data() + size_t{sector} * 2048 + 188));
      partitionSeen = true;
      break;
    }
  QVERIFY(partitionSeen);
  console.grab().save(QString::fromStdString(Shots() + "/properties-udf.png"));
}

void PropertiesTest::hfsVolume() {
  if (!fixture::ToolAvailable("hformat")) QSKIP("hfsutils are not installed");
  const std::string image = m_dir + "/mac.img";
  fixture::HformatOptions o;
  o.label = "Props Mac";
  fixture::MakeHformatImage(m_dir + "/src", image, o);
  const std::vector<uint8_t> bytes = fixture::ReadFileBytes(image);
  fixture::ScannedConsole console(image);
  QVERIFY(console.HasResults());
  FoundEntry hfs;
  QVERIFY(FindEntry(u"Props Mac", hfs));
  QCOMPARE(hfs.fileSystemKind, uint8_t{FS_HFS});
  QVERIFY(ClickTreeLabel(console, hfs.id));
  QVERIFY(PaneShown(console));
  const QStringList rows = PaneRows(console);
  // The master directory block 1,024 bytes into the volume (Inside Macintosh: Files 2-60):
  // drNmAlBlks at 18, drAlBlkSiz at 20.
  const SessionInfo& s = GetAppState().m_session.SelectedDrive()->sessionList.front();
  QCOMPARE(rows[0], QStringLiteral("File System: HFS"));
  QCOMPARE(rows[1], QStringLiteral("Volume LBA: %1").arg(hfs.startLba));
  QCOMPARE(rows[2], QStringLiteral("Catalog LBA: %1").arg(s.hfsCatalogHeaderSector));
  QCOMPARE(rows[3], QStringLiteral("OverFlowFile LBA: %1").arg(s.hfsExtentsHeaderSector));
  QCOMPARE(rows[4], QStringLiteral("Vol Alloc Block Size: %1").arg(Be32(bytes.data() + 1024 + 20)));
  QCOMPARE(rows[5], QStringLiteral("Catalog Node Size: 512"));
  QCOMPARE(rows[6], QStringLiteral("Total Blocks: %1").arg(Be16(bytes.data() + 1024 + 18)));
  QVERIFY(s.hfsCatalogHeaderSector > 0);
  console.grab().save(QString::fromStdString(Shots() + "/properties-hfs.png"));
}

QTEST_MAIN(PropertiesTest)
#include "test_properties.moc"
