#pragma once
// The file-system scan of an identified disc that is not an audio CD: every session and track of
// the selected drive becomes a node of the results tree, the ISO 9660, UDF and HFS readers run
// over each data track, the audio tracks of a mixed disc and the Mode 2 Form 2 tracks are listed
// as entries, the start and the end go into the session log, and what the readers learned is
// copied back into the drive's session records (scan-information files and disc images store
// it).
#include <cstdint>
#include <string>

struct FoundEntry;
struct ScanContext;

// The whole scan, on the scan thread. Polls the stop request before every session and track.
void ScanDiscFileSystems(ScanContext& context);

// "Scanning drive (%c:)" with the letter; a drive without one leaves it out.
std::string ScanningDriveHeading(char16_t driveLetter);
