/*
 * Holds the found entries of a scan as a flat list and, over it, the tree items that a view shows.
 * Adds append an entry, file it in the child list of its parent id and, once the parent has an
 * item, give containers an item; items reach the view in batches through publishing. Check marks
 * change in m_check, run down a subtree and then up the ancestors. StartRoot must come before any
 * add, and CompleteTree attaches containers that arrived before their parents. Methods ending in
 * Locked expect the caller to hold m_mutex; the view is notified after the lock is released.
 */
#include "results/FoundEntryStore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "base/FileIo.h"
#include "base/Text.h"

namespace {

// A partly marked container counts as marked. Both 0, the state the root starts with, and
// CHECK_UNCHECKED count as unmarked.
bool IsMarked(uint8_t state) { return state == CHECK_CHECKED || state == CHECK_PARTIAL; }

// Stored names are zero-terminated texts: a name ends at its first NUL.
std::u16string_view UpToNul(std::u16string_view s) {
  const size_t nul = s.find(u'\0');
  return nul == std::u16string_view::npos ? s : s.substr(0, nul);
}

// At most `units` units, never ending inside a surrogate pair.
std::u16string CutText(std::u16string_view s, size_t units) {
  // The text is cut at its NUL first, so units behind a NUL never count towards the limit.
  s = UpToNul(s);
  if (s.size() <= units) return std::u16string(s);
  size_t n = units;
  // With units = 4 and a text of three letters followed by a surrogate pair, s[3] is the high
  // half, so n drops to 3 and the whole pair is left out.
  if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
  return std::u16string(s.substr(0, n));
}

// The longest result in use is the prefix "Session", a space and up to ten digits, which fits the
// 32 bytes with room to spare.
std::u16string NumberedText(const char* prefix, unsigned number) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s %u", prefix, number);
  return Utf8ToUtf16(buf);
}

}  // namespace

FoundEntryStore::FoundEntryStore() = default;
FoundEntryStore::~FoundEntryStore() = default;

// The store does not own the view. A notification copies the pointer under the lock and calls it
// afterwards, so setting nullptr does not wait for a call already under way, and the view has to
// outlive it.
void FoundEntryStore::SetView(ResultsTreeView* view) {
  std::lock_guard lock(m_mutex);
  m_view = view;
}

// The name is only kept here; it becomes the root's text at the next StartRoot that is not for an
// audio CD.
void FoundEntryStore::SetVolumeName(std::u16string_view name) {
  std::lock_guard lock(m_mutex);
  m_strVolumeName = std::u16string(name);
}

// --- building ---------------------------------------------------------------------------------

void FoundEntryStore::ClearLocked() {
  // The containers below describe the same entries by index and have to be emptied together. The
  // id counters are not touched here; StartRoot sets them.
  m_entries.clear();
  m_check.clear();
  m_attr.clear();
  m_size.clear();
  m_firstById.clear();
  m_moreById.clear();
  m_childLists.clear();
  m_childListById.clear();
  m_childListOf.clear();
  m_lastContainerById.clear();
  m_linkTargets.clear();
  m_containerCount = 0;
  m_items.clear();
  m_publishedItems = 0;
  m_pendingAdds = 0;
  m_entryCursor = static_cast<size_t>(-1);
  // A new generation tells a view that the item numbers it knows are void: FetchItems refuses the
  // old value.
  ++m_generation;
}

// Appends one entry and enters it in every index. The entry's position is its permanent index,
// used by the child lists, the items and the link targets, so entries are never removed singly or
// reordered.
uint32_t FoundEntryStore::AppendLocked(FoundEntry&& e) {
  const uint32_t index = static_cast<uint32_t>(m_entries.size());
  const int64_t id = e.id;
  const int64_t parentId = e.parentId;
  const bool container = e.IsContainer();
  // m_check, m_attr and m_size run parallel to m_entries and let counting and marking work without
  // touching the large records. From here on m_check holds the valid mark, while checkState inside
  // the stored entry keeps its value from the time of adding.
  m_check.push_back(e.checkState);
  m_attr.push_back(e.attributes);
  m_size.push_back(e.size);
  m_entries.push_back(std::move(e));
  // The first record with an id stays in m_firstById and later ones go to m_moreById. An empty
  // m_moreById therefore means that all ids are unique.
  if (!m_firstById.emplace(id, index).second) m_moreById.emplace(id, index);
  // A record that names itself as its parent is an orphan: it is nobody's child.
  if (parentId != id) ChildListFor(parentId).push_back(index);
  // A container shares the list that its id already has, so children that arrived before it are
  // found without any further work. Containers with the same id share one list too.
  m_childListOf.push_back(container ? ChildListIndexFor(id) : kNoItem);
  if (container) {
    // With duplicate ids the latest container wins, and later children get their items below that
    // one.
    m_lastContainerById[id] = index;
    ++m_containerCount;
  }
  return index;
}

uint32_t FoundEntryStore::ChildListIndexFor(int64_t id) {
  // Lists are handed out by position because emplace_back may move the vectors. A reference from
  // ChildListFor holds only until the next list is created.
  auto [it, added] = m_childListById.emplace(id, static_cast<uint32_t>(m_childLists.size()));
  if (added) m_childLists.emplace_back();
  return it->second;
}

std::vector<uint32_t>& FoundEntryStore::ChildListFor(int64_t id) {
  return m_childLists[ChildListIndexFor(id)];
}

const std::vector<uint32_t>* FoundEntryStore::ChildrenOfId(int64_t id) const {
  auto it = m_childListById.find(id);
  return it == m_childListById.end() ? nullptr : &m_childLists[it->second];
}

