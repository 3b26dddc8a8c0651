#pragma once
// Drive enumeration and media identification: finds the optical drives, gives each a DriveInfo
// with the drive's identity and capabilities, and identifies its medium: profile and media
// name, size, sessions and tracks, each track's sector mode, and the file systems of each
// session (the probe of single sectors is disc/VolumeProbe.h).
//
// Drives: the block devices /sys/class/block/sr* of SCSI peripheral type 5, in the order of
// their numbers, then the emulated drives named by QUILLON_EMULATED_DRIVES. Each gets the
// display letter D, E, ... in the order found (none after Z) and keeps its device path beside
// it. Devices are opened read-only; every question is an MMC command (platform/MmcCommands.h).
//
// Nothing here touches the shared application state: every function works on the DriveList it
// is given and on devices it opens and closes itself, so identification may run on any thread
// (one list per thread).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "disc/DiscRecords.h"

class MmcDevice;

// One optical device found by enumeration (the set AddOpticalDrive walks).
struct OpticalDeviceEntry {
  std::string devicePath;                 // "/dev/sr0", or the emulated drive's path
  std::string name;                       // "sr0"; empty for an emulated drive
  uint8_t busType = 0;                    // bus number (see BusTypeName)
  std::shared_ptr<MmcDevice> emulated;    // the emulated drive itself
};

// The optical block devices under `sysRoot` ("/sys"), their paths under `devRoot` ("/dev").
std::vector<OpticalDeviceEntry> FindOpticalDevices(const std::string& sysRoot = "/sys",
                                                   const std::string& devRoot = "/dev");
// The bus of block device `name` from the sysfs path of its device: 7 USB, 2 ATAPI (an ATA
// port), 4 IEEE 1394, 1 SCSI (any other SCSI host), 0 when it cannot be told.
uint8_t BusTypeOfBlockDevice(const std::string& sysRoot, const std::string& name);

// Builds the drive list: FindOpticalDevices, then the emulated drives of the environment, then
// AddOpticalDrive for member 0, 1, ... until it returns 0.
void EnumerateOpticalDrives(DriveList& list, const std::string& sysRoot = "/sys",
                            const std::string& devRoot = "/dev");
// Adds member `memberIndex` of the set with its identity and capabilities and identifies its
// medium. 1 when a drive was added (also one that cannot be opened: it keeps its letter and
// index only), 0 when there is no such member (the end of the enumeration).
int AddOpticalDrive(size_t memberIndex, const std::vector<OpticalDeviceEntry>& deviceInfoSet,
                    DriveList& list);
// Identifies the medium of the drive whose letter is `driveLetter` (normally the list's tail;
// letter 0: the tail) into the DriveInfo at the list's tail.
void IdentifyMedia(DriveList& list, char16_t driveLetter);

// Opens the drive of a record read-only: the emulated device it holds, or its device path.
std::shared_ptr<MmcDevice> OpenDriveDevice(const DriveInfo& drive, std::string* error = nullptr);

// "CD-ROM", "DVD" or "Unknown": "DVD" when the drive lists a profile of DVD or later media (or,
// without a profile list, reads DVD-ROM by page 2Ah), "CD-ROM" when it answers otherwise.
const char* GetMediaDeviceType(MmcDevice& device);
// 1 (CD) when the first of sectors 0-49 that READ CD reads has a nonzero byte among its first
// 16, 2 (DVD) when it has none or no sector can be read that way.
uint8_t GuessMediaClass(MmcDevice& device);
// A short name of the running system from os-release: its ID and VERSION_ID ("debian12");
// "Linux" when the file says nothing.
std::string GetOsShortName(const std::string& osReleasePath = "/etc/os-release");

// The media name of a profile (its low byte), or null when the table has none.
const char* MediaNameOfProfile(uint16_t profile);
// The first profile of that media name, or 0.
uint16_t ProfileOfMediaName(std::u16string_view mediaName);
// "UNKNOWN", "SCSI", "ATAPI", "ATA", "IEEE 1394", "SSA", "FIBRE", "USB", "RAID"; "UNKNOWN" above 8.
const char* BusTypeName(uint32_t busType);

// The session's fileSystemName from its hasIso9660, hasUdf and hasHfs flags and descriptors: a
// Joliet volume only where a supplementary descriptor had a Joliet escape sequence
// (svdFromJoliet); supplementary descriptors without one make "ISO 9660:1999".
void SetSessionFileSystemName(SessionInfo& session);
