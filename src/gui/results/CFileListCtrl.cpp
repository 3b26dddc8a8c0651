/*
 * Lists the children of a folder in a sortable table. A row keeps its entry's store index, id and
 * display state, while names, sizes and dates are read from the store when a cell is drawn.
 * ShowFolder fills the rows, and a header click builds one key per row and reorders them inside
 * the model. A check click updates the row, the store's record and the tree, after which the
 * marked counts are taken again. Rows belong to one generation of the store, and their cell texts
 * read as empty once it has been started anew.
 */
#include "results/CFileListCtrl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "app/AppState.h"
#include "base/StringIds.h"
#include "base/StringTable.h"
#include "disc/DiscRecords.h"
#include "rawscan/CEditItem.h"
#include "rawscan/ListSort.h"
#include "results/CFileFolderTree.h"
#include "results/DateTimes.h"
#include "results/IconKeys.h"
#include "results/ListIcons.h"
#include "results/SelectionStatus.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"

namespace {

// String-table ids.

// Menu commands (menu 299).
constexpr int kCmdRename = 32796;
constexpr int kCmdRecover = 32797;
constexpr int kCmdShowAsHex = 32801;

// Starting widths in pixels, in column order; FitDateColumn may widen the date column beyond its
// value here.
constexpr int kColumnWidths[FileListModel::kColumns] = {180, 70, 100, 100, 100, 100};

const QColor kCompressedText(0, 0, 255);
const QColor kEncryptedText(19, 146, 13);

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

// Compares shown texts, so the argument must come from the same string table, as KindText's result
// does. Live and deleted folders both count.
bool IsFolderText(const QString& type) { return type == UiText(IDS_FOLDER) || type == UiText(IDS_DELETED_FOLDER); }

// Gives the view the option the delegate paints with, for hit tests of the check box.
class ListDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  using QStyledItemDelegate::initStyleOption;
};

}  // namespace

// --- model --------------------------------------------------------------------------------------

