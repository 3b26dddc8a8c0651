#pragma once
// The FTP server a recovery saves to, as the FTP settings dialog leaves it, held in memory only
// for the program run; and the holder of its password.
//
// The password lives in a fixed buffer that is wiped (explicit_bzero) whenever it is replaced,
// cleared or destroyed: it is never moved around by a growing string. It goes to the connection
// only as its password option, never into a URL, a log line or verbose output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class FtpPassword {
 public:
  static constexpr size_t kMaxBytes = 255;

  FtpPassword() = default;
  FtpPassword(const FtpPassword& other);
  FtpPassword& operator=(const FtpPassword& other);
  ~FtpPassword();

  // Replaces the password (the old one wiped first); false, and empty, when `text` is longer
  // than kMaxBytes.
  bool Set(std::string_view text);
  void Clear();
  bool empty() const { return m_size == 0; }
  size_t size() const { return m_size; }
  // NUL-terminated.
  const char* c_str() const { return m_text; }
  std::string_view view() const { return std::string_view(m_text, m_size); }

 private:
  char m_text[kMaxBytes + 1] = {};
  size_t m_size = 0;
};

// True when a text typed for the server, the user, the password or the remote folder holds no
// CR, LF or NUL: those would end or split an FTP command.
bool IsAcceptableFtpText(std::string_view text);

// The port text as typed: empty gives 0 (the protocol's default port); 1-65,535 are taken;
// false for anything else (a port above 65,535 is refused, never wrapped).
bool ParseFtpPort(std::string_view text, int& port);

// FtpSettings: the values of the FTP settings dialog.
struct FtpSettings {
  std::string m_strFtpServer;   // server name or IP address
  std::string m_strFtpPort;     // the port as typed
  std::string m_strFtpUser;
  FtpPassword m_strFtpPassword;
  int m_nFtpPort = 0;           // the port as a number; 0: the protocol's default port
  std::string m_strFtpFolder;   // the remote folder ("/a/b", "/", or empty)

  // Empties the server, port, user and password texts (the password wiped).
  void ClearAccount() {
    m_strFtpServer.clear();
    m_strFtpPort.clear();
    m_strFtpUser.clear();
    m_strFtpPassword.Clear();
  }
};
