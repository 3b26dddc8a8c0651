#pragma once
// The store of found entries behind the results tree.
//
// Every entry of a scan is kept once, in arrival order (the entry list). Indexes beside it find
// an entry by id, the children of a parent id and the latest container of an id, so that every
// operation is linear in what it touches. Containers (directories, audio and video tracks) whose
// parent already has a tree item get one themselves: items are numbered in the order they are
// made and always lie under an earlier item, so the items form a tree.
//
// Threads: the scan thread (or a loader) adds while the GUI thread reads and changes check marks;
// every public operation takes the store's lock. New items are published to the view in batches
// (at most once per 500 added entries or per 100 ms), never one call per entry.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "results/FoundEntry.h"
#include "results/ResultsInterfaces.h"

// One record returned by CollectChildren: its place in the entry list and a copy of it.
struct FoundEntryLink {
  uint32_t index = 0;
  FoundEntry entry;
};

// The request and answer of CollectChildren.
struct ChildQuery {
  int64_t folderId = 0;
  uint8_t allChildren = 0;            // 0: only children with checkState 2 or 3
  std::vector<FoundEntryLink> chain;  // in entry-list order; empty when none
};

// What the view needs of one tree item.
struct TreeItemInfo {
  uint32_t item = 0;
  uint32_t parentItem = 0;  // kNoItem for the root item
  int64_t id = 0;
  std::u16string name;
  int image = 0;            // index into the tree images
  int selectedImage = 0;
};

class FoundEntryStore {
 public:
  static constexpr uint32_t kNoItem = 0xFFFFFFFFu;
  static constexpr size_t kPublishBatch = 500;
  static constexpr std::chrono::milliseconds kPublishInterval{100};
  static constexpr size_t kRootTextUnits = 65;  // the root text buffer holds 66 units
  static constexpr size_t kNodeTextUnits = 63;  // a node text buffer holds 64 units
  static constexpr size_t kMaxNameUnits = 256;  // longest name a rename accepts

  FoundEntryStore();
  ~FoundEntryStore();
  FoundEntryStore(const FoundEntryStore&) = delete;
  FoundEntryStore& operator=(const FoundEntryStore&) = delete;

  void SetView(ResultsTreeView* view);  // null: no view

  // m_strVolumeName, the root text of a scan that is not an audio CD.
  void SetVolumeName(std::u16string_view name);

  // --- building (scan thread, loaders) ------------------------------------------------------
  // Starts new lists whose only entry is the root ("Audio CD" for an audio CD, else the volume
  // name) and sets the session, track and file-system counters to 0, 100 and 200.
  void StartRoot(bool audioCd = false);
  // A session, track or file-system node: takes the next id of its range (stored back into
  // `record`) and its text. When the range is used up the node is not added, false is returned
  // and `refusal` (when given) receives the line for the log.
  bool AddNode(std::u16string_view name, FoundEntry& record, TreeNodeKind kind, uint8_t number,
               std::string* refusal = nullptr);
  // A folder, file or media track under record.parentId (the store copies record and name).
  // A symbolic link (specialKind SPECIAL_SYMLINK) keeps `linkTarget`, its target as recorded.
  void AddEntry(FoundEntry& record, std::u16string_view name, std::u16string_view linkTarget = {});
  // The target of the symbolic link at entry `index`; empty for any other entry.
  std::u16string LinkTarget(size_t index) const;
  // After a bulk add: gives every container without an item one under its parent (parents
  // first), publishes, and tells the view the tree is complete.
  void CompleteTree();
  // After an HFS volume: with `reparent`, HFS records whose parent is missing move under the
  // current file-system node; then HFS containers without an item get one (parents first).
  void AttachHfsEntries(bool reparent);
  // Frees every list and index.
  void FreeEntries();
  // Room for `entries` records in the list and its id index (a bulk add that knows its bound),
  // and for `containers` containers in the indexes of parents and containers.
  void Reserve(size_t entries, size_t containers = 0);
  // Exchanges the entry list, its indexes, tree items and id counters with `other` (a view
  // built aside, as the file mask builds one), under both locks. Both stores start a new
  // Generation() with everything published; each keeps its view, root text and marked counters.
  void SwapEntries(FoundEntryStore& other);
  // Publishes whatever was added since the last publication.
  void Publish();
  // Entries or items were added since the last publication.
  bool HasUnpublished() const;