FileListModel::FileListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The rows hold indexes into the old store, so they are dropped together with it. Without a store
// the list stays empty.
void FileListModel::SetStore(FoundEntryStore* store) {
  beginResetModel();
  m_store = store;
  m_rows.clear();
  m_generation = store ? store->Generation() : 0;
  endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Not ItemIsUserCheckable: the list handles its check boxes itself.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(section >= COL_SIZE ? Qt::AlignRight | Qt::AlignVCenter
                                                   : Qt::AlignLeft | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  switch (section) {
    case COL_NAME: return UiText(IDS_NAME);
    case COL_TYPE: return UiText(IDS_TYPE);
    case COL_SIZE: return UiText(IDS_SIZE);
    case COL_LBA: return UiText(IDS_LBA);
    case COL_DATE: return UiText(IDS_MODIFIED);
    case COL_FILE_ID: return UiText(IDS_FILE_ID);
    default: return {};
  }
}

// The gate for reading a row's record. After the store starts anew an old index could name a
// different entry, so rows of another generation are refused, and callers must handle false.
bool FileListModel::Entry(int row, FoundEntry& out) const {
  if (!m_store || row < 0 || static_cast<size_t>(row) >= m_rows.size()) return false;
  if (m_store->Generation() != m_generation) return false;
  return m_store->GetEntry(m_rows[static_cast<size_t>(row)].index, out);
}

// The tests run in order of precedence, so a directory stays a folder whatever its other flags
// say. Plain files are packed into six consecutive kinds, two for each storage kind, with the odd
// offset meaning deleted. A deleted file of storage kind 2 becomes ROW_FILE + 2 * 2 + 1 = ROW_FILE
// + 5.
uint8_t FileListModel::KindOf(const FoundEntry& e) {
  if (e.attributes & ATTR_DIRECTORY) return e.deleted ? ROW_DELETED_FOLDER : ROW_FOLDER;
  if (e.attributes & ATTR_AUDIO_TRACK) return ROW_AUDIO_TRACK;
  if (e.attributes & ATTR_VIDEO_TRACK) return ROW_VIDEO_TRACK;
  if (e.specialKind == SPECIAL_SYMLINK) return e.deleted ? ROW_DELETED_SYMLINK : ROW_SYMLINK;
  const uint8_t prefix = e.storageKind == 1 ? 1 : e.storageKind == 2 ? 2 : 0;
  return static_cast<uint8_t>(ROW_FILE + prefix * 2 + (e.deleted ? 1 : 0));
}

// Undoes the packing of KindOf. For ROW_FILE + 5 the prefix is 5 / 2 = 2 and the low bit is 1,
// giving the encrypted prefix before the deleted-file text. The link target matters for the two
// symbolic-link kinds only.
QString FileListModel::KindText(uint8_t kind, const QString& linkTarget) {
  switch (kind) {
    case ROW_FOLDER: return UiText(IDS_FOLDER);
    case ROW_DELETED_FOLDER: return UiText(IDS_DELETED_FOLDER);
    case ROW_AUDIO_TRACK: return UiText(IDS_AUDIO_TRACK);
    case ROW_VIDEO_TRACK: return UiText(IDS_VIDEO_TRACK);
    case ROW_SYMLINK: return UiText(IDS_LIST_LINK_TO).arg(linkTarget);
    case ROW_DELETED_SYMLINK: return UiText(IDS_LIST_DELETED_LINK_TO).arg(linkTarget);
    default: break;
  }
  const int prefix = (kind - ROW_FILE) / 2;
  const bool deleted = ((kind - ROW_FILE) & 1) != 0;
  const QString base = UiText(deleted ? IDS_DELETED_FILE : IDS_FILE);
  return prefix == 1 ? UiText(IDS_COMPRESSED) + base : prefix == 2 ? UiText(IDS_ENCRYPTED) + base : base;
}

namespace {
// HFS entries are decoded from modifiedTime alone; the other file systems need the time and date
// fields together.
SystemTime ModifiedTimeOf(const FoundEntry& e) {
  return e.fileSystemKind == FS_HFS ? HfsDateToLocalTime(e.modifiedTime)
                                    : DecodeDecimalDateTime(e.modifiedTime, e.modifiedDate);
}
}  // namespace

QString FileListModel::DateText(const FoundEntry& e) {
  if (e.modifiedDate == 0 && e.modifiedTime == 0) return QStringLiteral("--------");
  return QString::fromStdString(FormatListDate(ModifiedTimeOf(e)));
}

// An entry without a date gets 0, the lowest unsigned key, so undated rows gather at the low end
// of a date sort.
uint64_t FileListModel::DateKey(const FoundEntry& e) {
  if (e.modifiedDate == 0 && e.modifiedTime == 0) return 0;
  return DateSortKey(ModifiedTimeOf(e));
}

// Most kinds need nothing but the row itself. Only a link reads the store for its target, and it
// gives an empty text when the row's generation has passed.
QString FileListModel::TypeText(int row) const {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return {};
  const Row& r = m_rows[static_cast<size_t>(row)];
  if (r.kind != ROW_SYMLINK && r.kind != ROW_DELETED_SYMLINK) return KindText(r.kind);
  FoundEntry e;
  if (!Entry(row, e)) return {};
  return KindText(r.kind, ToQString(m_store->LinkTarget(r.index)));
}

// Reads the record anew at each call, so a rename in the store shows as soon as the cell is
// repainted and the row needs no copy of the name.
QString FileListModel::CellText(int row, int column) const {
  FoundEntry e;
  if (!Entry(row, e)) return {};
  switch (column) {
    case COL_NAME: return ToQString(e.name);
    case COL_TYPE: return TypeText(row);
    // A symbolic link's size is its target's length.
    case COL_SIZE: return e.IsDirectory() ? QStringLiteral("0") : QString::number(e.size);
    case COL_LBA: return QString::number(e.startLba);
    case COL_DATE: return DateText(e);
    case COL_FILE_ID: {
      char buf[16];
      // Shows the low 32 bits of the id, padded on the left to seven places: id 42 becomes five
      // spaces and "42". The longest 32-bit number has ten digits, so the buffer of 16 holds it
      // with its end mark.
      std::snprintf(buf, sizeof buf, "%7" PRIu32, static_cast<uint32_t>(e.id));
      return QString::fromLatin1(buf);
    }
    default: return {};
  }
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= m_rows.size()) return {};
  const Row& r = m_rows[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return CellText(index.row(), index.column());
    case Qt::ToolTipRole:
      // A symbolic link's target, whole, where its narrow Type column cuts it.
      if (index.column() == COL_TYPE && (r.kind == ROW_SYMLINK || r.kind == ROW_DELETED_SYMLINK))
        return TypeText(index.row());
      return {};
    case Qt::DecorationRole:
      if (index.column() == COL_NAME) return ListIconPixmap(r.icon);
      return {};
    case Qt::CheckStateRole:
      if (index.column() != COL_NAME) return {};
      switch (r.state) {
        case CHECK_UNCHECKED: return Qt::Unchecked;
        case CHECK_CHECKED: return Qt::Checked;
        case CHECK_PARTIAL: return Qt::PartiallyChecked;
        // A state outside the three, such as 0, returns no value, and the delegate then draws no
        // check box at all. OnLButtonDown likewise ignores clicks on such a row.
        default: return {};
      }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(index.column() >= COL_SIZE ? Qt::AlignRight | Qt::AlignVCenter
                                                            : Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole: {
      // Only the file kinds carry a storage prefix, so folders, tracks and links are kept out of
      // the division. ROW_FILE + 3 gives 3 / 2 = 1, the compressed colour.
      const int prefix = r.kind >= ROW_FILE && r.kind < ROW_SYMLINK ? (r.kind - ROW_FILE) / 2 : 0;
      if (prefix == 1) return kCompressedText;
      if (prefix == 2) return kEncryptedText;
      return QColor(Qt::black);
    }
    case Qt::BackgroundRole:
      // Must follow the same odd and even rule as paintEvent, or the cells would not match the
      // bands painted behind them and below the last row.
      return (index.row() & 1) ? m_crOddRow : m_crEvenRow;
    case kIdRole:
      return QVariant::fromValue<qlonglong>(r.id);
    default:
      return {};
  }
}

// Replaces all rows and ties them to the store's present generation. The id map describes the old
// rows and is marked stale here, to be rebuilt when next needed.
void FileListModel::SetRows(std::vector<Row> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  m_rowOfIdValid = false;
  m_generation = m_store ? m_store->Generation() : 0;
  endResetModel();
}

// An empty batch has to leave early, because beginInsertRows would otherwise get the range 0 to
// -1. The existing rows all move down, which makes the id map stale.
void FileListModel::PrependRows(std::vector<Row> rows) {
  if (rows.empty()) return;
  beginInsertRows({}, 0, static_cast<int>(rows.size()) - 1);
  m_rows.insert(m_rows.begin(), rows.begin(), rows.end());
  m_rowOfIdValid = false;
  endInsertRows();
}

// The map is built at the first lookup after a change of rows, so repeated lookups do not scan the
// list. Any code that adds, removes or moves rows must clear m_rowOfIdValid, or a lookup would
// return an old row number. An unknown id gives -1.
int FileListModel::RowOfId(int64_t id) const {
  if (!m_rowOfIdValid) {
    m_rowOfId.clear();
    m_rowOfId.reserve(m_rows.size());
    // Kept by the first row of each id.
    for (size_t r = 0; r < m_rows.size(); ++r) m_rowOfId.emplace(m_rows[r].id, static_cast<int>(r));
    m_rowOfIdValid = true;
  }
  const auto it = m_rowOfId.find(id);
  return it == m_rowOfId.end() ? -1 : it->second;
}

void FileListModel::Clear() { SetRows({}); }

// Changes the shown state only. The store's record is a separate step that the caller makes where
// it is wanted.
void FileListModel::SetRowState(int row, uint8_t state) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return;
  m_rows[static_cast<size_t>(row)].state = state;
  const QModelIndex i = index(row, COL_NAME);
  emit dataChanged(i, i, {Qt::CheckStateRole});
}

