#pragma once
// What one scan uses and produces, handed to every worker as an argument: the choice the main
// window made (the scan kind and the files it names), the drives with the selected one, the open
// source and the sector source that is the gate to it, the scan context, the results store, the
// fragment lists, the readers' objects, and the flags of the work that runs on it (the stop
// request among them). The application holds the one session of the running program; tests and
// tools make their own.
//
// Member names are those of the application object where its Parts name them there.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "disc/Fragments.h"
#include "results/FoundEntryStore.h"

class MmcDevice;
class SectorSource;
struct DriveInfo;
struct DriveList;
struct ScanContext;
struct UdfReader;  // the UDF reader of the current scan
struct HfsReader;  // the HFS reader of the current scan

// One volume of a loaded volume list (a scan-information file of the volume-list layout).
struct VolumeListEntry {
  uint8_t recordByte = 0;   // byte 4 of the 530-byte record, kept as read
  uint8_t volumeType = 0;   // byte 5
  char16_t path[260] = {};  // from byte 6, kept for the types 6 to 9
};

// ScanKind, the value of m_nScanKind. Readers test only for SCAN_RAW and SCAN_RESUME; every
// other value counts as a file-system scan.
enum ScanKind : int {
  SCAN_RAW = 502,
  SCAN_IMAGE = 503,
  SCAN_FILESYSTEM = 504,
  SCAN_RESUME = 511,
};

inline constexpr int kTrackTextSlots = 99;  // m_szTrackText: tracks 1..99

struct ScanSession {
  ScanSession();
  ~ScanSession();
  ScanSession(const ScanSession&) = delete;
  ScanSession& operator=(const ScanSession&) = delete;

  // --- what the main window chose ------------------------------------------------------
  int m_nScanKind = 0;
  std::string m_strResumePath;     // the file chosen on the Resume Recovery tab (UTF-8)
  std::string m_strImageFilePath;  // the disc image to create (UTF-8)

  // --- the source ----------------------------------------------------------------------
  std::unique_ptr<DriveList> m_pDriveList;  // the optical drives and media; selectedDrive is the source
  std::shared_ptr<MmcDevice> m_hSource;     // the open drive of the source (null for images)
  std::unique_ptr<SectorSource> source;     // the gate every sector of the scan comes through
  std::string m_strRawImagePath;            // temporary cooked copy of a raw CD image

  // --- the scan ------------------------------------------------------------------------
  std::unique_ptr<ScanContext> m_pScanContext;
  FoundEntryStore store;  // the results; the tree and list models show it
  FragmentLists fragments;
  std::shared_ptr<UdfReader> m_pUdfReader;
  std::shared_ptr<HfsReader> m_pHfsReader;
  int m_bAudioCd = 0;                         // the disc is scanned as an audio CD
  std::u16string m_szTrackText[kTrackTextSlots];  // one name per track number 1..99 (slot n-1)
  // Recorded by the ISO 9660 reader, shown by the console's properties.
  uint32_t m_nPathTableA1 = 0;
  uint32_t m_nPathTableA2 = 0;
  uint32_t m_nPathTableB1 = 0;
  uint32_t m_nPathTableB2 = 0;

  // --- RunFlags of the work on this session (0 and 1) ----------------------------------
  std::atomic<int> m_bBusy{0};
  std::atomic<int> m_bStopRequested{0};
  std::atomic<int> m_bHasResults{0};
  std::atomic<int> m_bScanInfoSaved{0};
  std::atomic<int> m_bCriticalPhase{0};
  std::atomic<int> m_bScanInfoLoadOk{1};  // result of the last scan-information load
  std::atomic<int> m_bOpticalSource{1};   // the results come from an optical medium (0: a loaded
                                          // list of logical volumes)

  // --- scan information ----------------------------------------------------------------
  // Held by the saving and the loading of scan information for their whole run.
  std::recursive_mutex m_csScanInfo;
  // The volume list a volume-list file loaded, head to tail in file order; nothing selects an
  // entry of it (m_pSelectedVolume stays null).
  std::deque<VolumeListEntry> m_volumeList;
  const VolumeListEntry* m_pSelectedVolume = nullptr;

  // The drive (or image) the user chose, or null.
  DriveInfo* SelectedDrive() const;
  bool StopRequested() const { return m_bStopRequested.load() != 0; }
  // Replaces the drive list; the old one goes with what belongs to its media: the source and
  // the fragment lists (the scan context is let go by ReleaseScan).
  void SetDriveList(std::unique_ptr<DriveList> list);
};
