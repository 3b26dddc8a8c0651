// The FTP settings dialog, the server browser and the file-name filter dialog as a user works
// them: which controls the typed texts enable, the hidden password, the port and line-break
// refusals; the browser's folder tree filled from a real FTP server on loopback (pyftpdlib) over
// one login, with folders that have no subfolders, a collapse that lists afresh, OK and Cancel;
// the filter's preset groups, typed patterns, Remove, Include, Exclude and Cancel.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "ScriptedDialog.h"
#include "app/AppState.h"
#include "base/StringIds.h"
#include "fixtures/Files.h"
#include "fixtures/FtpServer.h"
#include "fixtures/TestPaths.h"
#include "save/CAddFileFilter.h"
#include "save/CFTPSettings.h"
#include "ui/DialogLook.h"
#include "ui/UiStrings.h"
#include "ui/XTipComboBox.h"

namespace fs = std::filesystem;

namespace {

// The callers use the result unchecked, so the id must name a push button of the dialog passed in.
QPushButton* Button(QWidget* dlg, int id) { return dlgItem<QPushButton>(dlg, id); }
QLineEdit* Edit(QWidget* dlg, int id) { return dlgItem<QLineEdit>(dlg, id); }

// An FTP settings dialog that records its refusals instead of showing them.
class QuietFtpSettings : public CFTPSettings {
 public:
  // Kept in order and compared as a whole list, so a second refusal for the same OK would fail the
  // test just as a wrong text would.
  QStringList refusals;
  // Recording the text opens no further modal window, so the script for the settings dialog goes
  // straight on after the click on OK.
  void ShowRefusal(const QString& text) override { refusals << text; }
};

// Looks at direct children only and matches the first column exactly. The result is null when no
// child has that text, and the tests here pass it on unchecked, so the parent must already be
// expanded.
QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == text) return item->child(i);
  return nullptr;
}

// The texts come in tree order, so comparing them with a list checks the sorting as well as the
// names.
QStringList Children(const QTreeWidgetItem* item) {
  QStringList out;
  for (int i = 0; i < item->childCount(); ++i) out << item->child(i)->text(0);
  return out;
}

QStringList Rows(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

using fixture::ReadFileText;

}  // namespace

// The tests share the one application state. Each sets the parts it uses before opening a dialog,
// because a failed check returns early and skips the reset at the end of the test before it.
class TestFtpDialogs : public QObject {
  Q_OBJECT
 private slots:
  void settingsEnableAndRefuse();
  void browserListsAndPicksAFolder();
  void filterPresetsTypedPatternsAndButtons();
};