uint32_t FoundEntryStore::LastContainerWithId(int64_t id) const {
  auto it = m_lastContainerById.find(id);
  return it == m_lastContainerById.end() ? kNoItem : it->second;
}

// Gives an entry its tree item. The parent must already have one, or be kNoItem for the root: a
// parent with viewIndex 0 would make the subtraction wrap around.
void FoundEntryStore::InsertItemLocked(uint32_t index, uint32_t parentIndex) {
  FoundEntry& e = m_entries[index];
  const uint32_t parentItem =
      parentIndex == kNoItem ? kNoItem : m_entries[parentIndex].viewIndex - 1;
  // Appending after the parent keeps every parent item number below its child's, which the upward
  // walks and a view that inserts items in order can rely on.
  m_items.push_back(Item{index, parentItem});
  // The size after the push is the item number plus 1, so the root, item 0, gets viewIndex 1 and 0
  // stays free for "no item".
  e.viewIndex = static_cast<uint32_t>(m_items.size());
}

bool FoundEntryStore::NotePendingLocked() {
  ++m_pendingAdds;
  // The batch size limits how many adds can wait, whatever the clock says.
  if (m_pendingAdds >= kPublishBatch) return true;
  // Reading the clock is cheap, but not free: look at it every 16 adds.
  if ((m_pendingAdds & 15) != 1) return false;
  // The test above lets adds 1, 17, 33 and so on since the last publish through to this line. The
  // first add after a long pause is therefore published at once.
  return std::chrono::steady_clock::now() - m_lastPublish >= kPublishInterval;
}

void FoundEntryStore::PublishLocked() {
  // Items below this count are visible to FetchItems and ItemOfId. The pending count covers files
  // too, although they add no item, so a batch can be published without a new item in it.
  m_publishedItems = m_items.size();
  m_pendingAdds = 0;
  m_lastPublish = std::chrono::steady_clock::now();
}

void FoundEntryStore::NotifyPublished() {
  ResultsTreeView* view;
  {
    // The lock covers only the copy of the pointer, so the view can call back into the store from
    // ItemsPublished.
    std::lock_guard lock(m_mutex);
    view = m_view;
  }
  if (view) view->ItemsPublished();
}

void FoundEntryStore::NotifyChecks() {
  ResultsTreeView* view;
  {
    std::lock_guard lock(m_mutex);
    view = m_view;
  }
  if (view) view->ChecksChanged();
}

void FoundEntryStore::StartRoot(bool audioCd) {
  {
    std::lock_guard lock(m_mutex);
    ClearLocked();
    // The counters hold the last id given out, so the first session becomes 1, the first track 101
    // and the first file-system node 201.
    m_sessionCounter = 0;
    m_trackCounter = static_cast<int>(kTrackIdBase);
    m_fileSystemCounter = static_cast<int>(kFileSystemIdBase);
    FoundEntry root;
    root.name = audioCd ? std::u16string(u"Audio CD") : CutText(m_strVolumeName, kRootTextUnits);
    root.id = kRootId;
    root.parentId = -1;
    root.attributes = ATTR_DIRECTORY;
    root.synthetic = 1;
    root.checkState = 0;
    // The root lands at index 0 and its item is item 0. Its parent id -1 gets a child list of its
    // own, which Reserve allows for.
    const uint32_t index = AppendLocked(std::move(root));
    InsertItemLocked(index, kNoItem);
    PublishLocked();
  }
  NotifyPublished();
}

// Adds a session, track or file-system node below the latest node of the level above. The id,
// parent id and check state are written back to `record`, so the caller can hang further entries
// under it; the stored name and viewIndex are not. False means nothing was added, and `refusal` is
// filled only when the ids have run out.
bool FoundEntryStore::AddNode(std::u16string_view name, FoundEntry& record, TreeNodeKind kind,
                              uint8_t number, std::string* refusal) {
  bool publish = false;
  std::string refused;
  {
    std::lock_guard lock(m_mutex);
    // This return leaves `refusal` and the count of refused nodes as they were.
    if (m_entries.empty()) return false;  // every add needs the root first
    record.checkState = CHECK_UNCHECKED;
    std::u16string text;
    switch (kind) {
      case NODE_SESSION:
        if (m_sessionCounter >= kLastSessionId) {
          refused = "Session " + std::to_string(number) + " not listed: no session id left.";
          break;
        }
        text = NumberedText("Session", number);
        // The text shows the number given by the caller, while the id comes from the counter; the
        // two need not agree.
        record.id = ++m_sessionCounter;
        record.parentId = kRootId;
        break;
      case NODE_TRACK:
        if (m_trackCounter >= kLastTrackId) {
          refused = "Track " + std::to_string(number) + " not listed: no track id left.";
          break;
        }
        text = NumberedText("Track", number);
        record.id = ++m_trackCounter;
        // Before any session the counter is 0, which is the root's id, so such a track hangs
        // directly under the root.
        record.parentId = m_sessionCounter;
        break;
      case NODE_FILESYSTEM:
        if (m_fileSystemCounter >= kLastFileSystemId) {
          refused = "File system \"" + Utf16ToUtf8(CutText(name, kNodeTextUnits)) +
                    "\" not listed: no file-system id left.";
          break;
        }
        text = CutText(name, kNodeTextUnits);
        record.id = ++m_fileSystemCounter;
        record.parentId = m_trackCounter;
        break;
      // Any other kind keeps the ids that the caller put into the record and is stored with an
      // empty name.
      default:
        break;
    }
    if (refused.empty()) {
      FoundEntry copy = record;
      copy.name = std::move(text);
      copy.viewIndex = 0;
      const bool withItem = copy.IsDirectory();
      // The parent is looked up before the append. Afterwards a record that names itself as its
      // parent would be found as its own parent.
      const uint32_t parent = withItem ? LastContainerWithId(copy.parentId) : kNoItem;
      const uint32_t index = AppendLocked(std::move(copy));
      if (withItem && parent != kNoItem && m_entries[parent].viewIndex != 0)
        InsertItemLocked(index, parent);
      publish = NotePendingLocked();
      if (publish) PublishLocked();
    } else {
      ++m_refusedNodes;
    }
  }
  if (!refused.empty()) {
    if (refusal) *refusal = std::move(refused);
    return false;
  }
  if (publish) NotifyPublished();
  return true;
}

