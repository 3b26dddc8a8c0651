#pragma once
// Test helper: the recovery console as a user has it after scanning a disc. The image file (a
// plain ISO, a raw CD image, the program's own image or an emulated-drive description) becomes
// the only drive of the application's session, identified by drive enumeration as a disc in a
// drive is, selected and opened as Continue on the Media Recovery tab does; the console is shown
// and runs its scan (the scan progress dialog and the scan worker) before the constructor
// returns. For the tests of what the console does with real results: preview, properties,
// settings.
#include <QStringView>
#include <QtTest>
#include <memory>
#include <string>
#include <string_view>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"
#include "disc/ScanContext.h"
#include "fixtures/TestPaths.h"
#include "results/CFileListCtrl.h"
#include "save/ContinuePlan.h"

namespace fixture {

// The texts of a tree model's items, depth first, each indented by one blank per level.
inline QStringList TreeNames(const QAbstractItemModel& model, const QModelIndex& parent = {}, int depth = 0) {
  QStringList names;
  for (int r = 0; r < model.rowCount(parent); ++r) {
    const QModelIndex i = model.index(r, 0, parent);
    names << QString(depth, QChar(u' ')) + i.data().toString();
    names << TreeNames(model, i, depth + 1);
  }
  return names;
}

class ScannedConsole : public CRecoveryConsole {
 public:
  // `scanNow` false: the scan is left to the first timer tick of the console's modal run, as
  // the program runs it; the constructor only chooses the drive.
  explicit ScannedConsole(const std::string& image, bool scanNow = true) {
    m_bFirstTickDone = scanNow ? 1 : 0;  // with scanNow the scan runs here, not from the first tick
    ScanSession& session = GetAppState().m_session;
    ReleaseScan(session);
    session.m_bBusy = 0;
    session.m_bHasResults = 0;
    session.m_pDriveList = std::make_unique<DriveList>();
    InitDriveList(*session.m_pDriveList);
    const QByteArray previous = qgetenv("QUILLON_EMULATED_DRIVES");
    qputenv("QUILLON_EMULATED_DRIVES", QByteArray::fromStdString(image));
    const std::string sys = MakeTempDir("no-sys");
    EnumerateOpticalDrives(*session.m_pDriveList, sys, sys + "/dev");
    if (previous.isNull()) qunsetenv("QUILLON_EMULATED_DRIVES");
    else qputenv("QUILLON_EMULATED_DRIVES", previous);
    if (session.m_pDriveList->drives.empty()) return;
    DriveInfo& drive = session.m_pDriveList->drives.front();
    session.m_pDriveList->selectedDrive = &drive;
    session.m_hSource = OpenDriveDevice(drive);
    ContinueScan(session, false);
    if (!scanNow) return;
    show();
    RunScan();
  }

  ~ScannedConsole() override {
    CloseViews();
    ReleaseScan(GetAppState().m_session);
  }

  // The scan ran and found entries.
  bool HasResults() const { return GetAppState().m_session.m_bHasResults != 0; }
};

// A user's click on the Type cell of the results list's row named `name`, the list showing the
// folder of the first entry of that name whose folder lists it. True when the row is then
// selected.
inline bool ClickFile(CRecoveryConsole& console, QStringView name) {
  FoundEntryStore& store = GetAppState().m_session.store;
  CFileListCtrl& list = *console.m_list;
  FoundEntry e;
  for (size_t i = 0; i < store.EntryCount(); ++i) {
    if (!store.GetEntry(i, e) || QStringView(e.name) != name) continue;
    list.ShowFolder(e.parentId);
    for (int row = 0; row < list.Model().rowCount(); ++row) {
      if (list.Model().CellText(row, FileListModel::COL_NAME) != name) continue;
      const QRect cell = list.visualRect(list.Model().index(row, FileListModel::COL_TYPE));
      QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
      return list.selectionModel()->isRowSelected(row, {});
    }
  }
  return false;
}
inline bool ClickFile(CRecoveryConsole& console, std::string_view utf8Name) {
  return ClickFile(console, QString::fromUtf8(utf8Name.data(), static_cast<qsizetype>(utf8Name.size())));
}

}  // namespace fixture