void FileListModel::SetAllStates(uint8_t state) {
  if (m_rows.empty()) return;
  for (Row& r : m_rows) r.state = state;
  emit dataChanged(index(0, COL_NAME), index(static_cast<int>(m_rows.size()) - 1, COL_NAME),
                   {Qt::CheckStateRole});
}

void FileListModel::RowChanged(int row) {
  if (row < 0 || static_cast<size_t>(row) >= m_rows.size()) return;
  emit dataChanged(index(row, 0), index(row, kColumns - 1));
}

// order[k] is the old offset, counted from first, of the row that goes to place k. With first = 2
// and order {2, 0, 1}, old row 4 moves to row 2, row 2 to row 3 and row 3 to row 4. Rows outside
// the range keep their places.
void FileListModel::ApplyOrder(int first, const std::vector<int>& order) {
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // The rows are gathered in a second vector because writing them straight into m_rows would
  // overwrite some that are still to be moved.
  std::vector<Row> moved(order.size());
  std::vector<int> newRowOf(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    moved[k] = m_rows[static_cast<size_t>(first + order[k])];
    newRowOf[static_cast<size_t>(order[k])] = first + static_cast<int>(k);
  }
  std::copy(moved.begin(), moved.end(), m_rows.begin() + first);
  m_rowOfIdValid = false;
  // Qt holds the selection and the current cell in persistent indexes. They are mapped through
  // newRowOf, so the selection stays with its entries and not with the row positions.
  const QModelIndexList from = persistentIndexList();
  QModelIndexList to;
  to.reserve(from.size());
  for (const QModelIndex& i : from) {
    const int r = i.row();
    const int nr = (r >= first && r < first + static_cast<int>(order.size()))
                       ? newRowOf[static_cast<size_t>(r - first)]
                       : r;
    to.append(index(nr, i.column()));
  }
  changePersistentIndexList(from, to);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// keys must hold one key per row from first to last, in the present row order, since SortedOrder's
// result is used as offsets into that range. Using precomputed keys avoids reading the store
// during each comparison.
template <class Key>
void FileListModel::SortRange(int first, int last, bool ascending, const std::vector<Key>& keys) {
  ApplyOrder(first, SortedOrder(keys, ascending));
}

// --- view ---------------------------------------------------------------------------------------

CFileListCtrl::CFileListCtrl(QWidget* parent) : QTableView(parent), m_model(new FileListModel(this)) {
  setObjectName(QStringLiteral("1430"));
  setModel(m_model);
  // CheckBoxRect and StartRename cast the item delegate to ListDelegate without a check, so this
  // type has to stay.
  setItemDelegate(new ListDelegate(this));
  // The model gets copies of the two row colours for its cells, so a later change of the view's
  // colours has to be made in both places.
  m_model->m_crOddRow = m_crOddRow;
  m_model->m_crEvenRow = m_crEvenRow;
  // A report list: whole rows selected, several at a time, grid lines, the selection always shown.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setIconSize(QSize(16, 16));
  // Sorting by the view itself stays off; OnHeaderClick picks a sort per column and reorders the
  // model's rows.
  setSortingEnabled(false);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setHighlightSections(false);
  // Without clickable sections the header would not emit sectionClicked, which starts the sorting.
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setStretchLastSection(false);
  for (int c = 0; c < FileListModel::kColumns; ++c) setColumnWidth(c, kColumnWidths[c]);
  // Has to follow the loop above, which sets the plain width for the date column too.
  FitDateColumn();
  QPalette pal = palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
               pal.color(QPalette::Active, QPalette::HighlightedText));
  // White check boxes; the rows and the area below them are painted in the rows' colours.
  pal.setColor(QPalette::Base, Qt::white);
  setPalette(pal);
  // A header click with the left button sorts (QHeaderView reports left-button clicks only).
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CFileListCtrl::OnHeaderClick);
}

