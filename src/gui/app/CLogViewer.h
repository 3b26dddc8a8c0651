#pragma once
// The log viewer (template 280): the whole session log in a read-only plain-text view, with
// Clear Log, Save Log and Close. The text is set once when the viewer opens, so a log of hundreds
// of megabytes stays one document rather than a line-by-line fill.
#include <QString>
#include <string>

class QPlainTextEdit;

#include "ui/DialogLook.h"

constexpr int IDD_LOG_VIEWER = 280;
constexpr int IDC_LOG_GROUP = 1300;
constexpr int IDC_LOG_EDIT = 1409;
constexpr int IDC_SAVE_LOG = 1433;
constexpr int IDC_CLEAR_LOG = 1434;

class CLogViewer : public CDialog {
  Q_OBJECT
 public:
  explicit CLogViewer(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  // The log's text as the view holds it: CR LF line ends become LF.
  static QString ViewText(const std::string& log);
  // Sets the whole log into the view at once.
  static void ShowLog(QPlainTextEdit* edit, const std::string& log);

 protected:
  bool OnInitDialog() override;
  void OnClearLog();
  void OnSaveLog();
  // The file the user chose for Save Log, or an empty text when the choice was cancelled.
  virtual QString ChooseSaveFile();
};
