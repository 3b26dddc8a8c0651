#pragma once
// "Add/Edit Header File" (template 204): the editor of one file-type definition. For a new type it
// appends a record to the definitions file; for an existing record it changes the record in
// memory (a shipped record only in its size and unit) and the caller rewrites the file.
#include <QString>
#include <cstdint>

#include "rawscan/HeaderDefinition.h"
#include "ui/DialogLook.h"

class QComboBox;
class QLineEdit;
class QToolButton;

// The up-down control beside the unit: each click on either arrow toggles the unit.
class CUnitSpin : public QWidget {
  Q_OBJECT
 public:
  explicit CUnitSpin(QWidget* parent = nullptr);
  QToolButton* Up() const { return m_up; }
  QToolButton* Down() const { return m_down; }
 signals:
  void Clicked();

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  QToolButton* m_up;
  QToolButton* m_down;
};

class CAddHeader : public CDialog {
  Q_OBJECT

 public:
  enum ControlId : int {
    IDC_NAME = 1011,
    IDC_EXTENSION = 1027,
    IDC_GROUP = 1028,
    IDC_UNIT = 1032,
    IDC_SIGNATURE = 1045,
    IDC_TITLE = 1300,
    IDC_OFFSET = 1308,
    IDC_SIZE = 1448,
    IDC_UNIT_SPIN = 1505,
    IDC_HELP = 1514,
  };
  static constexpr int kTemplateId = 204;
  static constexpr int kHelpContext = 9;

  // `record` null: a new type.
  explicit CAddHeader(HeaderDefinition* record = nullptr, QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // The up-down control was clicked: "MB" <-> "KB" with the size scaled by 1,024.
  void OnUnitToggle();

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  void UpdateOkButton();
  // The checks of OK in order; false (with the message shown) at the first failure.
  bool Validate();
  QLineEdit* Edit(int id) const;

  HeaderDefinition* m_pRecord;
  // Flags: the name, extension, signature and offset fields are not empty.
  bool m_bName = false;
  bool m_bExtension = false;
  bool m_bSignature = false;
  bool m_bOffset = false;
  QString m_strName;
  QString m_strExtension;
  QString m_strSignature;
  QString m_strOffset;
  uint8_t m_nSignatureLength = 0;
  uint8_t m_signature[HeaderDefinition::kMaxSignature] = {};
  uint32_t m_nOffset = 0;
  uint64_t m_nSize = 0;
  int m_nGroup = 0;
};