// Adds a folder, file or media track with the ids already set in `record`. A container gets an
// item at once only if its parent has one; otherwise it waits with viewIndex 0 for CompleteTree or
// AttachHfsEntries. The link target is kept only for a symbolic link.
void FoundEntryStore::AddEntry(FoundEntry& record, std::u16string_view name, std::u16string_view linkTarget) {
  bool publish = false;
  {
    std::lock_guard lock(m_mutex);
    record.checkState = CHECK_UNCHECKED;
    // The check state is already reset in the caller's record at this point, even though nothing
    // is stored.
    if (m_entries.empty()) return;  // every add needs the root first
    FoundEntry copy = record;
    copy.name.assign(UpToNul(name));  // the record's own name buffer, when it holds one, is reused
    copy.viewIndex = 0;
    const bool container = copy.IsContainer();
    const uint32_t parent = container ? LastContainerWithId(copy.parentId) : kNoItem;
    const bool link = copy.specialKind == SPECIAL_SYMLINK;
    const uint32_t index = AppendLocked(std::move(copy));
    if (link) m_linkTargets.emplace(index, std::u16string(linkTarget));
    if (container && parent != kNoItem && m_entries[parent].viewIndex != 0)
      InsertItemLocked(index, parent);
    publish = NotePendingLocked();
    if (publish) PublishLocked();
  }
  if (publish) NotifyPublished();
}

bool FoundEntryStore::HasUnpublished() const {
  std::lock_guard lock(m_mutex);
  // The second test catches items that were inserted without passing through NotePendingLocked.
  return m_pendingAdds != 0 || m_publishedItems != m_items.size();
}

void FoundEntryStore::Publish() {
  {
    std::lock_guard lock(m_mutex);
    PublishLocked();
  }
  NotifyPublished();
}

// Every container without an item whose parent has one gets an item; a container that gets one
// lets its own waiting children follow, so a chain that arrived child first attaches whole.
void FoundEntryStore::AttachPendingLocked(bool hfsOnly) {
  auto waiting = [&](uint32_t i) {
    const FoundEntry& e = m_entries[i];
    return e.viewIndex == 0 && e.IsContainer() && (!hfsOnly || e.fileSystemKind == FS_HFS);
  };
  std::vector<uint32_t> queue;
  for (uint32_t i = 0; i < m_entries.size(); ++i) {
    if (!waiting(i)) continue;
    const FoundEntry& e = m_entries[i];
    // A record that is its own parent can never be reached from the root and stays without an
    // item.
    if (e.parentId == e.id) continue;
    const uint32_t p = LastContainerWithId(e.parentId);
    if (p == kNoItem || m_entries[p].viewIndex == 0) continue;
    queue.push_back(i);
  }
  // Each container is given an item at most once, so the walk ends after at most one visit of
  // every container.
  for (size_t q = 0; q < queue.size(); ++q) {
    const uint32_t i = queue[q];
    // Containers that share an id also share a child list, so a child can be queued twice. Without
    // this test it would get two items.
    if (m_entries[i].viewIndex != 0) continue;
    const uint32_t p = LastContainerWithId(m_entries[i].parentId);
    if (p == kNoItem || p == i || m_entries[p].viewIndex == 0) continue;
    InsertItemLocked(i, p);
    // Suppose A has an item and the entries came in the order C (under B), B (under A). The scan
    // above queues only B; B gets its item and then queues C here, so the parent's item still
    // comes first.
    const std::vector<uint32_t>* c = ChildrenOfId(m_entries[i].id);
    if (!c) continue;
    for (uint32_t child : *c)
      if (waiting(child)) queue.push_back(child);
  }
}

void FoundEntryStore::CompleteTree() {
  ResultsTreeView* view;
  {
    std::lock_guard lock(m_mutex);
    AttachPendingLocked(false);
    PublishLocked();
    view = m_view;
  }
  if (view) {
    // The items come first, so that the view can fetch the whole tree before it is told that the
    // tree is complete.
    view->ItemsPublished();
    view->TreeCompleted();
  }
}

