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

}  // namespace

// --- FixedSavePrompter ----------------------------------------------------------------------

void FixedSavePrompter::AskFileExists(const std::string& existingName, std::string& target,
                                      FileExistAnswers& answers,
                                      const std::function<bool(const std::string&)>& exists) {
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

bool CThreadForSavingFiles::SaveToFtpServer() {
  // The FTP road is reached through this one call; it does no work yet.
  return false;
}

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
  if (m_nDestination == DESTINATION_FTP) {
    SaveToFtpServer();
  } else {
    Log(LoadString(IDS_RECOVERING_FILE), true);
    Log(LoadString(IDS_PROCESS_STARTED), false);
    Log(LoadString(IDS_STARTED_ON) + TimeNow(), false);

    m_szDestination = AbsoluteDestination(m_szDestination);
    int rootFd = -1;
    int error = 0;
    if (MakeFolders(m_szDestination, 0777)) {
      rootFd = ::open(m_szDestination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (rootFd < 0) error = errno;
    } else {
      error = errno;
    }
    if (rootFd < 0) {
      m_totals.rootUnusable = true;
      m_totals.filesFailed = static_cast<uint64_t>(std::max(m_nFileCount, 0));
      failed = true;
      const std::string& text = LoadString(IDS_ROOT_UNUSABLE);
      Log(text + " " + m_szDestination + " (" + ErrorText(error) + ")", false);
      m_prompter.Message(text + "\n\n" + m_szDestination + "\n" + ErrorText(error), PROMPT_OK, PROMPT_ERROR);
    } else {
      m_rules = NameRulesForFolder(rootFd);
      m_sink.SetFileRange(m_nFileCount);
      FoundEntryLink root;
      if (m_store.EntryCount() > 0 && m_store.GetEntry(0, root.entry)) {
        root.index = 0;
        m_nRootId = root.entry.id;
        SaveFolder(root, rootFd, m_szDestination == "/" ? "/" : m_szDestination + "/", 0);
      }
      ::close(rootFd);
      failed = m_totals.diskFull;
    }

    int folders = 0, files = 0;
    const uint64_t bytes = m_store.CountChecked(folders, files);
    SelectionCounters& counters = m_store.Selection();
    counters.m_nMarkedFolders = folders;
    counters.m_nMarkedFiles = files;
    counters.m_nMarkedBytes = bytes;
    ShowMarkedStatus(true);
  }

  SaveOutcome outcome;
  // Never a plain "Process completed" when files were left unsaved by an error.
  const std::string notSaved = std::to_string(m_totals.filesFailed);
  if (m_totals.filesFailed > 0) Log(Fill(LoadString(IDS_FILES_NOT_SAVED), "%d", notSaved), false);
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
  m_session.m_bBusy = 0;
  GetSessionLog().FlushLog();
  outcome.totals = m_totals;
  // Last: the dialog (and the sink behind it) may go away as soon as it has been told.
  m_sink.Finished(outcome);
}

int CThreadForSavingFiles::SaveFolder(const FoundEntryLink& folder, int parentFd, const std::string& parentPath,
                                      int depth) {
  if (depth > kMaxFolderDepth) return 0;
  // Records that share an id would list the same children again: each folder id is saved once.
  if (!m_visitedFolders.insert(folder.entry.id).second) return 0;

  ChildQuery query;
  query.folderId = folder.entry.id;
  query.allChildren = 0;
  m_store.CollectChildren(query);

  const bool isRoot = depth == 0;
  int fd = parentFd;
  std::string path = parentPath;
  if (!isRoot) {
    std::string safe = SafePathComponent(folder.entry.name, m_rules);
    // Sessions, tracks and file-system nodes each save into a folder of their own: the primary,
    // Rock Ridge and Joliet trees of a volume carry the same name.
    const bool node = folder.entry.id < kFirstEntryId;
    auto takenByNode = [&](const std::string& n) { return node && m_nodeFolders.count(parentPath + n) > 0; };
    if (takenByNode(safe)) safe = NumberedName(safe, LoadString(IDS_COPY_PREFIX), takenByNode);
    int error = 0;
    fd = safe.empty() ? -1 : EnterFolder(parentFd, safe, parentPath + safe + "/", error);
    if (fd < 0 && (error == ENOTDIR || error == ELOOP)) {
      // The name is taken by a file or a link: the folder goes under the first free
      // "Copy%d_" name instead, never through the link.
      safe = NumberedName(safe, LoadString(IDS_COPY_PREFIX),
                          [&](const std::string& n) { return Exists(parentFd, n) || takenByNode(n); });
      fd = safe.empty() ? -1 : EnterFolder(parentFd, safe, parentPath + safe + "/", error);
    }
    if (node && !safe.empty()) m_nodeFolders.insert(parentPath + safe);
    if (fd < 0) {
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

  int result = SaveFolderFiles(query.chain, fd, path);
  const bool filesDone = result != 0;

  // The folder shows partly marked while its subfolders are saved.
  m_sink.EntryCheckChanged(folder.entry.id, CHECK_PARTIAL);
  m_store.UpdateFolderCheck(folder.entry.viewIndex, true, FileFilterInForce());

  bool allDone = filesDone;
  for (const FoundEntryLink& child : query.chain) {
    if (Halted()) break;
    if (!(child.entry.attributes & ATTR_DIRECTORY)) continue;
    result = SaveFolder(child, fd, path, depth + 1);
    if (result == 0) allDone = false;
  }

  if (!Halted()) {
    if (allDone) {
      m_sink.EntryCheckChanged(folder.entry.id, CHECK_UNCHECKED);
      m_store.UpdateFolderCheck(folder.entry.viewIndex, false, FileFilterInForce());
      SelectionCounters& counters = m_store.Selection();
      if (counters.m_nMarkedFolders > 0) {
        --counters.m_nMarkedFolders;
        ShowMarkedStatus(false);
      }
    }
    // A folder with a file left marked keeps its partial mark.
  }
  if (!isRoot) ::close(fd);
  return result;
}

int CThreadForSavingFiles::EnterFolder(int parentFd, const std::string& name, const std::string& path,
                                       int& error) {
  error = m_env.folderFault ? m_env.folderFault(path) : 0;
  if (error) return -1;
  if (::mkdirat(parentFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = errno;
    return -1;
  }
  const int fd = ::openat(parentFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) error = errno;
  return fd;
}

void CThreadForSavingFiles::FolderFailed(int64_t id, const std::string& path, int error) {
  ++m_totals.foldersFailed;
  m_totals.filesFailed += MarkedFilesBelow(id);
  Log(LoadString(IDS_FOLDER_CREATE_ERROR) + " " + path + " (" + ErrorText(error) + ")", false);
  NoteDiskFull(error);
}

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
      } else if (e.checkState == CHECK_CHECKED && PassesFileFilter(e.name)) {
        ++files;
      }
    }
  }
  return files;
}

