#pragma once
// Test helper: answers the next modal dialog from a script, as a user would.
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

// Runs `script` on the next modal dialog that opens, while `ask` runs its modal loop.
inline int Scripted(const std::function<int()>& ask, const std::function<void(QDialog*)>& script) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, script] {
    auto* dlg = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dlg || !dlg->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    script(dlg);
  });
  timer->start();
  return ask();
}
