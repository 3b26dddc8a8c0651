#pragma once
// Placeholder: the disc records (DriveInfo, SessionInfo, TrackInfo, DriveList) come here.
struct DriveList {};