// Gives waiting HFS containers their items. With `reparent`, HFS records whose parent id is not
// found are first moved under the latest file-system node, since they could not be attached
// otherwise.
void FoundEntryStore::AttachHfsEntries(bool reparent) {
  {
    std::lock_guard lock(m_mutex);
    if (reparent && m_entries.size() > 4) {
      // Records after the root, session, track and file-system node whose parent is not among
      // them move under the current file-system node.
      auto existsFromFifth = [&](int64_t id) {
        auto f = m_firstById.find(id);
        // m_firstById knows only the earliest record with an id. If that is one of the first four,
        // a later record with the same id can still count, so the duplicates are searched as well.
        if (f == m_firstById.end()) return false;
        if (f->second >= 4) return true;
        auto range = m_moreById.equal_range(id);
        for (auto it = range.first; it != range.second; ++it)
          if (it->second >= 4) return true;
        return false;
      };
      // The counter equals the id of the file-system node added last.
      const int64_t target = m_fileSystemCounter;
      std::vector<uint32_t> moved;
      // Many records share a parent, so each parent id is looked up just once.
      std::unordered_map<int64_t, bool> missing;  // parent id -> not found
      for (uint32_t i = 4; i < m_entries.size(); ++i) {
        FoundEntry& e = m_entries[i];
        if (e.fileSystemKind != FS_HFS || e.parentId < kFileSystemIdBase || e.parentId == target)
          continue;
        auto m = missing.find(e.parentId);
        if (m == missing.end()) m = missing.emplace(e.parentId, !existsFromFifth(e.parentId)).first;
        // The loop runs upwards, so `moved` is sorted. The binary search and the merge below both
        // depend on that.
        if (m->second) moved.push_back(i);
      }
      // Out of their old lists in one pass per list, into the node's list in one merge: both
      // stay in entry-list order.
      std::unordered_set<int64_t> oldParents;
      for (uint32_t i : moved) oldParents.insert(m_entries[i].parentId);
      for (int64_t parent : oldParents) {
        auto c = m_childListById.find(parent);
        if (c == m_childListById.end()) continue;
        auto& v = m_childLists[c->second];
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](uint32_t i) {
                                 return std::binary_search(moved.begin(), moved.end(), i);
                               }),
                v.end());
      }
      std::vector<uint32_t> incoming;
      for (uint32_t i : moved) {
        m_entries[i].parentId = target;
        // A record whose own id is the target would become its own child, so it is left out, just
        // as AppendLocked does.
        if (m_entries[i].id != target) incoming.push_back(i);
      }
      std::vector<uint32_t>& list = ChildListFor(target);
      std::vector<uint32_t> merged;
      merged.reserve(list.size() + incoming.size());
      // A list {5, 9} and the incoming {6, 12} become {5, 6, 9, 12}. Appending instead would lose
      // the entry order that the child lists keep.
      std::merge(list.begin(), list.end(), incoming.begin(), incoming.end(),
                 std::back_inserter(merged));
      list.swap(merged);
    }
    AttachPendingLocked(true);
    PublishLocked();
  }
  NotifyPublished();
}

void FoundEntryStore::FreeEntries() {
  {
    std::lock_guard lock(m_mutex);
    ClearLocked();
  }
  // The view is told although there is nothing to show: its old generation is now refused, which
  // is its sign to drop its items.
  NotifyPublished();
}

void FoundEntryStore::Reserve(size_t entries, size_t containers) {
  std::lock_guard lock(m_mutex);
  m_check.reserve(entries);
  m_attr.reserve(entries);
  m_size.reserve(entries);
  m_childListOf.reserve(entries);
  m_firstById.reserve(entries);
  // With 0 the number of containers is taken as unknown and their maps grow as needed.
  if (containers == 0) return;
  // The extra place is for the parent id -1 of the root: a tree with 3 containers has 4 lists.
  m_childLists.reserve(containers + 1);
  m_childListById.reserve(containers + 1);
  m_lastContainerById.reserve(containers);
}

void FoundEntryStore::SwapEntries(FoundEntryStore& other) {
  // Locking the same mutex twice in one scoped_lock is not allowed, and a swap with itself would
  // change nothing.
  if (&other == this) return;
  {
    // Both mutexes are taken in one step that avoids deadlock, even if another thread swaps the
    // same two stores the other way round.
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_entries.swap(other.m_entries);
    m_check.swap(other.m_check);
    m_attr.swap(other.m_attr);
    m_size.swap(other.m_size);
    m_firstById.swap(other.m_firstById);
    m_moreById.swap(other.m_moreById);
    m_childLists.swap(other.m_childLists);
    m_childListById.swap(other.m_childListById);
    m_childListOf.swap(other.m_childListOf);
    m_lastContainerById.swap(other.m_lastContainerById);
    m_linkTargets.swap(other.m_linkTargets);
    m_items.swap(other.m_items);
    std::swap(m_containerCount, other.m_containerCount);
    std::swap(m_sessionCounter, other.m_sessionCounter);
    std::swap(m_trackCounter, other.m_trackCounter);
    std::swap(m_fileSystemCounter, other.m_fileSystemCounter);
    std::swap(m_refusedNodes, other.m_refusedNodes);
    // Each store keeps its own view, volume name and selection totals. As the items under each
    // view are now different ones, both get a new generation and publish everything they hold.
    for (FoundEntryStore* s : {this, &other}) {
      s->m_entryCursor = static_cast<size_t>(-1);
      ++s->m_generation;
      s->PublishLocked();
    }
  }
  NotifyPublished();
  other.NotifyPublished();
}

// --- check marks --------------------------------------------------------------------------------

uint64_t FoundEntryStore::CountCheckedLocked(int& folders, int& files) const {
  // Adds to the two counts without clearing them, so callers that want plain totals pass in zeros.
  uint64_t bytes = 0;
  const size_t n = m_check.size();
  for (size_t i = 0; i < n; ++i) {
    if (!IsMarked(m_check[i])) continue;
    // Only entries that are not directories add bytes. Media tracks without the directory bit
    // count as files, and an entry without any attribute bit is not counted at all.
    if (m_attr[i] & ATTR_DIRECTORY) {
      ++folders;
    } else if (m_attr[i] != 0) {
      ++files;
      bytes += m_size[i];
    }
  }
  return bytes;
}

