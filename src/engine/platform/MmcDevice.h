#pragma once
// Placeholder: the MMC device interface comes here.
class MmcDevice {
 public:
  virtual ~MmcDevice() = default;
};