  // --- check marks ----------------------------------------------------------------------------
  // Marked folders, files and the bytes of the marked files.
  uint64_t CountChecked(int& markedFolders, int& markedFiles) const;
  void CollectChildren(ChildQuery& query) const;
  // After saving changed a folder's children: the folder with item `viewIndex` - 1 shows
  // partly marked (flag) or unmarked (no flag); while a file-name filter is in force a folder
  // whose children stayed marked keeps its mark. Nothing for viewIndex 0.
  void UpdateFolderCheck(uint32_t viewIndex, bool flag, bool filterInForce = false);
  // The item and its whole subtree (every record whose id or parent id is in it) take `state`;
  // for the root every record does.
  void SetSubtreeCheck(uint32_t item, uint8_t state);
  // Carries `state` from the item up to the root.
  void PropagateCheckUp(uint32_t item, uint8_t state);
  // `target` when every child of `id` holds it, else CHECK_PARTIAL.
  uint8_t StateFromChildren(int64_t id, uint8_t target) const;
  // The check box of `item` was clicked while `listedItem` is the folder the results list shows
  // (kNoItem: none). Toggles, propagates and recounts; returns what the listed rows take.
  RowCheckChange ClickCheckBox(uint32_t item, uint32_t listedItem);
  // A row of the listed folder changed: the row's entry `id` with its `attributes` (a folder, a
  // media track or a file).
  void ApplyRowCheck(bool check, uint8_t attributes, int64_t id, uint32_t listedItem);
  // Sets one record's state (the results list's own change of a file row; the saving thread).
  void SetEntryCheckState(uint32_t index, uint8_t state);
  SelectionCounters& Selection() { return m_selection; }
  const SelectionCounters& Selection() const { return m_selection; }
  // Clears the counters and recounts them.
  void RecountSelection();

  // --- navigation -----------------------------------------------------------------------------
  // The published item of the first entry with `id`, or kNoItem.
  uint32_t ItemOfId(int64_t id) const;
  // The child item of `parentItem` whose entry has `id`, or kNoItem.
  uint32_t FindChildItem(uint32_t parentItem, int64_t id) const;
  // True when `item` is `ancestor` or lies below it.
  bool IsItemInSubtree(uint32_t item, uint32_t ancestor) const;

  // --- rename ---------------------------------------------------------------------------------
  // A new name for an entry: not empty, at most 256 units, none of \ / : * ? " < > |.
  static bool IsAcceptableName(std::u16string_view name);
  // Renames the entry of `item`; false (nothing changed) when the name is refused.
  bool RenameItem(uint32_t item, std::u16string_view name);
  // Renames the entry at `index` of the entry list (a file row of the results list, which has no
  // tree item); false (nothing changed) when the name is refused or there is no such entry.
  bool RenameEntry(uint32_t index, std::u16string_view name);

  // --- scan-information file -----------------------------------------------------------------
  // Appends the ScanInfoEntry of the entry at the cursor to the end of the open file `fd` and
  // moves the cursor on (a cleared cursor starts at the head; after the last entry it is
  // cleared again). False when the write failed.
  bool WriteScanInfoEntry(int fd);
  void ResetEntryCursor();
  bool EntryCursorAtStart() const;

