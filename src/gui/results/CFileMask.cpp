/*
 * Collects a file mask from the user and runs it, or undoes it, on a worker thread. The dialog's
 * handlers write match case and the size limits straight into the shared MaskCriteria, so OnOK has
 * only to check the range, split the patterns and start the thread. Begin prepares the session and
 * the views on the interface thread and picks the direction: with no full list in m_pUnmaskedList
 * the run filters, otherwise it restores. Both runs end by swapping stores inside CallOnGuiThread,
 * because the views read the session's store on that thread.
 */
#include "results/CFileMask.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <chrono>

#include "app/AppState.h"
#include "disc/ScanContext.h"
#include "disc/ScanSession.h"
#include "results/CEditFind.h"
#include "results/CFileFolderTree.h"
#include "results/CFileListCtrl.h"
#include "results/FileMask.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/UiStrings.h"

namespace {

// The summary and marked statics are set from the thread through the interface thread's queue.
void PostText(QLabel* label, const QString& text) {
  if (!label) return;
  // The label can be destroyed while the call waits in the queue, so the lambda holds a QPointer,
  // which turns null, instead of the raw pointer.
  QPointer<QLabel> guard(label);
  QMetaObject::invokeMethod(
      label, [guard, text] { if (guard) guard->setText(text); }, Qt::QueuedConnection);
}

}  // namespace

// --- the dialog -----------------------------------------------------------------------------------

const DialogTemplate& CFileMask::Template() {
  using K = DialogItemKind;
  // Built once, on the first call, and used both to create the controls and to rescale them. The
  // dialog is 200 pixels high, so the items placed at 210 and below lie outside it.
  static const DialogTemplate t = [] {
    DialogTemplate d{IDD_FILE_MASK, PixelToDluX(360), PixelToDluY(200), {}};
    auto& v = d.items;
    v.push_back(PixelItem(IDC_MASK_GROUP, K::GroupBox, "Set File Mask", 6, 6, 348, 150));
    v.push_back(PixelItem(-1, K::Static, "Files of Type:", 18, 28, 150, 16));
    v.push_back(PixelItem(IDC_MASK_TYPES, K::Edit, "", 18, 46, 324, 22));
    v.push_back(PixelItem(-1, K::Static, "A file mask delimited with semi-colons", 18, 70, 324, 16));
    v.push_back(PixelItem(IDC_MASK_MATCH_CASE, K::CheckBox, "Match Case", 18, 92, 120, 18));
    v.push_back(PixelItem(IDC_MASK_USE_MIN, K::CheckBox, "Size from (KB)", 18, 122, 110, 18));
    v.push_back(PixelItem(IDC_MASK_MIN, K::Edit, "", 130, 120, 72, 22));
    v.push_back(PixelItem(IDC_MASK_USE_MAX, K::CheckBox, "Upto", 212, 122, 54, 18));
    v.push_back(PixelItem(IDC_MASK_MAX, K::Edit, "", 268, 120, 74, 22));
    v.push_back(PixelItem(IDOK, K::DefPushButton, "OK", 108, 164, 76, 26));
    v.push_back(PixelItem(IDCANCEL, K::PushButton, "Cancel", 190, 164, 76, 26));
    v.push_back(PixelItem(IDC_MASK_HELP, K::PushButton, "Help", 272, 164, 76, 26));
    // Never shown.
    v.push_back(PixelItem(IDC_MASK_DELETED, K::CheckBox, "Deleted File", 18, 210, 110, 18, false));
    v.push_back(PixelItem(IDC_MASK_EXISTING, K::CheckBox, "Existing Files", 140, 210, 110, 18, false));
    v.push_back(PixelItem(IDC_MASK_DATE_KIND, K::ComboBox, "", 18, 234, 150, 22, false));
    return d;
  }();
  return t;
}

CFileMask::CFileMask(ConsoleViews& views, QWidget* parent) : CDialog(parent), m_views(views) {
  // The defaults have to be in place before OnInitDialog sets the types text, since that runs
  // OnTypesChanged, which reads the deleted and existing flags. It also means a new dialog does
  // not inherit the limits of the previous mask.
  GetAppState().m_maskCriteria.SetDefaults();
  BuildDialog(this, Template());
}

