/*
 * Turns image files and JSON descriptions into emulated drives. A path that is not JSON is first
 * tried as the program's own image: its footer and metadata are read into a DriveInfo, which is
 * then translated into a drive description. If that fails for whatever reason, the file is opened
 * as a plain image by its layout. The environment reader sends each listed path down one of these
 * roads and collects what opens, so a bad entry does not stop those after it.
 */
#include "disc/EmulatedDrives.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "disc/DiscImageFile.h"
#include "disc/DiscRecords.h"
#include "disc/DriveIdentification.h"

namespace {

bool EndsWithJson(const std::string& path) {
  if (path.size() < 5) return false;
  std::string tail = path.substr(path.size() - 5);
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes of
  // a UTF-8 path can be where char is signed.
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".json";
}

// Pads or cuts an INQUIRY text to its field width with blanks (SPC-4 4.4.1).
std::string Field(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace

bool DescriptionFromOwnImage(const std::string& path, EmulatedDriveDescription& out, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = path + ": " + why;
    return false;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  DiscImageFooter footer;
  uint64_t size = 0;
  DriveInfo drive;
  std::string why;
  // The footer must be read first, since it gives the kind and locates the metadata. The kind test
  // sets no reason itself, hence the general text below for an empty `why`.
  const bool ok = ReadDiscImageFooter(fd, footer, &size, &why) && footer.fileKind == FILE_KIND_DISC_IMAGE &&
                  ReadDiscImageMetadata(fd, footer, drive, nullptr, &why);
  ::close(fd);
  if (!ok) return fail(why.empty() ? "not a disc image of this program" : why);
  // Sector data lies in front of the metadata, so the metadata's offset is also the data's length
  // in bytes.
  const int64_t dataBytes = DiscImageMetadataOffset(size, footer);
  if (dataBytes <= 0) return fail("no sector data");

  EmulatedDriveDescription d;
  d.imagePath = path;
  d.imageDataBytes = static_cast<uint64_t>(dataBytes);
  d.mediaClass = drive.mediaClass;
  d.layoutGiven = true;
  d.layout = drive.mediaClass == MEDIA_CD ? (drive.diskType == DISK_AUDIO ? ImageLayout::CdDa : ImageLayout::Raw)
                                          : ImageLayout::Plain;
  d.vendor = Field(GetTextUtf8(drive.vendor), 8);
  d.product = Field(GetTextUtf8(drive.product), 16);
  d.revision = Field(GetTextUtf8(drive.revision), 4);
  // The profile number is looked up from the stored media name; an unknown name gives 0 and leaves
  // the profile list empty, though marked as given.
  const uint16_t profile = ProfileOfMediaName(GetText(drive.mediaName));
  d.profilesGiven = true;
  d.currentProfile = profile;
  if (profile) d.profiles.push_back(profile);
  d.discStatus = drive.discStatus & 0x03;
  d.lastSessionState = drive.lastSessionState & 0x03;
  d.erasable = drive.erasable != 0;
  if (drive.sizeKnown) {
    d.capacityGiven = true;
    // Capped at 2^32 sectors, the count of all 32-bit addresses.
    d.capacity = std::min<uint64_t>(drive.sizeSectors, uint64_t{UINT32_MAX} + 1);
  }
  d.sessionsGiven = true;
  for (const SessionInfo& session : drive.sessionList) {
    EmulatedSession s;
    for (const TrackInfo& t : session.trackList) {
      EmulatedTrack track;
      track.start = t.startLba;
      // Clipped so that start plus length still fits in 32 bits: a track starting at 0xFFFFFFF0
      // keeps at most 15 sectors.
      track.length = static_cast<uint32_t>(std::min<uint64_t>(t.length, UINT32_MAX - uint64_t{t.startLba}));
      track.kind = t.sectorMode == MODE_AUDIO ? EmulatedTrackKind::Audio
                   : (t.sectorMode == MODE_2_FORM_1 || t.sectorMode == MODE_2_FORM_2) ? EmulatedTrackKind::Mode2
                                                                                        : EmulatedTrackKind::Mode1;
      // 4 is the data-track bit of the Q sub-channel's control field.
      track.control = track.kind == EmulatedTrackKind::Audio ? 0 : 4;
      track.dataMode = track.kind == EmulatedTrackKind::Mode1 ? 1 : track.kind == EmulatedTrackKind::Mode2 ? 2 : 0x0F;
      track.nextWritable = t.nextWritable;
      track.nextWritableValid = t.nextWritableValid != 0;
      track.lastRecorded = t.lastRecorded;
      track.lastRecordedValid = t.lastRecordedValid != 0;
      s.tracks.push_back(track);
    }
    d.sessions.push_back(std::move(s));
  }
  // Assigned only after every step succeeded, so a failed call leaves the caller's description
  // untouched.
  out = std::move(d);
  return true;
}

std::shared_ptr<EmulatedDrive> OpenImageAsDrive(const std::string& path, std::string* error) {
  EmulatedDriveDescription d;
  // The reason is dropped because failure here just means trying the other road; `error` comes
  // from whichever open is made last.
  if (DescriptionFromOwnImage(path, d, nullptr)) return EmulatedDrive::FromDescription(d, error);
  return EmulatedDrive::FromImageFile(path, error);
}

std::vector<std::shared_ptr<EmulatedDrive>> OpenEmulatedDrivesFromEnv(std::vector<std::string>* errors) {
  std::vector<std::shared_ptr<EmulatedDrive>> drives;
  const char* value = std::getenv("QUILLON_EMULATED_DRIVES");
  if (!value || !*value) return drives;
  std::stringstream list{std::string(value)};
  std::string entry;
  while (std::getline(list, entry, ':')) {
    // Doubled or leading colons give empty entries: "a.json::b.iso" names two drives.
    if (entry.empty()) continue;
    std::string why;
    auto drive = EndsWithJson(entry) ? EmulatedDrive::FromJsonFile(entry, &why)
                                     : OpenImageAsDrive(entry, &why);
    if (drive)
      drives.push_back(std::move(drive));
    else if (errors)
      errors->push_back(why);
  }
  return drives;
}
