// The file-type definition editors: the one-record editor's checks and messages, its unit toggle
// and storing, the header-list dialog's Add, Edit and Remove on the definitions file, the
// file-type list's in-place size editing and sorting.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <vector>

#include "fixtures/TestPaths.h"
#include "rawscan/CAddHeader.h"
#include "rawscan/CAppendHeader.h"
#include "rawscan/CEditItem.h"
#include "rawscan/CEditList.h"
#include "rawscan/HeaderFile.h"
#include "rawscan/ListSort.h"
#include "ui/DialogLook.h"

namespace {

// Answers every message box that opens while `action` runs with OK and records its text; runs
// `onDialog` on a modal dialog that is not a message box.
QStringList WithMessages(const std::function<void()>& action, const std::function<void(QDialog*)>& onDialog = {}) {
  // The timer is the only way in while `action` blocks: a modal dialog runs its own event loop
  // inside `action`, and that loop still delivers the ticks. The timer is local, so no tick can
  // reach the captured references after the return.
  QStringList texts;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible()) return;
    // Item 1120 is what tells a message box from another dialog. The object name "done" marks a
    // box already answered, so a box that is still visible at the next tick is not recorded twice.
    if (auto* text = dlgItem<QLabel>(dlg, 1120); text && dlg->objectName() != "done") {
      texts << text->text();
      dlg->setObjectName("done");
      if (auto* ok = dlgItem<QPushButton>(dlg, IDOK)) ok->click();
    } else if (onDialog && dlg->objectName() != "done") {
      // Marked before `onDialog` runs, so a later tick that finds the same dialog still active
      // does not fill it in again.
      dlg->setObjectName("done");
      onDialog(dlg);
    }
  });
  timer.start();
  action();
  return texts;
}

// The callers use the result without a check, so `id` must be that of a line edit in `dlg`.
QLineEdit* Edit(QWidget* dlg, int id) { return dlgItem<QLineEdit>(dlg, id); }

// Every definition made here has the signature bytes 4D 5A at offset 3 and its size held in KB.
// With `preset` 1 it is a shipped type, with 0 a user's own; `kb` is turned into bytes, so 64
// gives a maxSize of 65,536.
HeaderDefinition MakeDef(const std::u16string& name, const std::u16string& ext, uint8_t preset, uint32_t kb) {
  HeaderDefinition d;
  d.SetSoftwareName(name);
  d.SetExtension(ext);
  d.signatureLength = 2;
  d.signature[0] = 0x4D;
  d.signature[1] = 0x5A;
  d.signatureOffset = 3;
  d.preset = preset;
  d.maxSize = kb * 1024;
  d.sizeInKb = 1;
  d.group = GROUP_ARCHIVE;
  return d;
}

// Gives the raw bytes, so a test can check the file's length apart from how its records are
// parsed. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A definitions file of its own for each test.
struct DefinitionsFile {
  std::string path;
  // The locations are global, so the list that an earlier test may have loaded is freed once they
  // point here. The user folder must exist before the stream opens the file in it. The records are
  // written back to back with nothing before them, and an empty `defs` gives an empty file.
  explicit DefinitionsFile(const std::vector<HeaderDefinition>& defs) {
    const std::string dir = fixture::MakeTempDir("header-editors");
    path = dir + "/user/HeaderFile.cfg";
    SetHeaderFileLocations({dir + "/installed/HeaderFile.cfg", path});
    FreeHeaderList();
    std::filesystem::create_directories(dir + "/user");
    std::vector<uint8_t> bytes(defs.size() * HeaderDefinition::kRecordSize);
    for (size_t i = 0; i < defs.size(); ++i)
      EncodeHeaderDefinition(defs[i], bytes.data() + i * HeaderDefinition::kRecordSize);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  // Leaves no list and no locations behind for the next test. Pointers into the global header list
  // must not be used after this.
  ~DefinitionsFile() {
    FreeHeaderList();
    SetHeaderFileLocations({});
  }
  // Reads the file again on each call instead of looking at the loaded list, so the tests see what
  // was really stored, in file order.
  std::list<HeaderDefinition> Records() const {
    std::list<HeaderDefinition> out;
    ReadHeaderRecords(path, out);
    return out;
  }
};

}  // namespace

