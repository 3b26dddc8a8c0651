/*
 * Puts the questions of a running save to the user and hands back the answers through pointers and
 * references that the caller owns. Each dialog is built from its template in the constructor, gets
 * its texts and connections in OnInitDialog, and ends through handlers that store the answer
 * before EndDialog. GuiSavePrompter creates the three dialogs inside CallOnGuiThread, which lets
 * the saving thread ask. The lambdas capture by reference and the results are used right
 * afterwards, so this relies on the call returning only when the dialog has closed.
 */
#include "save/SavePrompts.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "save/SafeNames.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"

namespace {

// Ids for captions that the code does not look up again.
constexpr int kLabelFileName = -2;
constexpr int kLabelRenameTo = -3;

// The common start of the three prompts: re-layout at other DPIs and the group box's font.
void InitPrompt(CDialog* dlg, const DialogTemplate& tmpl, int groupId, LookFont font) {
  RescaleForDisplay(dlg, tmpl);
  if (auto* group = dlgItem<QGroupBox>(dlg, groupId)) group->setFont(AppFont(font));
}

}  // namespace

// --- CFileExistDlg ------------------------------------------------------------------------

const DialogTemplate& CFileExistDlg::Template() {
  using K = DialogItemKind;
  // Rename has the id IDOK and is the default button, so it is answered by OnOK; the other five go
  // through Answer. No item has the id IDCANCEL.
  static const DialogTemplate t{IDD_FILE_EXIST,
                                262,
                                104,
                                {
                                    {IDC_PROMPT_GROUP, K::GroupBox, "File already exists", 5, 4, 252, 95},
                                    {kLabelFileName, K::Static, "File Name:", 13, 21, 48, 9},
                                    {IDC_EXIST_NAME, K::Static, "", 64, 19, 186, 12},
                                    {kLabelRenameTo, K::Static, "Rename To:", 13, 39, 48, 9},
                                    {IDC_EXIST_NEW_NAME, K::Edit, "", 64, 37, 186, 12},
                                    {IDOK, K::DefPushButton, "Rename", 13, 58, 75, 14},
                                    {IDC_EXIST_RENAME_ALL, K::PushButton, "Rename All", 94, 58, 75, 14},
                                    {IDC_EXIST_SKIP, K::PushButton, "Skip", 175, 58, 75, 14},
                                    {IDC_EXIST_OVERWRITE, K::PushButton, "Overwrite", 13, 78, 75, 14},
                                    {IDC_EXIST_OVERWRITE_ALL, K::PushButton, "Overwrite All", 94, 78, 75, 14},
                                    {IDC_EXIST_SKIP_ALL, K::PushButton, "Skip All", 175, 78, 75, 14},
                                }};
  return t;
}

CFileExistDlg::CFileExistDlg(const std::string& existingName, std::string* target, FileExistKind kind,
                             std::function<bool(const std::string&)> exists, FileExistAnswers* answers,
                             QWidget* parent)
    : CDialog(parent),
      m_pTarget(target),
      m_strExisting(existingName),
      m_nKind(kind),
      m_exists(std::move(exists)),
      m_pAnswers(answers) {
  BuildDialog(this, Template());
  if (auto* name = dlgItem<QLabel>(this, IDC_EXIST_NAME)) {
    name->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // QLabel guesses the format by default, and a file name such as "<b>a</b>.txt" would be shown
    // as markup.
    name->setTextFormat(Qt::PlainText);
  }
  // The proposal: the first free "%d_%s".
  std::string proposal;
  // If "1_a.txt" is taken and "2_a.txt" is free, the loop stops at 2. The counter is wider than
  // the 16-bit m_nProposal because a 16-bit one would wrap after 65535 and never end the loop.
  // When every number is taken, the last name tried remains. Without an exists function the first
  // name is used.
  for (uint32_t n = 1; n <= 65535; ++n) {
    proposal = CutKeepingExtension(std::to_string(n) + "_" + m_strExisting);
    m_nProposal = static_cast<uint16_t>(n);
    if (!m_exists || !m_exists(proposal)) break;
  }
  // The target holds the proposal from here on. Only OnOK replaces it with the typed text, so
  // after Rename All it is still this numbered name.
  if (m_pTarget) *m_pTarget = proposal;
}

