#include "updatecontrol/system/disk_identify.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/hdreg.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace kwoupgrade {

namespace {

constexpr uint8_t kIdentifyDevice = 0xEC;
constexpr uint8_t kIdentifyPacketDevice = 0xA1;

class Device {
 public:
  explicit Device(const std::string& path) {
    // Read-write as the pass-through needs it; read-only still allows HDIO_GET_IDENTITY.
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || !S_ISBLK(st.st_mode))) close();
  }
  ~Device() { close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  int fd() const { return fd_; }

 private:
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// SAT answers a successful pass-through with "ATA pass-through information available"
// (recovered error, 00/1D) on some bridges; that is still a success.
bool onlyPassThroughInformation(const uint8_t* sense, unsigned length) {
  if (length < 4) return false;
  uint8_t format = sense[0] & 0x7F;
  uint8_t key, asc, ascq;
  if (format == 0x72 || format == 0x73) {
    key = sense[1] & 0x0F, asc = sense[2], ascq = sense[3];
  } else if ((format == 0x70 || format == 0x71) && length >= 14) {
    key = sense[2] & 0x0F, asc = sense[12], ascq = sense[13];
  } else {
    return false;
  }
  return key == 0x01 && asc == 0x00 && ascq == 0x1D;
}

// ATA PASS-THROUGH(16) with a PIO data-in identify command: the block as the drive sent it.
bool passThroughIdentify(int fd, uint8_t command, IdentifyBlock& block) {
  uint8_t cdb[16] = {};
  cdb[0] = 0x85;    // ATA PASS-THROUGH(16)
  cdb[1] = 4 << 1;  // protocol: PIO data-in
  cdb[2] = 0x0E;    // from the device, length in blocks, block count in the sector count field
  cdb[6] = 1;       // one block
  cdb[14] = command;
  uint8_t sense[32] = {};
  IdentifyBlock data{};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = SG_DXFER_FROM_DEV;
  io.cmd_len = sizeof cdb;
  io.cmdp = cdb;
  io.mx_sb_len = sizeof sense;
  io.sbp = sense;
  io.dxfer_len = data.size();
  io.dxferp = data.data();
  io.timeout = 10000;
  if (::ioctl(fd, SG_IO, &io) != 0) return false;
  bool ok = (io.info & SG_INFO_OK_MASK) == SG_INFO_OK ||
            (io.host_status == 0 && onlyPassThroughInformation(sense, io.sb_len_wr));
  if (!ok || io.resid != 0) return false;
  if (std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; })) return false;
  block = data;
  return true;
}

// libata's HDIO_GET_IDENTITY hands out the text fields already put into reading order; put
// them back into the drive's order so both ways give the same bytes.
void swapTextWords(IdentifyBlock& block) {
  constexpr std::pair<std::size_t, std::size_t> kTextFields[] = {{20, 20}, {46, 8}, {54, 40}};
  for (auto [offset, length] : kTextFields) {
    for (std::size_t i = offset; i + 1 < offset + length; i += 2) std::swap(block[i], block[i + 1]);
  }
}

bool identify(const std::string& devicePath, IdentifyBlock& block) {
  Device device(devicePath);
  if (device.fd() < 0) return false;
  if (passThroughIdentify(device.fd(), kIdentifyDevice, block)) return true;
  if (passThroughIdentify(device.fd(), kIdentifyPacketDevice, block)) return true;
  IdentifyBlock data{};
  if (::ioctl(device.fd(), HDIO_GET_IDENTITY, data.data()) != 0) return false;
  swapTextWords(data);
  block = data;
  return true;
}

// The block device of the disk at SCSI address port:0:target:0, "" when there is none.
std::string scsiDiskDevice(int port, int target) {
  std::string folder = "/sys/class/scsi_disk/" + std::to_string(port) + ":0:" + std::to_string(target) +
                       ":0/device/block";
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return {};
  std::string name;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') {
      name = e->d_name;
      break;
    }
  }
  ::closedir(dir);
  return name.empty() ? std::string() : "/dev/" + name;
}

class SystemDiskIdentify : public DiskIdentify {
 public:
  bool physicalDrive(int drive, IdentifyBlock& block) override {
    if (drive < 0 || drive > 25) return false;
    return identify(std::string("/dev/sd") + static_cast<char>('a' + drive), block);
  }
  bool scsiTarget(int port, int target, IdentifyBlock& block) override {
    std::string device = scsiDiskDevice(port, target);
    return !device.empty() && identify(device, block);
  }
};

}  // namespace

DiskIdentify& systemDiskIdentify() {
  static SystemDiskIdentify disks;
  return disks;
}

}  // namespace kwoupgrade
