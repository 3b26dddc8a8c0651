#pragma once
// The main window's Continue without the window: what each task needs before the next window
// may start, and the scan session set for it. The window asks its own questions (the surface
// scan's, the image file to create), shows what these functions return and hands over.
#include <cstdint>
#include <string>
#include <string_view>

#include "save/ResumeSource.h"

struct ScanSession;

// What comes of a step of Continue.
struct ContinueResult {
  enum Next : uint8_t {
    STAY,            // the main window stays (with the error, when one is given)
    CONSOLE,         // the recovery console scans the session's source
    IMAGE_CREATION,  // the image-creation dialog copies the selected drive
  };
  Next next = STAY;
  int errorString = 0;      // a string shown as an error (0: none)
  std::string message;      // a text shown as an error instead (the space a step needs)
  bool disableContinue = false;
};

// Resume Recovery.
struct ResumeChoice {
  std::string path;          // the chosen file (UTF-8)
  bool isScanInfo = false;   // it ends with a footer of the scan-information kind
  bool isImage = false;      // it ends with a footer of the disc-image kind
  bool surfaceScan = false;  // a disc image to be swept for signatures
  uint64_t fileSize = 0;
};
// A scan-information file must still be there; a disc image gets its records loaded into the
// session (LoadImageSource) and becomes the selected drive's image (a surface scan also needs
// room for the cooked copy of a raw image). `loadError` receives why the image's records could
// not be loaded. The scan kind is SCAN_RAW for a surface scan, else SCAN_FILESYSTEM.
ContinueResult ContinueResume(ScanSession& session, const ResumeChoice& choice, ImageLoadError* loadError = nullptr);

// The records of the disc image at `path` as the session's only drive (its selected one), after
// the session's source and scan are let go; the per-track texts from the image's track names.
// A file that cannot be opened changes nothing (CannotOpen); records that cannot be loaded
// leave the session without drives.
ImageLoadError LoadImageSource(ScanSession& session, const std::string& path);

// The drive of the selected row (its size text and drive index) as the session's selected
// drive; null, with nothing changed, when the list has no such drive any more.
DriveInfo* SelectContinueDrive(ScanSession& session, std::string_view sizeText, int driveIndex);

// Create Media Image: the image file `path` to copy `drive` into, checked (its path fits the
// drive record; its folder has room for the image) and recorded (m_strImageFilePath); the scan
// kind SCAN_IMAGE unless a surface scan was chosen.
ContinueResult ContinueImageCreation(ScanSession& session, const DriveInfo& drive, const std::string& path);

// The console's scan of a drive: a surface scan (the raw-scan definitions prepared) or a scan
// of the file systems.
ContinueResult ContinueScan(ScanSession& session, bool surfaceScan);
