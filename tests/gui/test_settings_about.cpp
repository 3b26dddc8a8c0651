// The settings dialog, the tip of the day, the splash, the About box and the licence agreement
// under the offscreen platform: what the user changes and what reaches the profile and
// HeaderFile.cfg, the walk through the tips from one start to the next, the ways the splash
// closes, the licence text line by line, the system details and which links may be opened.
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>

#include "app/AppState.h"
#include "app/CAboutDlg.h"
#include "app/CSettingsDlg.h"
#include "app/CSplash.h"
#include "app/CTipofDay.h"
#include "disc/DriveIdentification.h"
#include "fixtures/TestPaths.h"
#include "gui/RoadUser.h"
#include "platform/Folders.h"
#include "platform/Profile.h"
#include "rawscan/CEditList.h"
#include "rawscan/HeaderFile.h"
#include "ui/CXTabCtrl.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"

namespace {

template <class T>
T* Item(QWidget& dlg, int id) {
  return dlgItem<T>(&dlg, id);
}

// Settings whose folder browser answers with a fixed folder.
class ScriptedSettings : public CSettings {
 public:
  QString folder;
  int browsed = 0;

 protected:
  QString BrowseForFolder() override {
    ++browsed;
    return folder;
  }
};

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

class SettingsAboutTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    m_dir = fixture::MakeTempDir("settings-about");
    road::UseScratchHome(m_dir);
    SetHeaderFileLocations({});
    FreeHeaderList();
    ::unsetenv("QUILLON_SPLASH_MS");
    std::filesystem::create_directories(m_shots);
  }
  void cleanup() { FreeHeaderList(); }

  void settingsOkWritesTheProfileAndTheDefinitions();
  void settingsCancelWritesNothing();
  void spaceTogglesOnlyInTheList();
  void tipsWalkFromStartToStart();
  void splashClosesByKeyClickOrTime();
  void licenceTextLineByLine();
  void aboutShowsTheSystemAndOpensOnlyWebAndMailLinks();

 private:
  std::string m_dir;
  std::string m_shots = fixture::MakeTempDir("settings-about-shots");
};

