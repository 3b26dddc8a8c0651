#pragma once
// The look every window of the program shares and the small dialog layer beneath the windows:
//
// - a control keeps its numeric resource id as its objectName ("1076"); dlgItem() finds it;
// - a dialog template is a table of controls in dialog units, placed by RescaleDialog with the
//   fixed base units of 6 x 13 pixels at 96 DPI (Qt's own high-DPI scaling does the rest), so the
//   pixel positions given for buttons and viewers are where the controls land;
// - CDialog: a caption-less pop-up painted in the background colour with white edits and lists,
//   DoModal / EndDialog / OnInitDialog / OnOK / OnCancel, and the Enter and Esc filters;
// - PumpMessages with a quit request that is kept, not swallowed;
// - CallOnGuiThread: a worker's question is asked on the interface thread while the worker waits;
// - the Help opener and the pictures of the resources.
#include <QBrush>
#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCursor;
class QLabel;

// Results of DoModal.
enum DialogResult : int {
  IDOK = 1,
  IDCANCEL = 2,
  IDYES = 6,
  IDNO = 7,
};

namespace look {

inline const QColor kBackground(248, 255, 241);  // every dialog's background (COLORREF 0xF1FFF8)
inline const QColor kWhite(255, 255, 255);       // edits and lists
inline const QColor kBanner(31, 54, 0);          // the banner of the update wizard's pages

// Dialog units: x and widths are quarters of the average character width, y and heights eighths of
// the character height; the base units are fixed at 6 x 13 pixels.
constexpr int kBaseUnitX = 6;
constexpr int kBaseUnitY = 13;
int DluToPixelX(int dlu);
int DluToPixelY(int dlu);

}  // namespace look

// The control with resource id `id` among the descendants of `parent`, or nullptr.
QWidget* dlgItem(const QWidget* parent, int id);
template <class T>
T* dlgItem(const QWidget* parent, int id) {
  return qobject_cast<T*>(dlgItem(parent, id));
}

// One control of a dialog template. Positions and sizes are dialog units.
enum class DialogItemKind {
  Custom,         // made by the dialog itself (a custom control); the template only places it
  Static,         // a text (QLabel), left-aligned; `wrap` makes it wrap
  Picture,        // a bitmap static (QLabel showing a pixmap, sized to the picture)
  PushButton,     // QPushButton
  DefPushButton,  // QPushButton, the default button
  Edit,           // single-line edit (QLineEdit)
  MultiEdit,      // read-only multi-line plain text (QPlainTextEdit)
  GroupBox,       // a frame with a title; it does not parent the controls inside it
  CheckBox,
  RadioButton,
  ComboBox,
  Frame,          // a plain rectangle
};

struct DialogItem {
  int id;
  DialogItemKind kind;
  const char* text;
  int x, y, cx, cy;
  bool visible = true;
  bool wrap = false;
};

struct DialogTemplate {
  int id;
  int cx, cy;  // client size in dialog units
  std::vector<DialogItem> items;
  int fontPt = 8;  // "MS Shell Dlg" 8 pt in the templates; drawn in "Arial"
};

// A template control given in pixels of the 96-DPI layout, turned into dialog units (6 x 13 base
// units: 1.5 pixels a unit across, 1.625 down), each rounded to the nearest unit.
constexpr int PixelToDluX(int px) { return (px * 4 + 3) / 6; }
constexpr int PixelToDluY(int px) { return (px * 8 + 6) / 13; }
inline DialogItem PixelItem(int id, DialogItemKind kind, const char* text, int x, int y, int w, int h,
                            bool visible = true, bool wrap = false) {
  return DialogItem{id, kind, text, PixelToDluX(x), PixelToDluY(y), PixelToDluX(w), PixelToDluY(h), visible, wrap};
}

// Creates the template's controls (except Custom ones) as children of `dlg`, in template order,
// and lays the dialog out (RescaleDialog).
void BuildDialog(QWidget* dlg, const DialogTemplate& tmpl);

// Puts a picture into a bitmap static and sizes the static to it, as a bitmap static does.
void SetStaticBitmap(QWidget* picture, const QPixmap& pixmap);

// The state of the last dialog re-layout (kept once by the application object).
struct DialogFontState {
  int templateId = 0;
  QPointer<QWidget> dialog;
  QFont previousFont;
};

// Sizes the dialog's client area from the template and moves each template control there, found by
// its id among the dialog's direct children; a template control that has no child stops the
// re-layout at that item (the controls already placed keep their places). The dialog gets the
// template's font. `state` (optional) records the dialog; a previous one gets its font back first.
void RescaleDialog(QWidget* dlg, const DialogTemplate& tmpl, DialogFontState* state = nullptr);

// Gives the dialog recorded in `state` its previous font back and forgets it.
void RestoreDialogFont(DialogFontState* state);