int CThreadForSavingFiles::SaveFolderFiles(const std::vector<FoundEntryLink>& chain, int dirFd,
                                           const std::string& path) {
  int result = 1;
  for (const FoundEntryLink& link : chain) {
    if (Halted()) break;
    const FoundEntry& e = link.entry;
    if (e.attributes & ATTR_DIRECTORY) continue;
    if (e.checkState != CHECK_CHECKED) continue;
    if (!PassesFileFilter(e.name)) continue;
    if (m_nSourceState != 2) {
      result = 0;
      continue;
    }
    m_strCurrentFolder = path;
    if (SaveFoundFile(link, dirFd) == 0) {
      result = 0;
      continue;
    }
    if (e.IsMediaTrack()) m_store.UpdateFolderCheck(e.viewIndex, false, FileFilterInForce());
    m_store.SetEntryCheckState(link.index, CHECK_UNCHECKED);
    SelectionCounters& counters = m_store.Selection();
    const uint64_t marked = counters.m_nMarkedBytes.load();
    counters.m_nMarkedBytes = marked > e.size ? marked - e.size : 0;
    if (counters.m_nMarkedFiles > 0) --counters.m_nMarkedFiles;
    m_sink.EntryCheckChanged(e.id, CHECK_UNCHECKED);
    ShowMarkedStatus(false);
  }
  return result;
}