uint64_t FoundEntryStore::CountChecked(int& markedFolders, int& markedFiles) const {
  std::lock_guard lock(m_mutex);
  return CountCheckedLocked(markedFolders, markedFiles);
}

// Replaces the chain with copies of the folder's children in entry order: all of them, or just the
// marked ones when allChildren is 0.
void FoundEntryStore::CollectChildren(ChildQuery& query) const {
  std::lock_guard lock(m_mutex);
  query.chain.clear();
  const std::vector<uint32_t>* c = ChildrenOfId(query.folderId);
  if (!c) return;
  for (uint32_t i : *c) {
    if (query.allChildren == 0 && !IsMarked(m_check[i])) continue;
    query.chain.push_back(FoundEntryLink{i, m_entries[i]});
    // The copy carries the mark from the time of adding, so the current one is put over it.
    query.chain.back().entry.checkState = m_check[i];
  }
}

void FoundEntryStore::UpdateFolderCheck(uint32_t viewIndex, bool flag, bool filter) {
  {
    std::lock_guard lock(m_mutex);
    // viewIndex is 1 plus the item number, so 0 means no item and the size itself is still valid.
    if (viewIndex == 0 || viewIndex > m_items.size()) return;
    const uint32_t folderIndex = m_items[viewIndex - 1].entry;
    const FoundEntry& folder = m_entries[folderIndex];
    uint8_t& folderState = m_check[folderIndex];
    bool decided = false;
    if (filter) {
      // The filter may have left some children marked: the folder then stays (partly) marked.
      size_t total = 0, notUnchecked = 0;
      if (const std::vector<uint32_t>* c = ChildrenOfId(folder.id)) {
        for (uint32_t i : *c) {
          ++total;
          if (m_check[i] != CHECK_UNCHECKED) ++notUnchecked;
        }
      }
      // With 3 of 3 children marked the folder keeps its state and the view is not told. With 1 of
      // 3 it becomes partial, and with none `flag` decides below.
      if (notUnchecked > 0 && notUnchecked == total) return;
      if (notUnchecked > 0) {
        folderState = CHECK_PARTIAL;
        decided = true;
      }
    }
    if (!decided) {
      if (flag) {
        // Only a full mark is lowered to partial; an unmarked folder stays unmarked.
        if (folderState == CHECK_CHECKED) folderState = CHECK_PARTIAL;
      } else if (IsMarked(folderState)) {
        folderState = CHECK_UNCHECKED;
      }
    }
  }
  NotifyChecks();
}

void FoundEntryStore::SetEntryCheckState(uint32_t index, uint8_t state) {
  {
    std::lock_guard lock(m_mutex);
    if (index >= m_entries.size()) return;
    // Changes this one mark alone. Parents and selection totals follow only through
    // PropagateCheckUp or ApplyRowCheck and RecountSelection.
    m_check[index] = state;
  }
  NotifyChecks();
}

void FoundEntryStore::SetSubtreeCheckLocked(uint32_t index, uint8_t state) {
  if (index >= m_entries.size()) return;
  if (m_entries[index].id == kRootId) {
    // Everything belongs to the root, so one fill replaces the walk and also reaches orphans that
    // no child list leads to.
    std::fill(m_check.begin(), m_check.end(), state);
    return;
  }
  // Breadth first over the containers below the start. Each container is visited once, so a
  // loop that hostile parent links could make ends the walk.
  auto setSharingId = [&](int64_t id) {
    if (m_moreById.empty()) return;  // ids are unique: the walk itself reaches every record
    auto f = m_firstById.find(id);
    if (f != m_firstById.end()) m_check[f->second] = state;
    auto range = m_moreById.equal_range(id);
    for (auto it = range.first; it != range.second; ++it) m_check[it->second] = state;
  };
  std::vector<uint32_t> queue{index};
  std::vector<bool> visited(m_entries.size());
  visited[index] = true;
  m_check[index] = state;
  for (size_t q = 0; q < queue.size(); ++q) {
    const uint32_t at = queue[q];
    // Records that share a container's id take the same mark, because they stand for the same node
    // in the child lists.
    if (!m_moreById.empty()) setSharingId(m_entries[at].id);
    if (m_childListOf[at] == kNoItem) continue;
    const std::vector<uint32_t>* c = &m_childLists[m_childListOf[at]];
    for (uint32_t child : *c) {
      // The mark is set even on a child already visited; only the queueing is limited to once.
      m_check[child] = state;
      if ((m_attr[child] & ATTR_CONTAINER_MASK) != 0 && !visited[child]) {
        visited[child] = true;
        queue.push_back(child);
      }
    }
  }
}

void FoundEntryStore::SetSubtreeCheck(uint32_t item, uint8_t state) {
  {
    std::lock_guard lock(m_mutex);
    if (item >= m_items.size()) return;
    SetSubtreeCheckLocked(m_items[item].entry, state);
  }
  NotifyChecks();
}

uint8_t FoundEntryStore::StateFromChildrenLocked(int64_t id, uint8_t target) const {
  const std::vector<uint32_t>* c = ChildrenOfId(id);
  // No list and an empty list both give `target`. Children in the states 2, 2, 1 give
  // CHECK_PARTIAL for target 2, and a partial child always does.
  if (!c) return target;
  for (uint32_t i : *c)
    if (m_check[i] != target) return CHECK_PARTIAL;
  return target;
}

uint8_t FoundEntryStore::StateFromChildren(int64_t id, uint8_t target) const {
  std::lock_guard lock(m_mutex);
  return StateFromChildrenLocked(id, target);
}