// Qt Test runs each private slot as a test of its own. They share no members; the tests that need
// definitions make a DefinitionsFile, which sets up and clears the global state.
class TestHeaderEditors : public QObject {
  Q_OBJECT

 private slots:
  void EditorChecksInOrderWithTheirMessages();
  void EditorUnitToggleAndStoring();
  void HeaderListAddEditRemove();
  void FileTypeListSizeCellAndSorting();
  void LeadingNumbers();
};

// Each case fills in a new dialog and presses OK. Cases with a single bad field pin down its
// message; the last two have several bad fields and show which check comes first.
void TestHeaderEditors::EditorChecksInOrderWithTheirMessages() {
  const QString len = "Invalid header length. Follow instructions given on top of the dialog box.";
  const QString format = "Invalid header format. Follow instructions given on top of the dialog box.";
  const QString offset = "Invalid offset, re-enter offset";
  const QString size = "Invalid size. Re-enter size";
  // One character more than the 256 that a name or an extension may have.
  const QString longName(257, u'n');
  const struct {
    const char* what;
    QString name, ext, sig, off, size;
    QString message;  // empty: accepted
    int focus;        // the field that has the focus after the message (0: not checked)
  } cases[] = {
      {"three pairs with blanks", "Type", "typ", "4a 4b 4c ", "0", "10", "", 0},
      {"three pairs, no blank at the end", "Type", "typ", "4A 4b 4C", "511", "10", "", 0},
      {"last digit missing", "Type", "typ", "4a 4b 4", "0", "10", len, 0},
      {"no blanks", "Type", "typ", "4a4b", "0", "10", format, CAddHeader::IDC_SIGNATURE},
      {"not hexadecimal", "Type", "typ", "4g", "0", "10", format, CAddHeader::IDC_SIGNATURE},
      {"a blank first", "Type", "typ", " 4a", "0", "10", format, CAddHeader::IDC_SIGNATURE},
      {"more than 24 characters", "Type", "typ", "00 11 22 33 44 55 66 77 8", "0", "10", len, 0},
      {"nine pairs without the last blank", "Type", "typ", "00 11 22 33 44 55 66 77", "0", "10", "", 0},
      {"offset 512", "Type", "typ", "4a", "512", "10", offset, 0},
      {"offset of four digits", "Type", "typ", "4a", "0012", "10", offset, 0},
      {"offset not a number", "Type", "typ", "4a", "1a", "10", offset, 0},
      {"size 0", "Type", "typ", "4a", "0", "0", size, CAddHeader::IDC_SIZE},
      {"size with a letter", "Type", "typ", "4a", "0", "12a", size, 0},
      {"name of blanks", "   ", "typ", "4a", "0", "10", "Invalid software name. Re-enter name.", CAddHeader::IDC_NAME},
      {"name too long", longName, "typ", "4a", "0", "10", "File name length can't exceed 256 characters.",
       CAddHeader::IDC_NAME},
      {"extension of blanks", "Type", " ", "4a", "0", "10", "Invalid software extension. Re-enter extension.",
       CAddHeader::IDC_EXTENSION},
      {"extension too long", "Type", longName, "4a", "0", "10", "File extension length can't exceed 256 characters.",
       CAddHeader::IDC_EXTENSION},
      {"the signature is checked before the offset", "Type", "typ", "4a4", "999", "0", format, 0},
      {"the offset before the size", "Type", "typ", "4a", "999", "0", offset, 0},
  };
  for (const auto& c : cases) {
    DefinitionsFile file({});
    CAddHeader dlg;
    dlg.show();
    QVERIFY2(!dlgItem(&dlg, IDOK)->isEnabled(), c.what);
    // A new type starts in MB, which is why the accepted size "10" is stored below as 10 x
    // 1,048,576 bytes.
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_UNIT)->text(), QString("MB"));
    Edit(&dlg, CAddHeader::IDC_NAME)->setText(c.name);
    Edit(&dlg, CAddHeader::IDC_EXTENSION)->setText(c.ext);
    Edit(&dlg, CAddHeader::IDC_SIGNATURE)->setText(c.sig);
    Edit(&dlg, CAddHeader::IDC_OFFSET)->setText(c.off);
    Edit(&dlg, CAddHeader::IDC_SIZE)->setText(c.size);
    // OK only needs text in the fields, even if it is wrong or blank characters; the contents are
    // checked when it is pressed.
    QVERIFY2(dlgItem(&dlg, IDOK)->isEnabled(), c.what);
    const QStringList messages = WithMessages([&] { dlgItem<QPushButton>(&dlg, IDOK)->click(); });
    if (c.message.isEmpty()) {
      QVERIFY2(messages.isEmpty(), qPrintable(QString(c.what) + ": " + messages.join("|")));
      QCOMPARE(dlg.result(), int(IDOK));
      const auto records = file.Records();
      QCOMPARE(records.size(), size_t(1));
      const HeaderDefinition& r = records.front();
      // n pairs take 3n - 1 characters, or 3n with a blank at the end, and adding 1 before
      // dividing by 3 gives n for both: 9 characters give 10 / 3 = 3, 8 give 9 / 3 = 3, and the
      // longest accepted case has 23, so 24 / 3 = 8 bytes.
      QCOMPARE(int(r.signatureLength), (int(c.sig.size()) + 1) / 3);
      QCOMPARE(int(r.signature[0]), c.sig.startsWith("00") ? 0 : 0x4a);
      QCOMPARE(r.signatureOffset, c.off.toUInt());
      QCOMPARE(r.maxSize, 10u * 1048576u);
      QCOMPARE(int(r.sizeInKb), 0);
    } else {
      // The comparison is with a list of exactly one text: the checks stop at the first failure.
      // Signature "4a4" with offset 999 and size 0 reports the signature alone.
      QCOMPARE(messages, QStringList{c.message});
      QVERIFY2(dlg.isVisible(), c.what);  // the dialog stays open
      QVERIFY2(file.Records().empty(), c.what);
      if (c.focus) {
        // Lets pending events run first, so that a focus change still in the queue counts.
        QApplication::processEvents();
        QCOMPARE(dlg.focusWidget(), static_cast<QWidget*>(dlgItem(&dlg, c.focus)));
      }
      // A name of blanks is also cleared, and the empty field disables OK again. A name that is
      // too long is not covered by this check.
      if (c.focus == CAddHeader::IDC_NAME && c.name.trimmed().isEmpty()) {
        QVERIFY(Edit(&dlg, CAddHeader::IDC_NAME)->text().isEmpty());
        QVERIFY(!dlgItem(&dlg, IDOK)->isEnabled());
      }
    }
  }
}