bool CThreadForSavingFiles::ResolveLocalTarget(int dirFd, const std::string& name, std::string& target,
                                               bool& replace) {
  FileExistAnswers& answers = m_fileExistAnswers;
  answers.ClearOneFile();
  replace = false;
  auto exists = [dirFd](const std::string& n) { return Exists(dirFd, n); };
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

bool CThreadForSavingFiles::WriteOut(int fd, const uint8_t* data, size_t size, int& error) {
  const IoResult r = WriteFull(fd, data, size);
  if (!r.Complete()) {
    error = r.error ? r.error : EIO;
    return false;
  }
  m_totals.bytesWritten += size;
  return true;
}

int CThreadForSavingFiles::SaveFoundFile(const FoundEntryLink& link, int dirFd) {
  if (m_session.StopRequested()) return 0;
  const FoundEntry& e = link.entry;
  m_sink.StepFile();
  if (!m_session.m_pScanContext) return 0;

  const std::string original = Utf16ToUtf8(e.name);
  std::string fileName = original;
  if (e.attributes & ATTR_AUDIO_TRACK) fileName += ".wav";
  const std::string safe = SafePathComponent(std::string_view(fileName), m_rules);
  m_strCurrentFile = original;
  std::string line = m_strCurrentFolder + safe;
  if (safe != fileName) line += "  " + LoadString(IDS_ORIGINAL_NAME) + " " + LoggableName(original);
  Log(line, false);
  m_sink.SetFileText(LoadString(IDS_FILE) + ": " + original);

  // Devices, FIFOs and sockets have no bytes to save, on any destination.
  if (e.specialKind != SPECIAL_NONE && e.specialKind != SPECIAL_SYMLINK) return SkipSpecialFile(e);

  if (m_nDestination != DESTINATION_LOCAL) {
    // The FTP road does not come here yet. A symbolic link has no form on a server: it is
    // skipped and logged, and stays marked.
    if (e.specialKind == SPECIAL_SYMLINK) {
      Log(LoadString(IDS_LINK_NOT_ON_FTP), false);
      ++m_totals.filesSkipped;
    }
    return 0;
  }
  if (e.specialKind == SPECIAL_SYMLINK) return SaveSymbolicLink(link, dirFd, safe);

  int abortAnswer = ABORT_NONE;
  const int handled = SaveLocalFile(link, dirFd, safe, abortAnswer);
  if (abortAnswer == ABORT_AFTER_FILE) {
    // The walk stops after this file; the run then ends the dialog.
    m_session.m_bStopRequested = 1;
    m_session.m_bBusy = 0;
  }
  return handled;
}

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
  CopyResult copy = CopyEntryBytes(e, bytes, fd, target, abortAnswer);
  if (!copy.abandoned && !copy.writeFailed && !(e.attributes & ATTR_AUDIO_TRACK)) SetSavedFileTimes(fd, e);
  if (::close(fd) != 0 && !copy.writeFailed && !copy.abandoned) {
    copy.writeFailed = true;
    copy.writeError = errno;
  }

  // 4. What came of it.
  return ReportSavedFile(copy, dirFd, target);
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
  ++m_totals.specialFiles;
  return 0;  // its mark stays
}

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

int CThreadForSavingFiles::CreateLocalFile(int dirFd, const std::string& target, bool replace) {
  if (replace && ::unlinkat(dirFd, target.c_str(), 0) != 0 && errno != ENOENT) {
    CreateFailed(target, errno);
    return -1;
  }
  const int fd = ::openat(dirFd, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) CreateFailed(target, errno);
  return fd;
}

