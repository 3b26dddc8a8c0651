#pragma once
// The three prompts the saving thread asks while it writes files, and the prompter that shows
// them (and its message boxes) on the interface thread while the saving thread waits:
//
//   CFileExistDlg (template 297)  a target name exists already: Rename, Rename All, Skip,
//                                 Skip All, Overwrite, Overwrite All
//   CAbortSaving  (template 296)  a stop was requested in the middle of a file
//   CInfoDlg      (template 359)  a block of the file cannot be read
//
// Each hands its answer back through memory the caller owns (FileExistAnswers, an int, two bytes).
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "save/SaveRequest.h"
#include "save/SavingThread.h"
#include "ui/DialogLook.h"

class QLineEdit;
class QPushButton;
class QCheckBox;

constexpr int IDD_ABORT_SAVING = 296;
constexpr int IDD_FILE_EXIST = 297;
constexpr int IDD_READ_ERROR_INFO = 359;

enum SavePromptControl : int {
  IDC_PROMPT_GROUP = 1300,        // the group box of CFileExistDlg and CAbortSaving
  IDC_EXIST_NAME = 1477,          // the existing name (sunken static)
  IDC_EXIST_NEW_NAME = 1478,      // the new name
  IDC_EXIST_RENAME_ALL = 1479,
  IDC_EXIST_SKIP = 1480,
  IDC_EXIST_OVERWRITE = 1481,
  IDC_EXIST_OVERWRITE_ALL = 1482,
  IDC_EXIST_SKIP_ALL = 1483,
  IDC_ABORT_AFTER_FILE = 1475,    // "Save File && Abort"
  IDC_ABORT_MESSAGE = 1476,
  IDC_INFO_IGNORE = 1689,
  IDC_INFO_FOR_ALL = 1690,        // "Do this for all files"
  IDC_INFO_MESSAGE = 1691,
  IDC_INFO_GROUP = 1692,          // "Read Error"
};

// The kind of destination the existing-file prompt probes.
enum FileExistKind : uint8_t { EXIST_LOCAL = 0, EXIST_FTP = 1 };

// The dialogs' EndDialog value of the answer buttons that are neither OK nor Cancel.
inline constexpr int kPromptAnswerResult = 5;

class CFileExistDlg : public CDialog {
  Q_OBJECT
 public:
  // Fills `target` with the proposal at once: "%d_%s" with the first number n from 1 whose name
  // `exists` says is free (cut to 255 bytes keeping the extension). `answers` receives the
  // button pressed.
  CFileExistDlg(const std::string& existingName, std::string* target, FileExistKind kind,
                std::function<bool(const std::string&)> exists, FileExistAnswers* answers,
                QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  std::string* m_pTarget;
  std::string m_strExisting;
  uint16_t m_nProposal = 1;
  FileExistKind m_nKind;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;      // Rename
  void OnCancel() override;  // Esc: no answer, the proposal stays
  void Answer(FileExistAnswers::Answer answer);
  void UpdateRenameButtons();

 private:
  std::function<bool(const std::string&)> m_exists;
  FileExistAnswers* m_pAnswers;
};

class CAbortSaving : public CDialog {
  Q_OBJECT
 public:
  CAbortSaving(const std::string& fileName, int* answer, QWidget* parent = nullptr);
  static const DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;      // Continue Saving: ABORT_CONTINUE
  void OnCancel() override;  // Abort Immediately, Esc: ABORT_NOW
  void OnSaveFileAndAbort(); // ABORT_AFTER_FILE

 private:
  QString m_strFileName;
  int* m_pAnswer;
};

class CInfoDlg : public CDialog {
  Q_OBJECT
 public:
  CInfoDlg(const std::string& message, uint8_t* answer, uint8_t* forAll, QWidget* parent = nullptr);
  static const DialogTemplate& Template();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;      // Continue: 10, or 11 with the box checked
  void OnCancel() override;  // Quit (Esc): 0, which goes on like Continue
  void OnIgnore();           // Ignore: 20, or 21 with the box checked

 private:
  uint8_t BoxState() const;
  QString m_strMessage;
  uint8_t* m_pAnswer;
  uint8_t* m_pForAll;
};

// The saving thread's prompter: each question is a modal dialog (or the message box) on the
// interface thread; the calling worker waits for it.
class GuiSavePrompter : public SavePrompter {
 public:
  void AskFileExists(const std::string& existingName, std::string& target, FileExistAnswers& answers,
                     const std::function<bool(const std::string&)>& exists) override;
  int AskAbort(const std::string& fileName) override;
  void AskReadError(const std::string& message, uint8_t& answer, uint8_t& forAll) override;
  int Message(const std::string& text, PromptButtons buttons, PromptSymbol symbol) override;
};
