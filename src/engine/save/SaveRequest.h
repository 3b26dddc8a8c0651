#pragma once
// What the destination dialog hands to the saving thread (SaveRequest), the answers of the
// existing-file prompt (FileExistAnswers) and the answer values of the abort and read-error
// prompts. The application state holds one SaveRequest and one FileExistAnswers for the run.
#include <cstdint>
#include <string>

// SaveRequest::destinationKind.
enum SaveDestinationKind : uint8_t {
  DESTINATION_LOCAL = 0,
  DESTINATION_FTP = 1,
};

struct SaveRequest {
  int createZip = 0;             // always 0: no compressed output
  int accepted = 0;              // 1 = the destination dialog ended with a valid destination
  int applyRecoveryOption = 0;   // always 0
  uint8_t recoveryOption = 0;    // 1 from the dialog; not acted upon
  uint8_t destinationKind = DESTINATION_LOCAL;
  uint8_t zipMode = 0;
  // The destination folder as the user left it: a local path of this system (UTF-8, absolute or
  // relative to the current folder; empty = the current folder), or an FTP folder path.
  std::string destinationPath;

  // The reset done at every Recover: everything but destinationPath and applyRecoveryOption.
  void ResetForRecover() {
    createZip = 0;
    accepted = 0;
    recoveryOption = 0;
    destinationKind = DESTINATION_LOCAL;
    zipMode = 0;
  }
};

// The answers of the existing-file prompt. Each answer button sets its own byte and clears the
// other five. The saving thread clears all six when a run starts and the one-file answers
// (skip, rename, overwrite) before each file's name is resolved; the "All" answers stay in force
// for the rest of the run and keep the prompt from being shown again.
struct FileExistAnswers {
  uint8_t skip = 0;
  uint8_t skipAll = 0;
  uint8_t rename = 0;
  uint8_t renameAll = 0;
  uint8_t overwrite = 0;
  uint8_t overwriteAll = 0;

  enum Answer { SKIP, SKIP_ALL, RENAME, RENAME_ALL, OVERWRITE, OVERWRITE_ALL };

  void Clear() { *this = FileExistAnswers{}; }
  void ClearOneFile() { skip = rename = overwrite = 0; }
  void Set(Answer answer) {
    Clear();
    switch (answer) {
      case SKIP: skip = 1; break;
      case SKIP_ALL: skipAll = 1; break;
      case RENAME: rename = 1; break;
      case RENAME_ALL: renameAll = 1; break;
      case OVERWRITE: overwrite = 1; break;
      case OVERWRITE_ALL: overwriteAll = 1; break;
    }
  }
  bool AnyAll() const { return skipAll || renameAll || overwriteAll; }
  bool Skipping() const { return skip || skipAll; }
};

// Answers of the abort prompt (CAbortSaving).
enum AbortAnswer : int {
  ABORT_NONE = -1,        // not asked during this file
  ABORT_CONTINUE = 0,     // Continue Saving
  ABORT_AFTER_FILE = 1,   // Save File && Abort
  ABORT_NOW = 2,          // Abort Immediately, Esc
};

// Answers of the read-error prompt (CInfoDlg).
enum ReadErrorAnswer : uint8_t {
  READ_ERROR_QUIT = 0,            // Quit (Esc): goes on like Continue
  READ_ERROR_CONTINUE = 10,
  READ_ERROR_CONTINUE_ALL = 11,   // "Do this for all files" checked
  READ_ERROR_IGNORE = 20,         // the file is dropped
  READ_ERROR_IGNORE_ALL = 21,
};