bool CFileExistDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  InitPrompt(this, Template(), IDC_PROMPT_GROUP, LookFont::Bold16);
  auto* edit = dlgItem<QLineEdit>(this, IDC_EXIST_NEW_NAME);
  if (edit) {
    // Filled before the signal is connected, so the buttons get their first state from the
    // explicit UpdateRenameButtons call below. A null target gives an empty field and disabled
    // rename buttons.
    edit->setText(QString::fromStdString(m_pTarget ? *m_pTarget : std::string()));
    connect(edit, &QLineEdit::textChanged, this, [this] { UpdateRenameButtons(); });
  }
  if (auto* name = dlgItem<QLabel>(this, IDC_EXIST_NAME)) name->setText(QString::fromStdString(m_strExisting));
  const std::pair<int, FileExistAnswers::Answer> buttons[] = {
      {IDC_EXIST_RENAME_ALL, FileExistAnswers::RENAME_ALL},
      {IDC_EXIST_SKIP, FileExistAnswers::SKIP},
      {IDC_EXIST_OVERWRITE, FileExistAnswers::OVERWRITE},
      {IDC_EXIST_OVERWRITE_ALL, FileExistAnswers::OVERWRITE_ALL},
      {IDC_EXIST_SKIP_ALL, FileExistAnswers::SKIP_ALL},
  };
  for (const auto& [id, answer] : buttons)
    if (auto* b = dlgItem<QPushButton>(this, id)) {
      // A plain copy, since a structured binding can't be captured by a lambda before C++20. It is
      // held by value because the table is gone when the button is clicked.
      const FileExistAnswers::Answer a = answer;
      connect(b, &QPushButton::clicked, this, [this, a] { Answer(a); });
    }
  UpdateRenameButtons();
  if (edit) edit->setFocus();
  return true;
}

void CFileExistDlg::UpdateRenameButtons() {
  const auto* edit = dlgItem<QLineEdit>(this, IDC_EXIST_NEW_NAME);
  // Only the two rename answers need a name; Skip and Overwrite stay available with an empty
  // field.
  const bool any = edit && !edit->text().trimmed().isEmpty();
  if (auto* b = dlgItem<QPushButton>(this, IDOK)) b->setEnabled(any);
  if (auto* b = dlgItem<QPushButton>(this, IDC_EXIST_RENAME_ALL)) b->setEnabled(any);
}

void CFileExistDlg::OnOK() {
  const auto* edit = dlgItem<QLineEdit>(this, IDC_EXIST_NEW_NAME);
  if (!edit || edit->text().trimmed().isEmpty()) return;  // Rename is disabled then
  if (m_pAnswers) m_pAnswers->Set(FileExistAnswers::RENAME);
  // The text as typed (the saving thread makes it one safe name).
  if (m_pTarget) *m_pTarget = edit->text().toStdString();
  EndDialog(IDOK);
}

void CFileExistDlg::Answer(FileExistAnswers::Answer answer) {
  // The same condition as in UpdateRenameButtons, tested again so that Rename All is not recorded
  // without a name.
  if (answer == FileExistAnswers::RENAME_ALL) {
    const auto* edit = dlgItem<QLineEdit>(this, IDC_EXIST_NEW_NAME);
    if (!edit || edit->text().trimmed().isEmpty()) return;
  }
  if (m_pAnswers) m_pAnswers->Set(answer);
  // One result code serves all these buttons, so the caller has to read FileExistAnswers to tell
  // them apart.
  EndDialog(kPromptAnswerResult);
}

