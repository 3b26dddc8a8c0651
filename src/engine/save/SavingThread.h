#pragma once
// Recovering the marked entries of the results store to a folder or to an FTP server: the
// free-space check (StartSavingFiles), the starter (StartSavingCheckedFiles) and the saving
// thread (CThreadForSavingFiles), which walks the marked entries from the root, re-creates the
// folders under the destination, saves every marked file (SaveFoundFile), keeps the marks and
// counters up to date and writes the session log. The folder walk works over a destination
// (SaveDestination: a local folder handle, or a folder path on the server); both roads take a
// file's bytes from one step (the WAV header of an audio track, then the byte producer).
//
// Safety of the local road: every name from the disc becomes one safe path component
// (save/SafeNames.h); folders and files are made with mkdirat / openat relative to the handle of
// the folder they go in, never following a link (O_NOFOLLOW, files O_CREAT | O_EXCL), so nothing
// is ever written outside the destination. Existence is probed with fstatat. A symbolic link
// recorded by Rock Ridge (RRIP SL) is made with symlinkat, its target text as recorded; it is
// never followed and nothing is written through it. Devices, FIFOs and sockets are not written.
// Every folder made, write and close is checked: a full disk stops the run; a folder that cannot
// be made leaves its files marked; any other write failure leaves the file partial and marked;
// the run then ends with the number of files not saved. SIGXFSZ is ignored, so a file-size
// limit shows as EFBIG.
//
// The FTP road (save/FtpClient.h) follows the same rules: every name from the disc is one safe
// path component, each file-system node goes into a folder of its own, a folder that cannot be
// made is an error that leaves its files marked, a symbolic link or a special file is logged and
// left marked, Ignore at a read error drops the partial upload. Each remote folder is listed
// once, when it is made or entered, and that listing answers whether a name exists. An upload
// counts as saved only when the server took every byte and confirmed the transfer. There is no
// free-space check for a server, and files on it get no time stamps.
//
// The worker never touches a window: it reports through a SaveSink (progress, texts and log
// lines, and the events of the run: a mark changed, the marked counters changed, the run
// finished with its outcome) and asks through a SavePrompter (the existing-file, abort and
// read-error prompts and message boxes), which the GUI shows on its thread while the worker
// waits. The bytes of every file come from the byte producer (disc/EntryBytes.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "disc/ScanSink.h"
#include "results/FoundEntryStore.h"
#include "results/ResultsInterfaces.h"
#include "save/FileNameFilter.h"
#include "save/FtpSettings.h"
#include "save/SafeNames.h"
#include "save/SaveRequest.h"

class EntryBytes;
class FtpDestination;
class FtpSession;
struct ScanSession;

// How a run ended.
enum class SaveResult : uint8_t {
  COMPLETED,  // every marked file was handled
  COMPLETED_WITH_ERRORS,  // the walk went to its end, but some marked files could not be saved
  ABORTED,    // a stop request ended it
  FAILED,     // the destination could not be used, or it is full
};

// What a finished run did.
struct SaveTotals {
  uint64_t filesSaved = 0;       // handled files (recovered, partially recovered or skipped)
  uint64_t filesRecovered = 0;   // complete
  uint64_t filesPartial = 0;
  uint64_t filesSkipped = 0;
  uint64_t filesFailed = 0;      // not created or not written, or below a folder that could not be
                                 // made: they stay marked
  uint64_t filesDropped = 0;     // given up at a read error (Ignore): deleted, they stay marked
  uint64_t specialFiles = 0;     // devices, FIFOs and sockets: not written, they stay marked
  uint64_t foldersFailed = 0;    // folders that could not be made or entered
  uint64_t bytesWritten = 0;
  bool rootUnusable = false;
  bool diskFull = false;
};

struct SaveOutcome {
  SaveResult result = SaveResult::COMPLETED;
  SaveTotals totals;
};

// The save progress dialog and the console around it. Calls come from the saving thread; an
// implementation carries them to the interface thread without waiting. Progress calls come at a
// human rate (the blocks position and the marked counters at most every 100 ms).
class SaveSink {
 public:
  virtual ~SaveSink() = default;
  virtual void SetFileRange(int64_t count) { (void)count; }       // the file-count bar 0..count
  virtual void StepFile() {}
  virtual void SetBlockRange(int64_t count) { (void)count; }      // the blocks bar of the file
  virtual void SetBlockPosition(int64_t position) { (void)position; }
  virtual void SetFolderText(const std::string& text) { (void)text; }  // "Folder: ..."
  virtual void SetFileText(const std::string& text) { (void)text; }    // "File: ..."
  // A copy of each session-log entry the run adds (UTF-8).
  virtual void AddLogLine(const std::string& text, bool heading) { (void)text, (void)heading; }

