/*
 * Shows the store's containers as a Qt tree and turns clicks and renames into store changes and
 * console calls. The model keeps one node per store item, in item order, so an item number serves
 * both as vector position and as the internal id of an index. When the store publishes, the view
 * pulls the new items on the GUI thread, puts each at its sorted place and expands the parents
 * that grew. Check states are not mirrored but read from the store while painting. The calls that
 * open or select items pull first, so they work on what is already published.
 */
#include "results/CFileFolderTree.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>

#include "app/AppState.h"
#include "results/SelectionStatus.h"

namespace {

// The pictures of the tree images 0..18 (those without a drawing of their own show a folder).
const char* const kTreeImageFiles[19] = {
    "root",    "folder", "folder_deleted", "folder_open", "folder_deleted_open",
    "session", "track",  "media_track",    "folder",      "fs_iso",
    "fs_joliet", "fs_udf", "fs_rockridge", "fs_hfs",     "folder",
    "folder",  "folder", "folder",         "folder",
};

// A number outside 0..18 falls back to picture 1, the plain folder, so the name table is never
// read out of bounds.
QPixmap TreePixmap(int image) {
  if (image < 0 || image >= 19) image = 1;
  return QPixmap(QStringLiteral(":/pictures/tree/%1.png").arg(kTreeImageFiles[image]));
}

QString ToQString(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

// Gives the view the same option the delegate paints with, for hit tests of the check box.
class TreeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  using QStyledItemDelegate::initStyleOption;
};

}  // namespace

// --- model --------------------------------------------------------------------------------------

ResultsTreeModel::ResultsTreeModel(FoundEntryStore& store, QObject* parent)
    : QAbstractItemModel(parent), m_store(store) {}

// Icons are made on first use and kept for the life of the program in one flat table. The slot is
// image * 19 + selected, so image 3 with selected picture 4 uses slot 61. A bad selected number
// falls back to the normal picture. The table has no lock and QPixmap belongs to the GUI thread,
// so call this only there.
QIcon ResultsTreeModel::TreeIcon(int image, int selected) {
  static std::array<QIcon, 19 * 19> cache;
  if (image < 0 || image >= 19) image = 1;
  if (selected < 0 || selected >= 19) selected = image;
  QIcon& icon = cache[image * 19 + selected];
  if (icon.isNull()) {
    icon.addPixmap(TreePixmap(image), QIcon::Normal);
    icon.addPixmap(TreePixmap(selected), QIcon::Selected);
  }
  return icon;
}

// Equal names are ordered by item number, so no two different items compare as equal. RowOf needs
// this: its binary search must land on the item itself, not on a sibling of the same name.
bool ResultsTreeModel::Less(uint32_t a, uint32_t b) const {
  const int c = QString::compare(m_nodes[a].sortKey, m_nodes[b].sortKey, Qt::CaseInsensitive);
  return c != 0 ? c < 0 : a < b;
}

// Finds the row by binary search instead of storing it, as stored rows would all shift with each
// insertion. The item must already be in its parent's sorted child list. An item without a parent
// is the root, which is the single top-level row.
int ResultsTreeModel::RowOf(uint32_t item) const {
  const uint32_t parent = m_nodes[item].parent;
  if (parent == FoundEntryStore::kNoItem) return 0;
  const auto& siblings = m_nodes[parent].children;
  auto it = std::lower_bound(siblings.begin(), siblings.end(), item,
                             [this](uint32_t x, uint32_t y) { return Less(x, y); });
  return static_cast<int>(it - siblings.begin());
}

// The index carries the item number rather than a pointer, since nodes move in memory when the
// vector grows. At the top level only row 0 exists, and it is item 0.
QModelIndex ResultsTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) return row == 0 && !m_nodes.empty() ? createIndex(0, 0, quintptr(0)) : QModelIndex();
  const uint32_t p = ItemOf(parent);
  if (p >= m_nodes.size() || static_cast<size_t>(row) >= m_nodes[p].children.size()) return {};
  return createIndex(row, 0, quintptr(m_nodes[p].children[row]));
}

// The parent's own row is looked up through RowOf, because Qt compares indexes by row as well as
// by internal id.
QModelIndex ResultsTreeModel::parent(const QModelIndex& child) const {
  const uint32_t item = ItemOf(child);
  if (item >= m_nodes.size()) return {};
  const uint32_t p = m_nodes[item].parent;
  if (p == FoundEntryStore::kNoItem) return {};
  return createIndex(RowOf(p), 0, quintptr(p));
}

int ResultsTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return m_nodes.empty() ? 0 : 1;
  if (parent.column() != 0) return 0;
  const uint32_t p = ItemOf(parent);
  return p < m_nodes.size() ? static_cast<int>(m_nodes[p].children.size()) : 0;
}

int ResultsTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant ResultsTreeModel::data(const QModelIndex& index, int role) const {
  const uint32_t item = ItemOf(index);
  if (item >= m_nodes.size()) return {};
  const Node& n = m_nodes[item];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return n.name;
    case Qt::DecorationRole:
      return TreeIcon(n.image, n.selectedImage);
    case Qt::CheckStateRole: {
      // Read from the store at each paint, so a changed check needs only a repaint and no
      // dataChanged from the model.
      const uint8_t state = m_store.ItemCheckState(item);
      return state == CHECK_CHECKED   ? Qt::Checked
             : state == CHECK_PARTIAL ? Qt::PartiallyChecked
                                      : Qt::Unchecked;
    }
    case Qt::UserRole:
      return QVariant::fromValue<qlonglong>(n.id);
    default:
      return {};
  }
}

// Only a text edit is accepted. The store is asked first, and if it refuses the name the node
// stays as it was. After a success ContainerRenamed lets the results list refresh its own row for
// the same entry.
bool ResultsTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  const uint32_t item = ItemOf(index);
  if (role != Qt::EditRole || item >= m_nodes.size()) return false;
  const QString text = value.toString();
  const std::u16string name(reinterpret_cast<const char16_t*>(text.utf16()),
                            static_cast<size_t>(text.size()));
  if (!m_store.RenameItem(item, name)) return false;
  // sortKey is left at the old text on purpose: the child list is still sorted by it, and changing
  // it without moving the item would make RowOf's binary search miss.
  m_nodes[item].name = text;  // the item keeps its place among its siblings
  emit dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole});
  emit ContainerRenamed(m_nodes[item].id, name);
  return true;
}

Qt::ItemFlags ResultsTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Not ItemIsUserCheckable: the tree handles its check boxes itself.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

QModelIndex ResultsTreeModel::IndexOfItem(uint32_t item) const {
  if (item >= m_nodes.size()) return {};
  return createIndex(RowOf(item), 0, quintptr(item));
}

uint32_t ResultsTreeModel::ItemOf(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this) return FoundEntryStore::kNoItem;
  return static_cast<uint32_t>(index.internalId());
}

// Appends the node only; the caller must link it into its parent's child list, and items must
// arrive in number order because the position in m_nodes is the item number.
void ResultsTreeModel::AddNode(const TreeItemInfo& info) {
  Node n;
  n.parent = info.parentItem;
  n.id = info.id;
  n.name = ToQString(info.name);
  n.sortKey = n.name;
  n.image = info.image;
  n.selectedImage = info.selectedImage;
  m_nodes.push_back(std::move(n));
}