bool CFileMask::OnInitDialog() {
  CDialog::OnInitDialog();
  RescaleForDisplay(this, Template());
  if (auto* group = dlgItem<QGroupBox>(this, IDC_MASK_GROUP)) group->setFont(AppFont(LookFont::Bold16));
  for (int id : {IDC_MASK_DELETED, IDC_MASK_EXISTING})
    if (auto* c = dlgItem<QCheckBox>(this, id)) c->setChecked(true);
  if (auto* combo = dlgItem<QComboBox>(this, IDC_MASK_DATE_KIND))
    combo->addItems({QStringLiteral("Created Date"), QStringLiteral("Last Access Date"), QStringLiteral("Modified Date")});
  for (int id : {IDC_MASK_MIN, IDC_MASK_MAX})
    if (auto* e = dlgItem<QLineEdit>(this, id)) {
      // Digits only, so no sign or letter reaches KilobytesToBytes. The pattern also accepts an
      // empty field, which the change handlers take as "no limit".
      e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
      e->setEnabled(false);
    }
  // "Upto" stays disabled until OnMinChanged sees a minimum, so an upper limit cannot be entered
  // on its own.
  if (QWidget* w = dlgItem(this, IDC_MASK_USE_MAX)) w->setEnabled(false);
  if (auto* e = dlgItem<QLineEdit>(this, IDC_MASK_TYPES)) {
    e->setMaxLength(static_cast<int>(kMaskTextUnits));
    // Connected before the setText below, so the initial "*.*" already runs OnTypesChanged.
    // Without that, m_strTypes would be empty for a user who presses OK without editing the field.
    connect(e, &QLineEdit::textChanged, this, [this] { OnTypesChanged(); });
    e->setText(QStringLiteral("*.*"));
    e->setFocus();
  }
  if (auto* c = dlgItem<QCheckBox>(this, IDC_MASK_MATCH_CASE))
    connect(c, &QCheckBox::clicked, this, [](bool on) { GetAppState().m_maskCriteria.m_bMatchCase = on ? 1 : 0; });
  if (auto* c = dlgItem<QCheckBox>(this, IDC_MASK_USE_MIN)) connect(c, &QCheckBox::clicked, this, [this] { OnUseMinClicked(); });
  if (auto* c = dlgItem<QCheckBox>(this, IDC_MASK_USE_MAX)) connect(c, &QCheckBox::clicked, this, [this] { OnUseMaxClicked(); });
  if (auto* e = dlgItem<QLineEdit>(this, IDC_MASK_MIN)) connect(e, &QLineEdit::textChanged, this, [this] { OnMinChanged(); });
  if (auto* e = dlgItem<QLineEdit>(this, IDC_MASK_MAX)) connect(e, &QLineEdit::textChanged, this, [this] { OnMaxChanged(); });
  if (auto* b = dlgItem<QPushButton>(this, IDC_MASK_HELP))
    connect(b, &QPushButton::clicked, this, [] { OpenHelp(kFileMaskHelpContext); });
  return true;
}

// OK is enabled only while the trimmed text starts with "*.". Just the start is tested:
// "*.jpg;*.png" passes, "photo.jpg" and an empty field do not.
void CFileMask::OnTypesChanged() {
  const MaskCriteria& criteria = GetAppState().m_maskCriteria;
  if (const auto* e = dlgItem<QLineEdit>(this, IDC_MASK_TYPES)) m_strTypes = e->text().trimmed();
  const bool ok = !m_strTypes.isEmpty() && m_strTypes.startsWith(QStringLiteral("*.")) &&
                  (criteria.m_bMaskDeleted || criteria.m_bMaskExisting);
  if (auto* b = dlgItem<QPushButton>(this, IDOK)) b->setEnabled(ok);
}