void TestHeaderEditors::EditorUnitToggleAndStoring() {
  // The unit toggle: KB 1,500 -> MB 1 -> KB 1,024, from either arrow.
  HeaderDefinition user = MakeDef(u"User type", u"usr", 0, 1500);
  // The editor gets a pointer to these local definitions and changes them in place, so the checks
  // after each block read the results from `user` and `preset` and not from the file.
  HeaderDefinition preset = MakeDef(u"Shipped", u"shp", 1, 2048);
  DefinitionsFile file({user, preset});
  {
    CAddHeader dlg(&user);
    dlg.show();
    // The signature is shown in lower case with a blank after every pair, the last one included.
    // This is the form that the checks accept back unchanged.
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_SIGNATURE)->text(), QString("4d 5a "));
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_OFFSET)->text(), QString("3"));
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_SIZE)->text(), QString("1500"));
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_UNIT)->text(), QString("KB"));
    QCOMPARE(dlgItem<QComboBox>(&dlg, CAddHeader::IDC_GROUP)->currentIndex(), int(GROUP_ARCHIVE));
    QCOMPARE(dlgItem<QComboBox>(&dlg, CAddHeader::IDC_GROUP)->count(), 9);
    auto* spin = dlg.findChild<CUnitSpin*>(QString::number(CAddHeader::IDC_UNIT_SPIN));
    QVERIFY(spin);
    // Whole numbers only: 1500 / 1024 gives 1 and the rest is dropped, so toggling back gives 1 x
    // 1024 and not 1500. Up and Down both just switch the unit.
    spin->Up()->click();
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_UNIT)->text(), QString("MB"));
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_SIZE)->text(), QString("1"));
    spin->Down()->click();
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_UNIT)->text(), QString("KB"));
    QCOMPARE(Edit(&dlg, CAddHeader::IDC_SIZE)->text(), QString("1024"));
    // An edited user type takes every field.
    Edit(&dlg, CAddHeader::IDC_NAME)->setText("Renamed");
    Edit(&dlg, CAddHeader::IDC_SIGNATURE)->setText("ff d8 ff");
    Edit(&dlg, CAddHeader::IDC_OFFSET)->setText("7");
    dlgItem<QComboBox>(&dlg, CAddHeader::IDC_GROUP)->setCurrentIndex(GROUP_GRAPHICS);
    QVERIFY(WithMessages([&] { dlgItem<QPushButton>(&dlg, IDOK)->click(); }).isEmpty());
    QCOMPARE(dlg.result(), int(IDOK));
  }
  QCOMPARE(user.SoftwareName(), std::u16string(u"Renamed"));
  QCOMPARE(int(user.signatureLength), 3);
  QCOMPARE(int(user.signature[2]), 0xff);
  QCOMPARE(user.signatureOffset, 7u);
  QCOMPARE(int(user.group), int(GROUP_GRAPHICS));
  // The size stored is the one shown when OK was pressed, 1024 KB after the two toggles, and not
  // the 1500 KB the type came with.
  QCOMPARE(user.maxSize, 1024u * 1024u);
  QCOMPARE(int(user.sizeInKb), 1);
  {
    // A shipped type: only the size and its unit are kept.
    CAddHeader dlg(&preset);
    dlg.show();
    for (int id : {CAddHeader::IDC_NAME, CAddHeader::IDC_EXTENSION, CAddHeader::IDC_SIGNATURE, CAddHeader::IDC_OFFSET,
                   CAddHeader::IDC_GROUP})
      QVERIFY(!dlgItem(&dlg, id)->isEnabled());
    // setText works on a disabled field too, so the changed name really is in the dialog when OK
    // is pressed and must be ignored there.
    Edit(&dlg, CAddHeader::IDC_NAME)->setText("Changed");
    Edit(&dlg, CAddHeader::IDC_SIZE)->setText("3");
    // The toggle does not check the size: 3 / 1024 gives 0, and 0 stays 0 on the way back, without
    // a message. 5000 / 1024 then gives 4, stored as 4 x 1,048,576 bytes with the unit MB.
    dlg.OnUnitToggle();  // KB 3 -> MB 0
    dlg.OnUnitToggle();  // MB 0 -> KB 0
    Edit(&dlg, CAddHeader::IDC_SIZE)->setText("5000");
    dlg.OnUnitToggle();  // KB -> MB 4
    QVERIFY(WithMessages([&] { dlgItem<QPushButton>(&dlg, IDOK)->click(); }).isEmpty());
  }
  QCOMPARE(preset.SoftwareName(), std::u16string(u"Shipped"));
  QCOMPARE(int(preset.signatureLength), 2);
  QCOMPARE(preset.maxSize, 4u * 1048576u);
  QCOMPARE(int(preset.sizeInKb), 0);
  {
    // A size beyond 32 bits of bytes is held as the largest find there is.
    CAddHeader dlg(&preset);
    dlg.show();
    // In either unit this is far more than the 4,294,967,295 bytes that the field can hold, so the
    // size is capped instead of wrapping round to a small one.
    Edit(&dlg, CAddHeader::IDC_SIZE)->setText("99999999");
    QVERIFY(WithMessages([&] { dlgItem<QPushButton>(&dlg, IDOK)->click(); }).isEmpty());
    QCOMPARE(preset.maxSize, 0xFFFFFFFFu);
  }
  {
    // A new type that cannot be appended is reported, and the dialog still ends.
    SetHeaderFileLocations({"/nonexistent/installed/HeaderFile.cfg", "/proc/no-such-folder/HeaderFile.cfg"});
    // The user location now lies under /proc, where not even root can make a folder, so the append
    // must fail. The destructor of `file` clears these locations too.
    CAddHeader dlg;
    dlg.show();
    Edit(&dlg, CAddHeader::IDC_NAME)->setText("New");
    Edit(&dlg, CAddHeader::IDC_EXTENSION)->setText("new");
    Edit(&dlg, CAddHeader::IDC_SIGNATURE)->setText("01 02");
    Edit(&dlg, CAddHeader::IDC_OFFSET)->setText("0");
    Edit(&dlg, CAddHeader::IDC_SIZE)->setText("1");
    const QStringList messages = WithMessages([&] { dlgItem<QPushButton>(&dlg, IDOK)->click(); });
    QCOMPARE(messages, QStringList{"Unable to append header file"});
    // The result is the same as after a successful append, so a caller cannot tell the failure
    // from it.
    QCOMPARE(dlg.result(), int(IDOK));
  }
}

