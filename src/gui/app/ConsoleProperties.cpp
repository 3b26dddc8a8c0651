// The console's properties pane: what the General Information group shows for a tree item that
// is the disc, a session, a track or a file-system node. The numbers come from the records the
// scan left: the selected drive with its sessions, the scan context's per-session volume records
// when this run scanned, and the entry itself. Folders and files have no properties; for them
// the preview area keeps its hint.
#include <QLabel>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "app/AppState.h"
#include "app/CRecoveryConsole.h"
#include "base/StringIds.h"
#include "base/Text.h"
#include "disc/DiscRecords.h"
#include "disc/ScanContext.h"
#include "fs/IsoVolumeInfo.h"
#include "results/FoundEntry.h"
#include "ui/UiStrings.h"

namespace {

// Turns a sector count into bytes for sessions and data tracks, and a byte count into blocks for
// video tracks and volume descriptors.
constexpr uint64_t kDataSector = 2048;
// Full length of an audio sector, which is all samples; used to turn an audio track's byte size
// into blocks.
constexpr uint64_t kAudioSector = 2352;

// Writes straight into the labels of the console, so a row that a Show function doesn't set keeps
// its earlier text. Rows count from 1 while the table counts from 0, hence the row - 1; a row
// outside 1 to 7 would index past the table.
class Pane {
 public:
  explicit Pane(QWidget* console) : m_console(console) {}

  // Row `row` (1 to 7) of kInfoPaneRows.
  void Label(int row, const QString& text) { Set(kInfoPaneRows[row - 1].label, text); }
  void Value(int row, const QString& text) { Set(kInfoPaneRows[row - 1].value, text); }
  // Plain decimal digits, without grouping. The 64-bit parameter also takes the narrower sector
  // fields, which widen on the call.
  void Value(int row, uint64_t number) { Value(row, QString::number(number)); }
  // A label from the string table followed by ":".
  void LabelColon(int row, int id) { Label(row, UiText(id) + QLatin1Char(':')); }