// Ticking only opens the field; the lower limit takes effect when OnMinChanged sees digits.
// Unticking closes the upper limit too, because it depends on the lower one.
void CFileMask::OnUseMinClicked() {
  const auto* c = dlgItem<QCheckBox>(this, IDC_MASK_USE_MIN);
  auto* minEdit = dlgItem<QLineEdit>(this, IDC_MASK_MIN);
  auto* maxEdit = dlgItem<QLineEdit>(this, IDC_MASK_MAX);
  auto* useMax = dlgItem<QCheckBox>(this, IDC_MASK_USE_MAX);
  if (!c || !minEdit || !maxEdit || !useMax) return;
  if (c->isChecked()) {
    minEdit->setEnabled(true);
    return;
  }
  minEdit->setEnabled(false);
  maxEdit->setEnabled(false);
  useMax->setEnabled(false);
  // setChecked does not emit clicked, so OnUseMaxClicked does not run here; that is why the
  // maximum field is disabled and cleared separately.
  useMax->setChecked(false);
  // Clearing a field that held text emits textChanged, and OnMinChanged and OnMaxChanged then take
  // the limits out of the criteria.
  minEdit->clear();
  maxEdit->clear();
}

void CFileMask::OnUseMaxClicked() {
  const auto* c = dlgItem<QCheckBox>(this, IDC_MASK_USE_MAX);
  auto* maxEdit = dlgItem<QLineEdit>(this, IDC_MASK_MAX);
  if (!c || !maxEdit) return;
  maxEdit->setEnabled(c->isChecked());
  // The upper limit leaves the criteria through OnMaxChanged, which this clear sets off.
  if (!c->isChecked()) maxEdit->clear();
}

// The text, not the tick, decides whether the lower limit counts. Typing 5 sets m_bUseMinSize to 1
// and opens "Upto"; deleting the 5 sets it back to 0 and closes "Upto" along with its value.
void CFileMask::OnMinChanged() {
  MaskCriteria& criteria = GetAppState().m_maskCriteria;
  const auto* minEdit = dlgItem<QLineEdit>(this, IDC_MASK_MIN);
  auto* maxEdit = dlgItem<QLineEdit>(this, IDC_MASK_MAX);
  auto* useMax = dlgItem<QCheckBox>(this, IDC_MASK_USE_MAX);
  if (!minEdit || !maxEdit || !useMax) return;
  if (!minEdit->text().isEmpty()) {
    useMax->setEnabled(true);
    criteria.m_bUseMinSize = 1;
    criteria.m_nMinSizeBytes = KilobytesToBytes(minEdit->text().toStdU16String());
    return;
  }
  maxEdit->setEnabled(false);
  maxEdit->clear();
  useMax->setEnabled(false);
  useMax->setChecked(false);
  criteria.m_bUseMinSize = 0;
  criteria.m_nMinSizeBytes = 0;
}

void CFileMask::OnMaxChanged() {
  MaskCriteria& criteria = GetAppState().m_maskCriteria;
  const auto* maxEdit = dlgItem<QLineEdit>(this, IDC_MASK_MAX);
  if (!maxEdit) return;
  // An empty field means no upper limit, while a typed 0 is a limit of zero bytes.
  const bool given = !maxEdit->text().isEmpty();
  criteria.m_bUseMaxSize = given ? 1 : 0;
  criteria.m_nMaxSizeBytes = given ? KilobytesToBytes(maxEdit->text().toStdU16String()) : 0;
}

void CFileMask::OnOK() {
  AppState& state = GetAppState();
  MaskCriteria& criteria = state.m_maskCriteria;
  // 1: a find in force ends; the old patterns go.
  state.m_bFindActive = 0;
  criteria.m_maskPatterns.clear();
  // 2
  if (!criteria.SizeRangeValid()) {
    CMessageBox box(UiText(IDS_MASK_INVALID_SIZE_RANGE), IDB_MSG_INFO, MSGBOX_OK);
    box.DoModal();
    if (QWidget* e = dlgItem(this, IDC_MASK_MAX)) e->setFocus();
    // Returning without EndDialog keeps the dialog open for a correction. The limits are still in
    // the criteria, and the next OK fills the patterns again from m_strTypes.
    return;
  }
  // 3
  criteria.m_maskPatterns = SplitMaskPatterns(m_strTypes.toStdU16String());
  // 4
  auto* thread = new CThreadForMask(m_views);
  // The thread works on its own copy of m_views and deletes itself when finished, so the dialog
  // can close at once and must not keep or delete the pointer.
  thread->Begin();
  EndDialog(IDOK);
}