  // --- reading (any thread) -------------------------------------------------------------------
  size_t EntryCount() const;
  size_t ContainerCount() const;
  bool GetEntry(size_t index, FoundEntry& out) const;
  // The first entry with `id`: its index, or -1.
  int64_t FindEntryById(int64_t id) const;
  // The first container (in entry-list order) with `id`: its index, or -1.
  int64_t FindContainerById(int64_t id) const;
  uint64_t Generation() const;
  // Items from `from` up to the published count, for generation `generation`; false when the
  // store was started anew since (the caller resets and fetches from 0).
  bool FetchItems(uint64_t generation, uint32_t from, std::vector<TreeItemInfo>& out) const;
  // Check state, entry id and text of an item of the current generation (0 / -1 / empty when
  // out of range).
  uint8_t ItemCheckState(uint32_t item) const;
  int64_t ItemId(uint32_t item) const;
  uint32_t ItemParent(uint32_t item) const;
  // Sessions, tracks and file-system nodes refused because their id range was used up.
  size_t RefusedNodes() const;

  // Tree images (bitmap of 19 images): root 0, folder 1 (selected 3), deleted folder 2 (4),
  // session 5, track 6, media track 7, file-system node 8 + fileSystemKind.
  static void TreeImageOf(const FoundEntry& e, int& image, int& selectedImage);

 private:
  void ClearLocked();
  uint32_t AppendLocked(FoundEntry&& e);
  uint32_t LastContainerWithId(int64_t id) const;
  uint32_t ChildListIndexFor(int64_t id);
  std::vector<uint32_t>& ChildListFor(int64_t id);
  const std::vector<uint32_t>* ChildrenOfId(int64_t id) const;
  void InsertItemLocked(uint32_t index, uint32_t parentIndex);
  bool NotePendingLocked();
  void PublishLocked();
  void AttachPendingLocked(bool hfsOnly);
  void SetSubtreeCheckLocked(uint32_t index, uint8_t state);
  void PropagateCheckUpLocked(uint32_t index, uint8_t state);
  uint8_t StateFromChildrenLocked(int64_t id, uint8_t target) const;
  uint32_t ParentIndexLocked(uint32_t index) const;
  uint64_t CountCheckedLocked(int& folders, int& files) const;
  void RecountLocked();
  void NotifyPublished();
  void NotifyChecks();

  mutable std::recursive_mutex m_mutex;
  ResultsTreeView* m_view = nullptr;

  std::deque<FoundEntry> m_entries;                          // the entry list, arrival order
  // Beside the entry list, so that check walks touch a few bytes per entry: the check state
  // (authoritative; the record's own field is filled in when a copy leaves the store), the
  // attributes and the size.
  std::vector<uint8_t> m_check;
  std::vector<uint8_t> m_attr;
  std::vector<uint64_t> m_size;
  std::unordered_map<int64_t, uint32_t> m_firstById;         // id -> first entry with it
  std::unordered_multimap<int64_t, uint32_t> m_moreById;     // later entries sharing an id
  // The children of each parent id, in entry-list order; a container finds its own list
  // through m_childListOf without a hash lookup.
  std::vector<std::vector<uint32_t>> m_childLists;
  std::unordered_map<int64_t, uint32_t> m_childListById;     // parent id -> m_childLists
  std::vector<uint32_t> m_childListOf;                       // entry -> its list, or kNoItem
  std::unordered_map<int64_t, uint32_t> m_lastContainerById; // id -> latest container
  std::unordered_map<uint32_t, std::u16string> m_linkTargets; // entry -> symbolic link target
  size_t m_containerCount = 0;
  struct Item {
    uint32_t entry;
    uint32_t parent;
  };
  std::vector<Item> m_items;                                 // tree items, in order made

  uint64_t m_generation = 0;
  size_t m_publishedItems = 0;
  size_t m_pendingAdds = 0;
  std::chrono::steady_clock::time_point m_lastPublish{};

  int m_sessionCounter = 0;
  int m_trackCounter = 100;
  int m_fileSystemCounter = 200;
  size_t m_refusedNodes = 0;
  std::u16string m_strVolumeName;
  size_t m_entryCursor = static_cast<size_t>(-1);

  SelectionCounters m_selection;
};