 private:
  void Set(int id, const QString& text) {
    // The cast gives null for a missing control or one that is not a QLabel, and that row is then
    // skipped.
    if (auto* l = qobject_cast<QLabel*>(dlgItem(m_console, id))) l->setText(text);
  }
  // Not owned; a Pane lives only for one ShowProperties call of this window.
  QWidget* m_console;
};

// Rounds up without forming n + d - 1, which could overflow. 2352 / 2352 gives 1, 2353 / 2352
// gives 2, and 0 gives 0. d must not be 0.
uint64_t CeilDiv(uint64_t n, uint64_t d) { return n / d + (n % d ? 1 : 0); }

// The mode text of an entry's sector mode; on a DVD or a Blu-ray disc the medium's name.
QString ModeText(uint8_t sectorMode, const DriveInfo* drive) {
  QString text;
  switch (sectorMode) {
    case MODE_1: text = UiText(IDS_PROP_MODE_1); break;
    case MODE_2_FORM_1: text = UiText(IDS_PROP_MODE_2_FORM_1); break;
    case MODE_2_FORM_2: text = UiText(IDS_PROP_MODE_2_FORM_2); break;
    case MODE_AUDIO: text = UiText(IDS_PROP_AUDIO_MODE); break;
    default: text = UiText(IDS_PROP_NONE); break;
  }
  // These tests come after the switch so that the medium overrides the sector mode. Without a
  // drive record the sector mode's text stands.
  if (drive && drive->mediaClass == MEDIA_DVD) text = UiText(IDS_PROP_DVD);
  if (drive && drive->mediaClass == MEDIA_BD) text = UiText(IDS_PROP_BLU_RAY);
  return text;
}

void ShowDisc(Pane& pane, const FoundEntry& e, const DriveInfo* drive) {
  pane.LabelColon(1, IDS_TYPE);
  pane.Value(1, QString::fromStdU16String(e.name));
  pane.Label(2, UiText(IDS_PROP_ADDRESS));
  pane.Value(2, e.startLba);
  pane.LabelColon(3, IDS_SIZE);
  pane.LabelColon(4, IDS_PROP_SIZE_BLOCKS);
  pane.LabelColon(5, IDS_PROP_DISC_TYPE);
  pane.Label(6, UiText(IDS_PROP_SESSIONS));
  pane.Label(7, UiText(IDS_PROP_TRACKS));
  // Type and address come from the entry and are already filled in; the other five values need the
  // drive record.
  if (!drive) return;
  pane.Value(3, drive->sizeBytes);
  pane.Value(4, drive->sizeSectors);
  pane.Value(5, QString::fromStdU16String(GetText(drive->formatName)));
  pane.Value(6, drive->sessionCount);
  pane.Value(7, drive->trackCount);
}

void ShowSession(Pane& pane, const FoundEntry& e, const DriveInfo* drive) {
  pane.LabelColon(1, IDS_TYPE);
  pane.Label(2, UiText(IDS_PROP_ADDRESS));
  pane.LabelColon(3, IDS_SIZE);
  pane.LabelColon(4, IDS_PROP_SIZE_BLOCKS);
  pane.Label(5, UiText(IDS_PROP_MODE));
  pane.Label(6, UiText(IDS_PROP_TRACKS));
  pane.Label(7, UiText(IDS_PROP_SESSION_NAME));
  pane.Value(5, ModeText(e.sectorMode, drive));
  if (!drive) return;
  for (const SessionInfo& s : drive->sessionList) {
    // Sessions are matched by start sector here, not by session number, and the first match ends
    // the search.
    if (s.startLba != e.startLba) continue;
    pane.Value(1, (s.lastTrackState == 1 ? UiText(IDS_PROP_OPEN) : QString()) + UiText(IDS_PROP_SESSION));
    pane.Value(2, s.startLba);
    // Widened before multiplying: 2,097,152 sectors of 2048 bytes make 2^32, which would wrap to 0
    // in 32 bits.
    pane.Value(3, uint64_t{s.length} * kDataSector);
    pane.Value(4, s.length);
    pane.Value(6, s.trackCount);
    pane.Value(7, QString::fromStdU16String(e.name));
    break;
  }
}

void ShowTrack(Pane& pane, const FoundEntry& e, const DriveInfo* drive) {
  // Audio wins if both attribute bits are set, because video is tested only when audio is false.
  const bool audio = (e.attributes & ATTR_AUDIO_TRACK) != 0;
  const bool video = !audio && (e.attributes & ATTR_VIDEO_TRACK) != 0;
  pane.LabelColon(1, IDS_TYPE);
  pane.Value(1, UiText(audio ? IDS_PROP_AUDIO_TRACK : video ? IDS_PROP_VIDEO_TRACK : IDS_PROP_DATA_TRACK));
  pane.Label(2, UiText(IDS_PROP_ADDRESS));
  pane.Value(2, e.startLba);
  pane.LabelColon(3, IDS_SIZE);
  // The entry's size is in bytes for audio and video tracks but in sectors for data tracks. A data
  // track of size 300 shows 614,400 bytes here and 300 blocks in row 4.
  pane.Value(3, audio || video ? e.size : e.size * kDataSector);
  pane.LabelColon(4, IDS_PROP_SIZE_BLOCKS);
  // A partly filled last block counts as one: 1,000,000 bytes are 426 audio blocks or 489 video
  // blocks.
  pane.Value(4, audio ? CeilDiv(e.size, kAudioSector) : video ? CeilDiv(e.size, kDataSector) : e.size);
  pane.Label(5, UiText(IDS_PROP_MODE));
  // Audio skips ModeText, which would put the medium's name in place of the audio mode on a DVD or
  // Blu-ray disc.
  pane.Value(5, audio ? UiText(IDS_PROP_AUDIO_MODE) : ModeText(e.sectorMode, drive));
  pane.Label(6, UiText(IDS_PROP_BLANK));
  pane.Value(6, UiText(IDS_PROP_NO));
  pane.Label(7, UiText(IDS_PROP_TRACK_NAME));
  pane.Value(7, QString::fromStdU16String(e.name));
}

// Finds the entry's session by number, then tells by start sector whether the entry is the
// session's current UDF volume or one of its older ones. The label of row 7 waits for that match,
// since its wording depends on it.
void ShowUdf(Pane& pane, const FoundEntry& e, const DriveInfo* drive) {
  pane.LabelColon(1, IDS_PROP_FILE_SYSTEM);
  pane.Label(2, UiText(IDS_PROP_PVD_LBA));
  pane.Label(3, UiText(IDS_PROP_PARTITION_LBA));
  pane.Label(4, UiText(IDS_PROP_FSD_LBA));
  pane.Label(5, UiText(IDS_PROP_ROOT_ADDRESS));
  pane.Label(6, UiText(IDS_PROP_ROOT_ENTRY));
  if (!drive) return;
  const QString udf = UiText(IDS_PROP_UDF);
  for (const SessionInfo& s : drive->sessionList) {
    if (s.sessionNumber != e.sessionNumber) continue;
    if (e.startLba == s.udfVdsLocation) {
      pane.Label(7, UiText(s.udfMetadata ? IDS_PROP_METADATA_LBA : IDS_PROP_VAT_LBA));
      pane.Value(1, udf + QString::fromStdU16String(GetText(s.udfVersion)));
      pane.Value(2, s.udfVdsLocation);
      pane.Value(3, s.udfPartitionStart);
      pane.Value(4, s.udfFsdLocation);
      pane.Value(5, s.udfRootDir);
      pane.Value(6, s.udfRootEntry);
      // The metadata extent is relative to the partition, so its start is added: extent 32 in a
      // partition at 272 shows 304. The VAT location is shown as stored. The condition must stay
      // the same as the one that picks the label.
      pane.Value(7, s.udfMetadata ? uint64_t{s.udfMetadataExtent} + s.udfPartitionStart : uint64_t{s.udfVatTable});
      return;
    }
    for (size_t i = 0; i < std::size(s.udfOlderVds); ++i) {
      // 0 marks an empty slot; without this test an entry starting at sector 0 would match one.
      if (s.udfOlderVds[i] == 0 || s.udfOlderVds[i] != e.startLba) continue;
      pane.Label(7, UiText(IDS_PROP_VAT_LBA));
      pane.Value(1, udf + QString::fromStdU16String(GetText(s.udfOlderVersion[i])));
      // For an older volume only the version is taken from the session record, so the address rows
      // get dashes.
      for (int row = 2; row <= 7; ++row) pane.Value(row, UiText(IDS_PROP_DASH));
      return;
    }
  }
}

void ShowHfs(Pane& pane, const FoundEntry& e, const DriveInfo* drive) {
  pane.LabelColon(1, IDS_PROP_FILE_SYSTEM);
  pane.Label(2, UiText(IDS_PROP_VOLUME_LBA));
  pane.Label(3, UiText(IDS_PROP_CATALOG_LBA));
  pane.Label(4, UiText(IDS_PROP_OVERFLOW_LBA));
  pane.Label(5, UiText(IDS_PROP_BLOCK_SIZE));
  pane.Label(6, UiText(IDS_PROP_NODE_SIZE));
  pane.Label(7, UiText(IDS_PROP_TOTAL_BLOCKS));
  if (!drive) return;
  for (const SessionInfo& s : drive->sessionList) {
    // Both the session number and the partition's start sector must agree.
    if (s.sessionNumber != e.sessionNumber || s.hfsPartitionSector != e.startLba) continue;
    const int kind = s.hfsKind == 0 ? IDS_PROP_HFS_PLUS : s.hfsKind == 1 ? IDS_PROP_HFSX : IDS_PROP_HFS;
    pane.Value(1, UiText(kind));
    pane.Value(2, s.hfsPartitionSector);
    pane.Value(3, s.hfsCatalogHeaderSector);
    pane.Value(4, s.hfsExtentsHeaderSector);
    pane.Value(5, s.hfsBlockSize);
    pane.Value(6, s.hfsNodeSize);
    pane.Value(7, s.hfsTotalBlocks);
    return;
  }
}

// An ISO 9660, Joliet or Rock Ridge volume descriptor (and the other kinds of node).
void ShowVolumeDescriptor(Pane& pane, const FoundEntry& e, const DriveInfo* drive, const ScanSession& session) {
  pane.LabelColon(1, IDS_TYPE);
  pane.Value(1, UiText(IDS_PROP_VOLUME_DESCRIPTOR));
  pane.Label(2, UiText(IDS_PROP_VD_ADDRESS));
  pane.Value(2, e.startLba);
  pane.Label(3, UiText(IDS_PROP_VD_SIZE_BYTES));
  pane.Value(3, e.size);
  pane.Label(4, UiText(IDS_PROP_VD_SIZE_BLOCKS));
  pane.Value(4, CeilDiv(e.size, kDataSector));
  pane.LabelColon(5, IDS_PROP_FILE_SYSTEM);
  int fsText = IDS_PROP_NONE;
  switch (e.fileSystemKind) {
    case FS_NONE: fsText = IDS_PROP_BOOTABLE; break;
    case FS_ISO9660: fsText = IDS_PROP_ISO9660; break;
    case FS_JOLIET: fsText = IDS_PROP_JOLIET; break;
    case FS_ROCK_RIDGE: fsText = IDS_PROP_ROCK_RIDGE; break;
    default: break;
  }
  pane.Value(5, UiText(fsText));
  pane.Label(6, UiText(IDS_PROP_ROOT_ADDRESS));
  // Rows 6 and 7 are blanked first, so that addresses of a node shown earlier don't remain when no
  // volume matches below.
  pane.Value(6, QString());
  pane.Label(7, UiText(IDS_PROP_PATH_TABLE_ADDRESS));
  pane.Value(7, QString());

  // Rock Ridge extends the primary descriptor's tree, so it shares the primary volume's addresses;
  // Joliet uses the supplementary one.
  const bool primary = e.fileSystemKind == FS_ISO9660 || e.fileSystemKind == FS_ROCK_RIDGE;
  const bool joliet = e.fileSystemKind == FS_JOLIET;
  auto noVolume = [&] {
    pane.Value(6, UiText(IDS_PROP_NONE));
    pane.Value(7, UiText(IDS_PROP_NONE));
  };
  // The scan context takes precedence: once it exists the function returns after this loop, even
  // without a match, and the drive's session list is not consulted.
  if (const ScanContext* context = session.m_pScanContext.get()) {
    for (const SessionScanNode& node : context->sessionNodes) {
      if (!primary && !joliet) {
        noVolume();
        continue;
      }
      const SessionInfo& s = node.session;
      const uint32_t first = primary ? s.pvdLbas[0] : s.svdLbas[0];
      // Only the first descriptor of each kind is compared, and a count of 0 rules out whatever
      // its slot holds. The loop doesn't stop at a match, so a later matching node overwrites an
      // earlier one.
      if ((primary ? s.pvdCount : s.svdCount) == 0 || first != e.startLba || !node.iso) continue;
      const IsoVolumeInfo& volume = primary ? node.iso->isoVolume : node.iso->jolietVolume;
      // For a volume in this state the addresses come from the session's own fields instead of the
      // parsed descriptor.
      if (volume.olderState) {
        pane.Value(6, primary ? session.m_nPathTableA1 : session.m_nPathTableB1);
        pane.Value(7, primary ? session.m_nPathTableA2 : session.m_nPathTableB2);
        continue;
      }
      const IsoDirectoryRecord& root = volume.descriptor.root;
      // ISO 9660 reserves sectors 0 to 15 for the system area, so a root there can't be right and
      // the big-endian copy is used: 0 falls back, 16 is kept.
      pane.Value(6, root.extentLe > 15 ? root.extentLe : root.extentBe);
      // The same limit applies: an L path table below sector 16 gives way to the M path table.
      pane.Value(7, volume.lPathTableLba() < 16 ? volume.mPathTableLba() : volume.lPathTableLba());
    }
    return;
  }
  if (!drive) return;
  for (const SessionInfo& s : drive->sessionList) {
    if (!primary && !joliet) {
      noVolume();
      continue;
    }
    const uint32_t first = primary ? s.pvdLbas[0] : s.svdLbas[0];
    if ((primary ? s.pvdCount : s.svdCount) == 0 || first != e.startLba) continue;
    // The session record holds one address for each, so no choice between byte orders is needed
    // here.
    pane.Value(6, primary ? s.isoRootLba : s.jolietRootLba);
    pane.Value(7, primary ? s.isoPathTableLba : s.jolietPathTableLba);
  }
}

}  // namespace

