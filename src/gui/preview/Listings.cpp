// The listings of archives (kind 1, class 2) and backup sets (kind 6, class 6): the walks of
// preview/ArchiveListing.h read the found file at offsets through the previews' reader, and the
// lists show their rows last first.
#include "preview/Listings.h"

#include <QHeaderView>
#include <QPointer>

#include "app/AppState.h"
#include "base/StringTable.h"
#include "base/Text.h"
#include "preview/ArchiveListing.h"
#include "preview/PreviewArea.h"
#include "preview/PreviewReader.h"
#include "results/FoundEntry.h"
#include "ui/CXColorListCtrl.h"
#include "ui/UiStrings.h"

// The number of titles fixes the column count, and rightAligned holds column indexes counted from
// 0.
ListingModel::ListingModel(QStringList titles, std::vector<int> rightAligned, QObject* parent)
    : QAbstractTableModel(parent), m_titles(std::move(titles)), m_rightAligned(std::move(rightAligned)) {}

// The swap sits between the two reset calls so that an attached view drops its old indexes and
// asks for counts and cells again. Without them it could go on using row numbers of the former
// listing.
void ListingModel::SetRows(std::vector<QStringList> rows) {
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

// A table has no rows below a cell, so a valid parent answers 0. Only the invalid root index gets
// the real count.
int ListingModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ListingModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_titles.size()); }

QVariant ListingModel::data(const QModelIndex& index, int role) const {
  // The row check also guards the subtraction below: it is unsigned and would wrap for a row at or
  // past the end.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  switch (role) {
    case Qt::DisplayRole: {
      // Turns the walk order round without moving any row. With 3 rows, view row 0 reads m_rows[2]
      // and view row 2 reads m_rows[0].
      const QStringList& row = m_rows[m_rows.size() - 1 - size_t(index.row())];
      // A row may hold fewer texts than there are titles; its remaining cells are blank.
      return index.column() < row.size() ? row[index.column()] : QString();
    }
    case Qt::TextAlignmentRole:
      for (int c : m_rightAligned)
        if (c == index.column()) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    // The stripes follow the row as shown, not its place in the walk, so the top row has the even
    // colour whatever the listing's length.
    case Qt::BackgroundRole: return index.row() % 2 == 0 ? kEvenRow : kOddRow;
    case Qt::ForegroundRole: return QColor(Qt::black);
    default: return {};
  }
}

QVariant ListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section >= m_titles.size()) return {};
  return m_titles[section];
}

// The view is the model's parent, so the model is destroyed with it. Entries in widths are matched
// to columns by position.
CListingView::CListingView(int id, const QStringList& titles, const std::vector<int>& widths,
                           std::vector<int> rightAligned, QWidget* parent)
    : QTableView(parent), m_model(new ListingModel(titles, std::move(rightAligned), this)) {
  setModel(m_model);
  setWordWrap(false);
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
  QPalette pal = viewport()->palette();
  // The base colour fills the part of the viewport that no row covers, so a short list ends in the
  // odd stripe's colour.
  pal.setColor(QPalette::Base, ListingModel::kOddRow);
  viewport()->setPalette(pal);
  const AppRect& area = GetAppState().m_rcPreview;
  CreateReportList(QRect(area.left, area.top, area.right - area.left, area.bottom - area.top), id, parent, this);
  // Widths can be set only once the model is attached, since the header has no sections before
  // that.
  for (size_t c = 0; c < widths.size(); ++c) setColumnWidth(int(c), widths[c]);
}

namespace {

QString Text(const std::string& utf8) { return QString::fromStdString(utf8); }
QString Text(const std::u16string& utf16) { return QString::fromStdU16String(utf16); }

// Click makes the window of the clicked kind and Load fills it, making it first if there is none.
// Both share the two guarded pointers, which become null when their view is destroyed, by this
// class or by its parent widget. A null pointer therefore means that the list has to be made.
class Listings : public PreviewFamily {
 public:
  using PreviewFamily::PreviewFamily;

  // Both lists are closed first, so going from an archive to a backup set leaves no archive list
  // behind. The new list must exist before loadPreview runs.
  void Click(PreviewKind kind, const std::string&, const std::function<void()>& loadPreview) override {
    Close();
    if (kind == PREVIEW_KIND_ARCHIVE) MakeArchiveList();
    else if (kind == PREVIEW_KIND_BACKUP) MakeBackupList();
    loadPreview();
  }

