/*
 * Shows a dialog for one file header definition: name, extension, signature bytes, their offset,
 * largest size and group. A null record means a new definition; otherwise OnInitDialog fills the
 * fields from the record and OnOK writes them back into it. Validate parses the fields into
 * members, which OnOK uses only after it has returned true. A preset record lets only its size
 * change, a rule kept both by the disabled fields and by OnOK. The size is held on screen as a
 * number plus a unit text, and the up-down control switches that unit between MB and KB.
 */
#include "rawscan/CAddHeader.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <algorithm>
#include <limits>

#include "base/StringIds.h"
#include "base/StringTable.h"
#include "rawscan/HeaderFile.h"
#include "rawscan/ListSort.h"
#include "ui/CMessageBox.h"
#include "ui/UiStrings.h"

namespace {

// Shared by the fixed labels, which are never looked up by id.
constexpr int kStaticId = -1;
constexpr qsizetype kMaxSignatureText = 24;  // 8 pairs, each with its blank

void Message(int id) { CMessageBox(UiText(id), IDB_MSG_INFO, MSGBOX_OK).DoModal(); }

bool IsHexDigit(QChar c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

bool AllDigits(const QString& s) {
  // True for an empty text as well, so callers have to catch that case themselves.
  return std::all_of(s.begin(), s.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

std::u16string ToU16(const QString& s) {
  return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<size_t>(s.size()));
}

QString ToQString(const std::u16string& s) { return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size())); }

// maxSize is 32 bits: a larger size is held as the largest find there is.
uint32_t ClampedBytes(uint64_t size, uint64_t unit) {
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // The division tests for overflow before multiplying. With a unit of 1048576 the limit is 4095:
  // 4095 gives 4293918720, while 4096 gives 4294967295.
  return size > kMax / unit ? static_cast<uint32_t>(kMax) : static_cast<uint32_t>(size * unit);
}

}  // namespace

// --- the up-down control ------------------------------------------------------------------------

CUnitSpin::CUnitSpin(QWidget* parent) : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
  m_up->setArrowType(Qt::UpArrow);
  m_down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {m_up, m_down}) {
    b->setAutoRaise(false);
    // A click on an arrow leaves the keyboard focus in the field where the user was typing.
    b->setFocusPolicy(Qt::NoFocus);
    // Both arrows send the same signal: with just two units, either direction means the other
    // unit.
    connect(b, &QToolButton::clicked, this, &CUnitSpin::Clicked);
  }
}

void CUnitSpin::resizeEvent(QResizeEvent*) {
  const int h = height() / 2;
  m_up->setGeometry(0, 0, width(), h);
  // The lower button takes the odd pixel: a height of 13 splits into 6 and 7.
  m_down->setGeometry(0, h, width(), height() - h);
}

// --- the dialog ---------------------------------------------------------------------------------

const DialogTemplate& CAddHeader::Template() {
  static const DialogTemplate t{
      kTemplateId,
      300,
      206,
      {
          {IDC_TITLE, DialogItemKind::Static, LoadString(IDS_ADD_EDIT_HEADER).c_str(), 7, 5, 200, 12},
          {kStaticId, DialogItemKind::Static, LoadString(IDS_SIGNATURE_NOTE).c_str(), 7, 20, 286, 26, true, true},
          {kStaticId, DialogItemKind::Static, LoadString(IDS_SOFTWARE_NAME).c_str(), 7, 52, 80, 10},
          {IDC_NAME, DialogItemKind::Edit, "", 92, 50, 200, 13},
          {kStaticId, DialogItemKind::Static, LoadString(IDS_FILE_EXTENSION).c_str(), 7, 70, 80, 10},
          {IDC_EXTENSION, DialogItemKind::Edit, "", 92, 68, 80, 13},
          {kStaticId, DialogItemKind::Static, LoadString(IDS_HEADER_LABEL).c_str(), 7, 86, 80, 18, true, true},
          {IDC_SIGNATURE, DialogItemKind::Edit, "", 92, 88, 130, 13},
          {kStaticId, DialogItemKind::Static, LoadString(IDS_OFFSET_LABEL).c_str(), 7, 108, 80, 18, true, true},
          {IDC_OFFSET, DialogItemKind::Edit, "", 92, 110, 40, 13},
          {kStaticId, DialogItemKind::Static, LoadString(IDS_MAX_SIZE_LABEL).c_str(), 7, 132, 80, 10},
          {IDC_SIZE, DialogItemKind::Edit, "", 92, 130, 60, 13},
          {IDC_UNIT, DialogItemKind::Edit, "", 154, 130, 22, 13},
          {IDC_UNIT_SPIN, DialogItemKind::Custom, "", 176, 130, 9, 13},
          {kStaticId, DialogItemKind::Static, LoadString(IDS_GROUP_LABEL).c_str(), 7, 152, 80, 10},
          {IDC_GROUP, DialogItemKind::ComboBox, "", 92, 150, 150, 13},
          {IDOK, DialogItemKind::DefPushButton, "OK", 131, 184, 50, 14},
          {IDCANCEL, DialogItemKind::PushButton, "Cancel", 186, 184, 50, 14},
          {IDC_HELP, DialogItemKind::PushButton, "Help", 241, 184, 50, 14},
      }};
  return t;
}