void TestHeaderEditors::HeaderListAddEditRemove() {
  // Two user types with the same name and extension: each row stays bound to its own record.
  // The types' selections differ, and the rewrites keep them.
  std::vector<HeaderDefinition> defs = {MakeDef(u"Shipped", u"shp", 1, 64), MakeDef(u"Twin", u"twn", 0, 10),
                                        MakeDef(u"Twin", u"twn", 0, 20)};
  defs[0].selected = 1;
  // A value other than 0 and 1, to show further down that a rewrite turns it into 1 and does not
  // lose it.
  defs[2].selected = 2;
  DefinitionsFile file(defs);
  CAppendHeader dlg;
  dlg.show();
  QTableWidget* list = dlg.List();
  QCOMPARE(list->rowCount(), 3);
  // Newest first.
  QCOMPARE(list->item(0, 2)->text(), QString("20"));
  // The rows run against the file order: with three records, row 0 is the last record and row 2
  // the first.
  QCOMPARE(list->item(2, 0)->text(), QString("Shipped"));
  QVERIFY(!dlgItem(&dlg, CAppendHeader::IDC_REMOVE)->isEnabled());
  QVERIFY(!dlgItem(&dlg, CAppendHeader::IDC_EDIT)->isEnabled());
  // A shipped row cannot be removed.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(2, 0)).center());
  QVERIFY(dlgItem(&dlg, CAppendHeader::IDC_EDIT)->isEnabled());
  QVERIFY(!dlgItem(&dlg, CAppendHeader::IDC_REMOVE)->isEnabled());
  // Called directly, past the disabled button: the method itself must also leave a shipped type
  // alone.
  dlg.OnRemove();
  QCOMPARE(file.Records().size(), size_t(3));
  // Edit the first-listed twin (the second record): only that record changes.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0, 0)).center());
  QVERIFY(dlgItem(&dlg, CAppendHeader::IDC_REMOVE)->isEnabled());
  // OnEdit returns only when the modal editor has closed, so the second function has to fill it in
  // and press OK from within the timer.
  WithMessages([&] { dlg.OnEdit(); }, [](QDialog* editor) {
    Edit(editor, CAddHeader::IDC_SIZE)->setText("30");
    dlgItem<QPushButton>(editor, IDOK)->click();
  });
  std::list<HeaderDefinition> records = file.Records();
  QCOMPARE(records.size(), size_t(3));
  auto it = records.begin();
  // The first increment steps over the shipped type. The twin with 10 KB is untouched and the last
  // record, which row 0 stands for, has the new 30 KB; a match by name and extension would have
  // hit the wrong twin.
  QCOMPARE((++it)->maxSize, 10u * 1024u);
  QCOMPARE((++it)->maxSize, 30u * 1024u);
  // Edit stores each selection as 0 or 1, the user's choice kept.
  it = records.begin();
  QCOMPARE(int(it->selected), 1);
  QCOMPARE(int((++it)->selected), 0);
  QCOMPARE(int((++it)->selected), 1);
  // Remove that twin: the file keeps the other two, without a gap.
  list->selectRow(0);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0, 0)).center());
  dlg.OnRemove();
  records = file.Records();
  QCOMPARE(records.size(), size_t(2));
  // The length of the file is checked as well: exactly two records, so the removed one takes up no
  // space any more.
  QCOMPARE(ReadBytes(file.path).size(), 2 * HeaderDefinition::kRecordSize);
  QCOMPARE(records.back().maxSize, 10u * 1024u);
  QCOMPARE(list->rowCount(), 2);
  QVERIFY(!dlgItem(&dlg, CAppendHeader::IDC_REMOVE)->isEnabled());
  // Add a type through the editor: the list shows it first.
  WithMessages([&] { dlg.OnAdd(); }, [](QDialog* editor) {
    Edit(editor, CAddHeader::IDC_NAME)->setText("Added");
    Edit(editor, CAddHeader::IDC_EXTENSION)->setText("add");
    Edit(editor, CAddHeader::IDC_SIGNATURE)->setText("0a 0b");
    Edit(editor, CAddHeader::IDC_OFFSET)->setText("4");
    Edit(editor, CAddHeader::IDC_SIZE)->setText("2");
    dlgItem<QPushButton>(editor, IDOK)->click();
  });
  QCOMPARE(file.Records().size(), size_t(3));
  QCOMPARE(list->rowCount(), 3);
  // The new record goes to the end of the file, which makes it the first row. Its size was entered
  // as 2 in the editor's default MB, and the list shows it in KB as 2048.
  QCOMPARE(list->item(0, 0)->text(), QString("Added"));
  QCOMPARE(list->item(0, 2)->text(), QString("2048"));
}