CFileListCtrl::~CFileListCtrl() = default;

// Takes the store over from the tree, so both views work on the same entries. Passing null leaves
// the list without a store, and it empties.
void CFileListCtrl::SetTree(CFileFolderTree* tree) {
  m_tree = tree;
  m_model->SetStore(tree ? &tree->Store() : nullptr);
}

CEditItem* CFileListCtrl::RenameEditor() const { return m_editor.data(); }

// Turns -1 into the last row: with 10 rows it gives 9. For an empty list it gives -1, which the
// sorting methods turn away because first is then not below last.
int CFileListCtrl::LastRow(int last) const { return last == -1 ? m_model->rowCount() - 1 : last; }

int CFileListCtrl::RowOfId(int64_t id) const { return m_model->RowOfId(id); }

// Collects the folder's children from the store and makes a row for each. The list is normally
// replaced; when m_bKeepListOnce is set, the new rows are put above the present ones instead.
// Without a store the result is no rows.
void CFileListCtrl::ShowFolder(int64_t id) {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  AppState& app = GetAppState();
  // The direction starts over with each listing, so the next click on the column used last sorts
  // ascending, because OnHeaderClick flips this value.
  app.m_bSortAscending = 0;
  const bool keep = app.m_bKeepListOnce != 0;
  // The flag holds for one listing only and is cleared as soon as it is used, so the following
  // call replaces the rows again.
  if (keep) app.m_bKeepListOnce = 0;

  std::vector<FileListModel::Row> rows;
  if (FoundEntryStore* store = Store()) {
    ChildQuery query;
    query.folderId = id;
    query.allChildren = 1;
    store->CollectChildren(query);
    // A media track selected in the tree lists itself, at its place in the entry list.
    FoundEntryLink self;
    bool withSelf = false;
    // Looks the listed id up as an entry of its own. A negative position means that no entry has
    // this id.
    const int64_t at = store->FindEntryById(id);
    if (at >= 0 && store->GetEntry(static_cast<size_t>(at), self.entry) && self.entry.IsMediaTrack()) {
      self.index = static_cast<uint32_t>(at);
      withSelf = true;
    }
    rows.reserve(query.chain.size() + (withSelf ? 1 : 0));
    // A row gets only what painting and clicks need at once. link.index is the key to the full
    // record, and the icon and kind are worked out here so that drawing does not repeat it.
    auto add = [&](const FoundEntryLink& link) {
      const FoundEntry& e = link.entry;
      FileListModel::Row r;
      r.index = link.index;
      r.id = e.id;
      // A check state outside the known range becomes 0, which shows no check box and takes no
      // clicks.
      r.state = (e.checkState >= CHECK_UNCHECKED && e.checkState <= CHECK_PARTIAL) ? e.checkState : 0;
      r.icon = static_cast<uint8_t>(GetListIconIndex(e.name, e.attributes, e.deleted, GetAppState().m_astrIconNames));
      r.kind = FileListModel::KindOf(e);
      r.attributes = e.attributes;
      rows.push_back(r);
    };
    size_t k = 0;
    for (; k < query.chain.size(); ++k) {
      // Stops at the first child whose index is higher than the track's own. With children at 3
      // and 8 and the track at 5, the rows become 3, 5, 8. The second loop goes on from the same
      // k, so no child is lost or listed twice.
      if (withSelf && self.index < query.chain[k].index) break;
      add(query.chain[k]);
    }
    if (withSelf) add(self);
    for (; k < query.chain.size(); ++k) add(query.chain[k]);
  }
  if (keep) {
    m_model->PrependRows(std::move(rows));
  } else {
    // The current cell is let go before the rows it refers to are replaced.
    setCurrentIndex({});
    m_model->SetRows(std::move(rows));
  }
  // Listing a folder ends the hex view that OnShowAsHex asked to keep.
  app.m_bKeepHexView = 0;
  QApplication::restoreOverrideCursor();
}

void CFileListCtrl::SetAllRowsCheck(uint8_t state) { m_model->SetAllStates(state); }

void CFileListCtrl::SetRowCheckByFileId(int64_t id, uint8_t state) {
  // Only a row whose id has a high half of 0 can read as a 32-bit "File ID".
  if ((static_cast<uint64_t>(id) >> 32) != 0) return;
  // When several rows share an id, the first one is changed, as the map keeps the first row of
  // each id.
  const int r = m_model->RowOfId(id);
  if (r >= 0) m_model->SetRowState(r, state);
}

void CFileListCtrl::SetRowCheckById(const std::u16string& name, uint32_t id, int flag) {
  if (QThread::currentThread() != thread()) {
    // From another thread the call repeats itself on the GUI thread. The name is captured by value
    // because the caller's string may be gone when the queued call runs.
    QMetaObject::invokeMethod(this, [this, name, id, flag] { SetRowCheckById(name, id, flag); },
                              Qt::QueuedConnection);
    return;
  }
  const QString text = ToQString(name);
  for (int r = 0; r < m_model->rowCount(); ++r) {
    const FileListModel::Row& row = m_model->RowAt(r);
    // The id is compared in its low 32 bits only, so the name must match as well to settle on the
    // row. The cheap number test comes first and saves reading most names from the store.
    if (static_cast<uint32_t>(row.id) != id || m_model->CellText(r, FileListModel::COL_NAME) != text) continue;
    // With a flag a marked row becomes partly checked, without one it becomes unchecked. A row
    // that is already unchecked, or has no check box, stays as it is. The search ends at the first
    // match either way.
    if (row.state == CHECK_CHECKED || row.state == CHECK_PARTIAL)
      m_model->SetRowState(r, flag ? CHECK_PARTIAL : CHECK_UNCHECKED);
    return;
  }
}

