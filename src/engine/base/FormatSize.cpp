#include "base/FormatSize.h"

#include <charconv>

namespace {

// "%.2f" with a point whatever the program's locale (the GUI runs under the user's locale).
std::string Fixed2(double v, const char* unit) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return std::string(buf, res.ptr) + unit;
}

}  // namespace

std::string FormatSize(int64_t bytes) {
  constexpr double kKB = 1024.0;
  constexpr double kMB = 1024.0 * 1024.0;
  constexpr double kGB = 1024.0 * 1024.0 * 1024.0;
  // The magnitude as a double, so that INT64_MIN needs no negation in integers.
  const double n = static_cast<double>(bytes);
  const double magnitude = n < 0 ? -n : n;
  if (magnitude >= kGB) return Fixed2(n / kGB, " GB");
  if (magnitude >= kMB) return Fixed2(n / kMB, " MB");
  if (magnitude >= kKB) return Fixed2(n / kKB, " KB");
  return Fixed2(n, " bytes");
}