  // --- events: what happened; the GUI decides what each window shows ---------------------
  // The check mark of entry `id` changed to `state` (a file saved, a folder partly saved).
  virtual void EntryCheckChanged(int64_t id, uint8_t state) { (void)id, (void)state; }
  // The store's marked counters changed.
  virtual void MarkedChanged(const SelectionCounters& marked) { (void)marked; }
  // The run ended; the last call of a run (the dialog, and the sink behind it, may go away).
  virtual void Finished(const SaveOutcome& outcome) { (void)outcome; }
};

// The questions of the saving thread. Each call waits for the user's answer.
class SavePrompter {
 public:
  virtual ~SavePrompter() = default;
  // The existing-file prompt for `existingName` (a safe name that exists in the folder being
  // saved). `target` receives the proposal ("%d_%s" with the first free number, found through
  // `exists`) and, after Rename, the name typed; the answer buttons set `answers`. Esc sets no
  // answer and leaves the proposal.
  virtual void AskFileExists(const std::string& existingName, std::string& target, FileExistAnswers& answers,
                             const std::function<bool(const std::string&)>& exists) = 0;
  // The abort prompt for a stop request in the middle of `fileName`: an AbortAnswer.
  virtual int AskAbort(const std::string& fileName) = 0;
  // The read-error prompt with `message`: stores a ReadErrorAnswer into `answer` and the
  // "Do this for all files" box (1 checked) into `forAll`.
  virtual void AskReadError(const std::string& message, uint8_t& answer, uint8_t& forAll) = 0;
  // A message box; the button pressed (PromptAnswer).
  virtual int Message(const std::string& text, PromptButtons buttons, PromptSymbol symbol) = 0;
};

// A prompter that answers every question the same way, for tools and tests.
class FixedSavePrompter : public SavePrompter {
 public:
  FileExistAnswers::Answer fileExistAnswer = FileExistAnswers::OVERWRITE_ALL;
  int abortAnswer = ABORT_NOW;
  uint8_t readErrorAnswer = READ_ERROR_CONTINUE;
  uint8_t readErrorForAll = 0;
  std::vector<std::string> messages;  // texts of Message calls
  int fileExistAsked = 0, abortAsked = 0, readErrorAsked = 0;

  void AskFileExists(const std::string& existingName, std::string& target, FileExistAnswers& answers,
                     const std::function<bool(const std::string&)>& exists) override;
  int AskAbort(const std::string&) override;
  void AskReadError(const std::string&, uint8_t& answer, uint8_t& forAll) override;
  int Message(const std::string& text, PromptButtons buttons, PromptSymbol) override;
};

// What a run works with. The session is required (its store, source and stop request); a null
// sink shows nothing and a null prompter answers like a default FixedSavePrompter.
struct SaveEnvironment {
  ScanSession* session = nullptr;
  SaveSink* sink = nullptr;
  SavePrompter* prompter = nullptr;
  // The bytes the user may still write on the file system of `path`; false when unknown.
  // Null: statvfs (f_bavail x f_frsize).
  std::function<bool(const std::string& path, uint64_t& freeBytes)> freeSpace;
  // Tests: an errno with which making the folder `path` (as the log names it, ending in '/')
  // fails instead; 0 makes it as usual. Null: every folder is made as usual.
  std::function<int(const std::string& path)> folderFault = nullptr;
  // The file-name filter of the run; null: every name passes.
  const FileFilterList* fileFilter = nullptr;
  // The server of an FTP destination (read when the run starts).
  const FtpSettings* ftp = nullptr;
  // A file of CA certificates for the server's TLS certificate; empty: the system's.
  std::string ftpCertificates = std::string();
};

// A folder of the destination being saved into: an open local folder, or a folder of the FTP
// server given by its components below the server's login folder ("/" first: below its root).
struct DestinationFolder {
  int fd = -1;
  std::vector<std::string> remote;
};

// What the folder walk needs of a destination.
class SaveDestination {
 public:
  virtual ~SaveDestination() = default;
  // Makes the folder `name` of `parent` when it is missing and enters it: 0, or an errno
  // (ENOTDIR or ELOOP: the name is taken by a file or a link).
  virtual int EnterFolder(const DestinationFolder& parent, const std::string& name, DestinationFolder& child) = 0;
  virtual void LeaveFolder(DestinationFolder& folder) = 0;
  // Whether `name` exists in `folder` (a name that cannot be looked at counts as taken).
  virtual bool Exists(const DestinationFolder& folder, const std::string& name) = 0;
  // The reason for `error`, as the log gives it.
  virtual std::string ErrorText(int error) = 0;
};