CThreadForSavingFiles::CopyResult CThreadForSavingFiles::CopyEntryBytes(const FoundEntry& e, EntryBytes& bytes,
                                                                        int fd, const std::string& target,
                                                                        int& abortAnswer) {
  CopyResult copy;
  copy.complete = bytes.Whole();  // the medium does not always hold the whole file

  m_writeBuffer.clear();
  m_writeBuffer.reserve(kWriteBufferBytes);
  auto flush = [&]() {
    if (copy.writeFailed || m_writeBuffer.empty()) return;
    if (!WriteOut(fd, m_writeBuffer.data(), m_writeBuffer.size(), copy.writeError)) copy.writeFailed = true;
    m_writeBuffer.clear();
  };

  if (e.attributes & ATTR_AUDIO_TRACK) {
    uint8_t header[kWavHeaderSize];
    FillWavHeader(header, bytes.Length());
    m_writeBuffer.insert(m_writeBuffer.end(), header, header + sizeof header);
  }

  // A block that cannot be read: logged, and the read-error prompt decides (unless its answer
  // holds for all files) whether the file goes on with that block as zeros or is dropped.
  const EntryBytes::BadBlockHandler onBadBlock = [&](uint32_t lba) {
    Log(LoadString(IDS_READ_ERROR), false);
    Log(LoadString(IDS_ERROR_READING_SECTOR) + " " + std::to_string(lba), false);
    copy.complete = false;
    if (m_bReadErrorForAll == 0)
      m_prompter.AskReadError(Fill(LoadString(IDS_BAD_SECTORS), "%ld", std::to_string(lba)), m_nReadErrorAnswer,
                              m_bReadErrorForAll);
    return m_nReadErrorAnswer == READ_ERROR_IGNORE || m_nReadErrorAnswer == READ_ERROR_IGNORE_ALL
               ? EntryBytes::BadBlock::Abandon
               : EntryBytes::BadBlock::Retry;
  };

  int64_t lastShown = NowMs();
  while (!bytes.Done() && !copy.writeFailed) {
    if (m_session.StopRequested()) {
      abortAnswer = m_prompter.AskAbort(target);
      if (abortAnswer == ABORT_CONTINUE || abortAnswer == ABORT_AFTER_FILE) {
        m_session.m_bStopRequested = 0;
        m_session.m_bBusy = 1;
      } else {
        abortAnswer = ABORT_NOW;
        copy.complete = false;
        break;
      }
    }
    const uint8_t* data = nullptr;
    size_t n = 0;
    if (!bytes.Next(data, n, onBadBlock)) break;
    if (m_writeBuffer.size() + n > kWriteBufferBytes) flush();
    if (n >= kWriteBufferBytes) {
      if (!copy.writeFailed && !WriteOut(fd, data, n, copy.writeError)) copy.writeFailed = true;
    } else {
      m_writeBuffer.insert(m_writeBuffer.end(), data, data + n);
    }
    const int64_t now = NowMs();
    if (now - lastShown >= kDisplayIntervalMs) {
      lastShown = now;
      m_sink.SetBlockPosition(static_cast<int64_t>(bytes.BlocksDone()));
    }
  }
  copy.abandoned = bytes.Abandoned();
  if (!copy.abandoned) flush();
  m_sink.SetBlockPosition(static_cast<int64_t>(bytes.BlocksDone()));
  return copy;
}

int CThreadForSavingFiles::ReportSavedFile(const CopyResult& copy, int dirFd, const std::string& target) {
  if (copy.abandoned) {
    // Ignore at a read error: the partial file is dropped. Nothing of it was saved, so it
    // stays marked.
    ::unlinkat(dirFd, target.c_str(), 0);
    Log(LoadString(IDS_SKIPPED), false);
    ++m_totals.filesDropped;
    return 0;
  }
  if (copy.writeFailed) {
    Log(LoadString(IDS_WRITE_ERROR) + " " + ErrorText(copy.writeError), false);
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
  std::string path;
  if (!text.empty() && text[0] == '/') path = text;
  else if (text.empty()) path = CurrentDirectory();
  else path = CurrentDirectory() + "/" + text;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string InsufficientSpaceText(uint64_t requiredBytes, uint64_t freeBytes) {
  char required[64], available[64];
  std::snprintf(required, sizeof required, "\t%8llu MB\n",
                static_cast<unsigned long long>(requiredBytes / 1048576));
  std::snprintf(available, sizeof available, "\t%8llu MB", static_cast<unsigned long long>(freeBytes / 1048576));
  return LoadString(IDS_INSUFFICIENT_SPACE) + "\n\n" + LoadString(IDS_REQUIRED_SPACE) + required +
         LoadString(IDS_AVAILABLE_SPACE) + available;
}

int StartSavingFiles(const SaveEnvironment& env, const SaveRequest& request, std::thread* thread) {
  if (!env.session) return 0;
  const std::string measured =
      request.destinationKind == DESTINATION_FTP ? CurrentDirectory() : AbsoluteDestination(request.destinationPath);
  uint64_t freeBytes = 0;
  const bool known = env.freeSpace ? env.freeSpace(measured, freeBytes) : StatvfsFreeSpace(measured, freeBytes);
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