// Finds the first row whose id matches in its low 32 bits, selects the whole row and brings it
// into view. If no row matches, the old selection is still gone and m_nHotListRow keeps its former
// value.
void CFileListCtrl::SelectRowById(uint32_t id) {
  clearSelection();
  AppState& app = GetAppState();
  for (int r = 0; r < m_model->rowCount(); ++r) {
    if (static_cast<uint32_t>(m_model->RowAt(r).id) != id) continue;
    const QModelIndex index = m_model->index(r, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index, QAbstractItemView::EnsureVisible);
    app.m_nHotListRow = r;
    return;
  }
}

// The model keeps no copy of the name, so telling the view that the row changed is enough to show
// the new one.
void CFileListCtrl::RenameListRow(int64_t id) {
  const int r = RowOfId(id);
  if (r >= 0) m_model->RowChanged(r);
}

// --- sorting ------------------------------------------------------------------------------------

void CFileListCtrl::SortByText(int column, bool ascending, int first, int last) {
  last = LastRow(last);
  // An unknown column, a negative start or a range of fewer than two rows leaves the order alone.
  // Like this check, the other two sorting methods repeat it after resolving -1.
  if (column < 0 || column >= FileListModel::kColumns || first < 0 || first >= last) return;
  std::vector<QString> keys;
  keys.reserve(static_cast<size_t>(last - first + 1));
  // A Type text is its row kind's, made once a kind; only a symbolic link's names its target.
  QString kindKeys[ROW_DELETED_SYMLINK + 1];
  for (int r = first; r <= last; ++r) {
    // The tests below rely on the order of the row kinds: the two link kinds come last, so each
    // kind under ROW_SYMLINK can share one key and is a valid index into kindKeys.
    const uint8_t kind = m_model->RowAt(r).kind;
    if (column != FileListModel::COL_TYPE) {
      keys.push_back(TextSortKey(m_model->CellText(r, column)));
    } else if (kind >= ROW_SYMLINK) {
      keys.push_back(TextSortKey(m_model->TypeText(r)));
    } else {
      if (kindKeys[kind].isNull()) kindKeys[kind] = TextSortKey(FileListModel::KindText(kind));
      keys.push_back(kindKeys[kind]);
    }
  }
  m_model->SortRange(first, last, ascending, keys);
}

// Sorts by a number made from the date, since the shown text does not begin with the year. A row
// whose record cannot be read gets 0 and sorts with the undated ones.
void CFileListCtrl::SortByDate(int column, bool ascending, int first, int last) {
  last = LastRow(last);
  if (column < 0 || column >= FileListModel::kColumns || first < 0 || first >= last) return;
  std::vector<uint64_t> keys;
  keys.reserve(static_cast<size_t>(last - first + 1));
  for (int r = first; r <= last; ++r) {
    FoundEntry e;
    keys.push_back(m_model->Entry(r, e) ? FileListModel::DateKey(e) : 0);
  }
  m_model->SortRange(first, last, ascending, keys);
}

// Compares values as numbers, so 9 comes before 10, which a text comparison would reverse. Returns
// 1 after sorting and 0 when the column or range was turned down.
int CFileListCtrl::SortNumericColumn(int column, bool ascending, int first, int last) {
  last = LastRow(last);
  if (column < 0 || column >= FileListModel::kColumns || first < 0 || first >= last) return 0;
  std::vector<uint64_t> keys;
  keys.reserve(static_cast<size_t>(last - first + 1));
  for (int r = first; r <= last; ++r) {
    FoundEntry e;
    uint64_t v = 0;
    if (m_model->Entry(r, e)) {
      // The number each column's text shows, all 64 bits.
      switch (column) {
        case FileListModel::COL_SIZE: v = e.IsDirectory() ? 0 : e.size; break;
        case FileListModel::COL_LBA: v = e.startLba; break;
        // Cut to 32 bits to agree with the number that CellText shows in this column.
        case FileListModel::COL_FILE_ID: v = static_cast<uint32_t>(e.id); break;
        default: v = ReadLeadingNumber(m_model->CellText(r, column)); break;
      }
    }
    keys.push_back(v);
  }
  m_model->SortRange(first, last, ascending, keys);
  return 1;
}