class CThreadForSavingFiles {
 public:
  explicit CThreadForSavingFiles(const SaveEnvironment& env);
  ~CThreadForSavingFiles();
  CThreadForSavingFiles(const CThreadForSavingFiles&) = delete;
  CThreadForSavingFiles& operator=(const CThreadForSavingFiles&) = delete;

  // The thread body: the whole run, then the dialog is ended.
  void Run();

  // One folder (its record at `folder`) under the destination folder `parent` whose path is
  // `parentPath` (ending in '/'), and recursively its marked subfolders. The root is the
  // destination itself. Returns the result of the last file or folder saved.
  int SaveFolder(const FoundEntryLink& folder, const DestinationFolder& parent, const std::string& parentPath,
                 int depth);
  // The marked files of one folder; 0 when some marked file was not saved.
  int SaveFolderFiles(const std::vector<FoundEntryLink>& chain, const DestinationFolder& folder,
                      const std::string& path);
  // One file into `folder`; 1 when it counts as done.
  int SaveFoundFile(const FoundEntryLink& link, const DestinationFolder& folder);
  // The target name for the safe `name` in `dirFd`, asking the existing-file prompt as needed.
  // False when the file is to be skipped (or no free name exists). `replace`: an existing file
  // of that name is to be removed first (Overwrite).
  bool ResolveLocalTarget(int dirFd, const std::string& name, std::string& target, bool& replace);
  // The same in a folder of the FTP server, its listing telling which names exist. `replace`:
  // the upload replaces a file of that name.
  bool ResolveFtpTarget(const DestinationFolder& folder, const std::string& name, std::string& target,
                        bool& replace);

  // --- SavingThreadParams ---
  int m_nSourceState = 0;          // 2: a scan context existed at the start; otherwise nothing is read
  FileExistAnswers m_fileExistAnswers;  // answers of the existing-file prompt during the run
  uint8_t m_nReadErrorAnswer = READ_ERROR_CONTINUE;
  uint8_t m_bReadErrorForAll = 0;
  uint8_t m_nDestination = DESTINATION_LOCAL;
  std::string m_szDestination;     // the destination text; made absolute by Run
  std::string m_strCurrentFolder;  // the folder and the file being saved
  std::string m_strCurrentFile;
  int64_t m_nRootId = 0;
  int m_nFileCount = 0;
  uint8_t m_nSectorsPerBlock = 1;

  const SaveTotals& Totals() const { return m_totals; }

