#pragma once
// The raw signature sweep: every sector of the scan's medium or image matched against the
// enabled file-type definitions (GetHeaderLists().enabledHeaders, in list order), each find
// sized by its length finder (rawscan/LengthFinders.h) or by growing it sector by sector, and
// filed into one group folder per type under the results' root.
//
// Sizes and bounds: a find's length is kept in 64 bits from the finder to the results; every
// accepted length is cut to the sectors left on the medium, so a bogus length cannot jump past
// its end; a find always moves the sweep on by at least one sector; nothing past the medium's
// last sector is matched. A find's name is at most kMaxRawEntryNameUnits units.
#include <cstddef>
#include <cstdint>

struct ScanContext;

// Files after the first that one group folder takes; the next find of the type opens a folder
// named after the type and a running number.
inline constexpr uint16_t kRawGroupCapacity = 2500;
// The type name of the finds and of their folder is cut to this many UTF-16 units.
inline constexpr size_t kMaxRawTypeNameUnits = 15;
// A find's name: the finder's name (or its start sector in decimal), "." and its type name.
inline constexpr size_t kMaxRawEntryNameUnits = 255;
// The ids of the group folders and finds start here.
inline constexpr int32_t kFirstRawEntryId = 501;

// The whole raw scan of the context's source, on the scan thread; the scan thread runs it for a
// surface scan and for a medium that was not identified. A raw CD image is first cooked into a
// temporary image of 2,048-byte sectors. Logs its start and its end, polls the stop request once
// per sector and at each step of a growth, and completes the results tree. It does not end the
// scan (the results flag, the summary and the log flush stay with the caller).
void RunRawScan(ScanContext& context);