// A click on a new column sorts descending, and another click on the same column flips the
// direction: Size gives descending, Size again ascending, then Name descending. Compare the column
// before m_nCurrentSortColumn is overwritten, or each click would look like a repeat.
void CFileListCtrl::OnHeaderClick(int column) {
  AppState& app = GetAppState();
  selectionModel()->setCurrentIndex({}, QItemSelectionModel::NoUpdate);  // the hot item only
  app.m_bSortAscending = column == m_nCurrentSortColumn ? !app.m_bSortAscending : 0;
  QHeaderView* header = horizontalHeader();
  header->setSortIndicatorShown(false);
  m_nCurrentSortColumn = column;
  GetListSortState().m_nSortColumn = column;
  const bool ascending = app.m_bSortAscending != 0;
  // The arrow is shown only when the session has results; the sort itself runs in either case and
  // does nothing on an empty list.
  if (app.m_session.m_bHasResults) {
    // The up arrow for ascending, the down arrow for descending. QHeaderView draws the down
    // arrow for Qt::AscendingOrder, so the order given to it is the opposite one.
    header->setSortIndicator(column, ascending ? Qt::DescendingOrder : Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
  }
  switch (column) {
    case FileListModel::COL_NAME:
    case FileListModel::COL_TYPE:
      SortByText(column, ascending, 0, -1);
      break;
    case FileListModel::COL_DATE:
      SortByDate(column, ascending, 0, -1);
      break;
    default:
      SortNumericColumn(column, ascending, 0, -1);
      break;
  }
  viewport()->update();
}

// --- check boxes --------------------------------------------------------------------------------

QRect CFileListCtrl::CheckBoxRect(int row) const {
  // The box is found by asking the style with the delegate's own option for the name cell, so hit
  // tests agree with what is drawn. The rectangle moves with scrolling and is therefore worked out
  // for each click.
  const QModelIndex index = m_model->index(row, FileListModel::COL_NAME);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  static_cast<ListDelegate*>(itemDelegate())->initStyleOption(&option, index);
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

// Marks the first record with this id as checked or unchecked. Folders are refused twice, by the
// given text and by the record itself, and an id with a high half other than 0 is ignored. The row
// shown in the list is not changed here.
void CFileListCtrl::SetFileEntryCheck(int flag, int64_t id, const QString& typeText) {
  if (IsFolderText(typeText)) return;
  FoundEntryStore* store = Store();
  if (!store || (static_cast<uint64_t>(id) >> 32) != 0) return;
  const int64_t at = store->FindEntryById(id);
  FoundEntry e;
  if (at < 0 || !store->GetEntry(static_cast<size_t>(at), e) || e.IsDirectory()) return;
  store->SetEntryCheckState(static_cast<uint32_t>(at), flag ? CHECK_CHECKED : CHECK_UNCHECKED);
}

// Marked counts, the status line and the selection buttons after a check change.
void CFileListCtrl::RecountAndShow() {
  FoundEntryStore* store = Store();
  if (!store) return;
  // The counts must be taken again before they are shown, because ShowSelectionAfterCheck is
  // handed the store's current selection totals.
  store->RecountSelection();
  if (m_tree) ShowSelectionAfterCheck(m_tree->Console(), store->Selection());
}

// Flips a check box when the press falls on one, then refreshes the counts even if it did not. A
// file's mark goes straight to its record, while the tree is told for each kind of row so that the
// folders above can follow.
void CFileListCtrl::OnLButtonDown(const QPoint& pos) {
  if (m_model->rowCount() == 0) return;
  const QModelIndex index = indexAt(pos);
  if (index.isValid() && CheckBoxRect(index.row()).contains(pos) && m_model->RowAt(index.row()).state != 0) {
    const int row = index.row();
    const FileListModel::Row r = m_model->RowAt(row);
    const QString type = FileListModel::KindText(r.kind);
    // Only an unchecked box turns on. A checked or a partly checked one turns off, so clearing and
    // then filling a partly checked row takes two clicks.
    const int flag = r.state == CHECK_UNCHECKED ? 1 : 0;
    m_model->SetRowState(row, flag ? CHECK_CHECKED : CHECK_UNCHECKED);
    // The row's own record (not merely the first one with its id).
    if (!IsFolderText(type))
      if (FoundEntryStore* store = Store())
        store->SetEntryCheckState(r.index, flag ? CHECK_CHECKED : CHECK_UNCHECKED);
    if (m_tree) m_tree->ApplyRowCheck(flag != 0, r.attributes, r.id);
  }
  RecountAndShow();
}

void CFileListCtrl::mousePressEvent(QMouseEvent* event) {
  // While a scan or another job has the session busy, the press neither changes marks nor moves
  // the selection.
  if (GetAppState().m_session.m_bBusy == 1) return;  // not passed on
  const bool left = event->button() == Qt::LeftButton;
  // Marks are handled before Qt sees the press, but the press is still passed on, so a click on a
  // check box also selects its row.
  if (left) OnLButtonDown(event->position().toPoint());
  QTableView::mousePressEvent(event);
  // The click's own handling, once the row it selected is selected.
  if (left && m_fileClick && m_model->rowCount() > 0) {
    // The index is looked up again because the calls above may have changed the list. A press on
    // the empty area is reported as row -1.
    const QModelIndex index = indexAt(event->position().toPoint());
    m_fileClick(index.isValid() ? index.row() : -1);
  }
}

// --- opening a folder ---------------------------------------------------------------------------

void CFileListCtrl::OnDblClk(int row) {
  // Only folder rows, live or deleted, can be opened. The folder is looked up among the children
  // of the folder the tree has selected, so without a tree nothing happens.
  if (row < 0 || row >= m_model->rowCount() || !m_tree) return;
  if (IsFolderText(FileListModel::KindText(m_model->RowAt(row).kind)))
    m_tree->OpenChildFolder(m_model->RowAt(row).id);
}

void CFileListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
  if (GetAppState().m_session.m_bBusy == 1) return;
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  // The second press of a double click on a check box is one more click on it.
  if (event->button() == Qt::LeftButton && index.isValid() && CheckBoxRect(index.row()).contains(pos)) {
    mousePressEvent(event);
    return;
  }
  // Qt gets the event before the folder is opened, because opening replaces the rows that the
  // index refers to.
  QTableView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton && index.isValid()) OnDblClk(index.row());
}