// No answer is stored. AskFileExists drops the dialog's result, so its caller sees a cancel only
// as answers left unchanged.
void CFileExistDlg::OnCancel() { EndDialog(IDCANCEL); }

// --- CAbortSaving -------------------------------------------------------------------------

const DialogTemplate& CAbortSaving::Template() {
  using K = DialogItemKind;
  // Continue Saving is the default button, while IDCANCEL stands for the immediate abort: a cancel
  // here stops the save and does not mean "go on".
  static const DialogTemplate t{IDD_ABORT_SAVING,
                                244,
                                80,
                                {
                                    {IDC_PROMPT_GROUP, K::GroupBox, "Abort saving", 5, 4, 234, 71},
                                    {IDC_ABORT_MESSAGE, K::Static, "", 13, 18, 218, 26, true, true},
                                    {IDC_ABORT_AFTER_FILE, K::PushButton, "Save File && Abort", 13, 52, 70, 14},
                                    {IDOK, K::DefPushButton, "Continue Saving", 87, 52, 70, 14},
                                    {IDCANCEL, K::PushButton, "Abort Immediately", 161, 52, 70, 14},
                                }};
  return t;
}

CAbortSaving::CAbortSaving(const std::string& fileName, int* answer, QWidget* parent)
    : CDialog(parent), m_strFileName(QString::fromStdString(fileName)), m_pAnswer(answer) {
  BuildDialog(this, Template());
  // The message will contain a file name, which must not be read as markup.
  if (auto* message = dlgItem<QLabel>(this, IDC_ABORT_MESSAGE)) message->setTextFormat(Qt::PlainText);
}

bool CAbortSaving::OnInitDialog() {
  CDialog::OnInitDialog();
  InitPrompt(this, Template(), IDC_PROMPT_GROUP, LookFont::Bold16);
  // Name and sentence are joined with nothing between them, so any space has to come from the
  // string table.
  if (auto* message = dlgItem<QLabel>(this, IDC_ABORT_MESSAGE))
    message->setText(m_strFileName + UiText(IDS_NOT_SAVED_COMPLETELY));
  if (auto* b = dlgItem<QPushButton>(this, IDC_ABORT_AFTER_FILE))
    connect(b, &QPushButton::clicked, this, [this] { OnSaveFileAndAbort(); });
  return true;
}

void CAbortSaving::OnOK() {
  if (m_pAnswer) *m_pAnswer = ABORT_CONTINUE;
  EndDialog(IDOK);
}

void CAbortSaving::OnSaveFileAndAbort() {
  if (m_pAnswer) *m_pAnswer = ABORT_AFTER_FILE;
  EndDialog(kPromptAnswerResult);
}

void CAbortSaving::OnCancel() {
  if (m_pAnswer) *m_pAnswer = ABORT_NOW;
  EndDialog(IDCANCEL);
}

// --- CInfoDlg -------------------------------------------------------------------------------

const DialogTemplate& CInfoDlg::Template() {
  using K = DialogItemKind;
  // Quit is created hidden, in the same place as Ignore. Its answer is still given by OnCancel.
  static const DialogTemplate t{IDD_READ_ERROR_INFO,
                                250,
                                112,
                                {
                                    {IDC_INFO_GROUP, K::GroupBox, "Read Error", 5, 4, 240, 103},
                                    {IDC_INFO_MESSAGE, K::Static, "", 13, 18, 224, 50, true, true},
                                    {IDC_INFO_FOR_ALL, K::CheckBox, "Do this for all files", 13, 72, 120, 10},
                                    {IDOK, K::DefPushButton, "Continue", 128, 87, 52, 14},
                                    {IDC_INFO_IGNORE, K::PushButton, "Ignore", 185, 87, 52, 14},
                                    {IDCANCEL, K::PushButton, "Quit", 185, 87, 52, 14, false},
                                }};
  return t;
}

