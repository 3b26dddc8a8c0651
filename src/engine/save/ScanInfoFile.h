#pragma once
// The scan-information file: the results of a scan saved with the records of their source, and
// loaded back so that recovery goes on without scanning again.
//
// The file, little-endian and packed, in this order:
//   1. the ScanInfoHeader, 1,024 bytes;
//   2. the metadata block (present when the footer's metadataLength is non-zero): the scanned
//      drive's DriveInfo, then each SessionInfo directly followed by its TrackInfo records (no
//      track names; disc/DiscImageFile.h, MetadataLayout::ScanInfo);
//   3. one ScanInfoEntry per entry of the results store, in entry-list order, the root first
//      (FoundEntryCodec: the name length as one byte, the 96-byte record, the UTF-16LE name);
//   4. the DiscImageFooter of kind 11 (1,024 bytes).
//
// The target of a symbolic link has no place in the record: it follows its link as one or more
// carrier entries (attributes 0, specialKind SPECIAL_SYMLINK, the link's id as id and parent, up
// to 255 units of the target as name). A reader that knows nothing of them counts an entry of
// attributes 0 and adds nothing to the tree, so files with links stay readable everywhere.
//
// Every byte of a file being loaded is outside input: the header texts, the footer, the metadata
// block, every length, id, parent and extent are checked before anything of the file is used,
// and a file that fails a check changes nothing and is reported once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class SavePrompter;
class SaveSink;
class ScanPrompter;
class ScanSink;
struct ScanSession;

inline constexpr size_t kScanInfoHeaderSize = 1024;
// The identification texts at offsets 93 and 221 (ASCII, NUL-terminated in the file).
inline constexpr char kScanInfoProductText[] = "Morwind Quillon - Best Data Recovery Software";
inline constexpr char kScanInfoNoticeText[] = "Saved scan of an optical disc volume";
static_assert(sizeof kScanInfoProductText == 46 && sizeof kScanInfoNoticeText == 37);

// One record of a volume-list file (a layout this program reads but never writes).
inline constexpr size_t kVolumeListRecordSize = 530;

// The header. Every byte not listed is zero.
struct ScanInfoHeader {
  uint8_t formatFlag = 1;        // 0
  uint8_t driveIndex = 0;        // 1   the scan context's drive index
  uint8_t sectorsPerBlock = 0;   // 3   the scan context's sectors per block
  uint8_t imageSource = 0;       // 54  1 = the scan read an image file
  uint64_t totalBytes = 0;       // 79  the sizes of the found files
  uint32_t entryCount = 0;       // 87  the scan context's entry count
  char productText[46] = {};     // 93  kScanInfoProductText
  char noticeText[37] = {};      // 221 kScanInfoNoticeText
  char16_t imagePath[260] = {};  // 350 the image scanned; empty for a drive
  uint8_t diskType = 0;          // 945 DiskType of the scanned medium
};

// Writes exactly kScanInfoHeaderSize bytes.
void EncodeScanInfoHeader(const ScanInfoHeader& header, uint8_t* out);
// Reads kScanInfoHeaderSize bytes.
void DecodeScanInfoHeader(const uint8_t* in, ScanInfoHeader& header);
// Both identification texts are this program's, compared as NUL-terminated texts.
bool HasScanInfoTexts(const uint8_t* header);
// A volume-list file: header bytes 3, 16, 51 and 52 are all zero.
bool IsVolumeListHeader(const uint8_t* header);

// --- saving ----------------------------------------------------------------------------------

enum class ScanInfoWriteResult : uint8_t {
  WRITTEN,
  NOT_CREATED,   // the file could not be made (its folder is missing, not writable, ...)
  WRITE_FAILED,  // a write, the flush or the rename failed; the old file, if any, is unchanged
  NO_RESULTS,    // the session has no scan context: nothing to write
};

// Writes the session's results to `path`: the header from the scan context and the selected
// drive, the metadata block of the selected drive, every entry of the store (symbolic links with
// their carriers) and the footer (`scanDate` its first 16 units, the path its first 130). The
// file is streamed into a new file of the same folder (O_CREAT | O_EXCL), flushed and renamed
// over `path` only when every write succeeded; on success "ScanPath" is set to the path (a
// failure there is ignored). `progress` gets the entry count as its file range and one step per
// entry. `error` receives the step that failed with errno's text.
ScanInfoWriteResult WriteScanInfoFile(ScanSession& session, const std::string& path, std::u16string_view scanDate,
                                      SaveSink& progress, std::string* error = nullptr);

// --- loading ---------------------------------------------------------------------------------

// The loader of a resumed scan (the session's m_strResumePath), on the scan thread: checks the
// whole file, releases the previous scan (ReleaseVolumeObjects), reopens the source (the image
// file of an image scan, else the drive that holds the medium: ReopenSourceDrive, which asks
// string 424 through `prompter` when none does) and adds the entries to the session's store
// from this thread. Ends with the sink's Finished event: loadFailed after a failure, which it
// has reported once (m_bScanInfoLoadOk 0). Returns 0 only when the file cannot be opened (the
// load did not start: the scan thread reports it), else 1.
int LoadScanInfoFile(ScanSession& session, ScanSink& sink, ScanPrompter& prompter);

// Lets go of the previous scan before a load: the selected volume, m_bHasResults and the marked
// counters cleared; the scan context with its source, the UDF and HFS readers, the file-type
// definition list, the drive list (with the fragment lists) and the entries of the store
// released.
void ReleaseVolumeObjects(ScanSession& session);

// Both directions of the scan information on the worker that runs them (the save progress
// dialog's worker for a save, the scan worker for a load), under the session's m_csScanInfo for
// the whole run: m_bBusy while it runs, the stop request cleared, the log flushed before and
// after.
class CThreadForSavingScanInfo {
 public:
  enum Mode : int { MODE_LOAD = 0, MODE_SAVE = 1 };

  explicit CThreadForSavingScanInfo(ScanSession& session) : m_session(session) {}

  std::string m_szPath;        // the file to write or read (UTF-8)
  int m_nMode = MODE_SAVE;
  std::u16string m_szScanDate; // save: the footer's date text ("%d-%b-%Y")

  // Save mode: the save progress dialog and its questions.
  SaveSink* m_pSaveSink = nullptr;
  SavePrompter* m_pSavePrompter = nullptr;
  // Load mode: the scan progress dialog and its questions.
  ScanSink* m_pScanSink = nullptr;
  ScanPrompter* m_pScanPrompter = nullptr;

  // Save: 1 when the file was written (m_bScanInfoSaved follows it). Load: see
  // LoadScanInfoFile.
  int Run();

 private:
  int Save();
  int Load();

  ScanSession& m_session;
};
