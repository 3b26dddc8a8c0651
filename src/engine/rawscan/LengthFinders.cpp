// The table from a definition's sizeHandlerId to its length finder, and the hooks tests put in
// front of the table and of the compound-document analysis.
#include "rawscan/LengthFinders.h"

#include <utility>

#include "rawscan/CompoundDocument.h"
#include "rawscan/HeaderDefinition.h"

namespace {

// Set and read on the scan thread only while no sweep runs (tests set them before a scan).
LengthFinderOverride& FinderOverride() {
  // Returned by reference, so the setter and RunLengthFinder share this one object; it is created
  // empty on the first call, which means no override.
  static LengthFinderOverride finder;
  return finder;
}

CompoundAnalysisOverride& AnalysisOverride() {
  static CompoundAnalysisOverride analysis;
  return analysis;
}

// Passes the finder's answer through unchanged. Several ids may share a finder, and a variant
// number separates ids that share one but need different treatment.
uint8_t FromTable(const HeaderDefinition& def, LengthFinderContext& c, FoundEntry& e, uint64_t lba) {
  switch (def.sizeHandlerId) {
    case 1:
    case 2: return FindNefLength(c, e, lba);
    case 3: return FindCrwLength(c, e, lba);
    case 4: return FindCr2Length(c, e, lba);
    case 5: return FindOrfLength(c, e, lba);
    case 6: return FindDscRawLength(c, e, lba);
    case 7: return FindKodakRawLength(c, e, lba, 1);
    // The variants do not follow the id order: id 8 is variant 3 ("Kodak") and id 9 is variant 2
    // ("DCS Pro "). Renumbering them in sequence would swap the two formats.
    case 8: return FindKodakRawLength(c, e, lba, 3);
    case 9: return FindKodakRawLength(c, e, lba, 2);
    case 10: return FindRafLength(c, e, lba);
    case 11: return FindMrwLength(c, e, lba);
    case 12: return FindPefLength(c, e, lba);
    case 13: return FindX3fLength(c, e, lba);
    case 14: return FindJpegLength(c, e, lba);
    case 15:
    case 16: return FindTiffLength(c, e, lba);
    case 17: return FindBmpLength(c, e, lba);
    case 18: return FindGifLength(c, e, lba);
    // Besides id 52, this is the one entry that hands on a value of the definition itself, its
    // maxSize.
    case 19: return FindPngLength(c, e, lba, def.maxSize);
    case 20: return FindPsdLength(c, e, lba);
    case 21: return FindXmpDocumentLength(c, e, lba);
    case 22: return FindArwLength(c, e, lba);
    case 23: return FindSonyTiffRawLength(c, e, lba, 0);
    // Variant 1 has no id here, so the step from 0 to 2 is intended.
    case 24: return FindSonyTiffRawLength(c, e, lba, 2);
    case 25: return FindKodakTiffRawLength(c, e, lba);
    case 48: return FindRarLength(c, e, lba);
    case 50:
    case 51: return FindSitLength(c, e, lba);
    case 52: return FindZipLength(c, e, lba, def.maxSize);
    case 57: return FindAuLength(c, e, lba);
    case 59: return FindAsfLength(c, e, lba, 1);
    case 62: return FindWavLength(c, e, lba);
    case 63: return FindMidiLength(c, e, lba);
    case 72: return FindAsfLength(c, e, lba, 0);
    case 73:
    case 174: return FindMp3Length(c, e, lba);
    case 139:
    case 140:
    case 141:
    case 143: return FindHtmlLength(c, e, lba);
    case 154: case 155: case 156: case 157: case 158: case 159:
    case 160: case 161: case 162: case 163: case 164: return FindQuickTimeLength(c, e, lba);
    case 165: return FindAviLength(c, e, lba);
    case 166: return FindMp4Length(c, e, lba);
    default: return FINDER_NOT_HANDLED;  // 0 and every id without a finder: the growth rule
  }
}

}  // namespace

uint8_t RunLengthFinder(const HeaderDefinition& def, LengthFinderContext& context, FoundEntry& entry,
                        uint64_t startLba) {
  // An empty std::function tests false, so without an override the table is asked straight away.
  if (const LengthFinderOverride& finder = FinderOverride()) {
    const uint8_t answer = finder(def.sizeHandlerId, context, entry, startLba);
    // A refusal counts as an answer too: when the override returns FINDER_REFUSED the table is not
    // consulted. After FINDER_NOT_HANDLED, whatever the override changed in the context or entry
    // is still there when the table's finder starts.
    if (answer != FINDER_NOT_HANDLED) return answer;
  }
  return FromTable(def, context, entry, startLba);
}

// Replaces the earlier override, so at most one is in force; it stays until the next call.
void SetLengthFinderOverride(LengthFinderOverride finder) { FinderOverride() = std::move(finder); }

void SetCompoundAnalysisOverride(CompoundAnalysisOverride analysis) { AnalysisOverride() = std::move(analysis); }

uint8_t RunCompoundAnalysis(LengthFinderContext& context, const uint8_t* firstSector, uint64_t startLba,
                            CompoundFileInfo& info) {
  // Unlike a finder override, this one replaces the analysis completely: its result is returned
  // whatever it is, with no value that falls back to AnalyseCompoundFile.
  if (const CompoundAnalysisOverride& analysis = AnalysisOverride())
    return analysis(context, firstSector, startLba, info);
  return AnalyseCompoundFile(context, firstSector, startLba, info);
}
