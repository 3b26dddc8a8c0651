// The custom controls and the dialog re-layout.
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QStringListModel>
#include <QMouseEvent>
#include <QPainter>
#include <QtTest>

#include "ui/CDragTitle.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/CXTabCtrl.h"
#include "ui/DialogLook.h"
#include "ui/XTipComboBox.h"

namespace {

// Checks custom widgets and dialog-unit layout by driving real widgets and comparing their state,
// geometry and grabbed pixels. Hand-made mouse and leave events go straight to a widget through
// sendEvent, so the handler has finished when the call returns, and the next line can check the
// result. Such events don't move the system cursor, so the tip tests also place it with
// QCursor::setPos. The current main window and the tab style flags are global state, which each
// test that depends on them sets for itself.
void SendMouse(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::NoButton,
               Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

// Moving a synthetic mouse event elsewhere does not make Qt report that the pointer has left, so
// tests must send the leave themselves.
void SendLeave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

// A strip of four images, each in its own colour.
const QColor kStateColors[4] = {Qt::red, Qt::green, Qt::blue, Qt::gray};
// Image i fills x from i * w to i * w + w - 1. With w = 20 the third image, blue, covers 40 to 59,
// so a drawn pixel's colour tells which state was painted.
QPixmap FourStateStrip(int w, int h) {
  QPixmap strip(4 * w, h);
  QPainter p(&strip);
  for (int i = 0; i < 4; ++i) p.fillRect(i * w, 0, w, h, kStateColors[i]);
  return strip;
}

// Renders the widget into a pixmap and reads one pixel, in the widget's own coordinates.
QColor Drawn(QWidget* w, QPoint at) { return w->grab().toImage().pixelColor(at); }

// A main window with the statics the bitmap buttons write to and the defaults they restore.
struct MainWindow {
  // Owns the four labels as their Qt parent. A label's object name is its control number in
  // decimal, which is how the buttons' texts reach it.
  QWidget window;
  QLabel* description;
  QLabel* title;
  MainWindow() {
    description = new QLabel(&window);
    description->setObjectName("1117");
    title = new QLabel(&window);
    title->setObjectName("1353");
    auto* defDescription = new QLabel("Recover files from a disc", &window);
    defDescription->setObjectName("1120");
    auto* defTitle = new QLabel("Optical Media Recovery", &window);
    defTitle->setObjectName("1121");
    SetCurrentMainWindow(&window);
  }
  // Runs before the window member is destroyed, so the global pointer never outlives the window.
  ~MainWindow() { SetCurrentMainWindow(nullptr); }
};

}  // namespace

// QTEST_MAIN runs the private slots in the order declared, on one instance. There is no init or
// cleanup slot, so a test that changes global state must leave it fit for the next.
class TestControls : public QObject {
  Q_OBJECT
 private slots:
  void bitmapButtonStatesAndOncePerHoverTexts();
  void bitmapButtonWithoutStaticsInTheMainWindow();
  void colorListHeadingRows();
  void reportListIsASingleSelectRowList();
  void tabColourArithmetic();
  void colorTabDrawsGradientBands();
  void tipComboShowsTheWholeTextOnlyWhenItDoesNotFit();
  void tipListShowsTheWholeTextOfAWideItem();
  void escFilterKeepsLongRunningWindowsOpen();
  void dragTitleMovesItsWindowOnlyWithTheButtonDown();
  void rescaleDialogPlacesControlsInDialogUnitsAndStopsAtAMissingOne();
};

void TestControls::bitmapButtonStatesAndOncePerHoverTexts() {
  MainWindow main;
  // Declared after the main window, so it is destroyed first and leaves its parent's child list
  // before the parent deletes its children.
  CXBitmapButton button(&main.window);
  // The size (20 x 10) comes before the position (5, 6), and the description before the title.
  button.SetBitmapStrip(20, 10, 5, 6, "Scan the disc in the drive", "Continue", FourStateStrip(20, 10));
  main.window.show();
  QCOMPARE(button.geometry(), QRect(5, 6, 20, 10));
  QCOMPARE(button.State(), 0);
  QCOMPARE(Drawn(&button, {3, 3}), kStateColors[0]);

  SendMouse(&button, QEvent::MouseMove, {4, 4});
  QCOMPARE(button.State(), 1);
  QCOMPARE(Drawn(&button, {3, 3}), kStateColors[1]);
  QCOMPARE(main.description->text(), QString("Scan the disc in the drive"));
  QCOMPARE(main.title->text(), QString("Continue"));

  // Moving within the button does not set the texts again.
  main.description->setText("changed");
  // The marker text "changed" would be overwritten if a second move inside the button wrote the
  // texts again.
  SendMouse(&button, QEvent::MouseMove, {10, 5});
  QCOMPARE(main.description->text(), QString("changed"));

  SendMouse(&button, QEvent::MouseButtonPress, {10, 5}, Qt::LeftButton, Qt::LeftButton);
  QCOMPARE(button.State(), 2);
  QCOMPARE(Drawn(&button, {3, 3}), kStateColors[2]);
  // A spy counts only signals sent after it is made, so it must exist before the release that
  // emits clicked.
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  SendMouse(&button, QEvent::MouseButtonRelease, {10, 5}, Qt::LeftButton, Qt::NoButton);
  // Release goes back to state 0, not to the hover state 1, although the pointer is still over the
  // button.
  QCOMPARE(button.State(), 0);
  QCOMPARE(clicked.count(), 1);

  // Leaving restores the main window's defaults; the next hover sets the texts again.
  SendLeave(&button);
  QCOMPARE(button.State(), 0);
  QCOMPARE(main.description->text(), QString("Recover files from a disc"));
  QCOMPARE(main.title->text(), QString("Optical Media Recovery"));
  // Here the title comes first and the description second, the reverse of SetBitmapStrip.
  button.SetStatusTexts("Resume Recovery", "Go on from a saved scan");
  SendMouse(&button, QEvent::MouseMove, {4, 4});
  QCOMPARE(main.description->text(), QString("Go on from a saved scan"));
  QCOMPARE(main.title->text(), QString("Resume Recovery"));

  // Only EnableButton gives the disabled state, and takes it away again.
  button.EnableButton(false);
  QCOMPARE(button.State(), 3);
  QVERIFY(!button.isEnabled());
  QCOMPARE(Drawn(&button, {3, 3}), kStateColors[3]);
  // The button was hovered (state 1) before it was disabled; enabling gives 0 and does not bring
  // the hover back.
  button.EnableButton(true);
  QCOMPARE(button.State(), 0);
  QVERIFY(button.isEnabled());

  // Tooltips: an empty text changes nothing; an inactive tooltip shows nothing.
  button.SetTooltipText("Help", true);
  QCOMPARE(button.toolTip(), QString("Help"));
  button.SetTooltipText("", true);
  QCOMPARE(button.toolTip(), QString("Help"));
  button.SetTooltipText("Help", false);
  QCOMPARE(button.toolTip(), QString());
}

void TestControls::bitmapButtonWithoutStaticsInTheMainWindow() {
  QWidget other;  // a main window (the console) without the status statics
  SetCurrentMainWindow(&other);
  CXBitmapButton button(&other);
  button.SetBitmapStrip(20, 10, 0, 0, "desc", "title", FourStateStrip(20, 10));
  SendMouse(&button, QEvent::MouseMove, {4, 4});
  SendLeave(&button);
  QCOMPARE(button.State(), 0);
  // Also keeps the global pointer from outliving the local window. The button is back in state 0
  // here, so the 1 checked below comes from the new move.
  SetCurrentMainWindow(nullptr);
  SendMouse(&button, QEvent::MouseMove, {4, 4});  // no main window at all
  QCOMPARE(button.State(), 1);
}

void TestControls::colorListHeadingRows() {
  CXColorListCtrl list;
  const QColor even(221, 233, 206), odd(246, 248, 250), heading(177, 196, 145);
  list.SetColors(even, odd, heading);
  list.setColumnCount(2);
  // Headings are matched by exact text. "optical media" in lower case and "Logical Volume " with
  // its trailing space count as ordinary rows and take the colour of their index: rows 1 and 3
  // odd, row 4 even.
  const QStringList first = {"Optical Media", "optical media", "Physical Drive", "Logical Volume ", "E:", "Removable Media"};
  list.setRowCount(first.size());
  for (int r = 0; r < first.size(); ++r) {
    list.setItem(r, 0, new QTableWidgetItem(first[r]));
    list.setItem(r, 1, new QTableWidgetItem("x"));
  }
  const QColor expected[] = {heading, odd, heading, odd, even, heading};
  for (int r = 0; r < first.size(); ++r) QCOMPARE(list.RowColor(r), expected[r]);

  // What is drawn: the second column of a heading row too, and the empty area below the rows.
  list.resize(300, 300);
  list.show();
  const QImage img = list.viewport()->grab().toImage();
  // Three pixels in from the column's right edge, clear of both the grid line and the left-aligned
  // "x".
  const int x = list.columnViewportPosition(1) + list.columnWidth(1) - 3;
  for (int r = 0; r < 3; ++r) QCOMPARE(img.pixelColor(x, list.rowViewportPosition(r) + 3), expected[r]);
  QCOMPARE(img.pixelColor(5, img.height() - 5), odd);
}

void TestControls::reportListIsASingleSelectRowList() {
  QWidget parent;
  // Declared after its parent so that it is destroyed first; the other way round, the parent would
  // try to delete an object on the stack.
  QTableWidget list;
  CreateReportList(QRect(10, 20, 300, 200), 1701, &parent, &list);
  QCOMPARE(dlgItem(&parent, 1701), &list);
  QCOMPARE(list.geometry(), QRect(10, 20, 300, 200));
  QCOMPARE(list.selectionMode(), QAbstractItemView::SingleSelection);
  QCOMPARE(list.selectionBehavior(), QAbstractItemView::SelectRows);
  QVERIFY(list.showGrid());
  QVERIFY(list.hasMouseTracking());
}

void TestControls::tabColourArithmetic() {
  const QColor c(248, 255, 241);
  // Each channel is multiplied and cut, not rounded: 248 * 0.9 = 223.2, 255 * 0.9 = 229.5 and 241
  // * 0.9 = 216.9 give 223, 229 and 216.
  QCOMPARE(DarkenColor(c, 0.9), QColor(223, 229, 216));
  QCOMPARE(DarkenColor(c, 1.5), c);             // the factor is clamped to 1
  QCOMPARE(DarkenColor(c, -1), QColor(0, 0, 0));
  QCOMPARE(LightenColor(c, 1.1), QColor(255, 255, 255));  // capped
  QCOMPARE(LightenColor(QColor(100, 50, 0), 1.5), QColor(150, 75, 0));
  QCOMPARE(LightenColor(QColor(100, 50, 0), 0.5), QColor(100, 50, 0));  // at least 1
  // Integer steps towards a darker end truncate towards zero: -510 / 20 is -25.
  QCOMPARE(GradientBandColor(QColor(223, 229, 216), QColor(173, 178, 168), 10, 20), QColor(198, 204, 192));
  QCOMPARE(GradientBandColor(QColor(223, 229, 216), QColor(173, 178, 168), 0, 20), QColor(223, 229, 216));

  // The flags are static, so they apply to every tab control at once. 14 sets bits 2, 4 and 8.
  CXTabCtrl::s_nStyleFlags = 14;
  CXColorTab tabs;
  tabs.SetBaseColor(c);
  QCOMPARE(tabs.GetTabBackColor(true), QColor(255, 255, 255));
  QCOMPARE(tabs.GetTabBackColor(false), QColor(223, 229, 216));
  // One tenth of each base channel, cut to an integer: 24.8, 25.5 and 24.1.
  QCOMPARE(tabs.GetTabTextColor(false), QColor(24, 25, 24));
  QCOMPARE(tabs.GetTabTextColor(true), tabs.palette().color(QPalette::WindowText));
  // Seven tenths of each base channel, cut likewise: 173.6, 178.5 and 168.7.
  QCOMPARE(tabs.GetGradientEndColor(false), QColor(173, 178, 168));
  QCOMPARE(tabs.GetGradientEndColor(true), tabs.palette().color(QPalette::Button));
  // Without a base colour, or without bit 2, the button face stands in for it.
  tabs.SetBaseColor(QColor());
  QCOMPARE(tabs.GetTabBackColor(false), DarkenColor(tabs.palette().color(QPalette::Button), 0.9));
  CXTabCtrl::s_nStyleFlags = 14 & ~2;
  tabs.SetBaseColor(c);
  QCOMPARE(tabs.GetTabBackColor(false), DarkenColor(tabs.palette().color(QPalette::Button), 0.9));
  // Bit 1 without bit 16: the other tabs in the base colour itself.
  CXTabCtrl::s_nStyleFlags = 14 | 1;
  QCOMPARE(tabs.GetTabBackColor(false), c);
  CXTabCtrl::s_nStyleFlags = 14;
  // The plain control keeps the system colours.
  CXTabCtrl plain;
  QCOMPARE(plain.GetTabBackColor(false), plain.palette().color(QPalette::Button));
}

void TestControls::colorTabDrawsGradientBands() {
  CXTabCtrl::s_nStyleFlags = 14;
  QWidget host;
  CXColorTab tabs(&host);
  tabs.SetBaseColor(QColor(248, 255, 241));
  tabs.SetOwnerDrawMode(1);
  tabs.addTab("Optical Media Recovery");
  tabs.addTab("Create Media Image");
  tabs.resize(tabs.sizeHint());
  host.show();
  const QImage img = tabs.grab().toImage();
  const QRect other = tabs.tabRect(1);
  // The first band of an unselected tab is its back colour, lower bands move towards the end colour.
  QCOMPARE(img.pixelColor(other.left() + 1, other.top()), QColor(223, 229, 216));
  const int h = other.height() + 2;
  // Half the height rounded down to an even number, so that the sampled row starts a band: h = 27
  // gives 13, then 12.
  const int i = (h / 2) & ~1;
  QCOMPARE(img.pixelColor(other.left() + 1, other.top() + i),
           GradientBandColor(QColor(223, 229, 216), QColor(173, 178, 168), i, h));
}

void TestControls::tipComboShowsTheWholeTextOnlyWhenItDoesNotFit() {
  QWidget host;
  XTipComboBox combo(&host);
  combo.addItem("D:");
  combo.addItem("E: a drive whose name is much too long for this narrow box");
  combo.setGeometry(10, 10, 90, 24);
  host.resize(300, 100);
  host.show();
  QVERIFY(QTest::qWaitForWindowExposed(&host));

  const QPoint inside = combo.HotArea().center();
  SendMouse(&combo, QEvent::MouseMove, inside);
  QVERIFY(!combo.TipShown());

  combo.setCurrentIndex(1);
  // The timer that hides the tip goes by the real cursor, so that has to be over the box as well
  // as the event.
  QCursor::setPos(combo.mapToGlobal(inside));
  SendMouse(&combo, QEvent::MouseMove, inside);
  QVERIFY(combo.TipShown());
  QCOMPARE(combo.TipText(), combo.itemText(1));

  // Over the drop-down button: no tip.
  SendMouse(&combo, QEvent::MouseMove, QPoint(combo.width() - 3, inside.y()));
  QVERIFY(!combo.TipShown());

  // Once the cursor has left, the timer hides the tip.
  SendMouse(&combo, QEvent::MouseMove, inside);
  QVERIFY(combo.TipShown());
  // The box covers x 10 to 99 and y 10 to 33, so (250, 80) is outside it. No leave event is sent:
  // hiding is left to the timer, which runs while the next line spins the event loop.
  QCursor::setPos(host.mapToGlobal(QPoint(250, 80)));
  QTRY_VERIFY_WITH_TIMEOUT(!combo.TipShown(), 1000);
}

void TestControls::tipListShowsTheWholeTextOfAWideItem() {
  CXTipListBox list;
  QStringListModel model({"D:", "E: a drive whose name is much too long for this narrow list"});
  list.setModel(&model);
  list.resize(90, 80);
  list.show();
  QVERIFY(QTest::qWaitForWindowExposed(&list));
  const QRect shortItem = list.visualRect(model.index(0));
  const QRect wideItem = list.visualRect(model.index(1));
  SendMouse(list.viewport(), QEvent::MouseMove, shortItem.center());
  QVERIFY(!list.TipShown());
  // A wide item's rectangle can reach past the 90 pixel list, so its centre might not be visible;
  // a point near its left edge is.
  const QPoint onWide = wideItem.topLeft() + QPoint(5, wideItem.height() / 2);
  QCursor::setPos(list.viewport()->mapToGlobal(onWide));
  SendMouse(list.viewport(), QEvent::MouseMove, onWide);
  QVERIFY(list.TipShown());
  QCOMPARE(list.TipText(), model.index(1).data().toString());
  list.hide();  // a list that closes takes its tip with it
  QVERIFY(!list.TipShown());
}

void TestControls::escFilterKeepsLongRunningWindowsOpen() {
  // The filter and the dialog's own flag are tried separately: either one alone must keep the
  // dialog open, and without both Esc closes it with IDCANCEL.
  struct Case {
    bool filter, escDoesNothing, staysOpen;
  } cases[] = {{false, false, false}, {true, false, true}, {false, true, true}};
  for (const Case& c : cases) {
    CDialog dlg;
    auto* edit = new QLineEdit(&dlg);
    if (c.filter) InstallEscFilter(&dlg);
    dlg.SetEscDoesNothing(c.escDoesNothing);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // Esc is typed into a child control, as a user would do it, so the filter installed on the
    // dialog has to cover keys that start in its children.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Escape);
    QCOMPARE(dlg.isVisible(), c.staysOpen);
    QCOMPARE(dlg.result(), c.staysOpen ? 0 : int(IDCANCEL));
  }
}

void TestControls::dragTitleMovesItsWindowOnlyWithTheButtonDown() {
  QWidget window;
  // Without a frame, pos() is also the corner of the client area, so window movement can be
  // compared directly with mouse movement.
  window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  window.setGeometry(100, 100, 300, 200);
  CDragTitle title(&window);
  title.setGeometry(0, 0, 300, 30);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  const QPoint start = window.pos();

  SendMouse(&title, QEvent::MouseMove, {50, 10});  // passing over does nothing
  QCOMPARE(window.pos(), start);

  SendMouse(&title, QEvent::MouseButtonPress, {50, 10}, Qt::LeftButton, Qt::LeftButton);
  QVERIFY(title.ButtonDown());
  // A move event names no button of its own; the held one appears only in the button mask. From
  // (50, 10) to (80, 30) is a shift of (30, 20).
  SendMouse(&title, QEvent::MouseMove, {80, 30}, Qt::NoButton, Qt::LeftButton);
  QCOMPARE(window.pos(), start + QPoint(30, 20));
  SendMouse(&title, QEvent::MouseButtonRelease, {80, 30}, Qt::LeftButton, Qt::NoButton);
  QVERIFY(!title.ButtonDown());
  const QPoint moved = window.pos();
  SendMouse(&title, QEvent::MouseMove, {10, 5});
  QCOMPARE(window.pos(), moved);
}

void TestControls::rescaleDialogPlacesControlsInDialogUnitsAndStopsAtAMissingOne() {
  const DialogTemplate t{900, 100, 80,
                         {{10, DialogItemKind::Static, "first", 10, 8, 40, 16},
                          {11, DialogItemKind::PushButton, "second", 50, 40, 50, 14},
                          {12, DialogItemKind::Custom, "", 4, 4, 20, 20},
                          {13, DialogItemKind::PushButton, "after", 1, 1, 10, 10}}};
  QWidget dlg;
  BuildDialog(&dlg, t);  // item 12 is custom and never made: the re-layout stops there
  // Horizontal units are scaled by 6/4 and vertical ones by 13/8: 100 becomes 150 and 80 becomes
  // 130.
  QCOMPARE(dlg.size(), QSize(150, 130));
  QCOMPARE(dlgItem(&dlg, 10)->geometry(), QRect(15, 13, 60, 26));
  // Results are rounded to the nearest pixel: the height 14 * 13 / 8 = 22.75 becomes 23.
  QCOMPARE(dlgItem(&dlg, 11)->geometry(), QRect(75, 65, 75, 23));
  QVERIFY(dlgItem(&dlg, 13));
  // Item 13 was created but, coming after the missing one, not yet given its scaled place.
  QVERIFY(dlgItem(&dlg, 13)->geometry() != QRect(2, 2, 15, 16));

  // Once the custom control exists, made after the others, everything is placed.
  auto* custom = new QWidget(&dlg);
  // The object name ties the widget to template item 12, whatever the order of creation.
  custom->setObjectName("12");
  RescaleDialog(&dlg, t);
  // Halves round up: 4 * 13 / 8 = 6.5 becomes 7 and 20 * 13 / 8 = 32.5 becomes 33.
  QCOMPARE(custom->geometry(), QRect(6, 7, 30, 33));
  QCOMPARE(dlgItem(&dlg, 13)->geometry(), QRect(2, 2, 15, 16));
  QCOMPARE(dlg.font().pixelSize(), 11);  // 8 pt at 96 DPI
}

QTEST_MAIN(TestControls)
#include "test_controls.moc"
