/*
 * Gives the readers a common way to reach the medium and to record what they find. Callers take
 * their limits from Bounds or WalkLimit and their run length from RunSectors, then fetch sectors
 * with ReadRun, which chooses the mode from the current session. Nodes and entries go to the
 * results store while the counters in the shared ScanContext advance with them. AddVolumeNode has
 * to come before the entries of its volume, because it sets currentFsNodeId for them.
 */
#include "disc/ReaderSupport.h"

#include <algorithm>
#include <cstring>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/ScanSession.h"
#include "disc/SectorSource.h"
#include "platform/MmcDevice.h"
#include "results/FoundEntryStore.h"

namespace reader {

namespace {

// Status texts and the totals are refreshed once per this many entries.
constexpr int32_t kStatusEvery = 64;
// One past the highest 32-bit sector address. Limits are held in 64 bits so that this value itself
// can serve as an exclusive end.
constexpr uint64_t kLbaSpace = uint64_t{1} << 32;
// Sectors of one run of an image read (the image source reads up to 256 sectors at once).
constexpr uint32_t kImageRunSectors = 256;

void LogRefusal(ScanContext& context, const std::string& refusal) {
  if (!refusal.empty()) Log(context, refusal);
}

}  // namespace

SectorSource* Source(ScanContext& context) { return context.session ? context.session->source.get() : nullptr; }

uint64_t MediumSectors(ScanContext& context) {
  const SectorSource* source = Source(context);
  if (!source) return 0;
  return source->SizeSectors(static_cast<MediaClass>(context.mediaClass));
}

SessionBounds Bounds(ScanContext& context) {
  SessionBounds b;
  if (!context.currentSessionNode) return b;
  const SessionInfo& s = context.currentSessionNode->session;
  const uint64_t medium = MediumSectors(context);
  b.start = s.startLba;
  b.end = s.endLba;
  // An end at or before the start counts as unset. Start 1,000, length 500, end 0 and an unknown
  // medium size give 1,500; on a medium of 1,200 sectors the same session ends at 1,200.
  if (b.end <= b.start) b.end = medium ? medium : uint64_t{s.startLba} + s.length;
  if (medium && b.end > medium) b.end = medium;
  if (b.end > kLbaSpace) b.end = kLbaSpace;
  // Compared last, after the end has its final value: a session starting beyond it becomes empty
  // rather than reversed.
  if (b.start > b.end) b.start = b.end;
  return b;
}

uint64_t WalkLimit(ScanContext& context) {
  const uint64_t medium = MediumSectors(context);
  const uint64_t end = Bounds(context).end;
  // The larger value wins, so a tree may refer to sectors outside its own session. With an unknown
  // medium size the first value is 0 and the session's end decides.
  return std::min<uint64_t>(std::max(medium, end), kLbaSpace);
}

bool ReadRun(ScanContext& context, uint64_t lba, uint32_t count, uint8_t* buffer) {
  SectorSource* source = Source(context);
  if (count == 0 || lba + count > kLbaSpace || !source) {
    // A refused run still clears the caller's buffer, so no bytes of an earlier read remain in it.
    // With a count of 0 the buffer is not touched.
    if (count) std::memset(buffer, 0, size_t{count} * kPlainSectorSize);
    return false;
  }
  if (source->IsImage()) {
    SectorMode mode = context.currentSessionNode ? context.currentSessionNode->session.sectorMode : MODE_1;
    // Any other session mode is read as Mode 1, which keeps the result at one plain sector of user
    // data per address.
    if (mode != MODE_1 && mode != MODE_2_FORM_1) mode = MODE_1;
    return source->Read(static_cast<uint32_t>(lba), count, mode, static_cast<MediaClass>(context.mediaClass), buffer);
  }
  // For a drive the mode and media class are fixed; the session's own values play no part.
  return source->Read(static_cast<uint32_t>(lba), count, MODE_1, MEDIA_CD, buffer);
}

uint32_t RunSectors(ScanContext& context) {
  SectorSource* source = Source(context);
  if (!source) return 1;
  if (source->IsImage()) return kImageRunSectors;
  const auto* drive = dynamic_cast<const DriveSectorSource*>(source);
  const MmcDevice* device = drive ? drive->Device().get() : nullptr;
  const uint32_t limit = device ? device->MaxTransferBytes() / kPlainSectorSize : kMaxSectorsPerCommand;
  // A device limit of 65,536 bytes gives 32 sectors before the clamp. The lower bound of 1 matters
  // when the limit is smaller than one sector: a result of 0 would keep a caller's loop from
  // advancing.
  return std::clamp<uint32_t>(limit, 1, kMaxSectorsPerCommand);
}

bool StopRequested(const ScanContext& context) { return context.session && context.session->StopRequested(); }

void Log(ScanContext& context, const std::string& text) { context.Sink().AddLogLine(text, false); }
void Status(ScanContext& context, const std::string& text) { context.Sink().SetStatusText(text); }
void DetailStatus(ScanContext& context, const std::string& text) { context.Sink().SetDetailText(text); }

std::string StringWithNumber(int id, int64_t value) {
  std::string text = LoadString(id);
  const std::string number = std::to_string(value);
  // The search ends at the first hit, so one placeholder is filled at most; a text with neither
  // comes back unchanged.
  for (const char* spec : {"%ld", "%d"}) {
    const size_t at = text.find(spec);
    if (at != std::string::npos) return text.replace(at, std::strlen(spec), number);
  }
  return text;
}

void ReportReadError(ScanContext& context, const char* prefix, uint64_t sector) {
  const std::string text = prefix + StringWithNumber(IDS_READING_ERROR, static_cast<int64_t>(sector));
  DetailStatus(context, text);
  Log(context, text);
}

SessionInfo& CurrentSession(ScanContext& context) { return context.currentSessionNode->session; }

bool AddVolumeNode(ScanContext& context, const std::u16string& name, uint64_t startLba, uint8_t fsKind) {
  FoundEntry e;
  e.attributes = ATTR_DIRECTORY;
  e.size = kPlainSectorSize;
  e.startLba = startLba;
  e.fileSystemKind = fsKind;
  if (context.currentSessionNode) {
    e.sectorMode = CurrentSession(context).sectorMode;
    e.sessionNumber = CurrentSession(context).sessionNumber;
  }
  if (context.store) {
    std::string refusal;
    // On refusal the counters and currentFsNodeId keep their values, so the caller must not add
    // the volume's entries after a false.
    if (!context.store->AddNode(name, e, NODE_FILESYSTEM, 0, &refusal)) {
      LogRefusal(context, refusal);
      return false;
    }
    context.currentFsNodeId = e.id;
  } else {
    // Without a store the ids are numbered here: the first volume gets kFileSystemIdBase + 1 and
    // each later one the next number.
    context.currentFsNodeId = context.currentFsNodeId < kFileSystemIdBase ? kFileSystemIdBase + 1
                                                                          : context.currentFsNodeId + 1;
  }
  ++context.entryCount;
  ++context.folderCount;
  return true;
}

bool AddScanNode(ScanContext& context, FoundEntry& record, TreeNodeKind kind, uint8_t number) {
  // Unlike AddVolumeNode, this counts nothing when there is no store.
  if (!context.store) return false;
  std::string refusal;
  if (!context.store->AddNode(u"", record, kind, number, &refusal)) {
    LogRefusal(context, refusal);
    return false;
  }
  ++context.entryCount;
  ++context.folderCount;
  return true;
}

void ShowTotals(ScanContext& context) { context.Sink().TotalsChanged(context.Totals()); }

void ShowEntriesFound(ScanContext& context) {
  context.Sink().StepProgress();
  ShowTotals(context);
  Status(context, std::to_string(context.entryCount) + " " + LoadString(IDS_ENTRIES_FOUND));
}

void AddFoundEntry(ScanContext& context, FoundEntry& entry, const std::u16string& name,
                   std::u16string_view linkTarget) {
  if (context.currentSessionNode) {
    entry.sectorMode = CurrentSession(context).sectorMode;
    entry.sessionNumber = CurrentSession(context).sessionNumber;
  }
  // The counters below advance with or without a store, so a scan that keeps no results still
  // reports totals.
  if (context.store) context.store->AddEntry(entry, name, linkTarget);
  ++context.entryCount;
  if (entry.attributes & ATTR_DIRECTORY) {
    ++context.folderCount;
  } else {
    ++context.fileCount;
    context.totalBytes += entry.size;
  }
  context.Sink().StepProgress();
  // Progress steps for each entry, but the texts change only when the count reaches 64, 128, 192
  // and so on. Entries after the last multiple show up once ShowTotals or ShowEntriesFound is
  // called.
  if (context.entryCount % kStatusEvery == 0) {
    ShowTotals(context);
    Status(context, std::to_string(context.entryCount) + " " + LoadString(IDS_ENTRIES_FOUND));
  }
}

}  // namespace reader
