#pragma once
// The HFS, HFS+ and HFSX reader (Apple TN1150, Inside Macintosh: Files): the volume of the scan
// context's current session as found entries.
struct ScanContext;

// The reader's entry for the context's currentSessionNode; the file-system scan calls it
// whenever the session holds an HFS volume. Returns without work until the reader exists.
void ScanHfsVolume(ScanContext& context);
