#pragma once
// The emulated drives of this machine's environment and of the program's own disc image files:
// an own-format image (footer of kind 8) is answered from its drive, session and track records
// with only its sector data as the medium; any other image file is described by its layout alone
// (platform/EmulatedDrive.h).
#include <memory>
#include <string>
#include <vector>

#include "platform/EmulatedDrive.h"

// A description of the program's own disc image file (footer kind 8) at `path`: the records
// give the medium class, layout, identity, profile, disc state, capacity, sessions and tracks.
// False (with a reason) when the file is not such an image.
bool DescriptionFromOwnImage(const std::string& path, EmulatedDriveDescription& out,
                             std::string* error);

// An image file as a drive: the program's own disc image from its records, any other image from
// its layout. Null (and a reason in `error`) when it cannot be opened.
std::shared_ptr<EmulatedDrive> OpenImageAsDrive(const std::string& path, std::string* error = nullptr);

// The drives named by QUILLON_EMULATED_DRIVES: a ':'-separated list of JSON descriptions
// (ending in ".json") or image files. Entries that cannot be opened are left out, each with a
// line in `errors` when given. Empty when the variable is unset.
std::vector<std::shared_ptr<EmulatedDrive>> OpenEmulatedDrivesFromEnv(
    std::vector<std::string>* errors = nullptr);
