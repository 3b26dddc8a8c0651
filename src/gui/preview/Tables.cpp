// The table previews of dBASE, CSV and SQL Server data files (kind 5) in the console's table
// list 8995. The files are read by the engine's readers (preview/TableReaders.h,
// preview/MdfReader.h) through the previews' reader; the rows go into the list as they come,
// the list repainted now and then while a long file is read. A SQL Server data file shows the
// columns of one of its user tables, chosen in the console's combo box 1028 under the label
// 1509.
#include <QComboBox>
#include <QCoreApplication>
#include <QHeaderView>
#include <QPointer>

#include "app/AppState.h"
#include "preview/MdfReader.h"
#include "preview/PreviewArea.h"
#include "preview/PreviewReader.h"
#include "preview/TableReaders.h"
#include "results/FoundEntry.h"
#include "ui/CXColorListCtrl.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"

namespace {

constexpr int kTableListId = 8995;
constexpr int kTableLabelId = 1509;
constexpr int kTableComboId = 1028;
constexpr int kMdfChooserRoom = 30;  // the list starts this much lower for the table chooser
constexpr int kColumnWidth = 100;

// CTablePreview::Show's types.
enum TableType : int { TABLE_DBF = 1, TABLE_CSV = 2, TABLE_MDF = 3 };

Qt::Alignment CellAlignment(bool right) { return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter; }

// Adds a column titled `title` at the list's end.
void AddListColumn(QTableWidget& list, const QString& title, int width, bool right) {
  const int column = list.columnCount();
  list.insertColumn(column);
  auto* head = new QTableWidgetItem(title);
  head->setTextAlignment(CellAlignment(right));
  list.setHorizontalHeaderItem(column, head);
  list.setColumnWidth(column, width);
}

// The list's extended style of the table previews: grid lines, track select, full-row select.
void SetTableListStyle(QTableWidget& list) {
  list.setShowGrid(true);
  list.setSelectionBehavior(QAbstractItemView::SelectRows);
  list.setMouseTracking(true);
  list.verticalHeader()->setDefaultSectionSize(list.fontMetrics().height() + 4);
}

// The rows of a reader into the list. Rows are made in batches and the list is repainted every
// so often (user input waits until the load is done, as under the wait cursor).
class ListSink : public TableSink {
 public:
  explicit ListSink(QTableWidget& list) : m_list(&list) {}
  ~ListSink() override { Finish(); }