// Turns the preview hint on first and off again only when a node with properties was shown, then
// closes the preview in either case.
void CRecoveryConsole::ShowProperties(int64_t id) {
  AppState& state = GetAppState();
  ScanSession& session = state.m_session;
  // 1
  state.m_bShowPreviewHint = 1;
  // 2
  const int64_t index = session.store.FindEntryById(id);
  FoundEntry e;
  // The id is compared again after the entry is fetched. Ids above the file-system range are
  // folders and files, which are refused unless the entry is a media track.
  if (index >= 0 && session.store.GetEntry(static_cast<size_t>(index), e) && e.id == id &&
      (e.id <= kLastFileSystemId || e.IsMediaTrack())) {
    const DriveInfo* drive = session.SelectedDrive();
    Pane pane(this);
    // The order matters: the id ranges settle disc, session and track first, and only the
    // remaining nodes are told apart by file-system kind.
    if (e.id == kRootId) ShowDisc(pane, e, drive);
    else if (e.id >= kFirstSessionId && e.id <= kLastSessionId) ShowSession(pane, e, drive);
    else if ((e.id > kLastSessionId && e.id <= kLastTrackId) || e.IsMediaTrack()) ShowTrack(pane, e, drive);
    else if (e.fileSystemKind == FS_UDF) ShowUdf(pane, e, drive);
    else if (e.fileSystemKind == FS_HFS) ShowHfs(pane, e, drive);
    else ShowVolumeDescriptor(pane, e, drive, session);
    state.m_bShowPreviewHint = 0;
  }
  // 3
  ClosePreview();
}
