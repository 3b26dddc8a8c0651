#include "app/CMorwindQuillonApp.h"

#include <QDialog>
#include <QScreen>
#include <QTimer>
#include <cstdlib>

#include "platform/Profile.h"
#include "platform/SessionLog.h"

namespace {

CMorwindQuillonApp* g_pApp = nullptr;

QFont ArialFont(int pixelSize, QFont::Weight weight, bool italic = false, bool underline = false) {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(pixelSize);
  font.setWeight(weight);
  font.setItalic(italic);
  font.setUnderline(underline);
  return font;
}

}  // namespace

CMorwindQuillonApp* AfxGetApp() { return g_pApp; }

CMorwindQuillonApp::CMorwindQuillonApp(int& argc, char** argv)
    : QApplication(argc, argv),
      m_state(GetAppState()),
      m_fontScaler(GetLook().fontScaler),
      m_fontBold14(GetLook().fontBold14),
      m_fontBold16(GetLook().fontBold16),
      m_fontItalic16(GetLook().fontItalic16),
      m_fontNormal16(GetLook().fontNormal16),
      m_fontLink14(GetLook().fontLink14),
      m_fontBold32(GetLook().fontBold32),
      m_brBackground(GetLook().brBackground),
      m_brWhite(GetLook().brWhite),
      m_brBanner(GetLook().brBanner),
      m_nLogPixels(m_state.m_nLogPixels),
      m_pMainWnd(GetLook().mainWindow),
      m_pPreviewParent(GetLook().previewParent) {
  g_pApp = this;
  // The program ends when the main window's modal loop ends (or a Close button quits), never
  // because some window, the splash say, was the last one closed.
  setQuitOnLastWindowClosed(false);
}

// Shut-down: the updater first, then the brushes, the lists, the windows of the running work
// (forgotten, not deleted: their owners delete them), the fonts, and the last re-laid dialog's font.
CMorwindQuillonApp::~CMorwindQuillonApp() {
  m_brBackground = QBrush();
  m_brWhite = QBrush();
  m_brBanner = QBrush();
  m_state.FreeScanLists();
  m_pConsole = nullptr;
  m_pScanDlg = nullptr;
  m_pFindDlg = nullptr;
  m_fontBold14 = m_fontBold16 = m_fontItalic16 = m_fontNormal16 = m_fontLink14 = m_fontBold32 = QFont();
  GetLook().fontsMade = false;
  RestoreDialogFont(&m_fontScaler);
  if (g_pApp == this) g_pApp = nullptr;
}

void CMorwindQuillonApp::CreateFonts() {
  m_fontBold14 = ArialFont(14, QFont::Bold);
  m_fontNormal16 = ArialFont(16, QFont::Normal);
  m_fontBold16 = ArialFont(16, QFont::Bold);
  m_fontLink14 = ArialFont(14, QFont::Normal, false, true);
  m_fontBold32 = ArialFont(32, QFont::Bold);
  m_fontItalic16 = ArialFont(16, QFont::Normal, true);
  GetLook().fontsMade = true;
}

void CMorwindQuillonApp::CreateBrushes() {
  m_brBackground = QBrush(look::kBackground);
  m_brWhite = QBrush(look::kWhite);
  m_brBanner = QBrush(look::kBanner);
}

void CMorwindQuillonApp::ReadScreenDpi() {
  m_nLogPixels = 0;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const qreal dpi = screen->logicalDotsPerInch();
    if (dpi > 0 && dpi < 10000) m_nLogPixels = static_cast<uint32_t>(dpi + 0.5);
  }
  GetLook().logPixels = m_nLogPixels;
}

void CMorwindQuillonApp::MakeLogNames() { GetSessionLog().MakeLogNames(); }
void CMorwindQuillonApp::InitLogFile() { GetSessionLog().InitLogFile(); }

// QUILLON_AUTOCLOSE_MS (for tests and demonstrations): the main window of the moment is closed
// that many milliseconds after the main loop starts.
void CMorwindQuillonApp::StartAutoClose() {
  const char* text = std::getenv("QUILLON_AUTOCLOSE_MS");
  if (!text || !*text) return;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  if (*end != '\0' || ms < 0 || ms > 3600000) return;
  QTimer::singleShot(static_cast<int>(ms), this, [this] {
    if (m_pMainWnd) m_pMainWnd->close();
  });
}

bool CMorwindQuillonApp::InitInstance() {
  // 1, 2: the fonts and the brushes.
  CreateFonts();
  CreateBrushes();
  // 3, 4: common controls, rich edit and control containment need nothing under Qt.
  // 5: the session log starts with the viewer banner.
  GetSessionLog().InitBanner();
  // 6, 7: the icon-name table and the update checker.
  FillIconNames();
  CreateUpdateChecker();
  // 8: the screen DPI; 9: the contact texts of the machine values.
  ReadScreenDpi();
  m_state.ReadContactValues();
  // 10: a setup that an earlier update left in the temporary folder.
  m_state.DeleteLeftoverSetup();
  // 11: the start-up update check is wanted.
  m_state.m_bCheckUpdate = profile::CheckUpdate();
  // 12: the splash; 13: the log names and the log file.
  RunSplash();
  MakeLogNames();
  InitLogFile();
  // 14: the main window's modal loop is the program's main loop.
  // 15: the dialog goes when it returns; start-up always answers false.
  StartAutoClose();
  RunMainWindow();
  return false;
}

int CMorwindQuillonApp::ExitInstance() { return 0; }
