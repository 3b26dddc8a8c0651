#pragma once
// A real optical drive on Linux: SCSI command blocks through the SG_IO ioctl of /dev/srN (the
// sg driver's sg_io_hdr interface, version 3), plain reads with pread.
#include <memory>
#include <string>

#include "platform/MmcDevice.h"

class SgIoDevice : public MmcDevice {
 public:
  static constexpr unsigned kDefaultTimeoutSeconds = 90;
  static constexpr unsigned kMaxTimeoutSeconds = 120;
  // Used when the queue limit cannot be read from sysfs.
  static constexpr uint32_t kDefaultMaxTransferBytes = 64 * 1024;

  // Opens `path` (O_RDONLY | O_NONBLOCK | O_CLOEXEC) and checks that it takes SG_IO. Returns null
  // and a reason in `error` (when given) when the path is missing or is not such a device.
  static std::shared_ptr<SgIoDevice> Open(const std::string& path, std::string* error = nullptr);

  ~SgIoDevice() override;
  SgIoDevice(const SgIoDevice&) = delete;
  SgIoDevice& operator=(const SgIoDevice&) = delete;

  MmcResult Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) override;
  int64_t ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) override;
  std::string DevicePath() const override { return m_path; }
  uint32_t MaxTransferBytes() const override { return m_maxTransfer; }

  // Time-out of one command, kept between 1 and kMaxTimeoutSeconds, so that a stop request is
  // never held up for long by a drive that does not answer.
  void SetTimeoutSeconds(unsigned seconds);
  unsigned TimeoutSeconds() const { return m_timeoutSeconds; }

 private:
  SgIoDevice(int fd, std::string path, uint32_t maxTransfer);

  int m_fd = -1;
  std::string m_path;
  uint32_t m_maxTransfer = kDefaultMaxTransferBytes;
  unsigned m_timeoutSeconds = kDefaultTimeoutSeconds;
};

// The transfer limit of block device `name` ("sr0"): /sys/class/block/<name>/queue/
// max_hw_sectors_kb in bytes, or kDefaultMaxTransferBytes when it cannot be read. `sysRoot`
// replaces "/sys" (tests).
uint32_t ReadMaxTransferBytes(const std::string& name, const std::string& sysRoot = "/sys");