  void AddColumn(const std::u16string& title, bool rightAligned) override {
    if (!m_list) return;
    m_right.push_back(rightAligned);
    AddListColumn(*m_list, QString::fromStdU16String(title), kColumnWidth, rightAligned);
  }
  void SetCell(uint64_t row, uint32_t column, const std::u16string& text) override {
    if (!m_list || row >= uint64_t(kMaxRows)) return;
    const int r = int(row);
    if (column == 0) {
      m_rows = r + 1;
      if (m_list->rowCount() < m_rows) m_list->setRowCount(int(std::min<int64_t>(kMaxRows, 2 * int64_t(m_rows))));
    }
    if (int(column) >= m_list->columnCount()) return;
    auto* item = new QTableWidgetItem(QString::fromStdU16String(text));
    item->setTextAlignment(CellAlignment(column < m_right.size() && m_right[column]));
    m_list->setItem(r, int(column), item);
  }
  bool KeepGoing() override {
    if (m_list) {
      m_list->setRowCount(m_rows);
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    return m_list && !QuitRequested();
  }
  void Finish() {
    if (m_list) m_list->setRowCount(m_rows);
  }

 private:
  static constexpr int kMaxRows = INT32_MAX - 1;
  QPointer<QTableWidget> m_list;
  std::vector<bool> m_right;
  int m_rows = 0;
};

void ShowControl(QWidget* console, int id, bool show) {
  if (QWidget* w = console ? dlgItem(console, id) : nullptr) {
    w->setVisible(show);
    if (show) w->raise();
  }
}

// Lets go of the table list behind the chooser and of the SQL Server reader.
void FreeMdfState() {
  AppState& app = GetAppState();
  // The list is freed node by node (no recursion down a long chain).
  std::unique_ptr<MdfTableItem> item = std::move(app.m_pMdfListHead);
  while (item) item = std::move(item->next);
  app.m_pMdfListTail = nullptr;
  if (app.m_pMdfReader) app.m_pMdfReader->Clear();
  app.m_pMdfReader.reset();
}

// Lists the columns of the table chosen at `comboIndex`, last first: its name, type id, length
// and whether it allows nulls.
void ShowMdfTableColumns(QTableWidget& list, int comboIndex) {
  const AppState& app = GetAppState();
  if (!app.m_pMdfReader) return;
  const std::vector<MdfTable>& tables = app.m_pMdfReader->Tables();
  const MdfTable* table = nullptr;
  size_t t = 0;
  for (const MdfTableItem* item = app.m_pMdfListHead.get(); item && t < tables.size(); item = item->next.get(), ++t)
    if (item->comboIndex == comboIndex && item->tableId == tables[t].tableId) {
      table = &tables[t];
      break;
    }
  if (!table) return;
  list.setRowCount(0);
  const int n = int(std::min<size_t>(table->columns.size(), INT32_MAX));
  list.setRowCount(n);
  for (int i = 0; i < n; ++i) {
    const MdfColumn& c = table->columns[size_t(i)];
    const int row = n - 1 - i;  // each column goes in at the top
    const QString cells[] = {QString::fromStdU16String(c.name), QString::number(c.typeId), QString::number(c.length),
                             UiText(c.AllowsNull() ? IDS_MDF_ALLOW_NULL : IDS_MDF_NOT_NULL)};
    for (int k = 0; k < 4; ++k) {
      auto* item = new QTableWidgetItem(cells[k]);
      item->setTextAlignment(CellAlignment(k == 1 || k == 2));
      list.setItem(row, k, item);
    }
  }
}

// The loader's viewer: built on the stack for one file.
class CTablePreview {
 public:
  CTablePreview(QTableWidget& list, QWidget* console, QComboBox* combo, bool& filling)
      : m_list(list), m_console(console), m_combo(combo), m_filling(filling) {}

  // Shows the file of `descriptor` as a table of `type`; false: not shown (the hex view takes
  // over).
  bool Show(ScanSession& session, const std::u16string& name, const PreviewDescriptor& descriptor, int type) {
    m_list.setRowCount(0);
    bool shown = false;
    ShowControl(m_console, kTableLabelId, type == TABLE_MDF);
    ShowControl(m_console, kTableComboId, type == TABLE_MDF);
    PreviewReader reader(session, descriptor);
    switch (type) {
      case TABLE_DBF: shown = ReadDbf(reader); break;
      case TABLE_CSV: shown = ReadCsv(reader, name, descriptor); break;
      case TABLE_MDF: shown = ReadMdf(session, name, descriptor); break;
      default: break;
    }
    if (!shown) {
      ShowControl(m_console, kTableLabelId, false);
      ShowControl(m_console, kTableComboId, false);
      m_list.hide();
    }
    return shown;
  }

 private:
  bool ReadDbf(PreviewReader& reader) {
    SetTableListStyle(m_list);
    ListSink sink(m_list);
    return ::ReadDbf(reader, sink);
  }

  bool ReadCsv(PreviewReader& reader, const std::u16string& name, const PreviewDescriptor& descriptor) {
    SetTableListStyle(m_list);
    ListSink sink(m_list);
    return ::ReadCsv(reader, name, descriptor, sink);
  }

  bool ReadMdf(ScanSession& session, const std::u16string& name, const PreviewDescriptor& descriptor) {
    if (m_combo) m_combo->clear();
    SetTableListStyle(m_list);
    AddListColumn(m_list, UiText(IDS_NAME), 220, false);
    AddListColumn(m_list, UiText(IDS_DATA_TYPE), 100, true);
    AddListColumn(m_list, UiText(IDS_SIZE_TITLE), 80, true);
    AddListColumn(m_list, UiText(IDS_MDF_NULL_TITLE), 100, false);
    AppState& app = GetAppState();
    FreeMdfState();
    app.m_pMdfReader = std::make_unique<MdfReader>(name, descriptor);
    QPointer<QTableWidget> alive(&m_list);
    const bool found = app.m_pMdfReader->ReadTables(session, [alive] {
      QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      return alive && !QuitRequested();
    });
    if (!found) return false;
    FillMdfTableCombo();
    return true;
  }