// Asks the store for the items after those already mirrored. If they follow on without a gap they
// are inserted one by one, which keeps selection and expansion; otherwise the model is reset and
// filled from item 0.
std::vector<uint32_t> ResultsTreeModel::Pull() {
  std::vector<uint32_t> grown;
  std::vector<TreeItemInfo> infos;
  bool ordered = m_store.FetchItems(m_generation, static_cast<uint32_t>(m_nodes.size()), infos);
  // Each item must carry the next free number and a parent with a lower one, so the parent's node
  // exists before the child. With 5 nodes held, the batch must be numbered 5, 6, 7 and so on. A
  // root is accepted only as the first item of an empty model.
  for (size_t k = 0; ordered && k < infos.size(); ++k)
    ordered = infos[k].item == m_nodes.size() + k &&
              (infos[k].parentItem == FoundEntryStore::kNoItem ? m_nodes.empty() && k == 0
                                                              : infos[k].parentItem < infos[k].item);
  if (!ordered) {
    // The store was started anew (or freed): rebuild the whole model.
    beginResetModel();
    m_nodes.clear();
    infos.clear();
    // The store may be started again by another thread between reading its generation and
    // fetching, which makes the fetch fail, so the pair is tried up to four times.
    for (int attempt = 0; attempt < 4; ++attempt) {
      m_generation = m_store.Generation();
      infos.clear();
      if (m_store.FetchItems(m_generation, 0, infos)) break;
    }
    // Children are appended unsorted here and sorted once below, which is cheaper for a full load
    // than finding a place for each. A gap or a bad parent number ends the filling.
    for (const TreeItemInfo& info : infos) {
      if (info.item != m_nodes.size()) break;
      if (info.parentItem != FoundEntryStore::kNoItem && info.parentItem >= info.item) break;
      AddNode(info);
      if (info.parentItem != FoundEntryStore::kNoItem) m_nodes[info.parentItem].children.push_back(info.item);
    }
    for (uint32_t i = 0; i < m_nodes.size(); ++i) {
      auto& c = m_nodes[i].children;
      if (c.empty()) continue;
      std::sort(c.begin(), c.end(), [this](uint32_t a, uint32_t b) { return Less(a, b); });
      grown.push_back(i);
    }
    endResetModel();
    return grown;
  }
  for (const TreeItemInfo& info : infos) {
    const uint32_t item = info.item;
    if (info.parentItem == FoundEntryStore::kNoItem) {
      // The node is added between the begin and end calls because the top-level row count depends
      // on whether m_nodes is empty.
      beginInsertRows({}, 0, 0);
      AddNode(info);
      endInsertRows();
      continue;
    }
    // A new node stays invisible to Qt until it is in a child list, so it can be added before
    // beginInsertRows. The reference to the siblings is taken only afterwards, because adding a
    // node may move the whole vector.
    const QModelIndex parentIndex = IndexOfItem(info.parentItem);
    AddNode(info);
    auto& siblings = m_nodes[info.parentItem].children;
    // Less reads the new item's sort key, so its node must already exist. With siblings "a" and
    // "c", a new "b" gets row 1.
    auto at = std::lower_bound(siblings.begin(), siblings.end(), item,
                               [this](uint32_t x, uint32_t y) { return Less(x, y); });
    const int row = static_cast<int>(at - siblings.begin());
    beginInsertRows(parentIndex, row, row);
    siblings.insert(siblings.begin() + row, item);
    endInsertRows();
    // Only repeats in a row are dropped: parents 2, 2, 5, 2 give 2, 5, 2. PullNow copes with a
    // repeat because it skips parents that are already expanded.
    if (grown.empty() || grown.back() != info.parentItem) grown.push_back(info.parentItem);
  }
  return grown;
}

// --- view ---------------------------------------------------------------------------------------

CFileFolderTree::CFileFolderTree(QWidget* parent) : CFileFolderTree(GetAppState().m_session.store, parent) {}

CFileFolderTree::CFileFolderTree(FoundEntryStore& store, QWidget* parent)
    : QTreeView(parent), m_store(store), m_model(new ResultsTreeModel(m_store, this)) {
  setObjectName(QStringLiteral("1051"));
  setModel(m_model);
  // Every item is a container: the list shows the new name in its row too.
  connect(m_model, &ResultsTreeModel::ContainerRenamed, this,
          [this](int64_t id, const std::u16string& name) { Console().RenameListRow(id, name); });
  // CheckBoxRect and mousePressEvent cast the item delegate to TreeDelegate without a check, so no
  // other delegate type may be set on this view.
  setItemDelegate(new TreeDelegate(this));
  setHeaderHidden(true);
  setUniformRowHeights(true);
  setIconSize(QSize(16, 16));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // Must come after setModel, which gives the view a new selection model; a connection made to the
  // earlier one would not report anything.
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& current, const QModelIndex&) { OnSelChanged(current); });
  m_store.SetView(this);
  // Entries that wait for their batch while a worker is slowed by the medium still show within
  // ~100 ms: the GUI thread publishes them itself.
  m_publishTimer.setInterval(static_cast<int>(FoundEntryStore::kPublishInterval.count()));
  connect(&m_publishTimer, &QTimer::timeout, this, [this] {
    if (m_store.HasUnpublished()) m_store.Publish();
  });
  m_publishTimer.start();
}

CFileFolderTree::~CFileFolderTree() {
  // The store is told first, so that it does not call a view that is being taken apart.
  m_store.SetView(nullptr);
  // The view lets go of the model before the store behind it goes.
  setModel(nullptr);
  delete m_model;
}

void CFileFolderTree::SetConsole(ResultsConsole* console) { m_console = console; }

// The store gets a local copy of the record, so the caller's const entry is left untouched.
void CFileFolderTree::AddFoundEntry(const FoundEntry& entry, const std::u16string& name) {
  FoundEntry copy = entry;
  m_store.AddEntry(copy, name);
}