// --- the thread ------------------------------------------------------------------------------------

namespace {

bool g_maskThreadRunning = false;  // interface thread only

// The end of either run: the session is no longer busy, the scan context holds the totals of
// what the views now show.
void EndRun(ScanSession& s, const ScanTotals& totals) {
  s.m_bBusy = 0;
  s.m_bStopRequested = 0;
  // Set but not cleared here: a mask that matches nothing leaves the flag as it was.
  if (totals.entryCount != 0) s.m_bHasResults = 1;
  if (ScanContext* context = s.m_pScanContext.get()) {
    context->entryCount = totals.entryCount;
    context->folderCount = totals.folderCount;
    context->fileCount = totals.fileCount;
    context->totalBytes = totals.totalBytes;
  }
}

}  // namespace

bool MaskThreadRunning() { return g_maskThreadRunning; }

CThreadForMask::CThreadForMask(const ConsoleViews& owner) : m_pOwnerConsole(owner), m_console(owner.console) {
  // The object lives in the interface thread while finished is emitted from the worker, so the
  // lambda is delivered through the interface thread's queue. That is why the flag needs no lock.
  connect(this, &QThread::finished, this, [this] {
    g_maskThreadRunning = false;
    deleteLater();
  });
}

// Defined here because the header only forward-declares MaskedView and FoundEntryStore, and
// unique_ptr needs the complete types to delete them.
CThreadForMask::~CThreadForMask() = default;

// The mask and unmask buttons are not in this list; Begin and the final steps switch them
// according to the direction of the run.
void CThreadForMask::EnableConsoleButtons(bool enable) {
  const ConsoleViews& v = m_pOwnerConsole;
  for (CXBitmapButton* b : {v.back, v.find, v.selectAll, v.saveScan, v.close})
    if (b) b->EnableButton(enable);
  // No find runs over results that are being exchanged.
  if (v.editFind) v.editFind->setEnabled(enable);
}

// Needs m_pMaskedView, so it serves the applying run only. The worker calls it during the loop,
// and the interface thread calls it in the last step, while the worker waits.
QString CThreadForMask::SummaryText() const {
  const ScanTotals& t = m_pMaskedView->Totals();
  return UiText(IDS_TOTAL) + QString::number(t.entryCount) + QStringLiteral(" ") + m_strProgress + UiText(IDS_IN) +
         QStringLiteral(" %1 ").arg(t.fileCount) + UiText(IDS_FILES) + UiText(IDS_IN) +
         QStringLiteral(" %1 ").arg(t.folderCount) + UiText(IDS_FOLDERS);
}

void CThreadForMask::Begin() {
  AppState& state = GetAppState();
  ConsoleViews& v = m_pOwnerConsole;
  ScanSession& session = *v.session;
  // Fixed before anything moves: the masking branch below fills m_pUnmaskedList itself, so a later
  // test would take that run for a restore.
  m_bRestore = state.m_pUnmaskedList != nullptr;
  // Steps 1 to 3 of both runs.
  session.m_bBusy = 1;
  session.m_bStopRequested = 0;
  session.m_bScanInfoSaved = 0;
  EnableConsoleButtons(false);
  if (ScanContext* context = session.m_pScanContext.get()) {
    context->fileCount = 0;
    context->folderCount = 0;
    context->entryCount = 0;
    context->totalBytes = 0;
  }
  m_strProgress = UiText(IDS_MASK_ENTRIES_PROCESSED);
  // The rows are dropped before the entries behind them leave the session's store.
  if (v.list) v.list->Model().SetRows({});
  if (m_bRestore) {
    if (v.mask) v.mask->EnableButton(false);
    // The masked view leaves the views; the thread frees it.
    m_pMasked = std::make_unique<FoundEntryStore>();
    session.store.SwapEntries(*m_pMasked);
  } else {
    if (v.unmask) v.unmask->EnableButton(false);
    if (v.tree) v.tree->ResetResultsTree(1);  // StartMaskRoot: the full list goes aside
    // Skipped when the full list is already aside. A second StartMaskRoot would replace
    // m_pUnmaskedList with the store holding just the mask root, and the full results would be
    // lost.
    if (!state.m_pUnmaskedList) StartMaskRoot(v);
    m_pMaskedView = std::make_unique<MaskedView>(*state.m_pUnmaskedList, state.m_maskCriteria);
  }
  g_maskThreadRunning = true;
  // What run() reads, such as m_bRestore, m_strProgress and the stores, has to be set before this
  // call.
  start();
}