// The parent of an entry: its item's parent when it has an item, else the latest container with
// its parent id. kNoItem at the root or when the parent is unknown.
uint32_t FoundEntryStore::ParentIndexLocked(uint32_t index) const {
  const FoundEntry& e = m_entries[index];
  if (e.viewIndex != 0) {
    // The item's parent was fixed when the item was made. A later container with the same id does
    // not change it, whereas the lookup by id below would find that later one.
    const uint32_t parentItem = m_items[e.viewIndex - 1].parent;
    return parentItem == kNoItem ? kNoItem : m_items[parentItem].entry;
  }
  if (e.parentId == e.id) return kNoItem;
  return LastContainerWithId(e.parentId);
}

// Brings the ancestors in line after a change at `index`. The new marks of the entry and its
// subtree must be stored already, because each ancestor is judged by its children's marks.
void FoundEntryStore::PropagateCheckUpLocked(uint32_t index, uint8_t state) {
  if (index >= m_entries.size()) return;
  if (state != CHECK_UNCHECKED && state != CHECK_CHECKED && state != CHECK_PARTIAL) return;
  std::vector<uint32_t> ancestors;
  std::unordered_set<uint32_t> visited{index};
  for (uint32_t p = ParentIndexLocked(index); p != kNoItem; p = ParentIndexLocked(p)) {
    // Parent ids read from a file can form a loop; meeting an entry again ends the climb.
    if (!visited.insert(p).second || ancestors.size() >= m_entries.size()) break;
    ancestors.push_back(p);
  }
  size_t k = 0;
  if (state != CHECK_PARTIAL) {
    for (; k < ancestors.size(); ++k) {
      if (StateFromChildrenLocked(m_entries[ancestors[k]].id, state) != state) break;
      m_check[ancestors[k]] = state;
    }
  }
  // Once one ancestor is mixed, all those above it are mixed too. If a checked file completes its
  // folder but the track has another unchecked child, the folder gets 2 and the track, session and
  // root get 3 without looking at their children.
  for (; k < ancestors.size(); ++k) m_check[ancestors[k]] = CHECK_PARTIAL;
}

void FoundEntryStore::PropagateCheckUp(uint32_t item, uint8_t state) {
  {
    std::lock_guard lock(m_mutex);
    if (item >= m_items.size()) return;
    PropagateCheckUpLocked(m_items[item].entry, state);
  }
  NotifyChecks();
}

void FoundEntryStore::RecountLocked() {
  int folders = 0, files = 0;
  const uint64_t bytes = CountCheckedLocked(folders, files);
  // These totals are a snapshot: marking methods other than ClickCheckBox leave them as they are
  // until RecountSelection runs.
  m_selection.m_nMarkedFolders = folders;
  m_selection.m_nMarkedFiles = files;
  m_selection.m_nMarkedBytes = bytes;
}

void FoundEntryStore::RecountSelection() {
  std::lock_guard lock(m_mutex);
  m_selection.Clear();
  RecountLocked();
}

bool FoundEntryStore::IsItemInSubtree(uint32_t item, uint32_t ancestor) const {
  std::lock_guard lock(m_mutex);
  if (item >= m_items.size() || ancestor >= m_items.size()) return false;
  // Item parents always come earlier than their children, so the walk ends.
  for (uint32_t i = item; i != kNoItem; i = m_items[i].parent) {
    if (i == ancestor) return true;
    if (m_items[i].parent != kNoItem && m_items[i].parent >= i) break;
  }
  return false;
}

RowCheckChange FoundEntryStore::ClickCheckBox(uint32_t item, uint32_t listedItem) {
  RowCheckChange rows;
  {
    std::lock_guard lock(m_mutex);
    // Only a published item can be clicked, as the view does not know the others yet.
    if (item >= m_publishedItems) return rows;
    const uint32_t index = m_items[item].entry;
    const uint8_t current = m_check[index];
    // A click on a partly marked item clears it; a second click then marks the whole subtree.
    const uint8_t target = IsMarked(current) ? CHECK_UNCHECKED : CHECK_CHECKED;
    const int64_t id = m_entries[index].id;
    SetSubtreeCheckLocked(index, target);
    if (id != kRootId) PropagateCheckUpLocked(index, target);

    // The results list follows the tree.
    const uint32_t listed = listedItem < m_items.size() ? listedItem : item;
    if (listed == item || id == kRootId || IsItemInSubtree(listed, item)) {
      rows = RowCheckChange{RowCheckChange::ALL_ROWS, 0, target};
    } else if (IsItemInSubtree(item, listed)) {
      // The list shows the children of `listed`, so the row to change is the ancestor of the
      // clicked item directly below it. With B listed under A, and D clicked in B/C/D while A is
      // listed, the climb goes from D over C to B. Its mark is read afresh because it may now be
      // partial.
      uint32_t child = item;
      while (m_items[child].parent != listed && m_items[child].parent != kNoItem) child = m_items[child].parent;
      const uint32_t c = m_items[child].entry;
      rows = RowCheckChange{RowCheckChange::ONE_ROW, m_entries[c].id, m_check[c]};
    }
    m_selection.Clear();
    RecountLocked();
  }
  NotifyChecks();
  return rows;
}