void SettingsAboutTest::settingsOkWritesTheProfileAndTheDefinitions() {
  ScriptedSettings dlg;
  dlg.folder = QString::fromStdString(m_dir + "/log folder");
  dlg.show();
  // An empty log path shows the program's folder; the log path waits for "Save log".
  auto* path = Item<QLineEdit>(dlg, IDC_SET_LOG_PATH);
  QCOMPARE(path->text(), QCoreApplication::applicationDirPath());
  QVERIFY(!path->isEnabled());
  QVERIFY(Item<QCheckBox>(dlg, IDC_SET_SHOW_TIP)->isChecked());
  QVERIFY(Item<QCheckBox>(dlg, IDC_SET_SURFACE_TAB)->isChecked());
  QVERIFY(!Item<QWidget>(dlg, IDC_SET_READ_EDIT)->isVisible());
  dlg.grab().save(QString::fromStdString(m_shots + "/settings-general.png"));

  Item<QCheckBox>(dlg, IDC_SET_SHOW_TIP)->click();
  Item<QCheckBox>(dlg, IDC_SET_SAVE_LOG)->click();
  QVERIFY(path->isEnabled());
  Item<QPushButton>(dlg, IDC_SET_BROWSE)->click();
  QCOMPARE(dlg.browsed, 1);
  QCOMPARE(path->text(), dlg.folder);
  path->setFocus();
  path->end(false);
  QTest::keyClicks(path, " 2");  // a blank is typed into the path, not taken as a toggle
  QCOMPARE(path->text(), dlg.folder + " 2");
  Item<QCheckBox>(dlg, IDC_SET_CHECK_UPDATE)->click();
  Item<QCheckBox>(dlg, IDC_SET_SURFACE_TAB)->click();

  // The file types: the rows are the definitions; one is toggled through its state icon.
  dlg.m_tabs->setCurrentIndex(1);
  QVERIFY(dlg.m_list->isVisible());
  QVERIFY(!path->isVisible());
  const std::list<HeaderDefinition>& all = GetHeaderLists().headers;
  QVERIFY(!all.empty());
  QCOMPARE(dlg.m_list->rowCount(), static_cast<int>(all.size()));
  HeaderDefinition* first = dlg.m_list->RowDefinition(0);
  QCOMPARE(first, &all.front());
  const uint8_t before = first->selected;
  const QRect cell = dlg.m_list->visualRect(dlg.m_list->model()->index(0, 0));
  QTest::mouseClick(dlg.m_list->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 6, cell.center().y()));
  QCOMPARE(first->selected, uint8_t(before ? 0 : 1));
  QCOMPARE(dlg.RowState(0), before ? int(FILE_TYPE_UNCHECKED) : int(FILE_TYPE_CHECKED));
  // A click on the name beside the icon does not toggle.
  QTest::mouseClick(dlg.m_list->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 80, cell.center().y()));
  QCOMPARE(first->selected, uint8_t(before ? 0 : 1));
  dlg.grab().save(QString::fromStdString(m_shots + "/settings-file-types.png"));

  // A group filter shows that group's definitions; Select All sets them all, shown or not.
  Item<QComboBox>(dlg, IDC_SET_GROUP_COMBO)->setCurrentIndex(GROUP_ARCHIVE);
  for (int row = 0; row < dlg.m_list->rowCount(); ++row) QCOMPARE(dlg.m_list->RowDefinition(row)->group, uint8_t{GROUP_ARCHIVE});
  dlg.OnSelectAll();
  for (const HeaderDefinition& d : all) QCOMPARE(d.selected, uint8_t{1});
  dlg.OnUnselectAll();
  Item<QComboBox>(dlg, IDC_SET_GROUP_COMBO)->setCurrentIndex(0);
  dlg.ToggleRowCheck(1);
  const std::u16string name = dlg.m_list->RowDefinition(1)->SoftwareName();

  Item<QPushButton>(dlg, IDOK)->click();
  QCOMPARE(dlg.result(), int(IDOK));
  QCOMPARE(profile::TipStartUp(), 1);
  QCOMPARE(profile::SaveLog(), 1);
  QCOMPARE(QString::fromStdString(profile::LogPath()), dlg.folder + " 2");
  QCOMPARE(profile::CheckUpdate(), 1);
  QCOMPARE(profile::SetRaw(), 0);
  QCOMPARE(profile::SetRead(), std::string("1"));
  // The list was freed; the per-user HeaderFile.cfg holds the one definition checked.
  QVERIFY(GetHeaderLists().headers.empty());
  std::list<HeaderDefinition> saved;
  const HeaderFileReport report = ReadHeaderRecords(GetHeaderFileLocations().user, saved);
  QVERIFY2(report.opened, report.error.c_str());
  int checked = 0;
  for (const HeaderDefinition& d : saved) checked += d.selected ? 1 : 0;
  QCOMPARE(checked, 1);
  for (const HeaderDefinition& d : saved)
    if (d.selected) QCOMPARE(d.SoftwareName(), name);
}

void SettingsAboutTest::settingsCancelWritesNothing() {
  ScriptedSettings dlg;
  dlg.show();
  Item<QCheckBox>(dlg, IDC_SET_SHOW_TIP)->click();
  Item<QCheckBox>(dlg, IDC_SET_CHECK_UPDATE)->click();
  const uint8_t before = dlg.m_list->RowDefinition(0)->selected;
  dlg.ToggleRowCheck(0);
  Item<QPushButton>(dlg, IDCANCEL)->click();
  QCOMPARE(dlg.result(), int(IDCANCEL));
  QVERIFY(!std::filesystem::exists(ProfilePath()));
  // HeaderFile.cfg is the installed one still (a per-user copy, when made, is a plain copy).
  const HeaderFileLocations files = GetHeaderFileLocations();
  if (std::filesystem::exists(files.user)) {
    std::ifstream a(files.user, std::ios::binary), b(files.installed, std::ios::binary);
    QVERIFY(std::string(std::istreambuf_iterator<char>(a), {}) == std::string(std::istreambuf_iterator<char>(b), {}));
  }
  // The toggled check mark is given back: the next raw scan sees the list as it was.
  QCOMPARE(GetHeaderLists().headers.front().selected, before);
}