void CThreadForMask::run() {
  if (m_bRestore)
    RestoreEntries();
  else
    ApplyMask();
}

void CThreadForMask::ApplyMask() {
  ScanSession& session = *m_pOwnerConsole.session;
  MaskedView& view = *m_pMaskedView;
  auto lastShown = std::chrono::steady_clock::now();
  size_t steps = 0;
  for (;;) {
    // A stop only leaves the loop. The final step below still runs, so the entries matched so far
    // become the results and the session stops being busy.
    if (session.StopRequested()) break;
    const bool more = view.FilterStep();
    // The summary follows the count, refreshed every ~100 ms rather than per entry.
    if ((++steps & 1023) == 0 || !more) {
      // The clock is read once per 1024 steps, and a text is posted only if 100 ms have passed
      // since the last one. The final step posts regardless, so a short run also shows its count.
      const auto now = std::chrono::steady_clock::now();
      if (!more || now - lastShown >= std::chrono::milliseconds(100)) {
        PostText(m_console ? m_pOwnerConsole.summary : nullptr, SummaryText());
        lastShown = now;
      }
    }
    if (!more) break;
  }
  CallOnGuiThread([this] {
    ScanSession& s = *m_pOwnerConsole.session;
    // 7
    EndRun(s, m_pMaskedView->Totals());
    // 8: the masked view becomes the results; the full list stays aside.
    s.store.SwapEntries(m_pMaskedView->Store());
    // The session is already updated at this point; if the console has closed, only the widget
    // work is left out.
    if (!m_console) return 0;
    const ConsoleViews& v = m_pOwnerConsole;
    if (v.summary) v.summary->setText(SummaryText());
    // 9: the first level below "Root" collapsed.
    if (v.tree) v.tree->CollapseMaskRoot();
    // 10
    if (v.unmask) v.unmask->EnableButton(true);
    EnableConsoleButtons(true);
    return 0;
  });
}

void CThreadForMask::RestoreEntries() {
  AppState& state = GetAppState();
  FoundEntryStore& kept = *state.m_pUnmaskedList;
  // Nothing requests a stop here; were one requested, the whole list still comes back, since
  // it goes back in one exchange.
  const ScanTotals totals = CountRestoredTotals(kept);
  // The worker can change the kept list because it is still aside: the session's store, which the
  // views read, is the empty one from Begin.
  UncheckRestoredEntries(kept);
  m_pMasked.reset();
  // Capturing totals by reference works because the worker waits here until the lambda has
  // returned.
  CallOnGuiThread([this, &totals] {
    AppState& app = GetAppState();
    ScanSession& s = *m_pOwnerConsole.session;
    EndRun(s, totals);
    s.store.SwapEntries(*app.m_pUnmaskedList);
    // After the swap this store holds only the empty placeholder. Resetting the pointer marks that
    // no mask is in force, so the next Begin filters again; `kept` must not be used after this.
    app.m_pUnmaskedList.reset();
    if (!m_console) return 0;
    const ConsoleViews& v = m_pOwnerConsole;
    if (v.tree) v.tree->CollapseToRoot();
    if (v.marked) v.marked->setText(QString::number(totals.entryCount) + QStringLiteral(" ") + m_strProgress);
    if (v.mask) v.mask->EnableButton(true);
    EnableConsoleButtons(true);
    return 0;
  });
}