// Carries a check made in the results list over to the tree. A file row's own mark is not written
// here, so it has to be stored beforehand for the listed folder's state to come out right.
void FoundEntryStore::ApplyRowCheck(bool check, uint8_t attributes, int64_t id, uint32_t listedItem) {
  {
    std::lock_guard lock(m_mutex);
    if (listedItem >= m_items.size()) return;
    const uint8_t target = check ? CHECK_CHECKED : CHECK_UNCHECKED;
    // The row's kind, as the list shows it: a folder before a media track before a file.
    uint8_t kind = ATTR_FILE;
    if (attributes & ATTR_DIRECTORY) kind = ATTR_DIRECTORY;
    else if (attributes & ATTR_AUDIO_TRACK) kind = ATTR_AUDIO_TRACK;
    else if (attributes & ATTR_VIDEO_TRACK) kind = ATTR_VIDEO_TRACK;

    const uint32_t listedIndex = m_items[listedItem].entry;
    const int64_t listedId = m_entries[listedIndex].id;
    auto childItem = [&]() -> uint32_t {
      const std::vector<uint32_t>* c = ChildrenOfId(listedId);
      if (!c) return kNoItem;
      for (uint32_t i : *c) {
        const FoundEntry& e = m_entries[i];
        // Ids can repeat, so the id alone is not enough: the item must also hang directly under
        // the listed one.
        if (e.id == id && e.viewIndex != 0 && m_items[e.viewIndex - 1].parent == listedItem)
          return e.viewIndex - 1;
      }
      return kNoItem;
    };

    if (kind == ATTR_AUDIO_TRACK || kind == ATTR_VIDEO_TRACK) {
      uint32_t it = childItem();
      // A media track without an item of its own is handled through the listed container and its
      // whole subtree.
      if (it == kNoItem) it = listedItem;
      SetSubtreeCheckLocked(m_items[it].entry, target);
      // The climb from the row starts at the listed container. If its children differ, the state
      // is partial and every ancestor becomes partial; otherwise each one is tested in turn.
      PropagateCheckUpLocked(m_items[it].entry, StateFromChildrenLocked(listedId, target));
    } else {
      if (kind == ATTR_DIRECTORY) {
        const uint32_t it = childItem();
        if (it != kNoItem) {
          SetSubtreeCheckLocked(m_items[it].entry, target);
          PropagateCheckUpLocked(m_items[it].entry, StateFromChildrenLocked(listedId, target));
        }
      }
      // If one of three files was just checked and the others are not, target 2 gives 3, and the
      // listed folder and all above it become partial. If all three agree, the folder takes the
      // target itself.
      const uint8_t state = StateFromChildrenLocked(listedId, target);
      m_check[listedIndex] = state;
      PropagateCheckUpLocked(listedIndex, state);
    }
  }
  NotifyChecks();
}

// --- navigation ---------------------------------------------------------------------------------

uint32_t FoundEntryStore::ItemOfId(int64_t id) const {
  std::lock_guard lock(m_mutex);
  auto f = m_firstById.find(id);
  if (f == m_firstById.end()) return kNoItem;
  const uint32_t viewIndex = m_entries[f->second].viewIndex;
  // An item that exists but is not published yet is reported as missing: viewIndex 7 with 6
  // published items gives kNoItem.
  return viewIndex != 0 && viewIndex <= m_publishedItems ? viewIndex - 1 : kNoItem;
}

uint32_t FoundEntryStore::FindChildItem(uint32_t parentItem, int64_t id) const {
  std::lock_guard lock(m_mutex);
  if (parentItem >= m_items.size()) return kNoItem;
  const std::vector<uint32_t>* c = ChildrenOfId(m_entries[m_items[parentItem].entry].id);
  if (!c) return kNoItem;
  for (uint32_t i : *c) {
    const FoundEntry& e = m_entries[i];
    // Without the parent test, a record with the same id under another item could be returned.
    if (e.id == id && e.viewIndex != 0 && m_items[e.viewIndex - 1].parent == parentItem)
      return e.viewIndex - 1;
  }
  return kNoItem;
}

// --- rename -------------------------------------------------------------------------------------

bool FoundEntryStore::IsAcceptableName(std::u16string_view name) {
  if (name.empty() || name.size() > kMaxNameUnits) return false;
  // The character list ends at its own terminating NUL, so a NUL inside the name needs a separate
  // search.
  return name.find_first_of(u"\\/:*?\"<>|") == std::u16string_view::npos &&
         name.find(u'\0') == std::u16string_view::npos;
}

bool FoundEntryStore::RenameItem(uint32_t item, std::u16string_view name) {
  if (!IsAcceptableName(name)) return false;
  std::lock_guard lock(m_mutex);
  if (item >= m_items.size()) return false;
  // Only the stored text changes. The generation stays the same, so a view that merely fetches
  // newly added items does not receive the new name.
  m_entries[m_items[item].entry].name = std::u16string(name);
  return true;
}

bool FoundEntryStore::RenameEntry(uint32_t index, std::u16string_view name) {
  if (!IsAcceptableName(name)) return false;
  std::lock_guard lock(m_mutex);
  if (index >= m_entries.size()) return false;
  m_entries[index].name = std::u16string(name);
  return true;
}

// --- scan-information file ---------------------------------------------------------------------

bool FoundEntryStore::WriteScanInfoEntry(int fd) {
  std::vector<uint8_t> bytes;
  {
    std::lock_guard lock(m_mutex);
    if (m_entries.empty()) {
      m_entryCursor = static_cast<size_t>(-1);
      return true;
    }
    if (m_entryCursor >= m_entries.size()) m_entryCursor = 0;
    FoundEntry e = m_entries[m_entryCursor];
    // The stored entry still has its first mark; the file has to get the current one.
    e.checkState = m_check[m_entryCursor];
    bytes = FoundEntryCodec::EncodeScanInfoEntry(e);
    // The cursor moves on before the write, so a call after a failed write continues with the next
    // entry. ResetEntryCursor starts again from the first.
    if (++m_entryCursor >= m_entries.size()) m_entryCursor = static_cast<size_t>(-1);
  }
  // The entry goes to the end of the file wherever the descriptor stood before.
  if (::lseek(fd, 0, SEEK_END) < 0) return false;
  return WriteFull(fd, bytes.data(), bytes.size()).Complete();
}

