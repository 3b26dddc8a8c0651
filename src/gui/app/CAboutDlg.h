#pragma once
// The About box (template 100): the product, the running system and the maker's contact texts
// with their links; and the licence-agreement viewer CEula (template 279) it opens.
#include <QString>
#include <string>

#include "ui/DialogLook.h"

class QLabel;

constexpr int IDD_ABOUT = 100;
constexpr int IDD_EULA = 279;

enum AboutControl : int {
  IDC_ABOUT_GROUP = 1300,
  IDC_ABOUT_PRODUCT = 1406,
  IDC_ABOUT_SYSTEM = 1407,
  IDC_ABOUT_CONTACT = 1408,
  IDC_ABOUT_PICTURE = 1409,
  IDC_ABOUT_OS = 1415,
  IDC_ABOUT_VERSION = 1416,
  IDC_ABOUT_SERVICE_PACK = 1417,
  IDC_ABOUT_HOME_PAGE = 1079,
  IDC_ABOUT_EMAIL = 1404,
  IDC_ABOUT_SALES = 1405,
  IDC_ABOUT_TICKET = 1545,
  IDC_ABOUT_KB = 1544,
  IDC_ABOUT_MESSENGER = 1541,
  IDC_ABOUT_MESSENGER_VALUE = 1542,
  IDC_ABOUT_EULA = 1403,
  IDC_EULA_LIST = 1413,
};

// Opens a link of the About box or the tip of the day in the desktop's browser or mail program:
// only an http or https address with a host, or a mailto address without parameters. Anything
// else (a file, a program, another scheme) is not opened and the user is told; an empty target
// does nothing. True when the link was handed to the desktop.
bool OpenContactLink(const QString& target);
// Whether OpenContactLink would open `target`.
bool IsOpenableLink(const QString& target);

// The system details of the About box: the name of the system (from os-release, " x64" on a
// 64-bit machine), the kernel's release and the kernel's version text.
struct SystemDetails {
  QString os;
  QString version;
  QString servicePack;
};
SystemDetails ReadSystemDetails();

class CAboutDlg : public CDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
  static const DialogTemplate& Template();

  void OnLink(int id);
  void OnEula();

 protected:
  bool OnInitDialog() override;
  bool eventFilter(QObject* watched, QEvent* e) override;

  // The target of link `id` (from the contact values).
  QString LinkTarget(int id) const;
};

class CEula : public CDialog {
  Q_OBJECT
 public:
  explicit CEula(QWidget* parent = nullptr);
  static const DialogTemplate& Template();
  // <installation folder>/eula.dat.
  static std::string LicencePath();

 protected:
  bool OnInitDialog() override;
};