void CFileListCtrl::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    QModelIndexList rows = selectionModel()->selectedRows();
    if (!rows.isEmpty()) {
      // The selection model may return the rows in the order they were selected, so they are
      // sorted to open the topmost one. With rows 7 and 3 selected, Enter opens row 3.
      std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
      OnDblClk(rows.first().row());
    }
  }
  QTableView::keyPressEvent(event);
}

// --- context menu -------------------------------------------------------------------------------

void CFileListCtrl::contextMenuEvent(QContextMenuEvent* event) { OnContextMenu(event->globalPos()); }

void CFileListCtrl::OnContextMenu(const QPoint& globalPos) {
  const QModelIndex index = indexAt(viewport()->mapFromGlobal(globalPos));
  // The row is remembered for the commands, which take no argument and act on this row, not on the
  // selection. Off the rows it is set to -1 and no menu opens.
  m_nContextRow = index.isValid() ? index.row() : -1;
  if (m_nContextRow == -1) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("299"));
  QAction* recover = menu.addAction(QIcon(QStringLiteral(":/pictures/tree/menu_recover.png")), UiText(IDS_MENU_RECOVER));
  recover->setObjectName(QString::number(kCmdRecover));
  recover->setEnabled(true);
  QAction* hex = menu.addAction(QIcon(QStringLiteral(":/pictures/tree/menu_hex.png")), UiText(IDS_MENU_HEX));
  hex->setObjectName(QString::number(kCmdShowAsHex));
  QAction* rename = menu.addAction(QIcon(QStringLiteral(":/pictures/tree/menu_rename.png")), UiText(IDS_MENU_RENAME));
  rename->setObjectName(QString::number(kCmdRename));
  connect(recover, &QAction::triggered, this, &CFileListCtrl::OnRecover);
  connect(hex, &QAction::triggered, this, &CFileListCtrl::OnShowAsHex);
  connect(rename, &QAction::triggered, this, &CFileListCtrl::OnRename);
  // Runs until the menu closes, and a chosen command is carried out through the connections made
  // above.
  menu.exec(globalPos);
}

// --- rename -------------------------------------------------------------------------------------

void CFileListCtrl::OnRename() {
  if (m_nContextRow != -1) StartRename(m_nContextRow);
}

// Places an edit box over the name cell. The row is scrolled into view first, because the cell's
// rectangle is taken from what is visible, and without a valid rectangle no editor is opened.
void CFileListCtrl::StartRename(int row) {
  if (row < 0 || row >= m_model->rowCount()) return;
  const QModelIndex index = m_model->index(row, FileListModel::COL_NAME);
  scrollTo(index, QAbstractItemView::EnsureVisible);
  QRect cell = visualRect(index);
  if (!cell.isValid()) return;
  const QRect client = viewport()->rect();
  if (cell.left() < 0 || cell.left() > client.right()) {
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + cell.left());
    cell = visualRect(index);
  }
  // Past the check box and the icon, as wide as the column, within the list.
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = cell;
  static_cast<ListDelegate*>(itemDelegate())->initStyleOption(&option, index);
  const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
  const int left = std::max(cell.left(), text.left() - 2);
  const int right = std::min(cell.left() + columnWidth(FileListModel::COL_NAME), client.right());
  // The box starts 2 pixels before the text and ends at the column or the list edge, whichever
  // comes first. With the cell at 0, the text at 40, a width of 180 and a list edge at 150, it
  // runs from 38 to 150. It gets at least 10 pixels even when the column is very narrow.
  const QRect rect(QPoint(left, cell.top()), QPoint(std::max(left + 10, right), cell.bottom()));
  // An editor still open is closed before the new one takes over m_editor, so at most one rename
  // is tracked at a time.
  if (m_editor) m_editor->close();
  m_editor = new CEditItem(row, FileListModel::COL_NAME, m_model->CellText(row, FileListModel::COL_NAME), viewport(),
                           this, kRenameEditId, rect, Qt::AlignLeft,
                           [this](int r, int c, const QString* t) { OnEndLabelEdit(r, c, t); });
}

// Receives the editor's result; a null text or row -1 means there is nothing to store. The row
// number is checked again because the list may have become shorter while the editor was open.
void CFileListCtrl::OnEndLabelEdit(int row, int column, const QString* text) {
  if (row == -1 || !text || row >= m_model->rowCount()) return;
  const std::u16string name = ToU16(*text);
  // Empty, over 256 characters or holding \ / : * ? " < > | : refused, nothing changes.
  if (!FoundEntryStore::IsAcceptableName(name)) return;
  FoundEntryStore* store = Store();
  FoundEntry e;
  if (!store || !m_model->Entry(row, e)) return;
  const FileListModel::Row r = m_model->RowAt(row);
  // The rename goes to the row's own record by index, so other entries with the same id keep their
  // names. If the store refuses, neither the list nor the tree changes.
  if (!store->RenameEntry(r.index, name)) return;
  m_model->RowChanged(row);
  // Folders and media tracks also stand in the tree and are renamed there. The last argument tells
  // the two apart: with 1 the listed item itself may be the one to rename.
  if (e.IsDirectory())
    RenameTreeChild(*text, r.id, 0);
  else if (e.IsMediaTrack())
    RenameTreeChild(*text, r.id, 1);
}