void FoundEntryStore::ResetEntryCursor() {
  std::lock_guard lock(m_mutex);
  m_entryCursor = static_cast<size_t>(-1);
}

bool FoundEntryStore::EntryCursorAtStart() const {
  std::lock_guard lock(m_mutex);
  return m_entryCursor == static_cast<size_t>(-1);
}

// --- reading ------------------------------------------------------------------------------------

size_t FoundEntryStore::EntryCount() const {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

size_t FoundEntryStore::ContainerCount() const {
  std::lock_guard lock(m_mutex);
  return m_containerCount;
}

bool FoundEntryStore::GetEntry(size_t index, FoundEntry& out) const {
  std::lock_guard lock(m_mutex);
  if (index >= m_entries.size()) return false;
  out = m_entries[index];
  // The mark comes from m_check, as the one in the stored entry is not kept up to date.
  out.checkState = m_check[index];
  return true;
}

std::u16string FoundEntryStore::LinkTarget(size_t index) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_linkTargets.find(static_cast<uint32_t>(index));
  return it == m_linkTargets.end() ? std::u16string() : it->second;
}

int64_t FoundEntryStore::FindEntryById(int64_t id) const {
  std::lock_guard lock(m_mutex);
  auto f = m_firstById.find(id);
  return f == m_firstById.end() ? -1 : static_cast<int64_t>(f->second);
}

int64_t FoundEntryStore::FindContainerById(int64_t id) const {
  std::lock_guard lock(m_mutex);
  auto f = m_firstById.find(id);
  if (f == m_firstById.end()) return -1;
  // The record in m_firstById has the lowest index of its id, so if it is a container the
  // duplicates need no search.
  if ((m_attr[f->second] & ATTR_CONTAINER_MASK) != 0) return f->second;
  int64_t first = -1;
  auto range = m_moreById.equal_range(id);
  for (auto it = range.first; it != range.second; ++it)
    if ((m_attr[it->second] & ATTR_CONTAINER_MASK) != 0 && (first < 0 || it->second < first)) first = it->second;
  // Gives the earliest container with the id, or -1, while LastContainerWithId gives the latest.
  return first;
}

uint64_t FoundEntryStore::Generation() const {
  std::lock_guard lock(m_mutex);
  return m_generation;
}

void FoundEntryStore::TreeImageOf(const FoundEntry& e, int& image, int& selectedImage) {
  if (e.id == kRootId) {
    // The id ranges are tested before any attribute, so the first levels get their images from
    // their ids alone.
    image = selectedImage = 0;
  } else if (e.id >= kFirstSessionId && e.id <= kLastSessionId) {
    image = selectedImage = 5;
  } else if (e.id >= kTrackIdBase && e.id <= kLastTrackId) {
    image = selectedImage = 6;
  } else if (e.id >= kFileSystemIdBase && e.id <= kLastFileSystemId) {
    // 19 images: a kind beyond the file-system images shows as a folder.
    if (8 + e.fileSystemKind <= 18) {
      // UDF, kind 3, gives image 11, and kind 10 gives 18, the last one.
      image = selectedImage = 8 + e.fileSystemKind;
    } else {
      image = 1;
      selectedImage = 3;
    }
  } else if (e.id >= 500 && e.IsMediaTrack()) {
    // This comes before the test for deleted entries, so a deleted media track keeps the track
    // image.
    image = selectedImage = 7;
  } else if (e.deleted) {
    image = 2;
    selectedImage = 4;
  } else {
    image = 1;
    selectedImage = 3;
  }
}

bool FoundEntryStore::FetchItems(uint64_t generation, uint32_t from,
                                 std::vector<TreeItemInfo>& out) const {
  std::lock_guard lock(m_mutex);
  // False means that the tree was replaced since the caller read Generation; it has to drop its
  // items and fetch again from 0.
  if (generation != m_generation) return false;
  // Items are appended to `out` without clearing it, and parents come before their children. A
  // `from` at or past the published count adds nothing and still succeeds.
  for (size_t i = from; i < m_publishedItems; ++i) {
    const FoundEntry& e = m_entries[m_items[i].entry];
    TreeItemInfo info;
    info.item = static_cast<uint32_t>(i);
    info.parentItem = m_items[i].parent;
    info.id = e.id;
    info.name = e.name;
    TreeImageOf(e, info.image, info.selectedImage);
    out.push_back(std::move(info));
  }
  return true;
}

uint8_t FoundEntryStore::ItemCheckState(uint32_t item) const {
  std::lock_guard lock(m_mutex);
  // 0 stands for an unknown item, but it is also the state of a root that has not been marked yet.
  return item < m_items.size() ? m_check[m_items[item].entry] : 0;
}

int64_t FoundEntryStore::ItemId(uint32_t item) const {
  std::lock_guard lock(m_mutex);
  return item < m_items.size() ? m_entries[m_items[item].entry].id : -1;
}

uint32_t FoundEntryStore::ItemParent(uint32_t item) const {
  std::lock_guard lock(m_mutex);
  return item < m_items.size() ? m_items[item].parent : kNoItem;
}

size_t FoundEntryStore::RefusedNodes() const {
  std::lock_guard lock(m_mutex);
  return m_refusedNodes;
}
