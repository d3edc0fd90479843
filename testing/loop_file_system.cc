/*
 * Makes and mounts an image-backed file system inside the process's own mount namespace. make()
 * checks for root and for the mkfs program, enters the namespace, creates and formats the image,
 * attaches it to an auto-clearing loop device and mounts it. remove() unmounts and deletes the
 * image; the destructor calls it, and so does make() before it starts.
 */
#include "testing/loop_file_system.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testing/process_runner.h"

namespace fs = std::filesystem;

namespace {

// Closes a descriptor however the set-up ends.
struct Descriptor {
  // Owns |fd| and closes it at scope exit unless it has been set to -1.
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

bool ownMountNamespace(std::string* err) {
  // The static makes the unshare run once per process. Later calls reuse that namespace and report
  // the same error. Recursive private propagation keeps mounts made here from reaching the host's
  // namespace.
  static const int error =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
          ? 0
          : errno;
  if (error != 0) *err = std::string("cannot have a mount namespace: ") + strerror(error);
  return error == 0;
}

// Attaches |image| to a free loop device, which the kernel detaches when its last user lets go;
// returns the device's path and |loopFd|, open on it, which must stay open until it is mounted.
bool attachLoopDevice(const std::string& image, std::string* device, int* loopFd,
                      std::string* err) {
  Descriptor control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  Descriptor file(open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (control.fd < 0 || file.fd < 0) {
    *err = std::string("no loop device: ") + strerror(errno);
    return false;
  }
  // Another process may take the free device between the question and the attachment.
  for (int attempt = 0; attempt < 10; ++attempt) {
    int number = ioctl(control.fd, LOOP_CTL_GET_FREE);
    if (number < 0) break;
    *device = "/dev/loop" + std::to_string(number);
    Descriptor loop(open(device->c_str(), O_RDWR | O_CLOEXEC));
    if (loop.fd < 0) break;
    if (ioctl(loop.fd, LOOP_SET_FD, file.fd) != 0) {
      if (errno == EBUSY) continue;
      break;
    }
    struct loop_info64 info;
    memset(&info, 0, sizeof info);
    // With autoclear, the kernel detaches the device once its last user, the mount or this
    // descriptor, lets go.
    info.lo_flags = LO_FLAGS_AUTOCLEAR;
    if (ioctl(loop.fd, LOOP_SET_STATUS64, &info) != 0) {
      ioctl(loop.fd, LOOP_CLR_FD, 0);
      break;
    }
    *loopFd = loop.fd;
    // Setting the field to -1 passes the descriptor to the caller, so the local Descriptor does
    // not close it.
    loop.fd = -1;
    return true;
  }
  *err = std::string("no loop device: ") + strerror(errno);
  return false;
}

}  // namespace

bool LoopFileSystem::make(const std::string& image, const std::string& dir, uint64_t bytes,
                          const std::vector<std::string>& mkfs, const std::string& type,
                          std::string* err) {
  // Whatever an earlier make() left is removed first, so one object can be made again.
  remove();
  if (geteuid() != 0) {
    *err = "needs root to mount a file system";
    return false;
  }
  // mkfs must be non-empty; its first element is the program.
  if (access(mkfs[0].c_str(), X_OK) != 0) {
    *err = "no " + mkfs[0] + ": " + strerror(errno);
    return false;
  }
  if (!ownMountNamespace(err)) return false;
  image_ = image;
  {
    Descriptor file(open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // ftruncate extends the empty file to |bytes| without writing data blocks.
    if (file.fd < 0 || ftruncate(file.fd, static_cast<off_t>(bytes)) != 0) {
      *err = "cannot make " + image + ": " + strerror(errno);
      return false;
    }
  }
  ProcessLaunch format;
  format.program = mkfs[0];
  format.argv = mkfs;
  // The image path goes last, after the options the caller gave.
  format.argv.push_back(image);
  format.env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  format.timeoutSeconds = 120;
  ProcessOutcome formatted;
  if (!runProcess(format, &formatted, err)) return false;
  if (formatted.status != 0) {
    *err = mkfs[0] + " failed: " + formatted.err;
    return false;
  }
  std::string device;
  int loopFd = -1;
  if (!attachLoopDevice(image, &device, &loopFd, err)) return false;
  // Closed once mounted, or on failure, which then detaches the device.
  Descriptor loop(loopFd);
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  // The loop descriptor is closed only after mount returns, so the device stays attached until the
  // mount holds it.
  if (mount(device.c_str(), dir.c_str(), type.c_str(), 0, nullptr) != 0) {
    *err = "cannot mount " + device + " as " + type + ": " + strerror(errno);
    return false;
  }
  dir_ = dir;
  mounted_ = true;
  return true;
}

void LoopFileSystem::remove() {
  // A lazy detach cannot fail because something under |dir_| is still busy.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  mounted_ = false;
  // The image is unlinked even when make() failed after creating it, since image_ is set before
  // formatting.
  if (!image_.empty()) unlink(image_.c_str());
  image_.clear();
}

LoopFileSystem::~LoopFileSystem() { remove(); }