CAddHeader::CAddHeader(HeaderDefinition* record, QWidget* parent) : CDialog(parent), m_pRecord(record) {
  // The template lists this id as a Custom item, so the control is made and named before
  // BuildDialog runs.
  auto* spin = new CUnitSpin(this);
  spin->setObjectName(QString::number(IDC_UNIT_SPIN));
  BuildDialog(this, Template());
  connect(spin, &CUnitSpin::Clicked, this, &CAddHeader::OnUnitToggle);
}

// Callers use the result without a null test, so the id must belong to an edit in Template().
QLineEdit* CAddHeader::Edit(int id) const { return dlgItem<QLineEdit>(this, id); }

bool CAddHeader::OnInitDialog() {
  CDialog::OnInitDialog();
  if (QWidget* title = dlgItem(this, IDC_TITLE)) title->setFont(AppFont(LookFont::Bold14));
  for (int id : {IDC_NAME, IDC_EXTENSION, IDC_SIGNATURE, IDC_OFFSET})
    Edit(id)->setMaxLength(static_cast<int>(HeaderDefinition::kTextUnits));
  Edit(IDC_SIZE)->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
  // Read-only, so the text is one of the two unit strings; OnUnitToggle and OnOK tell the unit by
  // comparing it.
  Edit(IDC_UNIT)->setReadOnly(true);
  Edit(IDC_UNIT)->setText(UiText(IDS_UNIT_MB));
  auto* group = dlgItem<QComboBox>(this, IDC_GROUP);
  // Items are added in group order, which makes the combo index the group number that OnOK stores.
  for (int g = 0; g < kHeaderGroupCount; ++g) group->addItem(UiText(HeaderGroupStringId(g)));
  group->setCurrentIndex(GROUP_ALL);
  if (m_pRecord) {
    const HeaderDefinition& r = *m_pRecord;
    Edit(IDC_NAME)->setText(ToQString(r.SoftwareName()));
    Edit(IDC_EXTENSION)->setText(ToQString(r.Extension()));
    QString sig;
    // Bounded by the array as well as by the stored length, so a record with too large a length is
    // not read past its signature.
    for (int i = 0; i < r.signatureLength && i < static_cast<int>(HeaderDefinition::kMaxSignature); ++i)
      sig += QStringLiteral("%1 ").arg(r.signature[i], 2, 16, QLatin1Char('0'));
    // The text keeps a blank after its last pair: the bytes FF D8 appear as "ff d8 ", a form that
    // Validate accepts. Eight bytes make exactly kMaxSignatureText characters.
    Edit(IDC_SIGNATURE)->setText(sig);
    Edit(IDC_OFFSET)->setText(QString::number(r.signatureOffset));
    if (r.sizeInKb == 1) {
      // maxSize is in bytes whatever the unit; sizeInKb only chooses how it is shown. 2097152
      // reads as 2048 KB here and as 2 MB in the other branch.
      Edit(IDC_SIZE)->setText(QString::number(r.maxSize / 1024));
      Edit(IDC_UNIT)->setText(UiText(IDS_UNIT_KB));
    } else {
      Edit(IDC_SIZE)->setText(QString::number(r.maxSize / 1048576));
    }
    // A group number outside the list leaves GROUP_ALL selected.
    if (r.group < kHeaderGroupCount) group->setCurrentIndex(r.group);
    // The size field and its unit stay enabled, as OnOK stores those for a preset too.
    if (r.preset)
      for (int id : {IDC_NAME, IDC_EXTENSION, IDC_SIGNATURE, IDC_OFFSET, IDC_GROUP}) dlgItem(this, id)->setEnabled(false);
  }
  // Connected after the fields are filled, so the one call below sets the button's first state.
  for (int id : {IDC_NAME, IDC_EXTENSION, IDC_SIGNATURE, IDC_OFFSET})
    connect(Edit(id), &QLineEdit::textChanged, this, [this] { UpdateOkButton(); });
  UpdateOkButton();
  if (auto* help = dlgItem<QPushButton>(this, IDC_HELP))
    connect(help, &QPushButton::clicked, this, [] { OpenHelp(kHelpContext); });
  return true;
}

