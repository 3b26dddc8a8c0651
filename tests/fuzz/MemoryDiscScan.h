#pragma once
// The scan of an image held in memory that the readers' fuzzers run: one DVD with one data
// session over the whole image as the only drive of a scan session of the input's own, read
// through that session's sector source, and a scan context whose current node is that session.
#include <cstdint>
#include <memory>
#include <vector>

#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "results/FoundEntryStore.h"

namespace fuzzing {

// The record of a disc's only session: one Mode 1 track over `sectors` sectors from 0.
inline void OneDataSession(SessionInfo& session, uint32_t sectors) {
  session.sessionNumber = 1;
  session.trackCount = 1;
  session.sectorMode = MODE_1;
  session.startLba = 0;
  session.endLba = sectors;
  session.length = sectors + 1;
}

// The scan context of `scan` (its drive list made) over `image` as the sectors of `drive`, its
// current node a copy of `session`, the results store started.
inline ScanContext& MemoryDiscContext(ScanSession& scan, const std::shared_ptr<const std::vector<uint8_t>>& image,
                                      DriveInfo& drive, const SessionInfo& session) {
  scan.store.StartRoot();
  ScanContext& context = MakeScanContext(scan, nullptr, nullptr, true);
  scan.source = std::make_unique<ImageSectorSource>(image, &drive);
  context.mediaClass = MEDIA_DVD;
  SessionScanNode& node = context.sessionNodes.emplace_back();
  node.session = session;
  context.currentSessionNode = &node;
  return context;
}

// Sets `scan` up over `image` (whole 2,048-byte sectors); `describe` marks what the session
// holds (hasUdf, hasHfs, ...) before the context takes its copy.
template <typename Describe>
ScanContext& MemoryDiscScan(ScanSession& scan, const std::shared_ptr<const std::vector<uint8_t>>& image,
                            Describe describe) {
  const uint32_t sectors = static_cast<uint32_t>(image->size() / 2048);
  scan.m_pDriveList = std::make_unique<DriveList>();
  DriveInfo& drive = scan.m_pDriveList->drives.emplace_back();
  drive.mediaClass = MEDIA_DVD;
  drive.sessionCount = 1;
  drive.sizeSectors = sectors;
  drive.sizeBytes = image->size();
  SessionInfo& session = drive.sessionList.emplace_back();
  OneDataSession(session, sectors);
  describe(session);
  scan.m_pDriveList->currentSession = &session;
  scan.m_pDriveList->selectedDrive = &drive;
  return MemoryDiscContext(scan, image, drive, session);
}

}  // namespace fuzzing
