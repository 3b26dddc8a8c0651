/*
 * Works out, for each way of continuing from the main window, whether the next window may start,
 * and leaves in the shared ScanSession what that window will need. The steps answer with a
 * ContinueResult: it either stays, with or without an error, or names the window to open. Resuming
 * a disc image replaces the session's drives through LoadImageSource before the image path is
 * attached to the selected drive.
 */
#include "save/ContinuePlan.h"

#include <memory>

#include "base/StringIds.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "platform/Folders.h"
#include "platform/MmcDevice.h"

namespace {

// The default next is STAY, so filling in only the error keeps the main window; 0 stays without
// showing one.
ContinueResult Stay(int errorString) {
  ContinueResult r;
  r.errorString = errorString;
  return r;
}

ContinueResult Message(std::string text) {
  ContinueResult r;
  r.message = std::move(text);
  return r;
}

}  // namespace

ImageLoadError LoadImageSource(ScanSession& session, const std::string& path) {
  ResumeFileInfo info;
  if (!ReadResumeFileInfo(path, info)) return ImageLoadError::CannotOpen;  // nothing is let go
  session.m_hSource.reset();
  session.SetDriveList(nullptr);
  ReleaseScan(session);
  // The image is read by the scan through the drive record's image path; the records are
  // checked against the file before anything of them is used.
  auto list = std::make_unique<DriveList>();
  // The records go into a local list that reaches the session only on success, so a failed load
  // leaves no half-filled drive list behind.
  InitDriveList(*list);
  const ImageLoadError result = LoadImageRecords(path, *list, session.m_szTrackText, kTrackTextSlots);
  if (result == ImageLoadError::None) session.SetDriveList(std::move(list));
  return result;
}

ContinueResult ContinueResume(ScanSession& session, const ResumeChoice& choice, ImageLoadError* loadError) {
  session.m_strResumePath = choice.path;
  if (choice.isScanInfo) {
    ResumeFileInfo info;
    if (!ReadResumeFileInfo(session.m_strResumePath, info)) {
      ContinueResult r = Stay(IDS_SCAN_INFO_NOT_FOUND);
      r.disableContinue = true;
      return r;
    }
  } else if (choice.isImage) {
    if (choice.surfaceScan) {
      // Starting at 0 makes a free-space query that writes nothing count as no room.
      uint64_t available = 0;
      AvailableBytes(TempFolder(), available);
      const uint64_t need = RawConversionNeed(choice.fileSize);
      // Returning here, before the scan kind and the drives are touched, keeps the loaded source;
      // only the resume path has changed by now.
      if (available < need) return Message(InsufficientSpaceMessage(need, available));
      PrepareRawScanDefinitions();
      session.m_nScanKind = SCAN_RAW;
    } else {
      session.m_nScanKind = SCAN_FILESYSTEM;
    }
    const ImageLoadError error = LoadImageSource(session, session.m_strResumePath);
    if (loadError) *loadError = error;
    if (error != ImageLoadError::None) {
      // Takes back a SCAN_RAW set above; the kind from before the call is not restored.
      session.m_nScanKind = SCAN_FILESYSTEM;
      return Stay(IDS_IMAGE_NOT_FOUND);
    }
  }
  DriveInfo* selected = session.SelectedDrive();
  if (selected && !SetDriveImagePath(*selected, session.m_strResumePath)) return Stay(IDS_IMAGE_PATH_TOO_LONG);
  // A scan-information file goes on to the console even with no drive selected. An image needs a
  // selected drive, and a file of neither kind stays without an error.
  if ((!choice.isImage && !choice.isScanInfo) || (choice.isImage && !selected)) return Stay(0);
  ContinueResult r;
  r.next = ContinueResult::CONSOLE;
  return r;
}

DriveInfo* SelectContinueDrive(ScanSession& session, std::string_view sizeText, int driveIndex) {
  if (!session.m_pDriveList) return nullptr;
  DriveInfo* drive = FindDriveByRow(*session.m_pDriveList, sizeText, driveIndex);
  if (drive) session.m_pDriveList->selectedDrive = drive;
  return drive;
}

ContinueResult ContinueImageCreation(ScanSession& session, const DriveInfo& drive, const std::string& path) {
  if (!ImagePathFits(path)) return Stay(IDS_IMAGE_PATH_TOO_LONG);
  // Recorded before the space check, so the path remains in the session even when the room is too
  // small.
  session.m_strImageFilePath = path;
  uint64_t available = 0;
  AvailableBytes(FolderOfPath(session.m_strImageFilePath), available);
  const uint64_t need = ImageCreationNeed(drive);
  if (available < need) return Message(InsufficientSpaceMessage(need, available));
  // A SCAN_RAW that is already set survives, while any other kind becomes SCAN_IMAGE.
  if (session.m_nScanKind != SCAN_RAW) session.m_nScanKind = SCAN_IMAGE;
  ContinueResult r;
  r.next = ContinueResult::IMAGE_CREATION;
  return r;
}

ContinueResult ContinueScan(ScanSession& session, bool surfaceScan) {
  if (surfaceScan) {
    PrepareRawScanDefinitions();
    session.m_nScanKind = SCAN_RAW;
  } else {
    session.m_nScanKind = SCAN_FILESYSTEM;
  }
  ContinueResult r;
  r.next = ContinueResult::CONSOLE;
  return r;
}