// Each case opens its own dialog: the first function given to Scripted runs it modally, the second
// works its controls. The outcome is judged after it has closed, from the return value, the
// recorded refusals and the application state.
void TestFtpDialogs::settingsEnableAndRefuse() {
  struct Case {
    const char* what;
    QString server, port, user, password, folder;
    // A string id otherwise; its text from UiText must be the single refusal recorded.
    int refusal;      // 0: accepted
    // Not looked at for refused cases. The port 65557 is chosen because 65557 - 65536 = 21: cut to
    // 16 bits it would pass for an ordinary port.
    int portNumber;   // m_nFtpPort when accepted
  } cases[] = {
      {"all filled", "ftp.example.org", "2121", "me", "pw", "/in", 0, 2121},
      {"an empty port is the default port", "10.0.0.1", "", "me", "pw", "/in", 0, 0},
      {"a port above 65535 is refused, not wrapped", "10.0.0.1", "65557", "me", "pw", "/in", IDS_FTP_BAD_PORT, 0},
      {"port 0", "10.0.0.1", "0", "me", "pw", "/in", IDS_FTP_BAD_PORT, 0},
      {"a line break would end the command", "10.0.0.1", "21", "me\rDELE x", "pw", "/in", IDS_FTP_BAD_TEXT, 0},
      {"too long a password", "10.0.0.1", "21", "me", QString(256, 'p'), "/in", IDS_FTP_PASSWORD_TOO_LONG, 0},
  };
  for (const Case& c : cases) {
    // Without this, the server and password taken by an accepted case would still be there when a
    // refused case checks that nothing was taken.
    GetAppState().m_ftpSettings = FtpSettings{};
    // A folder known beforehand shows that a refused OK leaves it alone. The dialog still opens
    // with its folder edit empty.
    GetAppState().m_ftpSettings.m_strFtpFolder = "/earlier";
    QuietFtpSettings dlg;
    const int r = Scripted([&] { return dlg.DoModal(); },
                           [&](QDialog* d) {
                             // QVERIFY and QCOMPARE return from the function they stand in. Inside
                             // this inner lambda a failure leaves only the steps, and the line
                             // after it still closes the dialog; otherwise the modal loop would
                             // wait on.
                             [&] {
                             // The edits start empty; Browse FTP..., the folder and OK disabled.
                             for (int id : {IDC_FS_SERVER, IDC_FS_PORT, IDC_FS_USER, IDC_FS_PASSWORD, IDC_FS_FOLDER})
                               QVERIFY(Edit(d, id)->text().isEmpty());
                             QCOMPARE(Edit(d, IDC_FS_PASSWORD)->echoMode(), QLineEdit::Password);
                             QVERIFY(!Button(d, IDC_FS_BROWSE)->isEnabled());
                             QVERIFY(!Edit(d, IDC_FS_FOLDER)->isEnabled());
                             QVERIFY(!Button(d, IDOK)->isEnabled());
                             // Digits only in the port.
                             QTest::keyClicks(Edit(d, IDC_FS_PORT), "2x1");
                             // The text is typed with keys because setText is not held back by a
                             // line edit's validator. Of 2, x and 1 the x is dropped, which leaves
                             // 21.
                             QCOMPARE(Edit(d, IDC_FS_PORT)->text(), QString("21"));
                             // The loop below has to start with all four account edits empty.
                             Edit(d, IDC_FS_PORT)->clear();
                             // The account edits one by one: Browse FTP... only with all four.
                             const std::pair<int, QString> account[] = {{IDC_FS_SERVER, c.server},
                                                                        {IDC_FS_PORT, c.port.isEmpty() ? "1" : c.port},
                                                                        {IDC_FS_USER, c.user},
                                                                        {IDC_FS_PASSWORD, c.password}};
                             // The check comes before each text is set, so Browse is seen disabled
                             // with none, one, two and three edits filled. A case with an empty
                             // port gets 1 here, since Browse needs all four; its own port is put
                             // in further down.
                             for (const auto& [id, text] : account) {
                               QVERIFY(!Button(d, IDC_FS_BROWSE)->isEnabled());
                               Edit(d, id)->setText(text);
                             }
                             QVERIFY(Button(d, IDC_FS_BROWSE)->isEnabled());
                             QVERIFY(Edit(d, IDC_FS_FOLDER)->isEnabled());
                             QVERIFY(!Button(d, IDOK)->isEnabled());
                             Edit(d, IDC_FS_FOLDER)->setText(c.folder);
                             QVERIFY(Button(d, IDOK)->isEnabled());
                             // OK follows the folder alone.
                             Edit(d, IDC_FS_PORT)->setText(c.port);
                             // Emptying the port turns Browse off again but leaves OK on, which is
                             // how an empty port can be accepted at all.
                             QCOMPARE(Button(d, IDC_FS_BROWSE)->isEnabled(), !c.port.isEmpty());
                             QVERIFY(Button(d, IDOK)->isEnabled());
                             // Compares pointers, not texts: it is true for the first case only,
                             // so one picture is taken per run.
                             if (c.what == cases[0].what) {
                               const QString shot =
                                   QString::fromStdString(fixture::MakeTempDir("ftp-dialog-shot")) + "/settings.png";
                               d->grab().save(shot);
                               qInfo("picture: %s", qPrintable(shot));
                             }
                             Button(d, IDOK)->click();
                             }();
                             // A refused OK leaves the dialog open, and Escape then ends it. After
                             // an accepted OK it is no longer visible and no key is sent.
                             if (d->isVisible()) QTest::keyClick(d, Qt::Key_Escape);
                           });
    const FtpSettings& s = GetAppState().m_ftpSettings;
    if (c.refusal) {
      // The IDCANCEL comes from the Escape key above, not from the refusal itself.
      QCOMPARE(r, int(IDCANCEL));
      QCOMPARE(dlg.refusals, QStringList{UiText(c.refusal)});
      QVERIFY2(s.m_strFtpServer.empty() && s.m_strFtpPassword.empty(), c.what);  // nothing taken
      QCOMPARE(s.m_strFtpFolder, std::string("/earlier"));
      continue;
    }
    QCOMPARE(r, int(IDOK));
    QVERIFY(dlg.refusals.isEmpty());
    QCOMPARE(QString::fromStdString(s.m_strFtpServer), c.server);
    QCOMPARE(QString::fromStdString(s.m_strFtpPort), c.port);
    // The port is kept twice, as typed and as a number; an empty text goes with the number 0.
    QCOMPARE(s.m_nFtpPort, c.portNumber);
    QCOMPARE(QString::fromStdString(s.m_strFtpUser), c.user);
    QCOMPARE(QString::fromUtf8(s.m_strFtpPassword.c_str()), c.password);
    QCOMPARE(QString::fromStdString(s.m_strFtpFolder), c.folder);
  }
  GetAppState().m_ftpSettings = FtpSettings{};
}

