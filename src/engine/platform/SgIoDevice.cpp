/*
 * Sends SCSI commands to a drive through the Linux SG_IO ioctl and reads plain sectors through the
 * same descriptor. Open checks the device, looks up its transfer limit and hands both to the
 * private constructor; the object then owns the descriptor until it is destroyed. Execute refuses
 * requests above that limit and turns the kernel's host, driver and sense results into one
 * MmcResult.
 */
#include "platform/SgIoDevice.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/FileIo.h"

namespace {

// Host adapter and driver codes of sg_io_hdr (Linux scsi/sg.h semantics).
constexpr uint16_t kHostTimeOut = 0x03;   // DID_TIME_OUT
constexpr uint16_t kDriverTimeOut = 0x06; // DRIVER_TIMEOUT (low nibble of driver_status)

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

uint32_t ReadMaxTransferBytes(const std::string& name, const std::string& sysRoot) {
  // The name becomes one component of a sysfs path, so a slash or a dot name, which would lead to
  // another folder, gets the default.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
    return SgIoDevice::kDefaultMaxTransferBytes;
  std::ifstream in(sysRoot + "/class/block/" + name + "/queue/max_hw_sectors_kb");
  unsigned long kb = 0;
  if (!(in >> kb) || kb < 2) return SgIoDevice::kDefaultMaxTransferBytes;
  // A limit of at least one 2,352-byte sector and at most 16 MiB.
  kb = std::min<unsigned long>(kb, 16 * 1024);
  // 128 KB gives 131072 bytes; 2 KB gives 2048, which is raised to one raw sector. The cap above
  // keeps the product within 32 bits.
  return static_cast<uint32_t>(std::max<unsigned long>(kb * 1024, kRawSectorSize));
}

std::shared_ptr<SgIoDevice> SgIoDevice::Open(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) -> std::shared_ptr<SgIoDevice> {
    if (error) *error = path + ": " + why;
    return nullptr;
  };
  // O_NONBLOCK lets an optical drive be opened with no disc in it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  int version = 0;
  // Version numbers from 30000 on stand for the sg version 3 interface, which brought SG_IO.
  if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
    ::close(fd);
    return fail("not a SCSI generic capable device");
  }
  // The queue limit belongs to the block device the path resolves to (/dev/cdrom -> sr0).
  std::string name = BaseName(path);
  // realpath allocates the result, so it is freed here. If it fails, the name from the given path
  // is used.
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    name = BaseName(real);
    std::free(real);
  }
  return std::shared_ptr<SgIoDevice>(new SgIoDevice(fd, path, ReadMaxTransferBytes(name)));
}

SgIoDevice::SgIoDevice(int fd, std::string path, uint32_t maxTransfer)
    : m_fd(fd), m_path(std::move(path)), m_maxTransfer(maxTransfer) {}

SgIoDevice::~SgIoDevice() {
  if (m_fd >= 0) ::close(m_fd);
}

void SgIoDevice::SetTimeoutSeconds(unsigned seconds) {
  m_timeoutSeconds = std::clamp(seconds, 1u, kMaxTimeoutSeconds);
}

MmcResult SgIoDevice::Execute(const Cdb& cdb, uint8_t* dataIn, uint32_t dataInLength) {
  // These lengths also keep the copy below within the 16 bytes of command.
  if (cdb.length != 6 && cdb.length != 10 && cdb.length != 12 && cdb.length != 16)
    return MmcResult::TransportFailure(EINVAL);
  if (dataInLength > m_maxTransfer || (dataInLength && !dataIn))
    return MmcResult::TransportFailure(EINVAL);

  uint8_t command[16];
  std::memcpy(command, cdb.bytes.data(), cdb.length);
  uint8_t sense[64] = {};

  sg_io_hdr_t io;
  std::memset(&io, 0, sizeof io);
  io.interface_id = 'S';
  io.cmd_len = cdb.length;
  io.cmdp = command;
  io.dxfer_direction = dataInLength ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  io.dxferp = dataIn;
  io.dxfer_len = dataInLength;
  io.sbp = sense;
  io.mx_sb_len = sizeof sense;
  io.timeout = m_timeoutSeconds * 1000;  // milliseconds

  int rc;
  do {
    // A call interrupted by a signal is issued again with the same header.
    rc = ::ioctl(m_fd, SG_IO, &io);
  } while (rc < 0 && errno == EINTR);
  // A negative result means the ioctl itself failed. A command that the drive rejects still
  // returns normally and shows in status and sense.
  if (rc < 0) return MmcResult::TransportFailure(errno);

  MmcResult r;
  r.status = io.status;
  r.hostStatus = io.host_status;
  // A host error takes precedence; the driver's time-out code is looked at when the host reports
  // none.
  if (io.host_status != 0) {
    r.transportError = io.host_status == kHostTimeOut ? ETIMEDOUT : EIO;
  } else if ((io.driver_status & 0x0F) == kDriverTimeOut) {
    r.transportError = ETIMEDOUT;
  }
  ParseSenseData(sense, std::min<size_t>(io.sb_len_wr, sizeof sense), r);
  // resid is the part not transferred: 2352 requested with 304 left gives 2048. The clamp keeps
  // the subtraction from wrapping on a negative or too large value.
  const int resid = std::clamp<int>(io.resid, 0, static_cast<int>(dataInLength));
  r.transferred = dataInLength - static_cast<uint32_t>(resid);
  return r;
}

int64_t SgIoDevice::ReadPlain(uint64_t offset, uint8_t* buffer, size_t length) {
  // The last test keeps offset + length within int64_t without computing a sum that could
  // overflow.
  if (offset % kPlainSectorSize != 0 || length % kPlainSectorSize != 0 ||
      offset > static_cast<uint64_t>(INT64_MAX) - length)
    return -1;
  const size_t done = ReadFullAt(m_fd, buffer, length, offset).done;  // short at the end of the medium
  // Nothing read counts as failure, also at the end of the medium; a partial read returns its byte
  // count.
  if (done == 0 && length != 0) return -1;
  return static_cast<int64_t>(done);
}