CInfoDlg::CInfoDlg(const std::string& message, uint8_t* answer, uint8_t* forAll, QWidget* parent)
    : CDialog(parent), m_strMessage(QString::fromStdString(message)), m_pAnswer(answer), m_pForAll(forAll) {
  BuildDialog(this, Template());
  if (auto* text = dlgItem<QLabel>(this, IDC_INFO_MESSAGE)) text->setTextFormat(Qt::PlainText);
}

bool CInfoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  InitPrompt(this, Template(), IDC_INFO_GROUP, LookFont::Bold14);
  if (auto* text = dlgItem<QLabel>(this, IDC_INFO_MESSAGE)) text->setText(m_strMessage);
  if (auto* b = dlgItem<QPushButton>(this, IDC_INFO_IGNORE)) connect(b, &QPushButton::clicked, this, [this] { OnIgnore(); });
  return true;
}

uint8_t CInfoDlg::BoxState() const {
  const auto* box = dlgItem<QCheckBox>(this, IDC_INFO_FOR_ALL);
  // A missing box counts as not ticked, so the result is 0 or 1.
  return box && box->isChecked() ? 1 : 0;
}

void CInfoDlg::OnOK() {
  const uint8_t all = BoxState();
  if (m_pForAll) *m_pForAll = all;
  // The tick is reported twice: with the box on, forAll becomes 1 and the answer is
  // READ_ERROR_CONTINUE_ALL; with it off they are 0 and READ_ERROR_CONTINUE. OnIgnore follows the
  // same pattern.
  if (m_pAnswer) *m_pAnswer = all ? READ_ERROR_CONTINUE_ALL : READ_ERROR_CONTINUE;
  EndDialog(IDOK);
}

void CInfoDlg::OnIgnore() {
  const uint8_t all = BoxState();
  if (m_pForAll) *m_pForAll = all;
  if (m_pAnswer) *m_pAnswer = all ? READ_ERROR_IGNORE_ALL : READ_ERROR_IGNORE;
  EndDialog(kPromptAnswerResult);
}

void CInfoDlg::OnCancel() {
  if (m_pAnswer) *m_pAnswer = READ_ERROR_QUIT;
  // Quit has no separate value for all files, but the state of the box is still passed back.
  if (m_pForAll) *m_pForAll = BoxState();
  EndDialog(IDCANCEL);
}

// --- GuiSavePrompter ------------------------------------------------------------------------

void GuiSavePrompter::AskFileExists(const std::string& existingName, std::string& target, FileExistAnswers& answers,
                                    const std::function<bool(const std::string&)>& exists) {
  // The dialog is constructed inside the lambda because widgets must be created on the interface
  // thread. Its constructor calls exists, so that function runs there too and not on the thread
  // that asked.
  CallOnGuiThread([&] {
    CFileExistDlg dlg(existingName, &target, EXIST_LOCAL, exists, &answers);
    return dlg.DoModal();
  });
}

int GuiSavePrompter::AskAbort(const std::string& fileName) {
  // The starting value equals the answer of OnCancel, so the save is also aborted if no handler
  // stores one.
  int answer = ABORT_NOW;
  CallOnGuiThread([&] {
    CAbortSaving dlg(fileName, &answer);
    return dlg.DoModal();
  });
  return answer;
}

void GuiSavePrompter::AskReadError(const std::string& message, uint8_t& answer, uint8_t& forAll) {
  // No default is set here, unlike in AskAbort: answer and forAll keep the caller's values until a
  // button handler writes them.
  CallOnGuiThread([&] {
    CInfoDlg dlg(message, &answer, &forAll);
    return dlg.DoModal();
  });
}

int GuiSavePrompter::Message(const std::string& text, PromptButtons buttons, PromptSymbol symbol) {
  // The enum values are passed on as plain numbers, so they have to match the symbol and button
  // codes of CMessageBox.
  CMessageBox box(text, static_cast<int>(symbol), static_cast<int>(buttons));
  return box.DoModal();
}
