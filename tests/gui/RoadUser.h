#pragma once
// Test helper for the tests that walk a whole road through the program's windows: the answers
// a user gives to the windows that come up on the way without being the point of the test.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <string>

#include "app/CAskforSaveLog.h"
#include "app/CMorwindQuillonDlg.h"
#include "save/CSaveProcess.h"
#include "ui/CMessageBox.h"
#include "ui/CXBitmapButton.h"
#include "ui/CXColorListCtrl.h"
#include "ui/DialogLook.h"

namespace road {

// The configuration, cache and data folders of the program in the scratch folder `dir`, and its
// installed data folder.
inline void UseScratchHome(const std::string& dir) {
  ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  ::setenv("QUILLON_DATA_DIR", QUILLON_DATA_DIR, 1);
}

// The visible texts of a message box, joined.
inline QString BoxText(QWidget* box) {
  QStringList parts;
  for (QLabel* l : box->findChildren<QLabel*>())
    if (!l->text().isEmpty()) parts << l->text();
  return parts.join(QString());
}

// Whether the save progress dialog is up.
inline bool SaveDialogShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<CSaveProcess*>(w) && w->isVisible()) return true;
  return false;
}

// The user at the keyboard: every 20 ms `act` is handed the modal window that is up, when one is
// up and visible. The caller starts and stops `user`.
inline void ActOnModal(QTimer& user, std::function<void(QWidget* modal)> act) {
  user.setInterval(20);
  QObject::connect(&user, &QTimer::timeout, [act = std::move(act)] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal->isVisible()) act(modal);
  });
}

// A message box is answered Yes when its text is `yesTo` (not empty), else No where it asks,
// else OK (its text kept in `boxes`); the question whether to save the log is cancelled. True
// when `modal` was one of them.
inline bool AnswerRoutinePrompt(QWidget* modal, QStringList& boxes, const QString& yesTo) {
  if (auto* box = qobject_cast<CMessageBoxDlg*>(modal)) {
    const QString text = BoxText(box);
    boxes << text;
    const int answer = !yesTo.isEmpty() && text == yesTo ? int(IDYES) : int(IDNO);
    for (int id : {answer, int(IDOK)})
      if (auto* b = dlgItem<QPushButton>(box, id); b && b->isVisible()) {
        QTimer::singleShot(0, b, &QAbstractButton::click);
        break;
      }
    return true;
  }
  if (auto* ask = qobject_cast<CAskforSaveLog*>(modal)) {
    QTimer::singleShot(0, ask, [ask] { ask->done(IDCANCEL); });
    return true;
  }
  return false;
}

// A message box is answered No where it asks, else OK (its text kept in `boxes`); the question
// whether to save the log is cancelled. True when `modal` was one of them.
inline bool AnswerRoutinePrompt(QWidget* modal, QStringList& boxes) {
  return AnswerRoutinePrompt(modal, boxes, QString());
}

// The main window: Continue at step 0 once the one drive is listed (step 1 then), Close at step
// `closeAt` (step `closeAt` + 1 then). True when `modal` is the main window.
inline bool WorkMainWindow(QWidget* modal, int& step, int closeAt) {
  auto* main = qobject_cast<CMorwindQuillonDlg*>(modal);
  if (!main) return false;
  if (step == 0 && main->m_driveList->rowCount() == 1 && main->m_btnContinue->IsButtonEnabled()) {
    step = 1;
    QTimer::singleShot(0, main->m_btnContinue, &QAbstractButton::click);
  } else if (step == closeAt) {
    step = closeAt + 1;
    QTimer::singleShot(0, main->m_btnClose, &QAbstractButton::click);
  }
  return true;
}

}  // namespace road