void CAddHeader::UpdateOkButton() {
  // Only emptiness is judged here, at each change of the text; whether the contents are valid is
  // left to Validate. The size does not take part, so an empty one is caught there.
  m_bName = !Edit(IDC_NAME)->text().isEmpty();
  m_bExtension = !Edit(IDC_EXTENSION)->text().isEmpty();
  m_bSignature = !Edit(IDC_SIGNATURE)->text().isEmpty();
  m_bOffset = !Edit(IDC_OFFSET)->text().isEmpty();
  if (QWidget* ok = dlgItem(this, IDOK)) ok->setEnabled(m_bName && m_bExtension && m_bSignature && m_bOffset);
}

void CAddHeader::OnUnitToggle() {
  QLineEdit* unit = Edit(IDC_UNIT);
  QLineEdit* size = Edit(IDC_SIZE);
  // The number is converted along with the unit: 5 MB becomes 5120 KB. Going back drops the
  // remainder, so 1500 KB becomes 1 MB.
  const uint64_t value = ReadLeadingNumber(size->text());
  if (unit->text() == UiText(IDS_UNIT_MB)) {
    unit->setText(UiText(IDS_UNIT_KB));
    // A product that does not fit in 64 bits is held at the largest value instead of wrapping to a
    // small one.
    size->setText(QString::number(value > UINT64_MAX / 1024 ? UINT64_MAX : value * 1024));
  } else {
    unit->setText(UiText(IDS_UNIT_MB));
    size->setText(QString::number(value / 1024));
  }
}