  // The user tables in reader order into the chooser, each with its entry in the list behind
  // it; the first is chosen and its columns shown.
  void FillMdfTableCombo() {
    AppState& app = GetAppState();
    m_filling = true;
    int index = 0;
    for (const MdfTable& table : app.m_pMdfReader->Tables()) {
      if (m_combo) m_combo->addItem(QString::fromStdU16String(table.name));
      auto item = std::make_unique<MdfTableItem>();
      item->tableId = table.tableId;
      item->comboIndex = index++;
      MdfTableItem* added = item.get();
      if (app.m_pMdfListTail) app.m_pMdfListTail->next = std::move(item);
      else app.m_pMdfListHead = std::move(item);
      app.m_pMdfListTail = added;
    }
    if (m_combo) m_combo->setCurrentIndex(0);
    m_filling = false;
    ShowMdfTableColumns(m_list, 0);
  }

  QTableWidget& m_list;
  QWidget* m_console;
  QComboBox* m_combo;
  bool& m_filling;
};

class Tables : public PreviewFamily {
 public:
  explicit Tables(PreviewArea& area) : PreviewFamily(area) {}
  ~Tables() override { Close(); }

  void Click(PreviewKind, const std::string& extension, const std::function<void()>& loadPreview) override {
    Close();
    const AppRect& a = GetAppState().m_rcPreview;
    const int top = a.top + (extension == "mdf" ? kMdfChooserRoom : 0);
    m_list = new CXColorListCtrl();
    CreateReportList(QRect(a.left, top, std::max(0, a.right - a.left), std::max(0, a.bottom - top)), kTableListId,
                     m_area.ViewerParent(), m_list);
    loadPreview();
  }

  // LoadTablePreview: a ".csv", ".dbf" or ".mdf" file in the table list.
  bool Load(PreviewClass, PreviewLoad& load) override {
    const QString extension = QString::fromStdString(load.extension).toUpper();
    const int type = extension == QLatin1String("CSV")   ? TABLE_CSV
                     : extension == QLatin1String("DBF") ? TABLE_DBF
                     : extension == QLatin1String("MDF") ? TABLE_MDF
                                                         : 0;
    if (!type || !m_list) return false;
    ConnectChooser();
    if (QWidget* console = m_area.Console()) m_label = dlgItem(console, kTableLabelId);
    const PreviewDescriptor descriptor = DescribePreview(load.session, load.entry, PREVIEW_TAG_VIEWER);
    CTablePreview preview(*m_list, m_area.Console(), Chooser(), m_filling);
    return preview.Show(load.session, load.entry.name, descriptor, type);
  }

  void Close() override {
    FreeMdfState();
    // The chooser as found when a table was loaded: the console may be going away.
    for (QWidget* w : {m_label.data(), static_cast<QWidget*>(m_connected.data())})
      if (w) w->hide();
    if (m_list) {
      m_list->clear();
      m_list->setRowCount(0);
      delete m_list;
    }
  }

 private:
  QComboBox* Chooser() const {
    QWidget* console = m_area.Console();
    return console ? dlgItem<QComboBox>(console, kTableComboId) : nullptr;
  }

  // The chooser's selection shows the columns of the chosen table.
  void ConnectChooser() {
    QComboBox* combo = Chooser();
    if (!combo || combo == m_connected) return;
    m_connected = combo;
    QObject::connect(combo, &QComboBox::currentIndexChanged, &m_context, [this](int index) {
      if (!m_filling && m_list && index >= 0) ShowMdfTableColumns(*m_list, index);
    });
  }

  QPointer<CXColorListCtrl> m_list;
  QPointer<QComboBox> m_connected;
  QPointer<QWidget> m_label;
  QObject m_context;  // the chooser's connection ends with the family
  bool m_filling = false;
};

}  // namespace

std::unique_ptr<PreviewFamily> MakeTables(PreviewArea& area) { return std::make_unique<Tables>(area); }