void SettingsAboutTest::spaceTogglesOnlyInTheList() {
  ScriptedSettings dlg;
  dlg.show();
  dlg.m_tabs->setCurrentIndex(1);
  const uint8_t before = dlg.m_list->RowDefinition(2)->selected;
  // No row selected: nothing happens.
  dlg.m_list->setFocus();
  dlg.m_list->clearSelection();
  QTest::keyClick(dlg.m_list, Qt::Key_Space);
  QCOMPARE(dlg.m_list->RowDefinition(2)->selected, before);
  dlg.m_list->selectRow(2);
  QTest::keyClick(dlg.m_list, Qt::Key_Space);
  QCOMPARE(dlg.m_list->RowDefinition(2)->selected, uint8_t(before ? 0 : 1));
  // The same key on another control of the dialog leaves the row alone.
  QTest::keyClick(Item<QComboBox>(dlg, IDC_SET_GROUP_COMBO), Qt::Key_Space);
  QTest::keyClick(&dlg, Qt::Key_Space);
  QCOMPARE(dlg.m_list->RowDefinition(2)->selected, uint8_t(before ? 0 : 1));
  static_cast<QDialog&>(dlg).reject();
}

void SettingsAboutTest::tipsWalkFromStartToStart() {
  GetAppState().m_bCheckUpdate = 0;
  struct Case {
    int stored;  // "Tip"/"FilePos" before the start
    int shown;   // the tip shown
    int next;    // "Tip"/"FilePos" after it
  } cases[] = {{0, 0, 1}, {29, 29, 30}, {30, 1, 2}, {-3, 1, 2}, {1000, 1, 2}};
  for (const Case& c : cases) {
    profile::Write(profile::kTipFilePos, c.stored);
    {
      CTipofDay tip;
      tip.show();
      QCOMPARE(Item<QLabel>(tip, IDC_TIP_TEXT)->text(), UiText(kFirstTipString + c.shown));
      static_cast<QDialog&>(tip).reject();  // Esc does nothing
      QVERIFY(tip.isVisible());
      tip.hide();
    }
    QCOMPARE(profile::TipFilePos(), c.next);
  }
  // Next Tip after tip 29 goes on with tip 1; Close with the box unchecked stops the tips.
  profile::Write(profile::kTipFilePos, 29);
  {
    CTipofDay tip;
    tip.show();
    QVERIFY(Item<QCheckBox>(tip, IDC_TIP_SHOW)->isChecked());
    Item<QPushButton>(tip, IDC_TIP_NEXT)->click();
    QCOMPARE(Item<QLabel>(tip, IDC_TIP_TEXT)->text(), UiText(253));
    tip.grab().save(QString::fromStdString(m_shots + "/tip.png"));
    Item<QCheckBox>(tip, IDC_TIP_SHOW)->click();
    Item<QPushButton>(tip, IDOK)->click();
    QCOMPARE(tip.result(), int(IDOK));
  }
  QCOMPARE(profile::TipStartUp(), 1);
  QCOMPARE(profile::TipFilePos(), 2);
  QVERIFY(!IsOpenableLink(QString()));
  QVERIFY(IsOpenableLink(QString::fromStdString(profile::Read(profile::kTipLink))));
}