void CFileFolderTree::ResetResultsTree(int lParam) {
  if (lParam == 0)
    m_store.StartRoot();
  else
    Console().StartMaskRoot();
}

// When called on another thread, the function runs later, after the caller has gone on, so it must
// capture its values by copy and not refer to the caller's locals. Calls nested inside a queued
// function, such as SelectRoot within CollapseToRoot, run at once and so keep their order.
template <typename Fn>
void CFileFolderTree::OnGuiThread(Fn fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  ++m_crossThreadCalls;
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

// Takes the published items and opens the parents that received children, so the tree unfolds
// while a scan is running.
void CFileFolderTree::PullNow() {
  for (uint32_t parent : m_model->Pull()) {
    const QModelIndex index = m_model->IndexOfItem(parent);
    if (index.isValid() && !isExpanded(index)) expand(index);
  }
}

void CFileFolderTree::ItemsPublished() {
  if (QThread::currentThread() == thread()) {
    PullNow();
    return;
  }
  // One queued pull at a time: publications while one waits are taken by it.
  if (m_pullQueued.exchange(true)) return;
  OnGuiThread([this] {
    // Cleared before the pull, not after it: items published while the pull runs then queue
    // another one. Cleared afterwards, such a publication could find the flag still set and be
    // left waiting.
    m_pullQueued = false;
    PullNow();
  });
}

// Many check changes from a worker fold into one queued repaint. As with the pull, the flag is
// cleared before the work, so a change arriving later asks for a repaint of its own.
void CFileFolderTree::ChecksChanged() {
  if (QThread::currentThread() == thread()) {
    viewport()->update();
    return;
  }
  if (m_repaintQueued.exchange(true)) return;
  OnGuiThread([this] {
    m_repaintQueued = false;
    viewport()->update();
  });
}

void CFileFolderTree::CollapseChildren(const QModelIndex& index) {
  const int rows = m_model->rowCount(index);
  for (int r = 0; r < rows; ++r) collapse(m_model->index(r, 0, index));
}

void CFileFolderTree::TreeCompleted() { CollapseToRoot(); }

// The pull comes first so that items from a batch still waiting in the event queue are collapsed
// as well.
void CFileFolderTree::CollapseToRoot() {
  OnGuiThread([this] {
    PullNow();
    CollapseChildren(m_model->index(0, 0));
    SelectRoot();
  });
}

void CFileFolderTree::CollapseMaskRoot() {
  OnGuiThread([this] {
    PullNow();
    const QModelIndex root = m_model->index(0, 0);
    CollapseChildren(root);
    expand(root);
  });
}

// ShowFolder is called directly because setCurrentIndex reports nothing when the root is already
// current. If it was not current, OnSelChanged lists the root once more.
void CFileFolderTree::SelectRoot() {
  OnGuiThread([this] {
    PullNow();
    const QModelIndex root = m_model->index(0, 0);
    if (!root.isValid()) return;
    collapse(root);
    expand(root);
    Console().ShowFolder(kRootId);
    setCurrentIndex(root);
  });
}

// An item number the model does not hold, such as that of an entry not found, gives an invalid
// index and the call does nothing. Making the item current also lists its folder, through
// OnSelChanged.
void CFileFolderTree::ExpandAndSelect(uint32_t item) {
  OnGuiThread([this, item] {
    PullNow();
    const QModelIndex index = m_model->IndexOfItem(item);
    if (!index.isValid()) return;
    expand(index);
    setCurrentIndex(index);
    scrollTo(index);
  });
}

void CFileFolderTree::OpenItem(uint32_t item) {
  OnGuiThread([this, item] {
    PullNow();
    const QModelIndex index = m_model->IndexOfItem(item);
    if (!index.isValid()) return;
    CollapseChildren(index);
    expand(index);
    setCurrentIndex(index);
    scrollTo(index);
  });
}

uint32_t CFileFolderTree::ListedItem() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? FoundEntryStore::kNoItem : m_model->ItemOf(selected.first());
}

void CFileFolderTree::OnSelChanged(const QModelIndex& current) {
  if (!current.isValid()) return;
  Console().ShowFolder(current.data(Qt::UserRole).toLongLong());
}