  bool Load(PreviewClass cls, PreviewLoad& load) override {
    if (cls == PREVIEW_CLASS_ARCHIVE) return LoadArchivePreview(load);
    if (cls == PREVIEW_CLASS_BACKUP) return LoadBackupPreview(load);
    return false;
  }

  // Deleting through a QPointer clears it, and deleting null does nothing, so Close can be called
  // repeatedly or with no list open.
  void Close() override {
    delete m_archive;
    delete m_backup;
  }

 private:
  // Columns 2, 3 and 4, the two sizes and the ratio, are right-aligned. Titles, widths and the row
  // texts built in LoadArchivePreview must keep the same column order.
  void MakeArchiveList() {
    m_archive = new CListingView(CListingView::kArchiveListId,
                                 {UiText(IDS_FILE_NAME_TITLE), UiText(IDS_TYPE), UiText(IDS_UNCOMPRESSED_SIZE),
                                  UiText(IDS_COMPRESSED_SIZE), UiText(IDS_RATIO), UiText(IDS_MODIFIED)},
                                 {180, 45, 50, 50, 60, 150}, {2, 3, 4}, m_area.ViewerParent());
  }
  // Only column 1, the size, is right-aligned. The order here must match the rows built in
  // LoadBackupPreview.
  void MakeBackupList() {
    m_backup = new CListingView(CListingView::kBackupListId,
                                {UiText(IDS_FILE_NAME_TITLE), UiText(IDS_SIZE_TITLE), UiText(IDS_MODIFIED),
                                 UiText(IDS_CREATED_DATE), UiText(IDS_LAST_ACCESS_DATE)},
                                {160, 80, 140, 140, 140}, {1}, m_area.ViewerParent());
  }

  bool LoadArchivePreview(PreviewLoad& load) {
    static const char* const kExtensions[] = {"zip", "rar", "arj", "alz", "lzh", "cab", "tar"};
    bool known = false;
    // The names in the table have no dot, and case is ignored: "ZIP" matches "zip", while ".zip"
    // would not match.
    for (const char* e : kExtensions) known = known || QString::fromStdString(load.extension).compare(e, Qt::CaseInsensitive) == 0;
    if (!known) return false;
    if (!m_archive) MakeArchiveList();
    const PreviewDescriptor descriptor = DescribePreview(load.session, load.entry, PREVIEW_TAG_VIEWER);
    PreviewReader reader(load.session, descriptor);
    ContainerListing listing;
    // The listing keeps the walk's order; the model alone does the reversing, so the rows must not
    // be reversed here as well.
    ListContainer(load.entry.name, descriptor, ListingBytes{reader, descriptor.size, descriptor.dataOffset}, listing);
    std::vector<QStringList> rows;
    rows.reserve(listing.members.size());
    for (const ArchiveMember& m : listing.members)
      rows.push_back({Text(m.name), UiText(m.folder ? IDS_FOLDER : IDS_FILE), QString::number(m.uncompressed),
                      QString::number(m.compressed), Text(RatioText(m)), Text(m.date)});
    m_archive->Model().SetRows(std::move(rows));
    return true;  // an archive that lists nothing is shown as an empty list
  }

  bool LoadBackupPreview(PreviewLoad& load) {
    if (!m_backup) MakeBackupList();
    const PreviewDescriptor descriptor = DescribePreview(load.session, load.entry, PREVIEW_TAG_VIEWER);
    PreviewReader reader(load.session, descriptor);
    BackupListing listing;
    // The result decides who shows the file: on failure the rows are never built and false is
    // passed back to the caller.
    if (!ListBackupFile(load.entry.name, descriptor, ListingBytes{reader, descriptor.size, descriptor.dataOffset},
                        listing)) {
      // This also nulls m_backup, so the next backup load makes a new list.
      delete m_backup;  // the hex view takes the file
      return false;
    }
    std::vector<QStringList> rows;
    rows.reserve(listing.files.size());
    for (const BackupFile& f : listing.files)
      rows.push_back({Text(f.name), Text(MtfSizeText(f.size)), Text(MtfDateText(f.modified)),
                      Text(MtfDateText(f.created)), Text(MtfDateText(f.accessed))});
    m_backup->Model().SetRows(std::move(rows));
    return true;
  }

  QPointer<CListingView> m_archive;
  QPointer<CListingView> m_backup;
};

}  // namespace

std::unique_ptr<PreviewFamily> MakeListings(PreviewArea& area) { return std::make_unique<Listings>(area); }
