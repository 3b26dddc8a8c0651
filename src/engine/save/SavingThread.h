#pragma once
// Recovering the marked entries of the results store to a folder: the free-space check
// (StartSavingFiles), the starter (StartSavingCheckedFiles) and the saving thread
// (CThreadForSavingFiles), which walks the marked entries from the root, re-creates the folders
// under the destination, saves every marked file (SaveFoundFile), keeps the marks and counters
// up to date and writes the session log.
//
// Safety of the local road: every name from the disc becomes one safe path component
// (save/SafeNames.h); folders and files are made with mkdirat / openat relative to the handle of
// the folder they go in, never following a link (O_NOFOLLOW, files O_CREAT | O_EXCL), so nothing
// is ever written outside the destination. Existence is probed with fstatat. Every write and
// close is checked: a full disk stops the run, any other write failure leaves the file partial
// and marked. SIGXFSZ is ignored, so a file-size limit shows as EFBIG.
//
// The worker never touches a window: it reports through a SaveSink (the save progress dialog
// and the console) and asks through a SavePrompter (the existing-file, abort and read-error
// prompts and message boxes), which the GUI shows on its thread while the worker waits.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "disc/ScanSink.h"
#include "results/FoundEntryStore.h"
#include "save/SafeNames.h"
#include "save/SaveRequest.h"

struct ScanContext;

// The save progress dialog and the console around it. Calls come from the saving thread; an
// implementation carries them to the interface thread without waiting. Progress calls come at a
// human rate (the blocks position at most every 100 ms).
class SaveSink {
 public:
  virtual ~SaveSink() = default;
  virtual void SetFileRange(int64_t count) { (void)count; }       // the file-count bar 0..count
  virtual void StepFile() {}
  virtual void SetBlockRange(int64_t count) { (void)count; }      // the blocks bar of the file
  virtual void SetBlockPosition(int64_t position) { (void)position; }
  virtual void SetFolderText(const std::string& text) { (void)text; }  // "Folder: ..."
  virtual void SetFileText(const std::string& text) { (void)text; }    // "File: ..."
  // After the run: the console's Select All enabled, Unselect All and Recover disabled.
  virtual void SavingFinished() {}
  // Ends the save progress dialog; the last call of a run.
  virtual void EndSaveDialog() {}
  // A copy of each session-log entry the run adds (UTF-8).
  virtual void AddLogLine(const std::string& text, bool heading) { (void)text, (void)heading; }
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

// What a run works with. The store is required; a null sink shows nothing and a null prompter
// answers like a default FixedSavePrompter.
struct SaveEnvironment {
  FoundEntryStore* store = nullptr;
  SaveSink* sink = nullptr;
  SavePrompter* prompter = nullptr;
  // The bytes the user may still write on the file system of `path`; false when unknown.
  // Null: statvfs (f_bavail x f_frsize).
  std::function<bool(const std::string& path, uint64_t& freeBytes)> freeSpace;
};

// What a finished run did.
struct SaveTotals {
  uint64_t filesSaved = 0;       // handled files (recovered, partially recovered or skipped)
  uint64_t filesRecovered = 0;   // complete
  uint64_t filesPartial = 0;
  uint64_t filesSkipped = 0;
  uint64_t filesFailed = 0;      // not created or not written: they stay marked
  uint64_t bytesWritten = 0;
  bool rootUnusable = false;
  bool diskFull = false;
};

class CThreadForSavingFiles {
 public:
  explicit CThreadForSavingFiles(const SaveEnvironment& env);
  ~CThreadForSavingFiles();
  CThreadForSavingFiles(const CThreadForSavingFiles&) = delete;
  CThreadForSavingFiles& operator=(const CThreadForSavingFiles&) = delete;

  // The thread body: the whole run, then the dialog is ended.
  void Run();

  // One folder (its record at `folder`) under the open folder `parentFd` whose path is
  // `parentPath` (ending in '/'), and recursively its marked subfolders. The root is the
  // destination itself. Returns the result of the last file or folder saved.
  int SaveFolder(const FoundEntryLink& folder, int parentFd, const std::string& parentPath, int depth);
  // The marked files of one folder (open as `dirFd`); 0 when some marked file was not saved.
  int SaveFolderFiles(const std::vector<FoundEntryLink>& chain, int dirFd, const std::string& path);
  // One file into the open folder `dirFd`; 1 when it counts as done.
  int SaveFoundFile(const FoundEntryLink& link, int dirFd);
  // The target name for the safe `name` in `dirFd`, asking the existing-file prompt as needed.
  // False when the file is to be skipped (or no free name exists). `replace`: an existing file
  // of that name is to be removed first (Overwrite).
  bool ResolveLocalTarget(int dirFd, const std::string& name, std::string& target, bool& replace);

  // --- SavingThreadParams ---
  int m_nSourceState = 0;          // 2: a scan context existed at the start; otherwise nothing is read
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
  struct BlockReader;
  bool Halted() const;
  void Log(const std::string& text, bool heading);
  void ShowMarkedStatus(bool force);
  bool WriteOut(int fd, const uint8_t* data, size_t size, int& error);
  bool SaveToFtpServer();
  int SaveLocalFile(const FoundEntryLink& link, int dirFd, const std::string& safeName, ScanContext& context,
                    const std::vector<uint32_t>& map, int& abortAnswer);

  SaveEnvironment m_env;
  SaveSink m_nullSink;
  FixedSavePrompter m_nullPrompter;
  FoundEntryStore& m_store;
  SaveSink& m_sink;
  SavePrompter& m_prompter;
  NameRules m_rules;
  std::unordered_set<int64_t> m_visitedFolders;
  SaveTotals m_totals;
  int64_t m_lastStatusMs = 0;
  std::vector<uint8_t> m_readBuffer;
  std::vector<uint8_t> m_writeBuffer;
};

// The free-space check: the bytes of the marked files against the space available to the user
// at the destination (local: the destination's file system, or its nearest existing parent's;
// FTP: the current folder's). Short space: string 237's message, the stop request set, 0.
// Otherwise the run is started as StartSavingCheckedFiles does: 1.
int StartSavingFiles(const SaveEnvironment& env, const SaveRequest& request, std::thread* thread);

// Counts the marked files and starts the saving thread: on `thread` when given, otherwise the
// run is done before the call returns. Returns the run's object when it was run in place
// (its totals), null when it went to a thread.
std::unique_ptr<CThreadForSavingFiles> StartSavingCheckedFiles(const SaveEnvironment& env,
                                                               const std::string& destination,
                                                               uint8_t destinationKind, std::thread* thread);

// The megabyte text of the short-space message.
std::string InsufficientSpaceText(uint64_t requiredBytes, uint64_t freeBytes);

// The destination text of a local folder made absolute (relative to the current folder; empty:
// the current folder), without a trailing '/' (except for "/").
std::string AbsoluteDestination(const std::string& text);
