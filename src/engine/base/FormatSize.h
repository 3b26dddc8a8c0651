#pragma once
// A byte count as the windows show it: "%.2f bytes", "%.2f KB", "%.2f MB" or "%.2f GB"
// (binary multiples; there is no step above GB).
#include <cstdint>
#include <string>

std::string FormatSize(int64_t bytes);
