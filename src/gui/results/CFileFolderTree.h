#pragma once
// The results tree: a view of the containers of the found-entry store (root, sessions, tracks,
// file-system nodes, folders, audio and video tracks) with three-state check boxes.
//
// The store (engine) holds the entries; ResultsTreeModel mirrors its tree items for Qt and
// CFileFolderTree is the view with the console's behaviour (check clicks, the right-click menu,
// rename). A worker adds to the store directly; the store publishes new items in batches and
// the tree pulls them on the GUI thread, so a scan makes one queued call per batch, not per entry.
#include <QAbstractItemModel>
#include <QIcon>
#include <QTimer>
#include <QTreeView>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "results/FoundEntryStore.h"
#include "results/ResultsConsole.h"

class ResultsTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  explicit ResultsTreeModel(FoundEntryStore& store, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // GUI thread: takes the items the store published since the last pull (all of them, after a
  // reset when the store was started anew). Returns the parents that received children.
  std::vector<uint32_t> Pull();
  // The index of store item `item`, or an invalid index when the model does not hold it.
  QModelIndex IndexOfItem(uint32_t item) const;
  // The store item of an index (FoundEntryStore::kNoItem for an invalid index).
  uint32_t ItemOf(const QModelIndex& index) const;
  size_t ItemCount() const { return m_nodes.size(); }
  // The tree image `image` (0..18) with `selected` as its selected picture.
  static QIcon TreeIcon(int image, int selected);

 signals:
  // The entry `id` of a tree item (always a container) was renamed to `name`.
  void ContainerRenamed(int64_t id, const std::u16string& name);

 private:
  struct Node {
    uint32_t parent = FoundEntryStore::kNoItem;
    int64_t id = 0;
    QString name;     // shown text
    QString sortKey;  // the text at insertion: the place among its siblings
    int image = 0;
    int selectedImage = 0;
    std::vector<uint32_t> children;  // sorted by (sortKey without case, item number)
  };
  bool Less(uint32_t a, uint32_t b) const;
  int RowOf(uint32_t item) const;
  void AddNode(const TreeItemInfo& info);

  FoundEntryStore& m_store;
  uint64_t m_generation = ~0ull;
  std::vector<Node> m_nodes;  // index = store item number
};

class CFileFolderTree : public QTreeView, public ResultsTreeView {
  Q_OBJECT

 public:
  // A view of `store` (the scan session's).
  explicit CFileFolderTree(FoundEntryStore& store, QWidget* parent = nullptr);
  // A view of the store of the application's scan session.
  explicit CFileFolderTree(QWidget* parent = nullptr);
  ~CFileFolderTree() override;

  FoundEntryStore& Store() { return m_store; }
  ResultsTreeModel& Model() { return *m_model; }
  // The console and its neighbours (results list, preview, properties); null: none.
  void SetConsole(ResultsConsole* console);
  ResultsConsole& Console() { return m_console ? *m_console : m_nullConsole; }

  // WM_ADD_FOUND_ENTRY: any thread; the store copies the record and its name.
  void AddFoundEntry(const FoundEntry& entry, const std::u16string& name);
  // WM_RESET_RESULTS_TREE: 0 starts a new root; any other value the masked tree's root.
  void ResetResultsTree(int lParam);

  // Operations of the view that take ids.
  // Expands and selects the item of entry `id` (the find's "show this entry").
  void SelectEntryById(int64_t id) { ExpandAndSelect(m_store.ItemOfId(id)); }
  // Opens the child folder `id` of the listed folder (a folder row opened in the list).
  void OpenChildFolder(int64_t id) { OpenItem(m_store.FindChildItem(ListedItem(), id)); }
  // A row of the listed folder changed: its entry `id` with its `attributes`.
  void ApplyRowCheck(bool check, uint8_t attributes, int64_t id) {
    m_store.ApplyRowCheck(check, attributes, id, ListedItem());
  }
  // The folder the results list shows: the selected item, or FoundEntryStore::kNoItem.
  uint32_t ListedItem() const;
  // The item under the last right click (m_hMenuItem).
  uint32_t MenuItem() const { return m_hMenuItem; }
  // Starts the label edit on the item of the last right click (command 32796).
  void OnRename();

  // Calls made from other threads onto the GUI thread since the tree was made.
  int CrossThreadCalls() const { return m_crossThreadCalls.load(); }

  // ResultsTreeView (any thread).
  void ItemsPublished() override;
  void ChecksChanged() override;
  void TreeCompleted() override;
  // Collapse every first-level child of the root, then SelectRoot (any thread).
  void CollapseToRoot();
  // The masked tree: every first-level child of "Root" collapsed, "Root" itself open (any thread).
  void CollapseMaskRoot();
  // Collapse and expand the root, list its children and select it (any thread).
  void SelectRoot();
  // Expand the item and select it (any thread).
  void ExpandAndSelect(uint32_t item);
  // Collapse the item's children, expand it and select it (any thread).
  void OpenItem(uint32_t item);

  // Where the check box of an index lies in viewport coordinates.
  QRect CheckBoxRect(const QModelIndex& index) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void OnSelChanged(const QModelIndex& current);
  void PullNow();
  void CollapseChildren(const QModelIndex& index);
  // Runs `fn` on the GUI thread: at once when already there, else as one queued call.
  template <typename Fn>
  void OnGuiThread(Fn fn);

  FoundEntryStore& m_store;
  ResultsTreeModel* m_model;
  ResultsConsole* m_console = nullptr;
  ResultsConsole m_nullConsole;
  QTimer m_publishTimer;
  uint32_t m_hMenuItem = FoundEntryStore::kNoItem;
  bool m_swallowRelease = false;
  std::atomic<bool> m_pullQueued{false};
  std::atomic<bool> m_repaintQueued{false};
  std::atomic<int> m_crossThreadCalls{0};
};