// Looks for the entry below the folder that the tree has selected and sets its text through the
// model. That stores the item's name and emits ContainerRenamed, which comes back to refresh the
// row.
void CFileListCtrl::RenameTreeChild(const QString& text, int64_t id, int flag) {
  if (!m_tree) return;
  FoundEntryStore& store = m_tree->Store();
  const uint32_t listed = m_tree->ListedItem();
  if (listed == FoundEntryStore::kNoItem) return;
  uint32_t item = store.FindChildItem(listed, id);
  // A selected media track is listed as a row of its own, so it is not found among its children.
  // In that case the listed item is taken if its id matches.
  if (item == FoundEntryStore::kNoItem && flag == 1 && store.ItemId(listed) == id) item = listed;
  if (item == FoundEntryStore::kNoItem) return;
  const QModelIndex index = m_tree->Model().IndexOfItem(item);
  if (index.isValid()) m_tree->Model().setData(index, text, Qt::EditRole);
}

// --- recover, show as hex -----------------------------------------------------------------------

void CFileListCtrl::OnRecover() {
  // Marks the row of the last right click as checked, whatever its state was, and then starts the
  // recovery. The marking goes the same way as a click: row, record, tree and then the counts. If
  // the remembered row no longer exists, only the recovery step runs.
  AppState& app = GetAppState();
  if (app.m_session.m_bBusy == 1) return;
  const int row = m_nContextRow;
  if (row >= 0 && row < m_model->rowCount()) {
    const FileListModel::Row r = m_model->RowAt(row);
    const QString type = FileListModel::KindText(r.kind);
    m_model->SetRowState(row, CHECK_CHECKED);
    if (!IsFolderText(type))
      if (FoundEntryStore* store = Store()) store->SetEntryCheckState(r.index, CHECK_CHECKED);
    if (m_tree) m_tree->ApplyRowCheck(true, r.attributes, r.id);
    // The marked counts follow the new mark before the saving reads them.
    RecountAndShow();
  }
  if (m_recoverFlow) m_recoverFlow();
}

void CFileListCtrl::OnShowAsHex() {
  AppState& app = GetAppState();
  app.m_bShowPreviewHint = 1;
  if (m_tree) m_tree->Console().ClosePreview();
  // Set only after the old preview is closed; ShowFolder clears it when another folder is listed.
  app.m_bKeepHexView = 1;
  QWidget* console = window();
  GetLook().previewParent = console;
  // Each control is looked up by its number in the window that holds the list, and one that is not
  // found is passed over.
  for (int id : {1502, 1607, 1612, 1617})
    if (QWidget* w = dlgItem(console, id)) w->hide();
  LoadPreview();
}

void CFileListCtrl::LoadPreview() {
  if (m_previewLoader) m_previewLoader();
}

void CFileListCtrl::FitDateColumn() {
  // The widest text the column shows (every digit is as wide as any other in the faces the
  // program draws with), between the cell's text margins and its grid line.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  // The sample text has the full length of a shown date. A text 110 pixels wide with a margin of 3
  // needs 110 + 6 + 2 = 118, so the column grows from 100 to 118; a text of 80 needs 88 and the
  // column stays at 100.
  const int needed = fontMetrics().horizontalAdvance(QStringLiteral("00-00-0000 00:00:00")) + 2 * margin + 2;
  setColumnWidth(FileListModel::COL_DATE, std::max(kColumnWidths[FileListModel::COL_DATE], needed));
}

void CFileListCtrl::changeEvent(QEvent* event) {
  QTableView::changeEvent(event);
  // The needed width depends on the font, so it is worked out again once Qt has taken the new one.
  // This replaces a width the user had set by dragging.
  if (event->type() == QEvent::FontChange) FitDateColumn();
}

// --- background ---------------------------------------------------------------------------------

void CFileListCtrl::paintEvent(QPaintEvent* event) {
  {
    // Every band of the client area in its row's colour, across the whole width and on below the
    // last row; the cells are drawn over it.
    QPainter p(viewport());
    // Rows have a fixed height equal to this default, so stepping by it keeps the bands in line
    // with the rows and carries on past the last one.
    const int h = verticalHeader()->defaultSectionSize();
    const int w = viewport()->width();
    const int bottom = viewport()->height();
    p.fillRect(viewport()->rect(), m_crOddRow);
    const int rows = m_model->rowCount();
    // Starts at the topmost visible row, which may be partly scrolled off. If that is row 7 at -5
    // with a height of 18, the bands begin at -5 for row 7, 13 for row 8 and 31 for row 9. An
    // empty list starts at band 0.
    int index = rows > 0 ? std::max(0, rowAt(0)) : 0;
    int top = rows > 0 ? rowViewportPosition(index) : 0;
    // The test of h keeps the loop from running forever, since a height of 0 would never move top
    // towards the bottom.
    for (; top < bottom && h > 0; top += h, ++index)
      p.fillRect(QRect(0, top, w, h), (index & 1) ? m_crOddRow : m_crEvenRow);
  }
  // The painter above has ended with its block by now. This matters because Qt allows one active
  // painter on a widget and the base class opens its own on the viewport.
  QTableView::paintEvent(event);
}
