/*
 * Holds a password in one fixed buffer and vets typed server, user, folder and port text before
 * use.
 */
#include "save/FtpSettings.h"

#include <cstring>

FtpPassword::FtpPassword(const FtpPassword& other) { Set(other.view()); }

FtpPassword& FtpPassword::operator=(const FtpPassword& other) {
  // Set wipes the buffer before it reads its source, so without this test a self-assignment would
  // lose the password.
  if (this != &other) Set(other.view());
  return *this;
}

FtpPassword::~FtpPassword() { Clear(); }

bool FtpPassword::Set(std::string_view text) {
  Clear();
  if (text.size() > kMaxBytes) return false;
  std::memcpy(m_text, text.data(), text.size());
  m_size = text.size();
  m_text[m_size] = '\0';
  return true;
}

void FtpPassword::Clear() {
  ::explicit_bzero(m_text, sizeof m_text);
  m_size = 0;
}

bool IsAcceptableFtpText(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool ParseFtpPort(std::string_view text, int& port) {
  port = 0;
  if (text.empty()) return true;
  // Five digits keep value at 99,999 or less, so the int cannot overflow; "00080" gives 80,
  // "000080" is refused.
  if (text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 65535) return false;
  port = value;
  return true;
}
