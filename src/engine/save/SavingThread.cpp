/*
 * Saves the marked entries of a scan to a local folder or an FTP server. StartSavingFiles checks
 * the space of a local destination and hands over to StartSavingCheckedFiles, which calls Run on
 * the caller's thread or a new one. Run opens the destination, walks the tree from entry 0 with
 * SaveFolder and reports the outcome. For a marked file the target name is settled first, then
 * NextFileBytes feeds its bytes to the local copy or the upload, and ReportSavedFile turns the
 * result into log lines, totals and the return value that decides whether the mark is cleared.
 */
#include "save/SavingThread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_map>

#include "base/FileIo.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "disc/EntryBytes.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "fs/WavHeader.h"
#include "platform/Folders.h"
#include "platform/SessionLog.h"
#include "save/FileNameFilter.h"
#include "save/FtpClient.h"
#include "save/SavedFileTimes.h"

namespace {


// Folder walks go no deeper than this.
constexpr int kMaxFolderDepth = 1024;
// Bytes gathered before a write.
constexpr size_t kWriteBufferBytes = size_t{4} << 20;
// Display updates at most this often.
constexpr int64_t kDisplayIntervalMs = 100;
// Existing-file prompts for one file before it is given up (a typed name that exists too).
constexpr int kMaxRenamePrompts = 32;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string TimeNow() { return sessionlog::FormatLogTime(std::time(nullptr)); }

std::string ErrorText(int error) { return std::strerror(error ? error : EIO); }

std::string CurrentDirectory() {
  std::string buf(4096, '\0');
  if (!::getcwd(buf.data(), buf.size())) return "/";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

// Climbs one folder at a time while the path does not exist: for /mnt/new/sub it asks
// /mnt/new/sub, then /mnt/new, then /mnt. An error other than a missing part ends the search with
// false, as does a path that runs out of slashes, so callers pass an absolute path.
bool StatvfsFreeSpace(const std::string& path, uint64_t& freeBytes) {
  // The destination may not exist yet: measure its nearest existing parent.
  std::string p = path.empty() ? "/" : path;
  for (int guard = 0; guard < 4096; ++guard) {
    struct statvfs st {};
    if (::statvfs(p.c_str(), &st) == 0) {
      freeBytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize ? st.f_frsize : st.f_bsize);
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) return false;
    const size_t slash = p.find_last_of('/');
    if (slash == std::string::npos || p == "/") return false;
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  return false;
}

// `text` with its first `token` ("%d", "%s", "%ld") replaced by `value`.
std::string Fill(std::string text, std::string_view token, const std::string& value) {
  const size_t at = text.find(token);
  if (at != std::string::npos) text.replace(at, token.size(), value);
  return text;
}

bool Exists(int dirFd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  return errno != ENOENT;  // a name that cannot be looked at is not taken as free
}

// The text naming what a special file is.
int SpecialKindText(uint8_t kind) {
  switch (kind) {
    case SPECIAL_CHAR_DEVICE: return IDS_KIND_CHAR_DEVICE;
    case SPECIAL_BLOCK_DEVICE: return IDS_KIND_BLOCK_DEVICE;
    case SPECIAL_FIFO: return IDS_KIND_FIFO;
    case SPECIAL_SOCKET: return IDS_KIND_SOCKET;
    default: return IDS_KIND_SPECIAL;
  }
}

// A folder of this system: made with mkdirat and entered with openat relative to its parent's
// handle, never through a link.
class LocalDestination : public SaveDestination {
 public:
  int EnterFolder(const DestinationFolder& parent, const std::string& name, DestinationFolder& child) override {
    // A folder that already exists is entered and its contents are kept. EEXIST also comes back
    // when a file or a link has the name; the openat below then refuses it through O_DIRECTORY and
    // O_NOFOLLOW, with the ENOTDIR or ELOOP that SaveFolder answers with another name.
    if (::mkdirat(parent.fd, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    child.fd = ::openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return child.fd < 0 ? errno : 0;
  }
  void LeaveFolder(DestinationFolder& folder) override {
    if (folder.fd >= 0) ::close(folder.fd);
    folder.fd = -1;
  }
  bool Exists(const DestinationFolder& folder, const std::string& name) override { return ::Exists(folder.fd, name); }
  std::string ErrorText(int error) override { return ::ErrorText(error); }
};

// A slash follows each part, so the parts "/", "pub", "x" give "//pub/x/" while "pub", "x" give
// "pub/x/": a folder from the server's root and one below the login folder get different keys.
std::string FolderKey(const std::vector<std::string>& remote) {
  std::string key;
  for (const std::string& part : remote) key += part + "/";
  return key;
}

}  // namespace

// A folder of the FTP server: made (when missing) and listed in one request when it is entered;
// that listing, kept with the names uploaded since, answers whether a name exists.
class FtpDestination : public SaveDestination {
 public:
  explicit FtpDestination(FtpSession& session) : m_session(session) {}

  // Makes and lists the root folder.
  int OpenRoot(const DestinationFolder& root) { return ListInto(root.remote, true) ? 0 : EACCES; }

  // The parent's listing is asked first, so a name held by a file is reported as ENOTDIR without a
  // request, and SaveFolder can pick another name. Once the new folder is listed it is also added
  // to the parent's names, because the parent's listing may be older than the folder. Any failure
  // of the request is EACCES; the session's own text tells the real reason.
  int EnterFolder(const DestinationFolder& parent, const std::string& name, DestinationFolder& child) override {
    const auto* names = Names(parent);
    if (names) {
      const auto it = names->find(name);
      if (it != names->end() && !it->second) return ENOTDIR;  // a file of that name
    }
    child.remote = parent.remote;
    child.remote.push_back(name);
    if (!ListInto(child.remote, true)) return EACCES;
    Added(parent, name, true);
    return 0;
  }
  void LeaveFolder(DestinationFolder&) override {}
  bool Exists(const DestinationFolder& folder, const std::string& name) override {
    const auto* names = Names(folder);
    return !names || names->count(name) > 0;  // an unlisted folder takes every name as taken
  }
  std::string ErrorText(int error) override {
    return m_session.ErrorText().empty() ? ::ErrorText(error) : m_session.ErrorText();
  }
  void Added(const DestinationFolder& folder, const std::string& name, bool isFolder) {
    m_names[FolderKey(folder.remote)][name] = isFolder;
  }
  void Removed(const DestinationFolder& folder, const std::string& name) {
    m_names[FolderKey(folder.remote)].erase(name);
  }

 private:
  using NameMap = std::unordered_map<std::string, bool>;  // name -> is a folder
  const NameMap* Names(const DestinationFolder& folder) const {
    const auto it = m_names.find(FolderKey(folder.remote));
    return it == m_names.end() ? nullptr : &it->second;
  }
  bool ListInto(const std::vector<std::string>& remote, bool create) {
    std::vector<FtpListEntry> entries;
    if (!m_session.List(remote, entries, create)) {
      WriteFtpError(m_session.ErrorText());
      return false;
    }
    NameMap& names = m_names[FolderKey(remote)];
    names.clear();
    for (const FtpListEntry& e : entries) names[e.name] = e.folder;
    return true;
  }

  FtpSession& m_session;
  std::unordered_map<std::string, NameMap> m_names;
};

// --- FixedSavePrompter ----------------------------------------------------------------------

void FixedSavePrompter::AskFileExists(const std::string& existingName, std::string& target,
                                      FileExistAnswers& answers,
                                      const std::function<bool(const std::string&)>& exists) {
  // Offers the first free numbered name before the preset answer is set: with "a.txt" taken, the
  // proposal is "1_a.txt" if that is free. ResolveTarget uses it when the answer is a rename.
  ++fileExistAsked;
  target = NumberedName(existingName, "", exists);
  answers.Set(fileExistAnswer);
}

int FixedSavePrompter::AskAbort(const std::string&) {
  ++abortAsked;
  return abortAnswer;
}

void FixedSavePrompter::AskReadError(const std::string&, uint8_t& answer, uint8_t& forAll) {
  ++readErrorAsked;
  answer = readErrorAnswer;
  forAll = readErrorForAll;
}

int FixedSavePrompter::Message(const std::string& text, PromptButtons buttons, PromptSymbol) {
  messages.push_back(text);
  return buttons == PROMPT_YESNO ? ANSWER_YES : ANSWER_OK;
}

// --- the run ----------------------------------------------------------------------------------

CThreadForSavingFiles::CThreadForSavingFiles(const SaveEnvironment& env)
    : m_env(env),
      m_filter(env.fileFilter ? *env.fileFilter : FileFilterList{}),
      m_filterMatcher(m_filter),
      m_session(*env.session),
      m_store(env.session->store),
      m_sink(env.sink ? *env.sink : m_nullSink),
      m_prompter(env.prompter ? *env.prompter : m_nullPrompter) {}

CThreadForSavingFiles::~CThreadForSavingFiles() = default;

bool CThreadForSavingFiles::Halted() const {
  return m_session.StopRequested() || m_totals.diskFull;
}

void CThreadForSavingFiles::Log(const std::string& text, bool heading) {
  GetSessionLog().AddToLog(text, heading ? 1 : 0);
  m_sink.AddLogLine(text, heading);
}

// A full disk and a used-up quota are treated alike; other errors return at once. The flag is
// tested first and set before the message, so the user is told once per run, and from then on
// Halted ends the walk.
void CThreadForSavingFiles::NoteDiskFull(int error) {
  if ((error != ENOSPC && error != EDQUOT) || m_totals.diskFull) return;
  m_totals.diskFull = true;
  Log(LoadString(IDS_DISK_FULL), false);
  m_prompter.Message(LoadString(IDS_DISK_FULL), PROMPT_OK, PROMPT_ERROR);
}

void CThreadForSavingFiles::ShowMarkedStatus(bool force) {
  const int64_t now = NowMs();
  if (!force && now - m_lastStatusMs < kDisplayIntervalMs) return;
  m_lastStatusMs = now;
  m_sink.MarkedChanged(m_store.Selection());
}

bool CThreadForSavingFiles::OpenDestination(DestinationFolder& root) {
  if (m_nDestination == DESTINATION_FTP) return OpenFtpDestination(root);
  m_destination = std::make_unique<LocalDestination>();
  m_szDestination = AbsoluteDestination(m_szDestination);
  int error = 0;
  if (MakeFolders(m_szDestination, 0777)) {
    // Opened without O_NOFOLLOW, unlike the folders below it, so the user may choose a link to a
    // folder. Everything is then made relative to this handle, so renaming the folder during the
    // run does not redirect the files.
    root.fd = ::open(m_szDestination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root.fd < 0) error = errno;
  } else {
    error = errno;
  }
  if (root.fd < 0) {
    m_totals.rootUnusable = true;
    m_totals.filesFailed = static_cast<uint64_t>(std::max(m_nFileCount, 0));
    const std::string& text = LoadString(IDS_ROOT_UNUSABLE);
    Log(text + " " + m_szDestination + " (" + ErrorText(error) + ")", false);
    m_prompter.Message(text + "\n\n" + m_szDestination + "\n" + ErrorText(error), PROMPT_OK, PROMPT_ERROR);
    return false;
  }
  m_rules = NameRulesForFolder(root.fd);
  return true;
}

bool CThreadForSavingFiles::OpenFtpDestination(DestinationFolder& root) {
  const std::string chosen = m_szDestination;
  auto unusable = [&](const std::string& reason) {
    m_totals.rootUnusable = true;
    m_totals.filesFailed = static_cast<uint64_t>(std::max(m_nFileCount, 0));
    WriteFtpError(reason);
    return false;
  };
  FtpAccount account;
  if (m_env.ftp) {
    account.server = m_env.ftp->m_strFtpServer;
    account.port = m_env.ftp->m_nFtpPort;
    account.user = m_env.ftp->m_strFtpUser;
    account.password = &m_env.ftp->m_strFtpPassword;
  }
  account.certificates = m_env.ftpCertificates;
  m_ftp = std::make_unique<FtpSession>(account);
  if (!m_env.ftp || !m_ftp->Connect()) {
    const std::string reason = m_env.ftp ? m_ftp->ErrorText() : std::string();
    Log(LoadString(IDS_UNABLE_TO_CONNECT) + (reason.empty() ? "" : " (" + reason + ")"), false);
    m_prompter.Message(LoadString(IDS_UNABLE_TO_CONNECT), PROMPT_OK, PROMPT_ERROR);
    return unusable(reason);
  }
  if (m_ftp->Encrypted()) {
    Log(LoadString(IDS_FTP_ENCRYPTED), false);
  } else {
    Log(LoadString(IDS_FTP_NOT_ENCRYPTED), false);
    m_prompter.Message(LoadString(IDS_FTP_NOT_ENCRYPTED), PROMPT_OK, PROMPT_WARNING);
  }
  m_szDestination = FtpDestinationPath(m_ftp->EntryPath(), chosen);
  auto destination = std::make_unique<FtpDestination>(*m_ftp);
  m_ftpDestination = destination.get();
  m_destination = std::move(destination);
  root.remote = FtpFolderComponents(chosen);
  // The folder typed by the user: a line break would end the FTP command that carries it.
  const bool acceptable = IsAcceptableFtpText(chosen);
  // The text test comes first and short-circuits, so a folder with unacceptable text is never sent
  // to the server; it is reported as EINVAL instead of with the session's error.
  if (!acceptable || m_ftpDestination->OpenRoot(root) != 0) {
    const std::string reason = acceptable ? m_destination->ErrorText(EACCES) : ::ErrorText(EINVAL);
    const std::string& text = LoadString(IDS_ROOT_UNUSABLE);
    Log(text + " " + m_szDestination + " (" + reason + ")", false);
    m_prompter.Message(text + "\n\n" + m_szDestination + "\n" + reason, PROMPT_OK, PROMPT_ERROR);
    return unusable(reason);
  }
  // Names are kept as this system keeps them; the server refuses what it cannot hold.
  m_rules = NameRules{};
  return true;
}

// Meant for one run per object: m_visitedFolders, m_nodeFolders and m_totals are filled during the
// walk and not reset here, so a second call would pass over the folders already visited. The
// fields that StartSavingCheckedFiles fills must be set before the call.
void CThreadForSavingFiles::Run() {
  // A file-size limit must show as EFBIG on the write, not end the program.
  std::signal(SIGXFSZ, SIG_IGN);
  GetSessionLog().FlushLog();
  m_session.m_bBusy = 1;
  m_session.m_bStopRequested = 0;
  m_fileExistAnswers.Clear();
  m_nReadErrorAnswer = READ_ERROR_CONTINUE;
  m_bReadErrorForAll = 0;
  if (m_nSourceState == 2 && m_session.m_pScanContext)
    m_nSectorsPerBlock = static_cast<uint8_t>(m_session.m_pScanContext->SectorsPerBlock());
  if (m_nSectorsPerBlock == 0) m_nSectorsPerBlock = 1;

  bool failed = false;
  Log(LoadString(IDS_RECOVERING_FILE), true);
  Log(LoadString(IDS_PROCESS_STARTED), false);
  Log(LoadString(IDS_STARTED_ON) + TimeNow(), false);

  DestinationFolder rootFolder;
  if (!OpenDestination(rootFolder)) {
    failed = true;
  } else {
    m_sink.SetFileRange(m_nFileCount);
    FoundEntryLink root;
    // Entry 0 is the root of the tree. Its handle is opened above and closed below by this method,
    // so SaveFolder neither enters nor leaves a folder at depth 0.
    if (m_store.EntryCount() > 0 && m_store.GetEntry(0, root.entry)) {
      root.index = 0;
      m_nRootId = root.entry.id;
      const bool slashEnded = !m_szDestination.empty() && m_szDestination.back() == '/';
      SaveFolder(root, rootFolder, slashEnded ? m_szDestination : m_szDestination + "/", 0);
    }
    m_destination->LeaveFolder(rootFolder);
    failed = m_totals.diskFull;
  }

  int folders = 0, files = 0;
  const uint64_t bytes = m_store.CountChecked(folders, files);
  SelectionCounters& counters = m_store.Selection();
  counters.m_nMarkedFolders = folders;
  counters.m_nMarkedFiles = files;
  counters.m_nMarkedBytes = bytes;
  ShowMarkedStatus(true);

  SaveOutcome outcome;
  // Never a plain "Process completed" when files were left unsaved by an error.
  const std::string notSaved = std::to_string(m_totals.filesFailed);
  if (m_totals.filesFailed > 0) Log(Fill(LoadString(IDS_FILES_NOT_SAVED), "%d", notSaved), false);
  // The order sets which result wins: a stop by the user comes before a failure, and a failure
  // before single files that could not be saved. A disk that fills up therefore gives FAILED even
  // though filesFailed is above 0 as well.
  if (m_session.StopRequested()) {
    outcome.result = SaveResult::ABORTED;
    Log(LoadString(IDS_PROCESS_ABORTED), false);
    Log(LoadString(IDS_ABORTED_ON) + TimeNow(), false);
  } else if (failed) {
    outcome.result = SaveResult::FAILED;
    Log(LoadString(IDS_PROCESS_FAILED), false);
    Log(LoadString(IDS_ABORTED_ON) + TimeNow(), false);
  } else if (m_totals.filesFailed > 0) {
    outcome.result = SaveResult::COMPLETED_WITH_ERRORS;
    Log(LoadString(IDS_PROCESS_ENDED_WITH_ERRORS), false);
    Log(LoadString(IDS_ENDED_ON) + TimeNow(), false);
    m_prompter.Message(Fill(LoadString(IDS_SAVE_ERRORS_MESSAGE), "%d", notSaved), PROMPT_OK, PROMPT_ERROR);
  } else {
    Log(LoadString(IDS_PROCESS_COMPLETED), false);
    Log(LoadString(IDS_COMPLETED_ON) + TimeNow(), false);
  }
  // Released in this order because m_ftpDestination points into m_destination, and FtpDestination
  // holds a reference to the session in m_ftp. Destroying the session first would leave that
  // reference dangling.
  m_ftpDestination = nullptr;
  m_destination.reset();
  m_ftp.reset();
  m_session.m_bBusy = 0;
  GetSessionLog().FlushLog();
  outcome.totals = m_totals;
  // Last: the dialog (and the sink behind it) may go away as soon as it has been told.
  m_sink.Finished(outcome);
}

// Saves one folder in two passes over one child list: first the files, then each subfolder by
// calling itself with `here` as the parent. One folder per level stays open during the recursion,
// so the depth limit also bounds the open handles. A folder whose id was seen before, or that lies
// too deep, gives 0 without touching the destination.
int CThreadForSavingFiles::SaveFolder(const FoundEntryLink& folder, const DestinationFolder& parent,
                                      const std::string& parentPath, int depth) {
  if (depth > kMaxFolderDepth) return 0;
  // Records that share an id would list the same children again: each folder id is saved once.
  if (!m_visitedFolders.insert(folder.entry.id).second) return 0;

  ChildQuery query;
  query.folderId = folder.entry.id;
  query.allChildren = 0;
  m_store.CollectChildren(query);

  const bool isRoot = depth == 0;
  DestinationFolder entered;
  const DestinationFolder& here = isRoot ? parent : entered;
  std::string path = parentPath;
  if (!isRoot) {
    std::string safe = SafePathComponent(folder.entry.name, m_rules);
    // Sessions, tracks and file-system nodes each save into a folder of their own: the primary,
    // Rock Ridge and Joliet trees of a volume carry the same name.
    const bool node = folder.entry.id < kFirstEntryId;
    // Only nodes are kept apart this way. If two trees in one parent are both named DISC, the
    // first takes DISC and enters it in m_nodeFolders, so the second gets a numbered name, with 1
    // if that is free. Two ordinary folders of one name in the same parent share a folder, since
    // the destination accepts an existing one.
    auto takenByNode = [&](const std::string& n) { return node && m_nodeFolders.count(parentPath + n) > 0; };
    if (takenByNode(safe)) safe = NumberedName(safe, LoadString(IDS_COPY_PREFIX), takenByNode);
    int error = safe.empty() ? EINVAL : EnterFolder(parent, safe, parentPath + safe + "/", entered);
    if (error == ENOTDIR || error == ELOOP) {
      // The name is taken by a file or a link: the folder goes under the first free
      // "Copy%d_" name instead, never through the link.
      safe = NumberedName(safe, LoadString(IDS_COPY_PREFIX), [&](const std::string& n) {
        return m_destination->Exists(parent, n) || takenByNode(n);
      });
      error = safe.empty() ? EINVAL : EnterFolder(parent, safe, parentPath + safe + "/", entered);
    }
    if (node && !safe.empty()) m_nodeFolders.insert(parentPath + safe);
    if (error != 0) {
      // Skipped with everything below it; its marks stay.
      FolderFailed(folder.entry.id, parentPath + safe + "/", error);
      return 0;
    }
    path += safe + "/";
    const std::string original = Utf16ToUtf8(folder.entry.name);
    if (original != safe) Log(path + "  " + LoadString(IDS_ORIGINAL_NAME) + " " + LoggableName(original), false);
  }
  m_strCurrentFolder = path;
  m_sink.SetFolderText(LoadString(IDS_FOLDER) + ": " + path);

  int result = SaveFolderFiles(query.chain, here, path);
  const bool filesDone = result != 0;

  // The folder shows partly marked while its subfolders are saved.
  m_sink.EntryCheckChanged(folder.entry.id, CHECK_PARTIAL);
  m_store.UpdateFolderCheck(folder.entry.viewIndex, true, m_filter.InForce());

  bool allDone = filesDone;
  for (const FoundEntryLink& child : query.chain) {
    if (Halted()) break;
    if (!(child.entry.attributes & ATTR_DIRECTORY)) continue;
    result = SaveFolder(child, here, path, depth + 1);
    if (result == 0) allDone = false;
  }

  if (!Halted()) {
    if (allDone) {
      m_sink.EntryCheckChanged(folder.entry.id, CHECK_UNCHECKED);
      m_store.UpdateFolderCheck(folder.entry.viewIndex, false, m_filter.InForce());
      SelectionCounters& counters = m_store.Selection();
      if (counters.m_nMarkedFolders > 0) {
        --counters.m_nMarkedFolders;
        ShowMarkedStatus(false);
      }
    }
    // A folder with a file left marked keeps its partial mark.
  }
  if (!isRoot) m_destination->LeaveFolder(entered);
  return result;
}

int CThreadForSavingFiles::EnterFolder(const DestinationFolder& parent, const std::string& name,
                                       const std::string& path, DestinationFolder& child) {
  // A nonzero fault replaces the real attempt: nothing is made or opened, and the code is handled
  // like a destination's own error.
  const int fault = m_env.folderFault ? m_env.folderFault(path) : 0;
  return fault ? fault : m_destination->EnterFolder(parent, name, child);
}

void CThreadForSavingFiles::FolderFailed(int64_t id, const std::string& path, int error) {
  ++m_totals.foldersFailed;
  m_totals.filesFailed += MarkedFilesBelow(id);
  const std::string reason = m_env.folderFault || !m_destination ? ErrorText(error) : m_destination->ErrorText(error);
  Log(LoadString(IDS_FOLDER_CREATE_ERROR) + " " + path + " (" + reason + ")", false);
  NoteDiskFull(error);
}

// Uses a list of folder ids in place of recursion, so depth costs no stack. The ids go into
// m_visitedFolders, the set SaveFolder uses, so a folder counted here as failed is neither counted
// again nor saved later through another parent.
uint64_t CThreadForSavingFiles::MarkedFilesBelow(int64_t id) {
  // The files the walk would have saved below the folder; each folder id counts once, as the
  // walk saves it once.
  uint64_t files = 0;
  std::vector<int64_t> folders = {id};
  while (!folders.empty()) {
    ChildQuery query;
    query.folderId = folders.back();
    folders.pop_back();
    m_store.CollectChildren(query);
    for (const FoundEntryLink& child : query.chain) {
      const FoundEntry& e = child.entry;
      if (e.attributes & ATTR_DIRECTORY) {
        if (m_visitedFolders.insert(e.id).second) folders.push_back(e.id);
      } else if (e.checkState == CHECK_CHECKED && m_filterMatcher.Passes(e.name)) {
        ++files;
      }
    }
  }
  return files;
}

// Gives 0 when at least one file that should have been saved was not dealt with, otherwise 1, also
// for an empty folder. Unmarked files and names the filter rejects do not count against the
// result, and one failed file does not keep the next ones from being tried. A halt leaves the loop
// with the result so far, which is why SaveFolder asks Halted again before it clears the folder's
// mark.
int CThreadForSavingFiles::SaveFolderFiles(const std::vector<FoundEntryLink>& chain,
                                           const DestinationFolder& folder, const std::string& path) {
  int result = 1;
  for (const FoundEntryLink& link : chain) {
    if (Halted()) break;
    const FoundEntry& e = link.entry;
    if (e.attributes & ATTR_DIRECTORY) continue;
    if (e.checkState != CHECK_CHECKED) continue;
    if (!m_filterMatcher.Passes(e.name)) continue;
    if (m_nSourceState != 2) {
      result = 0;
      continue;
    }
    m_strCurrentFolder = path;
    if (SaveFoundFile(link, folder) == 0) {
      result = 0;
      continue;
    }
    if (e.IsMediaTrack()) m_store.UpdateFolderCheck(e.viewIndex, false, m_filter.InForce());
    m_store.SetEntryCheckState(link.index, CHECK_UNCHECKED);
    SelectionCounters& counters = m_store.Selection();
    const uint64_t marked = counters.m_nMarkedBytes.load();
    // Kept from wrapping below zero: with 1000 bytes marked and a size of 1500 the result is 0,
    // not a huge number.
    counters.m_nMarkedBytes = marked > e.size ? marked - e.size : 0;
    if (counters.m_nMarkedFiles > 0) --counters.m_nMarkedFiles;
    m_sink.EntryCheckChanged(e.id, CHECK_UNCHECKED);
    ShowMarkedStatus(false);
  }
  return result;
}

bool CThreadForSavingFiles::ResolveLocalTarget(int dirFd, const std::string& name, std::string& target,
                                               bool& replace) {
  return ResolveTarget([dirFd](const std::string& n) { return Exists(dirFd, n); }, name, target, replace);
}

bool CThreadForSavingFiles::ResolveFtpTarget(const DestinationFolder& folder, const std::string& name,
                                             std::string& target, bool& replace) {
  return ResolveTarget([&](const std::string& n) { return m_destination->Exists(folder, n); }, name, target,
                       replace);
}

// Settles the name to write. A free name returns at once; for a taken one, the prompt or an "All"
// answer decides. A typed rename goes round the loop and is checked again, skip gives false,
// overwrite gives the same name with `replace` set, and rename-all takes the first free numbered
// name. After false `target` must not be used, and TargetNotResolved reads the answers to tell a
// skip from a failure.
bool CThreadForSavingFiles::ResolveTarget(const std::function<bool(const std::string&)>& exists,
                                          const std::string& name, std::string& target, bool& replace) {
  FileExistAnswers& answers = m_fileExistAnswers;
  // Without this, a skip or overwrite left from the previous file would still count when the
  // prompt is closed without an answer.
  answers.ClearOneFile();
  replace = false;
  std::string candidate = name;
  for (int asked = 0; asked <= kMaxRenamePrompts; ++asked) {
    if (!exists(candidate)) {
      target = candidate;
      return true;
    }
    if (!answers.AnyAll()) {
      std::string typed = NumberedName(candidate, "", exists);
      m_prompter.AskFileExists(candidate, typed, answers, exists);
      if (answers.rename) {
        // A typed name is one safe component too; one that exists is asked about again.
        candidate = SafePathComponent(std::string_view(typed), m_rules);
        answers.rename = 0;
        continue;
      }
      if (!answers.AnyAll() && !answers.skip && !answers.overwrite) {
        // Esc: the proposal.
        if (typed.empty()) return false;
        candidate = SafePathComponent(std::string_view(typed), m_rules);
        continue;
      }
    }
    if (answers.skip || answers.skipAll) return false;
    if (answers.overwrite || answers.overwriteAll) {
      target = candidate;
      replace = true;
      return true;
    }
    if (answers.renameAll) {
      target = NumberedName(candidate, LoadString(IDS_COPY_PREFIX), exists);
      return !target.empty();
    }
    return false;
  }
  return false;
}

// Counts the block in bytesWritten only when all of it was written. `error` becomes EIO when the
// write came up short without a code, so a failure has a nonzero error.
bool CThreadForSavingFiles::WriteOut(int fd, const uint8_t* data, size_t size, int& error) {
  const IoResult r = WriteFull(fd, data, size);
  if (!r.Complete()) {
    error = r.error ? r.error : EIO;
    return false;
  }
  m_totals.bytesWritten += size;
  return true;
}

// Returns 1 when the entry is dealt with and its mark may be cleared, 0 when it stays marked. Kind
// and destination choose the path: special files are only logged, links are made locally or
// skipped on FTP, and everything else is copied as bytes.
int CThreadForSavingFiles::SaveFoundFile(const FoundEntryLink& link, const DestinationFolder& folder) {
  if (m_session.StopRequested()) return 0;
  const FoundEntry& e = link.entry;
  m_sink.StepFile();
  if (!m_session.m_pScanContext) return 0;

  const std::string original = Utf16ToUtf8(e.name);
  std::string fileName = original;
  // Added before the name is made safe, so a cut to 255 bytes keeps the extension: a 300-byte
  // track name keeps 251 bytes of its own plus .wav, or slightly fewer to avoid splitting a
  // character.
  if (e.attributes & ATTR_AUDIO_TRACK) fileName += ".wav";
  const std::string safe = SafePathComponent(std::string_view(fileName), m_rules);
  m_strCurrentFile = original;
  std::string line = m_strCurrentFolder + safe;
  if (safe != fileName) line += "  " + LoadString(IDS_ORIGINAL_NAME) + " " + LoggableName(original);
  Log(line, false);
  m_sink.SetFileText(LoadString(IDS_FILE) + ": " + original);

  // Devices, FIFOs and sockets have no bytes to save, on any destination.
  if (e.specialKind != SPECIAL_NONE && e.specialKind != SPECIAL_SYMLINK) return SkipSpecialFile(e);

  int abortAnswer = ABORT_NONE;
  int handled = 0;
  if (m_nDestination == DESTINATION_FTP) {
    // A symbolic link has no form on a server: it is skipped and logged, and stays marked.
    if (e.specialKind == SPECIAL_SYMLINK) {
      Log(LoadString(IDS_LINK_NOT_ON_FTP), false);
      ++m_totals.filesSkipped;
      return 0;
    }
    handled = SaveFtpFile(link, folder, safe, abortAnswer);
  } else {
    if (e.specialKind == SPECIAL_SYMLINK) return SaveSymbolicLink(link, folder.fd, safe);
    handled = SaveLocalFile(link, folder.fd, safe, abortAnswer);
  }
  // Set only now, since NextFileBytes had to clear the stop request to let the file finish.
  if (abortAnswer == ABORT_AFTER_FILE) {
    // The walk stops after this file; the run then ends the dialog.
    m_session.m_bStopRequested = 1;
    m_session.m_bBusy = 0;
  }
  return handled;
}

// The order matters: the name is settled before the file is created, the time stamp is set after
// the last write, which would change it again, and the result is reported after close, which can
// still bring an error.
int CThreadForSavingFiles::SaveLocalFile(const FoundEntryLink& link, int dirFd, const std::string& safeName,
                                         int& abortAnswer) {
  const FoundEntry& e = link.entry;
  EntryBytes bytes(m_session, e);
  m_sink.SetBlockRange(static_cast<int64_t>(bytes.BlockCount()));

  // 1. The target name.
  std::string target;
  bool replace = false;
  if (!ResolveLocalTarget(dirFd, safeName, target, replace)) return TargetNotResolved();
  if (target != safeName) Log(LoadString(IDS_SAVED_AS) + " " + m_strCurrentFolder + target, false);

  // 2. The file.
  const int fd = CreateLocalFile(dirFd, target, replace);
  if (fd < 0) return 0;

  // 3. Its bytes.
  FileBytes file(bytes, e, target);
  CopyResult copy = CopyToLocalFile(file, fd);
  abortAnswer = file.abortAnswer;
  if (!copy.abandoned && !copy.writeFailed && !(e.attributes & ATTR_AUDIO_TRACK)) SetSavedFileTimes(fd, e);
  // close may report a delayed write error, as a network file system can; the file then counts as
  // failed although each write succeeded. An earlier write error is kept, not replaced.
  if (::close(fd) != 0 && !copy.writeFailed && !copy.abandoned) {
    copy.writeFailed = true;
    copy.writeError = errno;
  }

  // 4. What came of it.
  return ReportSavedFile(copy, [&] { ::unlinkat(dirFd, target.c_str(), 0); });
}

int CThreadForSavingFiles::SaveFtpFile(const FoundEntryLink& link, const DestinationFolder& folder,
                                       const std::string& safeName, int& abortAnswer) {
  const FoundEntry& e = link.entry;
  EntryBytes bytes(m_session, e);
  m_sink.SetBlockRange(static_cast<int64_t>(bytes.BlockCount()));

  // 1. The target name, from the folder's listing.
  std::string target;
  bool replace = false;
  if (!ResolveFtpTarget(folder, safeName, target, replace)) return TargetNotResolved();
  if (target != safeName) Log(LoadString(IDS_SAVED_AS) + " " + m_strCurrentFolder + target, false);

  // 2. The upload of its bytes.
  FileBytes file(bytes, e, target);
  uint64_t sent = 0;
  // Upload pulls the data through the callback, so NextFileBytes works as in a local copy, with
  // the same abort and read-error prompts. Abandoning the file is signalled with kAbortUpload in
  // place of a byte count.
  const FtpSession::UploadResult upload = m_ftp->Upload(
      folder.remote, target,
      [&](uint8_t* out, size_t max) {
        const size_t n = NextFileBytes(file, out, max);
        return bytes.Abandoned() ? FtpSession::kAbortUpload : n;
      },
      sent);
  abortAnswer = file.abortAnswer;
  m_totals.bytesWritten += sent;
  CopyResult copy = file.result;
  copy.abandoned = bytes.Abandoned();
  // Anything sent may have left a file on the server, even when the upload failed, so the name
  // counts as taken from now on. Dropping an abandoned file below takes the name out again once
  // the server has deleted it.
  if (upload == FtpSession::UploadResult::OK || sent > 0) m_ftpDestination->Added(folder, target, false);

  // 3. What came of it.
  if (!copy.abandoned && upload != FtpSession::UploadResult::OK) {
    const std::string reason = m_ftp->ErrorText();
    WriteFtpError(reason);
    // Splits two failures. With no byte sent and the server not full, the file failed as a whole,
    // and the message is shown once per run; later ones are only logged. Otherwise the error goes
    // to ReportSavedFile, where a full server passes as ENOSPC and so stops the run through
    // NoteDiskFull.
    if (sent == 0 && !m_ftp->ServerFull()) {
      // The server took nothing: the file could not be opened there, or the connection is gone.
      Log(LoadString(IDS_CONNECTION_TERMINATED) + target + " (" + reason + ")", false);
      ++m_totals.filesFailed;
      if (!m_bFtpTerminatedShown) {
        m_bFtpTerminatedShown = true;
        m_prompter.Message(LoadString(IDS_CONNECTION_TERMINATED), PROMPT_OK, PROMPT_ERROR);
      }
      return 0;
    }
    copy.writeFailed = true;
    copy.writeError = m_ftp->ServerFull() ? ENOSPC : EIO;
    copy.errorText = reason;
  }
  return ReportSavedFile(copy, [&] {
    if (m_ftp->Delete(folder.remote, target)) m_ftpDestination->Removed(folder, target);
    else WriteFtpError(m_ftp->ErrorText());
  });
}

int CThreadForSavingFiles::SaveSymbolicLink(const FoundEntryLink& link, int dirFd, const std::string& safeName) {
  m_sink.SetBlockRange(0);
  std::string target;
  bool replace = false;
  if (!ResolveLocalTarget(dirFd, safeName, target, replace)) return TargetNotResolved();
  if (target != safeName) Log(LoadString(IDS_SAVED_AS) + " " + m_strCurrentFolder + target, false);

  // The target as recorded (RRIP SL), relative or absolute: the link is made, never followed.
  const std::string text = Utf16ToUtf8(m_store.LinkTarget(link.index));
  int error = 0;
  // An embedded NUL would cut the target short in c_str, and an empty target cannot be made, so
  // both are refused before the existing file is removed. The removal is needed because symlinkat
  // never replaces a name; ENOENT there means it is gone already.
  if (text.empty() || text.find('\0') != std::string::npos) error = EINVAL;
  else if (replace && ::unlinkat(dirFd, target.c_str(), 0) != 0 && errno != ENOENT) error = errno;
  else if (::symlinkat(text.c_str(), dirFd, target.c_str()) != 0) error = errno;
  if (error) {
    CreateFailed(target, error);
    return 0;
  }
  SetSavedLinkTimes(dirFd, target.c_str(), link.entry);
  Log(LoadString(IDS_RECOVERED), false);
  ++m_totals.filesSaved;
  ++m_totals.filesRecovered;
  return 1;
}

int CThreadForSavingFiles::SkipSpecialFile(const FoundEntry& e) {
  Log(Fill(LoadString(IDS_SPECIAL_NOT_SAVED), "%s", LoadString(SpecialKindText(e.specialKind))), false);
  // Counted apart from filesFailed, so device entries alone do not make the run end as completed
  // with errors.
  ++m_totals.specialFiles;
  return 0;  // its mark stays
}

// Called straight after a resolve that gave false, while the answers still hold the reason. A skip
// counts as saved and returns 1, so the file loses its mark; a name that could not be settled
// returns 0 and keeps it.
int CThreadForSavingFiles::TargetNotResolved() {
  if (m_fileExistAnswers.skip || m_fileExistAnswers.skipAll) {
    Log(LoadString(IDS_SKIPPED), false);
    ++m_totals.filesSkipped;
    ++m_totals.filesSaved;
    return 1;
  }
  ++m_totals.filesFailed;
  return 0;
}

void CThreadForSavingFiles::CreateFailed(const std::string& target, int error) {
  Log(LoadString(IDS_CREATE_ERROR) + " " + target + " (" + ErrorText(error) + ")", false);
  ++m_totals.filesFailed;
  NoteDiskFull(error);
}

// Creates a new file in every case: for an overwrite the old name is unlinked first, so nothing is
// written through a link or into another hard link of the old file. O_EXCL then makes the call
// fail if something took the name in between. On -1 the error is already logged and counted, so
// the caller just returns 0.
int CThreadForSavingFiles::CreateLocalFile(int dirFd, const std::string& target, bool replace) {
  if (replace && ::unlinkat(dirFd, target.c_str(), 0) != 0 && errno != ENOENT) {
    CreateFailed(target, errno);
    return -1;
  }
  const int fd = ::openat(dirFd, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) CreateFailed(target, errno);
  return fd;
}

// Fills `out` with up to `max` bytes and keeps its place in `file` between calls, so the local
// copy and the upload can ask for pieces of different sizes. Each round of the loop takes the
// first source that has data: the rest of the WAV header, the rest of the current chunk, then a
// new chunk. For a nonzero `max` it returns 0 only when the file has ended, and goes on returning
// 0 after that.
size_t CThreadForSavingFiles::NextFileBytes(FileBytes& file, uint8_t* out, size_t max) {
  EntryBytes& bytes = file.bytes;
  if (!file.started) {
    // The first call: an audio track begins with its WAV header.
    file.started = true;
    file.lastShown = NowMs();
    file.result.complete = bytes.Whole();  // the medium does not always hold the whole file
    if (file.entry.attributes & ATTR_AUDIO_TRACK) {
      file.header.resize(kWavHeaderSize);
      // The length has to be known here, since the header goes out before the first sample and is
      // not written again later.
      FillWavHeader(file.header.data(), bytes.Length());
    }
  }
  size_t n = 0;
  while (n < max) {
    if (file.headerDone < file.header.size()) {
      const size_t take = std::min(max - n, file.header.size() - file.headerDone);
      std::memcpy(out + n, file.header.data() + file.headerDone, take);
      file.headerDone += take;
      n += take;
      continue;
    }
    if (file.chunkDone < file.chunkSize) {
      // With a chunk of 2048 bytes and room for 1000, this copies 1000 bytes and the next call
      // begins at byte 1000 of the same chunk.
      const size_t take = std::min(max - n, file.chunkSize - file.chunkDone);
      std::memcpy(out + n, file.chunk + file.chunkDone, take);
      file.chunkDone += take;
      n += take;
      continue;
    }
    if (file.ended || bytes.Done()) {
      file.ended = true;
      break;
    }
    // Looked at only between chunks and after the end test, so a file whose last chunk has been
    // read finishes without a question. Continue and after-file both clear the request; otherwise
    // the prompt would come again at the next chunk.
    if (m_session.StopRequested()) {
      file.abortAnswer = m_prompter.AskAbort(file.target);
      if (file.abortAnswer == ABORT_CONTINUE || file.abortAnswer == ABORT_AFTER_FILE) {
        m_session.m_bStopRequested = 0;
        m_session.m_bBusy = 1;
      } else {
        // Any other answer counts as abort now. The request stays set, so the walk ends, and the
        // bytes gathered so far are still returned, which leaves a partial file.
        file.abortAnswer = ABORT_NOW;
        file.result.complete = false;
        file.ended = true;
        break;
      }
    }
    // A block that cannot be read: logged, and the read-error prompt decides (unless its
    // answer holds for all files) whether the file goes on with that block as zeros or is
    // dropped.
    const EntryBytes::BadBlockHandler onBadBlock = [&](uint32_t lba) {
      Log(LoadString(IDS_READ_ERROR), false);
      Log(LoadString(IDS_ERROR_READING_SECTOR) + " " + std::to_string(lba), false);
      file.result.complete = false;
      if (m_bReadErrorForAll == 0)
        m_prompter.AskReadError(Fill(LoadString(IDS_BAD_SECTORS), "%ld", std::to_string(lba)), m_nReadErrorAnswer,
                                m_bReadErrorForAll);
      return m_nReadErrorAnswer == READ_ERROR_IGNORE || m_nReadErrorAnswer == READ_ERROR_IGNORE_ALL
                 ? EntryBytes::BadBlock::Abandon
                 : EntryBytes::BadBlock::Retry;
    };
    if (!bytes.Next(file.chunk, file.chunkSize, onBadBlock)) {
      // Zeroed so that the chunk branch cannot copy an old chunk again on the next call.
      file.chunkSize = 0;
      file.ended = true;
      break;
    }
    file.chunkDone = 0;
    const int64_t now = NowMs();
    if (now - file.lastShown >= kDisplayIntervalMs) {
      file.lastShown = now;
      m_sink.SetBlockPosition(static_cast<int64_t>(bytes.BlocksDone()));
    }
  }
  if (file.ended) {
    file.result.abandoned = bytes.Abandoned();
    m_sink.SetBlockPosition(static_cast<int64_t>(bytes.BlocksDone()));
  }
  return n;
}

// Gathers up to 4 MiB for each write. The buffer is a member, so later files reuse it. The loop
// ends at 0 bytes, at a write error, or when the file was abandoned, in which case the bytes just
// gathered are not written.
CThreadForSavingFiles::CopyResult CThreadForSavingFiles::CopyToLocalFile(FileBytes& file, int fd) {
  m_writeBuffer.resize(kWriteBufferBytes);
  for (;;) {
    const size_t n = NextFileBytes(file, m_writeBuffer.data(), m_writeBuffer.size());
    if (file.result.abandoned || n == 0) break;
    if (!WriteOut(fd, m_writeBuffer.data(), n, file.result.writeError)) {
      file.result.writeFailed = true;
      break;
    }
  }
  file.result.abandoned = file.bytes.Abandoned();
  return file.result;
}

// The order of the tests matters. An abandoned file is removed through `dropPartial` and counted
// as dropped, whatever else happened. After a write error the partial file is kept and the entry
// stays marked. A file that was written but has gaps counts as saved and partial, and returns 1
// like a whole one.
int CThreadForSavingFiles::ReportSavedFile(const CopyResult& copy, const std::function<void()>& dropPartial) {
  if (copy.abandoned) {
    // Ignore at a read error: the partial file is dropped. Nothing of it was saved, so it
    // stays marked.
    dropPartial();
    Log(LoadString(IDS_SKIPPED), false);
    ++m_totals.filesDropped;
    return 0;
  }
  if (copy.writeFailed) {
    Log(LoadString(IDS_WRITE_ERROR) + " " + (copy.errorText.empty() ? ErrorText(copy.writeError) : copy.errorText),
        false);
    Log(LoadString(IDS_PARTIAL), false);
    ++m_totals.filesFailed;
    NoteDiskFull(copy.writeError);
    return 0;  // the entry stays marked
  }
  ++m_totals.filesSaved;
  if (copy.complete) {
    Log(LoadString(IDS_RECOVERED), false);
    ++m_totals.filesRecovered;
  } else {
    Log(LoadString(IDS_PARTIAL), false);
    ++m_totals.filesPartial;
  }
  return 1;
}

// --- starting -------------------------------------------------------------------------------

std::string AbsoluteDestination(const std::string& text) {
  // A relative text is taken from the current folder: with /data as that folder, "out/" becomes
  // /data/out. Trailing slashes go, but a lone "/" stays. Parts such as ".." are left as they are.
  std::string path;
  if (!text.empty() && text[0] == '/') path = text;
  else if (text.empty()) path = CurrentDirectory();
  else path = CurrentDirectory() + "/" + text;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string FtpDestinationPath(const std::string& entryPath, const std::string& chosen) {
  // With the login folder /home/ftp, "pub/x" gives /home/ftp/pub/x/ and "/pub" gives /pub/. `path`
  // is never empty, so back() may be called on it, and the result always ends with a slash.
  const std::vector<std::string> parts = FtpFolderComponents(chosen);
  // A folder from the server's root stands for itself; any other lies below the login folder.
  std::string path = !parts.empty() && parts[0] == "/" ? "/" : (entryPath.empty() ? "/" : entryPath);
  for (const std::string& part : parts) {
    if (part == "/") continue;
    if (path.back() != '/') path += '/';
    path += part;
  }
  if (path.back() != '/') path += '/';
  return path;
}

// A leading slash becomes a part of its own, which is how a folder from the server's root is told
// from one below the login folder. Empty parts are dropped: "/a//b/" gives "/", "a" and "b", and
// an empty text gives no parts.
std::vector<std::string> FtpFolderComponents(const std::string& chosen) {
  std::vector<std::string> parts;
  if (!chosen.empty() && chosen[0] == '/') parts.push_back("/");
  size_t start = 0;
  while (start <= chosen.size()) {
    size_t end = chosen.find('/', start);
    if (end == std::string::npos) end = chosen.size();
    if (end > start) parts.push_back(chosen.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string InsufficientSpaceText(uint64_t requiredBytes, uint64_t freeBytes) {
  char required[64], available[64];
  std::snprintf(required, sizeof required, "\t%8llu MB\n",
                static_cast<unsigned long long>(requiredBytes / 1048576));
  std::snprintf(available, sizeof available, "\t%8llu MB", static_cast<unsigned long long>(freeBytes / 1048576));
  return LoadString(IDS_INSUFFICIENT_SPACE) + "\n\n" + LoadString(IDS_REQUIRED_SPACE) + required +
         LoadString(IDS_AVAILABLE_SPACE) + available;
}

// Returns 1 once saving has been started, or has already finished when `thread` is null, and 0
// when there is no session or too little space. In the second case the user has been told through
// the prompter.
int StartSavingFiles(const SaveEnvironment& env, const SaveRequest& request, std::thread* thread) {
  if (!env.session) return 0;
  if (request.destinationKind == DESTINATION_FTP) {
    // A server's free space cannot be measured from here: a full server shows at its upload.
    StartSavingCheckedFiles(env, request.destinationPath, request.destinationKind, thread);
    return 1;
  }
  const std::string measured = AbsoluteDestination(request.destinationPath);
  uint64_t freeBytes = 0;
  const bool known = env.freeSpace ? env.freeSpace(measured, freeBytes) : StatvfsFreeSpace(measured, freeBytes);
  // Space that cannot be measured counts as none, so the run is refused as soon as one byte is
  // needed; with nothing to write, 0 is not above 0 and the run starts.
  if (!known) freeBytes = 0;
  int folders = 0, files = 0;
  const uint64_t required = env.session->store.CountChecked(folders, files);
  if (required > freeBytes) {
    FixedSavePrompter fallback;
    SavePrompter& prompter = env.prompter ? *env.prompter : fallback;
    prompter.Message(InsufficientSpaceText(required, freeBytes), PROMPT_OK, PROMPT_ERROR);
    return 0;
  }
  StartSavingCheckedFiles(env, request.destinationPath, request.destinationKind, thread);
  return 1;
}

// Without a thread it runs to the end on the caller's thread and returns the saver, so its state
// can be read; with one, the saver moves into the thread and null is returned. The session, the
// sink and the prompter must outlive the run. `thread` must not hold a joinable thread, since
// assigning over one ends the program.
std::unique_ptr<CThreadForSavingFiles> StartSavingCheckedFiles(const SaveEnvironment& env,
                                                               const std::string& destination,
                                                               uint8_t destinationKind, std::thread* thread) {
  auto saver = std::make_unique<CThreadForSavingFiles>(env);
  int folders = 0, files = 0;
  env.session->store.CountChecked(folders, files);
  saver->m_szDestination = destination;
  saver->m_nDestination = destinationKind;
  saver->m_nRootId = 0;
  saver->m_nFileCount = files;
  saver->m_nSourceState = env.session->m_pScanContext ? 2 : 0;
  if (!thread) {
    saver->Run();
    return saver;
  }
  *thread = std::thread([s = std::move(saver)]() { s->Run(); });
  return nullptr;
}
