#pragma once
// Sector reading of a scan: the sector source of the session (disc/SectorSource.h), the sectors
// and bytes of one found entry (disc/EntryBytes.h), and the one-time conversion of a raw
// 2,352-byte CD image into a temporary image of plain 2,048-byte sectors.
#include "disc/EntryBytes.h"
#include "disc/SectorSource.h"

struct ScanSession;

// Converts the session's raw CD image into a temporary image of 2,048-byte sectors in the
// program's private temporary folder and switches the source (and the selected drive's
// imagePath) to it; the scan's release deletes it. The copy stops at the first sector that
// cannot be read. False, with a log line and a status text, when the temporary image cannot be
// created or written (or the source is not an image); the source is then left as it was.
bool ConvertRawImage(ScanSession& session);