 private:
  // How the copy of one file's bytes ended.
  struct CopyResult {
    bool complete = true;    // every byte was read
    bool abandoned = false;  // Ignore at the read-error prompt: the file is dropped
    bool writeFailed = false;
    int writeError = 0;
    std::string errorText;   // the reason of a write failure when it is not errno's
  };
  // The bytes of one file as both destinations take them: the WAV header of an audio track,
  // then the entry's bytes, with the stop and read-error prompts between their blocks.
  struct FileBytes {
    FileBytes(EntryBytes& entryBytes, const FoundEntry& foundEntry, const std::string& targetName)
        : bytes(entryBytes), entry(foundEntry), target(targetName) {}
    EntryBytes& bytes;
    const FoundEntry& entry;
    const std::string& target;
    bool started = false;
    CopyResult result;
    int abortAnswer = ABORT_NONE;
    std::vector<uint8_t> header;
    size_t headerDone = 0;
    const uint8_t* chunk = nullptr;
    size_t chunkSize = 0;
    size_t chunkDone = 0;
    bool ended = false;
    int64_t lastShown = 0;
  };
  bool Halted() const;
  void Log(const std::string& text, bool heading);
  // A full disk or quota at `error` (ENOSPC, EDQUOT) stops the run, once told.
  void NoteDiskFull(int error);
  // The destination's root: made and opened (local), or logged in, made and listed (FTP). False,
  // told and logged, when it cannot be used.
  bool OpenDestination(DestinationFolder& root);
  bool OpenFtpDestination(DestinationFolder& root);
  // Makes (when missing) and enters the folder `name` of `parent`, never through a link; an
  // errno when it cannot be.
  int EnterFolder(const DestinationFolder& parent, const std::string& name, const std::string& path,
                  DestinationFolder& child);
  // A folder that could not be made or entered: logged with its reason, its marked files
  // counted as not saved.
  void FolderFailed(int64_t id, const std::string& path, int error);
  uint64_t MarkedFilesBelow(int64_t id);
  void ShowMarkedStatus(bool force);
  bool WriteOut(int fd, const uint8_t* data, size_t size, int& error);
  bool ResolveTarget(const std::function<bool(const std::string&)>& exists, const std::string& name,
                     std::string& target, bool& replace);
  // The steps of saving one file into a local folder: the target name, the file made, its bytes
  // copied with a status per block, and the outcome logged and counted.
  int SaveLocalFile(const FoundEntryLink& link, int dirFd, const std::string& safeName, int& abortAnswer);
  // The same into a folder of the FTP server: the target name from the folder's listing, the
  // upload, and the outcome.
  int SaveFtpFile(const FoundEntryLink& link, const DestinationFolder& folder, const std::string& safeName,
                  int& abortAnswer);
  int SaveSymbolicLink(const FoundEntryLink& link, int dirFd, const std::string& safeName);
  int SkipSpecialFile(const FoundEntry& e);
  // No target name: skipped by the answers (1, the file counts as done) or no free name (0).
  int TargetNotResolved();
  void CreateFailed(const std::string& target, int error);
  int CreateLocalFile(int dirFd, const std::string& target, bool replace);
  // Fills up to `max` bytes of the file; 0 at its end (or once it was given up).
  size_t NextFileBytes(FileBytes& file, uint8_t* out, size_t max);
  CopyResult CopyToLocalFile(FileBytes& file, int fd);
  // The outcome of a copy, logged and counted; `dropPartial` removes what was written of a file
  // given up at a read error.
  int ReportSavedFile(const CopyResult& copy, const std::function<void()>& dropPartial);

  SaveEnvironment m_env;
  FileFilterList m_filter;  // the run's copy of the file-name filter
  FileFilterMatcher m_filterMatcher;  // its patterns, made ready once for the run
  std::unique_ptr<FtpSession> m_ftp;
  std::unique_ptr<SaveDestination> m_destination;
  FtpDestination* m_ftpDestination = nullptr;  // m_destination on the FTP road
  bool m_bFtpTerminatedShown = false;
  ScanSession& m_session;
  SaveSink m_nullSink;
  FixedSavePrompter m_nullPrompter;
  FoundEntryStore& m_store;
  SaveSink& m_sink;
  SavePrompter& m_prompter;
  NameRules m_rules;
  std::unordered_set<int64_t> m_visitedFolders;
  // The paths of the session, track and file-system node folders made in this run.
  std::unordered_set<std::string> m_nodeFolders;
  SaveTotals m_totals;
  int64_t m_lastStatusMs = 0;
  std::vector<uint8_t> m_writeBuffer;
};

// The free-space check: the bytes of the marked files against the space available to the user
// at a local destination (its file system, or its nearest existing parent's); a server is not
// measured. Short space: string 237's message and 0 (no run). Otherwise the run is started as
// StartSavingCheckedFiles does: 1.
int StartSavingFiles(const SaveEnvironment& env, const SaveRequest& request, std::thread* thread);

// Counts the marked files and starts the saving thread: on `thread` when given, otherwise the
// run is done before the call returns. Returns the run's object when it was run in place
// (its totals), null when it went to a thread.
std::unique_ptr<CThreadForSavingFiles> StartSavingCheckedFiles(const SaveEnvironment& env,
                                                               const std::string& destination,
                                                               uint8_t destinationKind, std::thread* thread);

// The megabyte text of the short-space message.
std::string InsufficientSpaceText(uint64_t requiredBytes, uint64_t freeBytes);

// The folder on the server as the log shows it, ending in '/'. A chosen folder that begins with
// '/' is a path from the server's root, as the server browser shows them ("/a/b" gives "/a/b/");
// any other lies below the login folder ("/home/u" and "in" give "/home/u/in/").
std::string FtpDestinationPath(const std::string& entryPath, const std::string& chosen);
// The components of a chosen remote folder, "/" first for a path from the server's root ("/a/b/"
// gives "/", a and b; "in/x" gives in and x).
std::vector<std::string> FtpFolderComponents(const std::string& chosen);

// The destination text of a local folder made absolute (relative to the current folder; empty:
// the current folder), without a trailing '/' (except for "/").
std::string AbsoluteDestination(const std::string& text);
