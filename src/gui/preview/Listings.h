#pragma once
// The archive list (window 8990) and the backup-set list (window 8997): report lists in the
// preview area over a model of the listing in walk order, shown last member first.
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QTableView>
#include <vector>

class ListingModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  ListingModel(QStringList titles, std::vector<int> rightAligned, QObject* parent);
  // The rows in walk order: each a text per column. The list shows the last one first.
  void SetRows(std::vector<QStringList> rows);
  void Clear() { SetRows({}); }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The striped rows of the program's report lists.
  static inline const QColor kEvenRow{221, 233, 206};
  static inline const QColor kOddRow{246, 248, 250};

 private:
  QStringList m_titles;
  std::vector<int> m_rightAligned;
  std::vector<QStringList> m_rows;
};

class CListingView : public QTableView {
  Q_OBJECT

 public:
  static constexpr int kArchiveListId = 8990;
  static constexpr int kBackupListId = 8997;

  // A report list of `id` in the preview area, its columns `titles` `widths` pixels wide.
  CListingView(int id, const QStringList& titles, const std::vector<int>& widths, std::vector<int> rightAligned,
               QWidget* parent);
  ListingModel& Model() { return *m_model; }

 private:
  ListingModel* m_model;  // a child of the view
};
