#pragma once
// The length finders of the raw signature sweep and the table that picks one by a definition's
// sizeHandlerId. A finder reads the first bytes of a find, checks that they are the format it
// knows, walks the format's structure and writes the find's exact length into the found entry's
// size (64 bits); it may also name the find (SetFinderName) and ask the sweep to skip the find's
// sectors (LengthFinderContext::skip). It answers FINDER_ACCEPTED, FINDER_REFUSED (the sweep
// tries the next matching definition) or FINDER_NOT_HANDLED (the growth rule sizes the find, as
// for every id without a finder, 0 included).
//
// The finders live by family, one file each: PictureFinders.cpp, RawTiffFinders.cpp,
// ArchiveFinders.cpp, AudioVideoFinders.cpp; the compound-document analysis of the "DOC", "XLS"
// and "PPT" finds is in CompoundDocument.cpp (rawscan/CompoundDocument.h).
#include <cstdint>
#include <functional>

#include "rawscan/LengthFinderContext.h"

struct FoundEntry;
struct HeaderDefinition;

// Every finder takes the context, the found entry it sizes and the start sector of the find (and
// its variant or size where one is listed) and answers a FinderResult.

// --- camera raw and TIFF (RawTiffFinders.cpp) --------------------------------------------------
uint8_t FindNefLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 1, 2
uint8_t FindCrwLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 3
uint8_t FindCr2Length(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 4
uint8_t FindOrfLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 5
uint8_t FindDscRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);      // 6
// Variant 1 "KODAK DC25", 2 "DCS Pro ", 3 "Kodak".
uint8_t FindKodakRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba,
                           int variant);                                                           // 7, 8, 9
uint8_t FindRafLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 10
uint8_t FindMrwLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 11
uint8_t FindPefLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 12
uint8_t FindX3fLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 13
uint8_t FindTiffLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);        // 15, 16
uint8_t FindArwLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);         // 22
// Variant 0 (DNG), 1 (from FindArwLength), 2 (Epson).
uint8_t FindSonyTiffRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba,
                              int variant);                                                        // 23, 24
uint8_t FindKodakTiffRawLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);  // 25

// --- pictures (PictureFinders.cpp) -------------------------------------------------------------
uint8_t FindJpegLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);  // 14
uint8_t FindBmpLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);   // 17
uint8_t FindGifLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);   // 18
// The PNG finder's walk ends at the definition's maxSize.
uint8_t FindPngLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba,
                      uint32_t maxSize);                                                     // 19
uint8_t FindPsdLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);   // 20

// --- archives and documents (ArchiveFinders.cpp) -----------------------------------------------
uint8_t FindXmpDocumentLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);  // 21
uint8_t FindRarLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);          // 48
uint8_t FindSitLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);          // 50, 51
uint8_t FindZipLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba,
                      uint32_t maxSize);                                                            // 52
uint8_t FindHtmlLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);  // 139-141, 143

// --- audio and video (AudioVideoFinders.cpp) ---------------------------------------------------
uint8_t FindAuLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);  // 57
// Variant 1: one codec (59); variant 0: several codecs (72).
uint8_t FindAsfLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba, int variant);
uint8_t FindWavLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);        // 62
uint8_t FindMidiLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);       // 63
uint8_t FindMp3Length(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);        // 73, 174
uint8_t FindQuickTimeLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);  // 154-164
// The same atom walk for the ISO base media files (MP4 and its kin): "ftyp" brands other than "qt  ".
uint8_t FindMp4Length(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);        // 166
uint8_t FindAviLength(LengthFinderContext& context, FoundEntry& entry, uint64_t startLba);        // 165

// The finder of `def`'s sizeHandlerId on the find at `startLba` (the definition gives the ZIP
// finder its maxSize): its answer, or FINDER_NOT_HANDLED for an id without a finder.
uint8_t RunLengthFinder(const HeaderDefinition& def, LengthFinderContext& context, FoundEntry& entry,
                        uint64_t startLba);

// Tests put a finder of their own in front of the table: it is asked first for every id, and
// its FINDER_NOT_HANDLED passes the id on to the table. Null restores the table alone.
using LengthFinderOverride =
    std::function<uint8_t(uint16_t id, LengthFinderContext& context, FoundEntry& entry, uint64_t startLba)>;
void SetLengthFinderOverride(LengthFinderOverride finder);