void SettingsAboutTest::splashClosesByKeyClickOrTime() {
  QCOMPARE(CSplash::Milliseconds(), 4000);
  enum How { KEY, CLICK, TIME };
  for (How how : {KEY, CLICK, TIME}) {
    if (how == TIME) ::setenv("QUILLON_SPLASH_MS", "150", 1);
    CSplash splash;
    if (how != TIME)
      QTimer::singleShot(100, &splash, [&] {
        splash.grab().save(QString::fromStdString(m_shots + "/splash.png"));
        if (how == KEY) QTest::keyClick(&splash, Qt::Key_Space);
        else QTest::mouseClick(dlgItem(&splash, IDC_SPLASH_PICTURE), Qt::LeftButton);
      });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(splash.DoModal(), int(IDOK));
    QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
    if (how == TIME) QVERIFY(clock.elapsed() >= 140);
    QCOMPARE(splash.windowTitle(), QStringLiteral("Morwind Quillon CD DVD Data Recovery"));
  }
  ::setenv("QUILLON_SPLASH_MS", "99999", 1);  // out of range: the normal 4 s
  QCOMPARE(CSplash::Milliseconds(), 4000);
  ::unsetenv("QUILLON_SPLASH_MS");
}

void SettingsAboutTest::licenceTextLineByLine() {
  const std::string installed = fixture::SourceDir() + "/res/data/eula.dat";
  const std::vector<std::string> lines = FileLines(installed);
  QVERIFY(lines.size() > 10);
  {
    CEula eula;
    eula.show();
    auto* list = Item<QTableWidget>(eula, IDC_EULA_LIST);
    QCOMPARE(list->rowCount(), static_cast<int>(lines.size()));
    for (size_t i = 0; i < lines.size(); ++i)
      QCOMPARE(list->item(static_cast<int>(i), 0)->text(), QString::fromStdString(lines[i]));
    eula.grab().save(QString::fromStdString(m_shots + "/eula.png"));
  }
  // An installation without eula.dat: the list stays empty.
  const std::string data = m_dir + "/bare-data";
  std::filesystem::create_directories(data);
  std::filesystem::copy_file(DataFolder() + "/machine.ini", data + "/machine.ini");
  ::setenv("QUILLON_DATA_DIR", data.c_str(), 1);
  {
    CEula eula;
    eula.show();
    QCOMPARE(Item<QTableWidget>(eula, IDC_EULA_LIST)->rowCount(), 0);
  }
}

void SettingsAboutTest::aboutShowsTheSystemAndOpensOnlyWebAndMailLinks() {
  AppState& app = GetAppState();
  for (auto& slot : app.m_szContact) slot.clear();
  app.m_szContact[2] = u"Phone";
  app.m_szContact[3] = u"+1 555 0100";
  app.m_szContact[19] = u"Home page";
  CAboutDlg about;
  about.show();
  QCOMPARE(Item<QLabel>(about, 1531)->text(), QStringLiteral("Phone"));
  QCOMPARE(Item<QLabel>(about, 1532)->text(), QStringLiteral("+1 555 0100"));
  QCOMPARE(Item<QLabel>(about, 1533)->text(), QString());  // no value: an empty text
  QCOMPARE(Item<QLabel>(about, IDC_ABOUT_HOME_PAGE)->text(), QStringLiteral("Home page"));
  QString os = QString::fromStdString(GetOsShortName());
  if (app.m_nOsBits == 64) os += QStringLiteral(" x64");
  QCOMPARE(Item<QLabel>(about, IDC_ABOUT_OS)->text(), os);
  QVERIFY(!Item<QLabel>(about, IDC_ABOUT_VERSION)->text().isEmpty());
  about.grab().save(QString::fromStdString(m_shots + "/about.png"));
  static_cast<QDialog&>(about).reject();

  const struct {
    const char* target;
    bool open;
  } links[] = {
      {"https://www.morwind.example/support", true},
      {"http://kb.morwind.example", true},
      {"mailto:support@morwind.example", true},
      {"mailto:", false},
      {"mailto:support@morwind.example?attach=/etc/passwd", false},
      {"file:///etc/passwd", false},
      {"/usr/bin/xterm", false},
      {"xterm -e sh", false},
      {"javascript:alert(1)", false},
      {"ftp://files.morwind.example", false},
      {"http:///no-host", false},
  };
  for (const auto& l : links) QVERIFY2(IsOpenableLink(QString::fromLatin1(l.target)) == l.open, l.target);
}

QTEST_MAIN(SettingsAboutTest)
#include "test_settings_about.moc"
