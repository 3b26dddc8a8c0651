#pragma once
// The FTP settings of a recovery's destination, asked from the destination dialog's FTP Option.
class QWidget;

// The FTP settings dialog over `parent`: IDOK when settings were accepted, IDCANCEL otherwise.
// Until it exists: IDCANCEL.
int RunFtpSettings(QWidget* parent);