void TestHeaderEditors::FileTypeListSizeCellAndSorting() {
  // Declared before `owner`, so it is destroyed after it: the rows hold pointers into the global
  // header list, which the destructor of `file` frees.
  DefinitionsFile file({MakeDef(u"Alpha", u"aaa", 1, 100), MakeDef(u"beta", u"bbb", 0, 5000000),
                        MakeDef(u"Gamma", u"ccc", 0, 7)});
  LoadHeaderFile();
  QWidget owner;
  auto* editButton = new QPushButton(&owner);
  // The list knows its owner's Edit button by this id, kept as the object name.
  editButton->setObjectName(QString::number(CEditList::kOwnerEditButton));
  auto* list = new CEditList(&owner);
  list->SetOwner(&owner);
  list->setGeometry(0, 0, 400, 200);
  list->setColumnCount(3);
  list->setHorizontalHeaderLabels({"Software Name", "File Extension", "Size(KB)"});
  auto& defs = GetHeaderLists().headers;
  int row = 0;
  for (HeaderDefinition& d : defs) {
    list->insertRow(row);
    list->setItem(row, 0, new QTableWidgetItem(QString::fromStdU16String(d.SoftwareName())));
    list->setItem(row, 1, new QTableWidgetItem(QString::fromStdU16String(d.Extension())));
    auto* size = new QTableWidgetItem(QString("%1").arg(d.maxSize / 1024, 8));  // padded with blanks
    size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    list->setItem(row, 2, size);
    // Binds the row to the loaded record itself, so an edit of the size cell changes that record
    // directly. The rows are in file order here.
    list->SetRowDefinition(row, &d);
    ++row;
  }
  // The clicks below are aimed at cell rectangles, which need the list shown and laid out.
  owner.show();
  // Clicks the size cell of row `r`, types `text` and ends the edit with `key`. It returns the
  // messages shown, so an empty list means that the edit passed quietly; the two early returns
  // give a text that no caller expects, which fails its check. While the cell editor is open, the
  // owner's Edit button must be disabled.
  auto editSize = [&](int r, const QString& text, Qt::Key key) -> QStringList {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(r, 2)).center());
    CEditItem* editor = list->Editor();
    if (!editor || editor->objectName() != QString::number(CEditList::kEditId)) return {"no editor"};
    if (editButton->isEnabled()) return {"Edit still enabled"};
    editor->setText(text);
    return WithMessages([&] {
      // The wait after the key keeps the event loop running until the cell editor is gone, so
      // WithMessages can still answer a box that opens meanwhile.
      QTest::keyClick(editor, key);
      QTRY_VERIFY(!list->Editor());
    });
  };
  // A valid size goes into the cell and the row's own record, and the file is rewritten.
  QVERIFY(editSize(2, "64", Qt::Key_Return).isEmpty());
  QCOMPARE(list->item(2, 2)->text(), QString("64"));
  QCOMPARE(list->RowDefinition(2)->maxSize, 64u * 1024u);
  QCOMPARE(file.Records().back().maxSize, 64u * 1024u);
  // Invalid sizes are refused with the message; Esc leaves everything.
  for (const QString& bad : {QString("0"), QString("12k"), QString("-5")}) {
    QCOMPARE(editSize(2, bad, Qt::Key_Return), QStringList{"Invalid size. Re-enter size"});
    QCOMPARE(list->item(2, 2)->text(), QString("64"));
  }
  QVERIFY(editSize(2, "99", Qt::Key_Escape).isEmpty());
  QCOMPARE(list->item(2, 2)->text(), QString("64"));
  QCOMPARE(file.Records().back().maxSize, 64u * 1024u);
  // A row filled without its definition reaches the first record with its name and extension.
  const int unbound = list->rowCount();
  list->insertRow(unbound);
  list->setItem(unbound, 0, new QTableWidgetItem("Alpha"));
  list->setItem(unbound, 1, new QTableWidgetItem("aaa"));
  list->setItem(unbound, 2, new QTableWidgetItem("100"));
  QVERIFY(editSize(unbound, "5", Qt::Key_Return).isEmpty());
  // Row 0 is also Alpha but keeps the "100" in its cell, since only the row that was edited gets
  // the new text. The sorting below depends on this.
  QCOMPARE(file.Records().front().maxSize, 5u * 1024u);
  list->removeRow(unbound);
  // A click on another column enables the owner's Edit.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0, 1)).center());
  QVERIFY(editButton->isEnabled());
  QCOMPARE(list->LastClickedRow(), 0);

  // Sorting: the first click on Size(KB) sorts largest first, the next smallest first; the rows
  // keep their definitions.
  list->OnHeaderClick(2);
  QCOMPARE(list->item(0, 0)->text(), QString("beta"));
  QCOMPARE(list->RowDefinition(0)->SoftwareName(), std::u16string(u"beta"));
  QVERIFY(!list->SortAscending());
  list->OnHeaderClick(2);
  // The order comes from the text of the cells and not from the records: Gamma shows 64 and Alpha
  // still 100, although Alpha's record now holds 5 KB.
  QCOMPARE(list->item(0, 0)->text(), QString("Gamma"));
  QVERIFY(list->SortAscending());
  QCOMPARE(GetListSortState().m_nSortColumn, 2);
  // Text columns without case: descending first.
  list->OnHeaderClick(0);
  // If case counted, "beta" would come first here, because small letters have higher codes than
  // capitals.
  QCOMPARE(list->item(0, 0)->text(), QString("Gamma"));
  QCOMPARE(list->item(1, 0)->text(), QString("beta"));
  list->OnHeaderClick(0);
  QCOMPARE(list->item(0, 0)->text(), QString("Alpha"));
  // The result is 0 when nothing is sorted, for a column the table does not have or a range of a
  // single row, and 1 for the range from 0 to -1.
  QCOMPARE(SortNumericColumn(list, 7, true, 0, -1), 0);
  QCOMPARE(SortNumericColumn(list, 2, true, 2, 2), 0);
  QCOMPARE(SortNumericColumn(list, 2, true, 0, -1), 1);
}

// Blanks in front are skipped and reading stops at the first character that is not a digit, so "12
// KB" gives 12 and a text without digits gives 0. The second case needs more than 32 bits; beyond
// 64 bits the value stays at the largest instead of wrapping.
void TestHeaderEditors::LeadingNumbers() {
  const struct {
    const char* text;
    quint64 value;
  } cases[] = {
      {"    501", 501},
      {"5368709127", 5368709127ull},
      {"18446744073709551615", 18446744073709551615ull},
      {"99999999999999999999", 18446744073709551615ull},  // beyond 64 bits: the largest
      {"12 KB", 12},
      {"--------", 0},
      {"", 0},
  };
  for (const auto& c : cases) QCOMPARE(quint64(ReadLeadingNumber(QString(c.text))), c.value);
}

// Makes the QApplication that the widgets need and runs the slots. The moc file is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestHeaderEditors)
#include "test_header_editors.moc"