// Asks the style for the place of the box using the same option the delegate paints with, so the
// hit area matches the drawing under any style. The result is in viewport coordinates and changes
// with scrolling.
QRect CFileFolderTree::CheckBoxRect(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  static_cast<TreeDelegate*>(itemDelegate())->initStyleOption(&option, index);
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

// A right press opens the menu without moving the selection. A left press on a check box changes
// marks only; elsewhere on an item it also lists the folder and then goes on to Qt, which moves
// the selection.
void CFileFolderTree::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    // The menu's item is remembered; the selection does not move.
    const QModelIndex index = indexAt(pos);
    m_hMenuItem = m_model->ItemOf(index);
    if (!index.isValid()) return;
    QMenu menu(this);
    QAction* recover = menu.addAction(QIcon(QStringLiteral(":/pictures/tree/menu_recover.png")),
                                      QStringLiteral("Recover"));
    recover->setObjectName(QStringLiteral("32797"));
    recover->setEnabled(false);
    QAction* hex = menu.addAction(QIcon(QStringLiteral(":/pictures/tree/menu_hex.png")),
                                  QStringLiteral("Show as Hex"));
    hex->setObjectName(QStringLiteral("32801"));
    hex->setEnabled(false);
    QAction* rename = menu.addAction(QIcon(QStringLiteral(":/pictures/tree/menu_rename.png")),
                                     QStringLiteral("Rename"));
    rename->setObjectName(QStringLiteral("32796"));
    connect(rename, &QAction::triggered, this, &CFileFolderTree::OnRename);
    menu.exec(event->globalPosition().toPoint());
    return;
  }
  if (event->button() != Qt::LeftButton) {
    QTreeView::mousePressEvent(event);
    return;
  }

  // Assumed at the start so that each early return below also keeps the matching release from Qt,
  // which has not seen the press. Only the path that passes the press on clears it again.
  m_swallowRelease = true;
  Console().ClosePreview();
  if (GetAppState().m_session.m_bBusy == 1) return;
  const QModelIndex index = indexAt(pos);
  if (!index.isValid()) return;

  if (CheckBoxRect(index).contains(pos)) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The listed folder is passed along so that the answer tells which rows of the results list
    // must follow: all of them, a single one by its id, or none.
    const RowCheckChange rows = m_store.ClickCheckBox(m_model->ItemOf(index), ListedItem());
    if (rows.kind == RowCheckChange::ALL_ROWS) Console().SetAllRowsCheck(rows.state);
    else if (rows.kind == RowCheckChange::ONE_ROW) Console().SetRowCheckByFileId(rows.id, rows.state);
    ShowSelectionAfterCheck(Console(), m_store.Selection());
    QApplication::restoreOverrideCursor();
    viewport()->update();
    return;  // the selection does not change
  }

  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  static_cast<TreeDelegate*>(itemDelegate())->initStyleOption(&option, index);
  const QRect label = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
  const QRect icon = style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
  // Done here as well as in OnSelChanged, because a press on the item that is already current
  // changes no selection and would otherwise not refresh the list.
  if (label.contains(pos) || icon.contains(pos)) {
    const int64_t id = index.data(Qt::UserRole).toLongLong();
    Console().ShowProperties(id);
    Console().ShowFolder(id);
  }
  CollapseChildren(index);
  m_swallowRelease = false;
  QTreeView::mousePressEvent(event);
}

void CFileFolderTree::mouseReleaseEvent(QMouseEvent* event) {
  if (m_swallowRelease && event->button() == Qt::LeftButton) {
    m_swallowRelease = false;
    return;
  }
  QTreeView::mouseReleaseEvent(event);
}

// Qt reports the second press of a quick pair as a double click and not as a press, so it is
// handed back to mousePressEvent. Two quick clicks on a box therefore count as two.
void CFileFolderTree::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click on a check box is one more click on it.
  const QPoint pos = event->position().toPoint();
  const QModelIndex index = indexAt(pos);
  if (event->button() == Qt::LeftButton && index.isValid() && CheckBoxRect(index).contains(pos)) {
    mousePressEvent(event);
    return;
  }
  if (GetAppState().m_session.m_bBusy == 1) return;
  QTreeView::mouseDoubleClickEvent(event);
}

// Only the item number was kept, so a fresh index is made for it. edit() works here although the
// edit triggers are off, and the finished text arrives in the model's setData.
void CFileFolderTree::OnRename() {
  const QModelIndex index = m_model->IndexOfItem(m_hMenuItem);
  if (index.isValid()) edit(index);
}