// Runs two browses from one settings dialog, the first cancelled and the second accepted. The
// values seen on the way are stored in locals and compared once both dialogs have closed.
void TestFtpDialogs::browserListsAndPicksAFolder() {
  if (!fixture::FtpServerAvailable()) QSKIP("python3-pyftpdlib missing");
  const std::string dir = fixture::MakeTempDir("ftp-browser");
  const std::string root = dir + "/server";
  for (const char* folder : {"pub/in/deep", "pub/out", "Archive", "leaf"}) fs::create_directories(root + "/" + folder);
  // Lies beside the folders in and out, so the listing of pub shows whether files are left out.
  fixture::WriteFileText(root + "/pub/readme.txt", "a file, not a folder");
  const std::string password = fixture::RandomPassword();
  fixture::FtpServer server(root, "browser", password);
  QVERIFY2(server.Running(), server.Error().c_str());

  GetAppState().m_ftpSettings = FtpSettings{};
  GetAppState().m_ftpSettings.m_strFtpFolder = "/earlier";
  QuietFtpSettings settings;
  std::string picked;
  QString folderAfterCancel, folderAfterOk;
  bool okAfterCancel = false;
  const int r = Scripted(
      [&] { return settings.DoModal(); },
      [&](QDialog* d) {
        [&] {
        Edit(d, IDC_FS_SERVER)->setText("127.0.0.1");
        Edit(d, IDC_FS_PORT)->setText(QString::number(server.Port()));
        Edit(d, IDC_FS_USER)->setText("browser");
        Edit(d, IDC_FS_PASSWORD)->setText(QString::fromStdString(password));
        QVERIFY(!Button(d, IDOK)->isEnabled());

        // Cancel in the browser: OK enabled all the same, the earlier folder shown.
        Scripted([&] { Button(d, IDC_FS_BROWSE)->click(); return 0; },
                 [](QDialog* browser) { QTest::keyClick(browser, Qt::Key_Escape); });
        // The click returns only when the browser has closed, so the edit already shows what
        // Cancel left behind.
        folderAfterCancel = Edit(d, IDC_FS_FOLDER)->text();
        okAfterCancel = Button(d, IDOK)->isEnabled();

        // A script inside a script: the click blocks in the browser's modal loop while the inner
        // function works it. The 0 is a result nobody reads.
        Scripted([&] { Button(d, IDC_FS_BROWSE)->click(); return 0; }, [&](QDialog* dlg) {
          auto* browser = qobject_cast<CServerBrowser*>(dlg);
          [&] {
          // The cast gives null if some other dialog came up instead. The closing line below
          // therefore uses dlg and not browser.
          QVERIFY(browser);
          QTreeWidget* tree = dlgItem<QTreeWidget>(browser, IDC_SB_TREE);
          QCOMPARE(tree->topLevelItemCount(), 1);
          QTreeWidgetItem* top = tree->topLevelItem(0);
          QCOMPARE(top->text(0), QString("/"));
          QCOMPARE(Children(top), QStringList{"empty"});  // the placeholder gives the expand button

          // The root: its folders, sorted, each with a placeholder; files are not shown.
          tree->expandItem(top);
          QCOMPARE(Children(top), (QStringList{"Archive", "leaf", "pub"}));
          for (int i = 0; i < top->childCount(); ++i) QCOMPARE(Children(top->child(i)), QStringList{"empty"});
          // A folder without subfolders loses its expand button.
          QTreeWidgetItem* leaf = Child(top, "leaf");
          tree->expandItem(leaf);
          // The listing came back without folders, so the placeholder goes and nothing takes its
          // place.
          QCOMPARE(leaf->childCount(), 0);
          QTreeWidgetItem* pub = Child(top, "pub");
          tree->expandItem(pub);
          QCOMPARE(Children(pub), (QStringList{"in", "out"}));
          // Collapsed and expanded again: listed afresh from the server.
          fs::create_directories(root + "/pub/new");
          tree->collapseItem(pub);
          // The collapse drops the listed folders and puts the placeholder back. The folder new,
          // made just before, can therefore appear only through another listing.
          QCOMPARE(Children(pub), QStringList{"empty"});
          tree->expandItem(pub);
          QCOMPARE(Children(pub), (QStringList{"in", "new", "out"}));
          // Looked up only after the second expansion, because the collapse replaced the children
          // of pub and an item pointer taken earlier could dangle.
          QTreeWidgetItem* in = Child(pub, "in");
          tree->expandItem(in);
          QCOMPARE(Children(in), QStringList{"deep"});
          // The path joins the names from the root down. The root's own text is already a slash,
          // and it must not be doubled: /pub/in/deep, not //pub/in/deep.
          QCOMPARE(CServerBrowser::ItemPath(Child(in, "deep")), QString("/pub/in/deep"));
          QCOMPARE(CServerBrowser::ItemPath(top), QString("/"));

          const QString shot = QString::fromStdString(fixture::MakeTempDir("ftp-dialog-shot")) + "/browser.png";
          browser->grab().save(shot);
          qInfo("picture: %s", qPrintable(shot));
          // The folder saved to is the one selected, even when another was expanded after it.
          tree->setCurrentItem(in);
          tree->expandItem(Child(top, "Archive"));
          Button(browser, IDOK)->click();
          }();
          if (dlg->isVisible()) dlg->done(IDCANCEL);
        });
        folderAfterOk = Edit(d, IDC_FS_FOLDER)->text();
        // Read before OK is clicked in the settings dialog: the browser's own OK has already
        // written the folder to the application state.
        picked = GetAppState().m_ftpSettings.m_strFtpFolder;
        Button(d, IDOK)->click();
        }();
        if (d->isVisible()) d->done(IDCANCEL);
      });
  QCOMPARE(folderAfterCancel, QString("/earlier"));
  QVERIFY(okAfterCancel);
  QCOMPARE(picked, std::string("/pub/in"));
  QCOMPARE(folderAfterOk, QString("/pub/in"));
  QCOMPARE(r, int(IDOK));
  QCOMPARE(GetAppState().m_ftpSettings.m_strFtpFolder, std::string("/pub/in"));

  // One login per browse, however many folders were listed; the password nowhere in the
  // server's log of the session.
  const std::string log = ReadFileText(server.LogPath());
  size_t logins = 0;
  // Each search starts one character past the last match, so every occurrence is counted once.
  for (size_t at = log.find("logged in"); at != std::string::npos; at = log.find("logged in", at + 1)) ++logins;
  // Two browsers were opened, but the first was cancelled before any folder was expanded. The
  // second expanded six times, counting pub twice, over a single login.
  QCOMPARE(logins, size_t{1});
  QVERIFY(log.find(password) == std::string::npos);
  GetAppState().m_ftpSettings = FtpSettings{};
}