bool CAddHeader::Validate() {
  // The checks run in order and stop at the first failure with its message. Members set by then
  // may be half filled, which is harmless as OnOK returns on false.
  const bool preset = m_pRecord && m_pRecord->preset;
  m_strSignature = Edit(IDC_SIGNATURE)->text();
  const QString& sig = m_strSignature;
  // 1. At most 8 pairs with their blanks.
  if (!preset && sig.size() > kMaxSignatureText) {
    Message(IDS_INVALID_HEADER_LENGTH);
    return false;
  }
  // 2. Counting from 1, every third character a blank, every other one a hexadecimal digit.
  for (qsizetype i = 0; i < sig.size(); ++i) {
    // In "ff d8" the blank is at index 2, where (2 + 1) % 3 is 0; indexes 0, 1, 3 and 4 must be
    // digits.
    const bool blankPlace = (i + 1) % 3 == 0;
    if (blankPlace ? sig[i] != u' ' : !IsHexDigit(sig[i])) {
      Message(IDS_INVALID_HEADER_FORMAT);
      Edit(IDC_SIGNATURE)->setFocus();
      return false;
    }
  }
  // 3. A single digit at the end, or more pairs than a signature holds.
  const qsizetype pairs = (sig.size() + 1) / 3;
  // A remainder of 1 is a lone digit, as in "ff d" with its 4 characters. The pair limit also
  // protects the fixed array written in step 5.
  if (sig.size() % 3 == 1 || pairs > static_cast<qsizetype>(HeaderDefinition::kMaxSignature)) {
    Message(IDS_INVALID_HEADER_LENGTH);
    return false;
  }
  // 4. The offset: at most 3 digits, below 512.
  m_strOffset = Edit(IDC_OFFSET)->text();
  // The length and digit tests come first, so toUInt sees at most 999 and cannot fail.
  if (m_strOffset.isEmpty() || m_strOffset.size() > 3 || !AllDigits(m_strOffset) ||
      m_strOffset.toUInt() >= HeaderDefinition::kSignatureArea) {
    Message(IDS_INVALID_OFFSET);
    return false;
  }
  m_nOffset = m_strOffset.toUInt();
  // 5. The bytes.
  std::fill(std::begin(m_signature), std::end(m_signature), uint8_t{0});
  m_nSignatureLength = static_cast<uint8_t>(pairs);
  // Pair p starts at character p * 3, so in "ff d8" pair 1 is read from index 3 as 0xD8. The bytes
  // after the last pair keep the 0 from the fill above.
  for (qsizetype p = 0; p < pairs; ++p) m_signature[p] = static_cast<uint8_t>(sig.mid(p * 3, 2).toUInt(nullptr, 16));
  // 6. The size: digits, not 0.
  const QString size = Edit(IDC_SIZE)->text();
  m_nSize = ReadLeadingNumber(size);
  // An empty text passes AllDigits, so the test for 0 is needed for more than a typed zero.
  if (!AllDigits(size) || m_nSize == 0) {
    Message(IDS_INVALID_SIZE);
    if (AllDigits(size)) Edit(IDC_SIZE)->setFocus();
    return false;
  }
  // 7, 8. The name and the extension.
  struct TextRule {
    int id;
    int tooLong;
    int invalid;
    QString* text;
  };
  // Name and extension go through the same two tests, each with its own messages and target
  // member.
  for (const TextRule& rule : {TextRule{IDC_NAME, IDS_NAME_TOO_LONG, IDS_INVALID_NAME, &m_strName},
                               TextRule{IDC_EXTENSION, IDS_EXTENSION_TOO_LONG, IDS_INVALID_EXTENSION, &m_strExtension}}) {
    QLineEdit* edit = Edit(rule.id);
    *rule.text = edit->text();
    if (rule.text->size() > static_cast<qsizetype>(HeaderDefinition::kMaxTextChars)) {
      Message(rule.tooLong);
      edit->setFocus();
      return false;
    }
    // Blanks alone enable the OK button but are refused here. Trimming serves only the test: the
    // text is kept as typed.
    if (rule.text->trimmed().isEmpty()) {
      Message(rule.invalid);
      edit->clear();
      UpdateOkButton();
      edit->setFocus();
      return false;
    }
  }
  // A combo box without a selection reports -1, which becomes group 0.
  m_nGroup = std::max(0, dlgItem<QComboBox>(this, IDC_GROUP)->currentIndex());
  return true;
}

void CAddHeader::OnOK() {
  if (!Validate()) return;
  const bool mb = Edit(IDC_UNIT)->text() == UiText(IDS_UNIT_MB);
  if (m_pRecord) {
    HeaderDefinition& r = *m_pRecord;
    if (!r.preset) {
      r.SetSoftwareName(ToU16(m_strName));
      r.SetExtension(ToU16(m_strExtension));
      // The whole array is copied, so no byte of a longer earlier signature stays behind the new
      // one.
      std::copy(std::begin(m_signature), std::end(m_signature), r.signature);
      r.signatureLength = m_nSignatureLength;
      r.signatureOffset = m_nOffset;
      r.group = static_cast<uint8_t>(m_nGroup);
    }
    // Stored for presets too, in bytes: 3 with MB gives 3145728, with KB 3072.
    r.maxSize = ClampedBytes(m_nSize, mb ? 1048576 : 1024);
    r.sizeInKb = mb ? 0 : 1;
  } else {
    HeaderValues v;
    v.softwareName = ToU16(m_strName);
    v.extension = ToU16(m_strExtension);
    std::copy(std::begin(m_signature), std::end(m_signature), v.signature);
    v.signatureLength = m_nSignatureLength;
    v.signatureOffset = m_nOffset;
    v.group = static_cast<uint8_t>(m_nGroup);
    // A new definition is handed over as typed, number and unit text apart, not multiplied out to
    // bytes as for an existing record.
    v.size = m_nSize;
    v.unit = ToU16(Edit(IDC_UNIT)->text());
    if (!AppendHeaderDefinition(v)) Message(IDS_APPEND_FAILED);
  }
  EndDialog(IDOK);
}
