#pragma once
// The analysis of a compound document found by the sweep (the Compound File Binary format of the
// Word, Excel and PowerPoint 97-2003 files: a 512-byte header, 512-byte sectors, a FAT, a DIFAT
// and a directory of 128-byte entries): its length and its kind, which decide the find's type
// name ("DOC", "XLS", "PPT", or "BAD" when the file is rejected).
#include <cstdint>
#include <functional>

#include "rawscan/LengthFinderContext.h"

// The result, cleared by the caller before the call.
struct CompoundFileInfo {
  uint8_t kind = 0;         // 0 not determined, 1 Word document, 2 Excel workbook, 3 PowerPoint presentation
  uint64_t fileLength = 0;  // the file's length in bytes; 0 when no length was found
  uint8_t valid = 0;        // 0 when the file was rejected
};

// Analyses the compound document whose first 2,048-byte sector (`firstSector`) the sweep
// matched at `startLba`, and fills `info`: FINDER_ACCEPTED for a valid file, FINDER_REFUSED for
// a rejected one (`fileLength` may still hold its length). An analysis put in its place may
// answer FINDER_NOT_HANDLED: the sweep then keeps the find's type name and length as matched.
uint8_t AnalyseCompoundFile(LengthFinderContext& context, const uint8_t* firstSector, uint64_t startLba,
                            CompoundFileInfo& info);

// Tests put an analysis of their own in place of AnalyseCompoundFile; null restores it.
using CompoundAnalysisOverride = std::function<uint8_t(LengthFinderContext& context, const uint8_t* firstSector,
                                                       uint64_t startLba, CompoundFileInfo& info)>;
void SetCompoundAnalysisOverride(CompoundAnalysisOverride analysis);
// The analysis the sweep runs: the override when one is set, else AnalyseCompoundFile.
uint8_t RunCompoundAnalysis(LengthFinderContext& context, const uint8_t* firstSector, uint64_t startLba,
                            CompoundFileInfo& info);
