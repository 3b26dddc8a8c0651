#pragma once
// The results list (control 1430 of the recovery console): the direct children of the container
// selected in the results tree, one row per found entry, with a check box, an icon by extension,
// the type, size, first sector, modification date and entry id.
//
// FileListModel is a list model over the found-entry store: a row holds the entry's place in the
// store's entry list and the few bytes the row itself owns (its check image, icon and kind); the
// texts are made from the store's record when they are shown. Sorting orders the rows by keys
// computed once per sort.
#include <QAbstractTableModel>
#include <QColor>
#include <QPointer>
#include <QTableView>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "results/FoundEntryStore.h"

class CFileFolderTree;
#include "rawscan/CEditItem.h"

// The kind of a row, which its Type text shows.
enum FileRowKind : uint8_t {
  ROW_FOLDER = 0,
  ROW_DELETED_FOLDER = 1,
  ROW_AUDIO_TRACK = 2,
  ROW_VIDEO_TRACK = 3,
  ROW_FILE = 4,  // + 2 x storage prefix (0 none, 1 "Compressed ", 2 "Encrypted ") + 1 when deleted
  ROW_SYMLINK = 10,          // a symbolic link: "Link to <target>"
  ROW_DELETED_SYMLINK = 11,
};

class FileListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kColumns = 6;
  enum Column { COL_NAME = 0, COL_TYPE, COL_SIZE, COL_LBA, COL_DATE, COL_FILE_ID };
  static constexpr int kIdRole = Qt::UserRole;  // the entry's 64-bit id

  struct Row {
    uint32_t index = 0;  // place in the store's entry list
    int64_t id = 0;
    uint8_t state = 0;   // the row's CheckState (0: no check image)
    uint8_t icon = 0;    // picture of the icon strip
    uint8_t kind = 0;    // FileRowKind
    uint8_t attributes = 0;  // the entry's EntryAttribute bits
  };

  explicit FileListModel(QObject* parent = nullptr);

  void SetStore(FoundEntryStore* store);
  FoundEntryStore* Store() const { return m_store; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Replaces every row (a new fill of the list).
  void SetRows(std::vector<Row> rows);
  // Puts `rows` before the present rows (a fill that keeps the rows it finds).
  void PrependRows(std::vector<Row> rows);
  void Clear();

  const Row& RowAt(int row) const { return m_rows[static_cast<size_t>(row)]; }
  // The first row of entry `id` (all 64 bits compared), or -1. An index of the rows' ids,
  // made again on the first look-up after a fill or a sort, answers it.
  int RowOfId(int64_t id) const;
  void SetRowState(int row, uint8_t state);
  void SetAllStates(uint8_t state);
  // The row's texts change (a rename).
  void RowChanged(int row);

  // The store's record of a row; false when the row or the record is gone (the store was started
  // anew since the fill).
  bool Entry(int row, FoundEntry& out) const;
  QString CellText(int row, int column) const;
  // The Type text of a row: its kind's text, with a symbolic link's target from the store.
  QString TypeText(int row) const;
  // `linkTarget` completes the text of a symbolic link.
  static QString KindText(uint8_t kind, const QString& linkTarget = QString());
  static uint8_t KindOf(const FoundEntry& e);
  static QString DateText(const FoundEntry& e);
  static uint64_t DateKey(const FoundEntry& e);

  // Orders rows first..last by `keys` (one per row of the range).
  template <class Key>
  void SortRange(int first, int last, bool ascending, const std::vector<Key>& keys);

  QColor m_crOddRow{221, 233, 206};
  QColor m_crEvenRow{246, 248, 250};

 private:
  void ApplyOrder(int first, const std::vector<int>& order);

  FoundEntryStore* m_store = nullptr;
  uint64_t m_generation = 0;
  std::vector<Row> m_rows;
  mutable std::unordered_map<int64_t, int> m_rowOfId;
  mutable bool m_rowOfIdValid = false;
};

class CFileListCtrl : public QTableView {
  Q_OBJECT

 public:
  static constexpr int kRenameEditId = 0x1234;

  explicit CFileListCtrl(QWidget* parent = nullptr);
  ~CFileListCtrl() override;

  // The tree whose selected container the list shows (and whose store it reads).
  void SetTree(CFileFolderTree* tree);
  CFileFolderTree* Tree() const { return m_tree; }
  FileListModel& Model() { return *m_model; }

  // The console's Recover flow (CRecoveryConsole::OnRecover) and the preview's loader of the
  // selected row; each is one call made by this list. Unset: nothing happens.
  void SetRecoverFlow(std::function<void()> flow) { m_recoverFlow = std::move(flow); }
  void SetPreviewLoader(std::function<void()> loader) { m_previewLoader = std::move(loader); }
  // What a left click on a row does after the check-box handling and the selection (the
  // console's OnClickFileList); the row, or -1 for a click beside the rows.
  void SetFileClickHandler(std::function<void(int row)> handler) { m_fileClick = std::move(handler); }

  // --- operations of the tree, the console, the find and the saving -------------------------
  void ShowFolder(int64_t id);
  void SetAllRowsCheck(uint8_t state);
  // The first row of entry `id` (its high half 0) takes `state`.
  void SetRowCheckByFileId(int64_t id, uint8_t state);
  // The row with this name and id: checked or partly checked becomes partly checked (flag 1) or
  // unchecked (flag 0). Any thread (the saving thread): the change is carried to the GUI thread.
  void SetRowCheckById(const std::u16string& name, uint32_t id, int flag);
  void SelectRowById(uint32_t id);
  // The row of entry `id` shows its new name (the tree renamed it).
  void RenameListRow(int64_t id);
  // Sorts rows first..last (last -1: the final row) by a column.
  void SortByText(int column, bool ascending, int first, int last);
  void SortByDate(int column, bool ascending, int first, int last);
  // 0 when the column does not exist or first >= last, else 1.
  int SortNumericColumn(int column, bool ascending, int first, int last);
  // A file row's own check state into the store (folder rows are left to the tree).
  void SetFileEntryCheck(int flag, int64_t id, const QString& typeText);

  // --- the list's own handlers --------------------------------------------------------------
  void OnHeaderClick(int column);
  // Shows the context menu for the row under the global point.
  void OnContextMenu(const QPoint& globalPos);
  void OnRename();
  void StartRename(int row);
  void OnEndLabelEdit(int row, int column, const QString* text);
  void RenameTreeChild(const QString& text, int64_t id, int flag);
  void OnRecover();
  void OnDblClk(int row);
  void OnShowAsHex();
  // The preview of the selected row (the preview's loader).
  void LoadPreview();

  int ContextRow() const { return m_nContextRow; }
  int CurrentSortColumn() const { return m_nCurrentSortColumn; }
  CEditItem* RenameEditor() const;
  // Where the check box of a row lies in viewport coordinates.
  QRect CheckBoxRect(int row) const;

  QColor m_crOddRow{221, 233, 206};
  QColor m_crEvenRow{246, 248, 250};

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void OnLButtonDown(const QPoint& pos);
  // The Modified Date column at least as wide as a whole date and time in the list's font.
  void FitDateColumn();
  void RecountAndShow();
  int RowOfId(int64_t id) const;
  int LastRow(int last) const;
  FoundEntryStore* Store() const { return m_model->Store(); }

  FileListModel* m_model;
  CFileFolderTree* m_tree = nullptr;
  std::function<void()> m_recoverFlow;
  std::function<void()> m_previewLoader;
  std::function<void(int row)> m_fileClick;
  int m_nCurrentSortColumn = 0;
  int m_nContextRow = -1;
  QPointer<CEditItem> m_editor;
};