// The look every dialog shares, made by the application object at start-up (its fonts,
// brushes, the screen DPI and the state of the last dialog re-layout are this object's), and the
// windows of the moment that every window may look for. The windows read them here, never from
// the application object.
struct DialogLookState {
  bool fontsMade = false;  // the application made the fonts (else AppFont makes them itself)
  QFont fontBold14;        // "Arial", 14 px, weight 700
  QFont fontBold16;        // "Arial", 16 px, weight 700
  QFont fontItalic16;      // "Arial", 16 px, weight 400, italic
  QFont fontNormal16;      // "Arial", 16 px, weight 400
  QFont fontLink14;        // "Arial", 14 px, weight 400, underlined (link texts)
  QFont fontBold32;        // "Arial", 32 px, weight 700 (the console's preview hint)
  QBrush brBackground;     // RGB(248,255,241): the background of every dialog
  QBrush brWhite;          // white: edits and lists
  QBrush brBanner;         // RGB(31,54,0): banner of the update wizard pages
  uint32_t logPixels = 0;  // screen DPI read at start-up; 0 when not known
  DialogFontState fontScaler;       // state of the last dialog re-layout
  QPointer<QWidget> mainWindow;     // the working dialog that is the main window at the moment
  QPointer<QWidget> previewParent;  // the parent window of the preview viewers
};
DialogLookState& GetLook();

// RescaleDialog for a display that is not at 96 DPI (the DPI the look records; 0 when it is not
// known), recorded in the look's re-layout state. At 96 DPI the dialog keeps its layout.
void RescaleForDisplay(QWidget* dlg, const DialogTemplate& tmpl);

// The fonts of the look ("Arial").
enum class LookFont { Bold14, Normal16, Bold16, Link14, Bold32, Italic16 };
QFont AppFont(LookFont which);

// The window that is the program's main window at the moment (the working dialogs take turns):
// the look's main window, unless one was set here (tests of single windows). The bitmap buttons
// write their status texts into its statics 1117 and 1353.
QWidget* CurrentMainWindow();
void SetCurrentMainWindow(QWidget* w);

// The picture of resource `id`: the file under :/pictures/ whose name is the id, or the id followed
// by "_" and a word ("239_msg_info.png"). A null pixmap when there is none.
QPixmap LoadResourceBitmap(int id);

// The program's hand cursor (resource 291).
QCursor HandCursor();

// Makes a text look like a link: the underlined link font, blue, and the hand cursor over it.
void ShowAsLink(QLabel* label);
// Whether `address` is a web address the program opens: http or https, with a host, valid when
// parsed strictly.
bool IsWebAddress(const QString& address);

// Gives a top-level dialog the shared look: no caption bar, the background colour, white edits
// and lists, black texts. Called by CDialog; other windows (property sheets) call it themselves.
void ApplyDialogLook(QWidget* w);

// Runs `f` on the interface thread and returns its result: directly when called there, otherwise
// the calling worker blocks until the interface thread has run it (a message box asked by a
// worker is shown on the interface thread; no widget is touched off it).
int CallOnGuiThread(const std::function<int()>& f);

// Dispatches the pending events inside a long loop on the interface thread. A quit request that
// arrives meanwhile ends the pump and stays recorded (QuitRequested) for the loops outside it.
// Returns 0.
int PumpMessages();

// The program's quit request: recorded, and every running event loop is told to end.
void PostQuitMessage(int exitCode = 0);
bool QuitRequested();

// Opens our own help page for a context number: the data folder's help/<context>.html in the
// desktop's browser. A missing page is said in a message box, and so is a page that no browser
// could show: at once when no opener can be started (false), else once the opener has ended
// with an error (the call returned true when it started).
bool OpenHelp(int context);
// The page for a context number (whether it exists or not).
std::string HelpPagePath(int context);

// A dialog of the program: a caption-less pop-up with the shared look.
class CDialog : public QDialog {
  Q_OBJECT
 public:
  explicit CDialog(QWidget* parent = nullptr);

  // Runs OnInitDialog once, then the dialog's modal loop; returns the value given to EndDialog.
  virtual int DoModal();
  void EndDialog(int result) { done(result); }

  // Enter and Esc: by default Enter presses the default button and Esc (or a close request)
  // runs OnCancel. Long-running windows keep Esc from closing them; some ignore Enter.
  void SetEscDoesNothing(bool on) { m_bEscDoesNothing = on; }
  void SetEnterDoesNothing(bool on) { m_bEnterDoesNothing = on; }

 protected:
  // Called once before the dialog is first shown. The base connects the buttons with ids 1 and 2
  // to OnOK and OnCancel. Returns true.
  virtual bool OnInitDialog();
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  void reject() override;
  void keyPressEvent(QKeyEvent* e) override;
  void showEvent(QShowEvent* e) override;

  // Draws a one-pixel black frame over the whole dialog (the message box).
  bool m_bBlackFrame = false;
  void paintEvent(QPaintEvent* e) override;

 private:
  void EnsureInit();
  bool m_bInitDone = false;
  bool m_bEscDoesNothing = false;
  bool m_bEnterDoesNothing = false;
};

// Keeps Esc from closing a window (the main window, image creation, save progress): every key
// event of Esc is dropped before the window sees it.
void InstallEscFilter(QWidget* w);