// Each case fills the shared filter, opens a dialog on it, acts, checks the controls while it is
// open, and then presses the closing button. What remains in the shared filter is the result; the
// return value of DoModal is not used.
void TestFtpDialogs::filterPresetsTypedPatternsAndButtons() {
  FileFilterList& filter = GetAppState().m_fileFilter;
  const QString office = UiText(IDS_FILTER_OFFICE);

  // What the user does, what the list then holds, and how the dialog ends.
  struct Case {
    const char* what;
    // Include must be enabled at opening exactly when this is not empty.
    std::vector<std::u16string> before;
    std::function<void(CAddFileFilter*)> act;
    QStringList shown;                     // the list box after `act`
    bool chooseEnabled;                    // Include and Exclude
    int close;                             // IDC_FF_INCLUDE, IDC_FF_EXCLUDE or IDCANCEL
    std::vector<std::u16string> after;     // the patterns afterwards
    uint8_t mode;
  };
  // setCurrentIndex does not emit activated, which Qt keeps for a choice by the user, so the
  // signal is sent by hand. A failed check here leaves only this helper, not the steps of the
  // case.
  auto chooseRow = [](CAddFileFilter* d, int row) {
    d->m_pCombo->setCurrentIndex(row);
    emit d->m_pCombo->activated(row);
    QVERIFY(Button(d, IDC_FF_ADD)->isEnabled());
    Button(d, IDC_FF_ADD)->click();
  };
  // Any text enables Add, even three blanks. The edit must be empty again after Enter, or the next
  // call would type onto the old text.
  auto type = [](CAddFileFilter* d, const QString& text) {
    QTest::keyClicks(d->m_pCombo->lineEdit(), text);
    QCOMPARE(Button(d, IDC_FF_ADD)->isEnabled(), !text.isEmpty());
    QTest::keyClick(d->m_pCombo->lineEdit(), Qt::Key_Return);  // Enter adds; it presses no button
  };
  const QStringList officePatterns = {"*.doc", "*.dot", "*.xls", "*.xlw", "*.ppt",
                                      "*.docx", "*.xlsx", "*.xlwx", "*.pptx", "*.accdb"};
  std::vector<std::u16string> officeList;
  // The list box is compared as QString and the stored filter as UTF-16 strings, so the same ten
  // patterns are needed in both forms.
  for (const QString& p : officePatterns) officeList.push_back(p.toStdU16String());
  const Case cases[] = {
      {"the Office group twice adds its ten patterns once", {},
       [&](CAddFileFilter* d) { chooseRow(d, 0); chooseRow(d, 0); }, officePatterns, true, IDC_FF_INCLUDE, officeList,
       FILTER_INCLUDE},
      {"typed, Enter, and a repeat", {},
       [&](CAddFileFilter* d) { type(d, "*.jpg"); type(d, "*.jpg"); type(d, "notes*"); },
       {"*.jpg", "notes*"}, true, IDC_FF_EXCLUDE, {u"*.jpg", u"notes*"}, FILTER_EXCLUDE},
      {"blanks add nothing, yet Include and Exclude come on", {},
       [&](CAddFileFilter* d) { type(d, "   "); }, {}, true, IDC_FF_INCLUDE, {}, FILTER_INCLUDE},
      {"Cancel takes back what was added", {u"*.c"},
       [&](CAddFileFilter* d) { chooseRow(d, 4); type(d, "*.txt"); },
       {"*.c", "*.cpp", "*.h", "*.cxx", "*.rc", "*.dsw", "*.dsp", "*.txt"}, true, IDCANCEL, {u"*.c"},
       FILTER_INCLUDE},
      {"Remove down to nothing: Cancel keeps the removals", {u"*.a", u"*.b"},
       [&](CAddFileFilter* d) {
         // Row 0 is taken both times: once *.a is gone, *.b has moved up into its place. Remove
         // must be disabled again in between, until a row is selected anew.
         for (int i = 0; i < 2; ++i) {
           QVERIFY(!Button(d, IDC_FF_REMOVE)->isEnabled());
           d->m_pList->setCurrentRow(0);
           QVERIFY(Button(d, IDC_FF_REMOVE)->isEnabled());
           Button(d, IDC_FF_REMOVE)->click();
         }
       },
       {}, false, IDCANCEL, {}, FILTER_INCLUDE},
  };
  // Starts as include and then follows the dialogs. The blanks case opens with exclude, left by
  // the case before it, and ends with include, so the button is seen to set the mode. The two
  // Cancel cases expect the mode they opened with.
  uint8_t mode = FILTER_INCLUDE;
  for (const Case& c : cases) {
    // The patterns and the mode have to be in place before the dialog is constructed on the next
    // lines.
    filter.patterns = c.before;
    filter.mode = mode;
    CAddFileFilter dlg;
    Scripted([&] { return dlg.DoModal(); },
             [&](QDialog*) {
               // A failed check leaves the steps; the dialog is closed all the same.
               [&] {
               QCOMPARE(dlg.m_pCombo->count(), 5);
               // Row 0 is the Office group, the one the first case chooses by number.
               QCOMPARE(dlg.m_pCombo->itemText(0), office);
               QVERIFY(dlg.m_pCombo->currentText().isEmpty());
               QCOMPARE(Button(&dlg, IDC_FF_INCLUDE)->isEnabled(), !c.before.empty());
               QVERIFY(!Button(&dlg, IDC_FF_ADD)->isEnabled());
               c.act(&dlg);
               QCOMPARE(Rows(dlg.m_pList), c.shown);
               QVERIFY(dlg.m_pCombo->currentText().isEmpty());
               QCOMPARE(Button(&dlg, IDC_FF_INCLUDE)->isEnabled(), c.chooseEnabled);
               QCOMPARE(Button(&dlg, IDC_FF_EXCLUDE)->isEnabled(), c.chooseEnabled);
               QVERIFY(dlg.isVisible());  // Enter closed nothing
               if (c.what == cases[0].what) {
                 const QString shot = QString::fromStdString(fixture::MakeTempDir("ftp-dialog-shot")) + "/filter.png";
                 dlg.grab().save(shot);
                 qInfo("picture: %s", qPrintable(shot));
               }
               Button(&dlg, c.close)->click();
               }();
               if (dlg.isVisible()) dlg.done(IDCANCEL);
             });
    // Order counts in this comparison: the patterns must stand in the order in which they were
    // added.
    QVERIFY2(filter.patterns == c.after, c.what);
    QCOMPARE(int(filter.mode), int(c.mode));
    mode = filter.mode;  // the mode carries over to the next dialog
  }
  filter = FileFilterList{};
}

// Supplies main, which creates the application object and runs the private slots. The moc include
// after it is needed because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_MAIN(TestFtpDialogs)
#include "test_ftp_dialogs.moc"
