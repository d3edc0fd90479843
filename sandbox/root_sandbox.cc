/*
 * Runs a program in an isolated view of a host directory. runInRoot checks the request, makes
 * memfds for stdout, stderr and a failure report, and forks a child that unshares user, mount, PID
 * and network namespaces. That child and the parent trade one byte each way over two pipes, so the
 * parent writes the identity maps before the child forks the namespace's init. Init builds an
 * overlay root with its own /proc, /tmp, /dev/null and read-only binds, pivots into it, drops
 * privileges and execs the program. A setup failure is written as one fixed-size ChildFailure
 * record, which the parent reads after a deadline-bounded wait; resolveInRoot separately resolves
 * a path with the root as its /.
 */
#include "sandbox/root_sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "base/descriptor_text.h"

namespace {

// The unprivileged user that a root caller runs the program as.
constexpr uid_t kNobody = 65534;
// Where the staging mounts live in the sandbox's own mount namespace; the host's is untouched.
constexpr char kStage[] = "/tmp";

// Owns one file descriptor and closes it when destroyed; -1 means none. It is move-only, so each
// descriptor has one owner and is closed once.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(Descriptor&& other) : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes what this already holds before taking the other's. The self-check keeps a self-move
  // from closing the descriptor it would then keep.
  Descriptor& operator=(Descriptor&& other) {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // Gives up ownership without closing, so the caller must close the returned descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// This path names the open file itself. A mount or overlay option given it acts on the object
// already opened instead of looking the original path up again, which a later mount could have
// covered.
std::string fdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// What a child in the sandbox reports when a step before the program fails: the step and errno.
struct ChildFailure {
  // The fixed size lets the parent tell a report from nothing by byte count alone. failChild
  // zero-fills the record and copies at most 199 bytes, so the step is always NUL-terminated.
  char step[200];
  int error;
};

// errno is saved first, before strncpy and write can change it. The record goes out in one write
// to the report memfd, which the parent reads from the start once the child has ended. 125 is the
// status of every setup failure.
[[noreturn]] void failChild(int reportFd, const std::string& step) {
  ChildFailure failure{};
  failure.error = errno;
  strncpy(failure.step, step.c_str(), sizeof failure.step - 1);
  ssize_t written = write(reportFd, &failure, sizeof failure);
  (void)written;
  _exit(125);
}

// A short write counts as failure, because the /proc map files take a whole map in a single write.
bool writeText(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Opens |path| (absolute) below the directory |topFd| as a mount point, making the directories
// that are missing and, when |file|, the last component as an empty file. A symbolic link of the
// root is never followed: the making must not lead outside it. Returns an O_PATH descriptor, or -1.
int openMountPoint(int topFd, const std::string& path, bool file) {
  // Works on a duplicate, so replacing or releasing |at| never closes the caller's |topFd|.
  Descriptor at(dup(topFd));
  // Takes one component at a time, starting after the leading slash. For "/opt/hello" it visits
  // "opt" and then "hello". The loop ends once |start| passes the end or a step has failed.
  for (size_t start = 1; start <= path.size() && at.get() >= 0;) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string name = path.substr(start, end - start);
    start = end + 1;
    // Empty names, from doubled or trailing slashes, and "." leave the walk where it is.
    if (name.empty() || name == ".") continue;
    // ".." is refused outright, because it could climb above |topFd|.
    if (name == "..") return -1;
    bool last = end == path.size();
    int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    // O_CREAT | O_EXCL with O_NOFOLLOW fails rather than create through a link. EEXIST only means
    // the name is taken; the openat and fstat below decide whether it may be used.
    if (last && file) {
      int made = openat(at.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (made < 0 && errno != EEXIST) return -1;
      if (made >= 0) close(made);
    } else {
      if (mkdirat(at.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
      flags |= O_DIRECTORY;
    }
    // O_PATH | O_NOFOLLOW opens a link itself rather than its target, so the S_ISLNK check catches
    // a final-component link. With O_DIRECTORY, a link or non-directory already fails with
    // ENOTDIR.
    Descriptor next(openat(at.get(), name.c_str(), flags));
    struct stat status;
    if (next.get() < 0 || fstat(next.get(), &status) != 0 || S_ISLNK(status.st_mode)) return -1;
    // The move closes the descriptor of the directory just left.
    at = std::move(next);
  }
  return at.release();
}

// MS_REMOUNT with MS_BIND changes only the flags of the existing mount at |target|, leaving its
// contents alone.
bool remountReadOnly(const std::string& target) {
  return mount(nullptr, target.c_str(), nullptr,
               MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

// The sandbox's first process (PID 1 of its namespace): builds the root and runs the program.
[[noreturn]] void runAsInit(const SandboxRequest& request, bool dropToNobody, int reportFd) {
  // Making every mount private, recursively, keeps the mounts made below from propagating into the
  // host's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    failChild(reportFd, "cannot make the mounts private");
  // Opened in this mount namespace, whose mounts are the only ones it may bind, and before the
  // scratch tmpfs covers any of their paths.
  Descriptor rootFd(open(request.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Descriptor devNullFd(open("/dev/null", O_PATH | O_CLOEXEC));
  if (rootFd.get() < 0 || devNullFd.get() < 0) failChild(reportFd, "cannot open " + request.root);
  std::vector<Descriptor> bindFds;
  for (const SandboxBind& bind : request.binds) {
    // Opened in request order, so bindFds[i] pairs with request.binds[i] in both bind loops below.
    bindFds.emplace_back(open(bind.hostPath.c_str(), O_PATH | O_CLOEXEC));
    if (bindFds.back().get() < 0) failChild(reportFd, "cannot open " + bind.hostPath);
  }
  // This tmpfs holds the overlay's upper and work directories, so the program's writes land here
  // and not in the root.
  if (mount("tmpfs", kStage, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    failChild(reportFd, std::string("cannot mount a scratch tmpfs on ") + kStage);
  const std::string stage = kStage, upper = stage + "/upper", work = stage + "/work",
                    top = stage + "/root";
  // mkdir may fail on an existing name here, since the tmpfs was just mounted empty.
  for (const std::string& dir : {upper, work, top}) {
    if (mkdir(dir.c_str(), 0755) != 0) failChild(reportFd, "cannot make " + dir);
  }
  // The root's files are the overlay's lower layer, which it never writes.
  std::string options =
      "lowerdir=" + fdPath(rootFd.get()) + ",upperdir=" + upper + ",workdir=" + work;
  // nosuid and nodev keep set-user-ID bits and device files of the root from taking effect.
  if (mount("overlay", top.c_str(), "overlay", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    failChild(reportFd, "cannot mount an overlay of the root");
  Descriptor topFd(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // The mount points are made through the overlay, so any missing directory or file goes into the
  // upper layer and never into the root.
  Descriptor procPoint(openMountPoint(topFd.get(), "/proc", false));
  Descriptor tmpPoint(openMountPoint(topFd.get(), "/tmp", false));
  Descriptor devNullPoint(openMountPoint(topFd.get(), "/dev/null", true));
  if (procPoint.get() < 0 || tmpPoint.get() < 0 || devNullPoint.get() < 0)
    failChild(reportFd, "cannot make /proc, /tmp and /dev/null in the root");
  // A fresh /tmp first, so that a bind below /tmp finds its mount point in it.
  if (mount("tmpfs", fdPath(tmpPoint.get()).c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") !=
      0) {
    failChild(reportFd, "cannot mount a tmpfs on /tmp in the root");
  }
  topFd = Descriptor(open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::vector<Descriptor> bindPoints;
  for (size_t i = 0; i < request.binds.size(); ++i) {
    struct stat status;
    // A source that is not a directory, or whose fstat fails, gets a file as its mount point,
    // because a bind target must be of the same kind.
    bool file = fstat(bindFds[i].get(), &status) == 0 && !S_ISDIR(status.st_mode);
    bindPoints.emplace_back(openMountPoint(topFd.get(), request.binds[i].path, file));
    if (bindPoints.back().get() < 0)
      failChild(reportFd, "cannot make the mount point " + request.binds[i].path + " in the root");
  }
  // This follows the making of every mount point, which writes into the overlay. It covers only
  // the overlay's own mount, so the /tmp tmpfs stays writable, as the tests expect.
  if (!remountReadOnly(top)) failChild(reportFd, "cannot make the root read-only");
  // proc is mounted from inside the new PID namespace, so it lists only the sandbox's processes.
  // The program replaces this process by exec and so sees itself as PID 1.
  if (mount("proc", fdPath(procPoint.get()).c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC,
            nullptr) != 0) {
    failChild(reportFd, "cannot mount /proc in the root");
  }
  if (mount(fdPath(devNullFd.get()).c_str(), fdPath(devNullPoint.get()).c_str(), nullptr, MS_BIND,
            nullptr) != 0) {
    failChild(reportFd, "cannot bind /dev/null into the root");
  }
  // MS_REC carries the source's submounts along. A bind mount ignores MS_RDONLY when it is
  // created, so read-only takes the second remount step.
  for (size_t i = 0; i < request.binds.size(); ++i) {
    // Remounted by path, which the walk above found free of links.
    if (mount(fdPath(bindFds[i].get()).c_str(), fdPath(bindPoints[i].get()).c_str(), nullptr,
              MS_BIND | MS_REC, nullptr) != 0 ||
        !remountReadOnly(top + request.binds[i].path)) {
      failChild(reportFd,
                "cannot bind " + request.binds[i].hostPath + " at " + request.binds[i].path);
    }
  }
  // pivot_root(".", ".") stacks the old root on top of the new one at /. Detaching "." drops the
  // whole host tree, leaving the overlay as /, and chdir("/") moves off the detached mount.
  if (chdir(top.c_str()) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 ||
      umount2(".", MNT_DETACH) != 0 || chdir("/") != 0) {
    failChild(reportFd, "cannot make the root the sandbox's /");
  }
  // The groups are dropped before the user, because after setresuid this process may no longer
  // change them. For a root caller, only 0 and 65534 are mapped, so kNobody is a valid target.
  if (dropToNobody && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                       setresuid(kNobody, kNobody, kNobody) != 0)) {
    failChild(reportFd, "cannot become an unprivileged user");
  }
  // No set-user-ID program of the root can give anything back.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) failChild(reportFd, "cannot set no_new_privs");
  // |cwd| is looked up in the new root, after the pivot.
  if (chdir(request.cwd.c_str()) != 0) failChild(reportFd, "cannot enter " + request.cwd);
  // These are copies because execve takes non-const char* while |request| is const.
  std::vector<std::string> argv = request.argv, env = request.env;
  std::vector<char*> args, envp;
  for (std::string& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // execve returns only on failure. args[0] is used as a path with no PATH search, so a missing
  // program fails with ENOENT.
  execve(args[0], args.data(), envp.data());
  failChild(reportFd, "cannot start " + request.argv[0] + " in the root");
}

// The first process in the new namespaces: waits for the sandbox's init and passes its status on.
[[noreturn]] void runNamespaces(const SandboxRequest& request, int unsharedFd, int readyFd,
                                int reportFd) {
  // Dies with the process that forked it, so no sandbox outlives its caller.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Read before unshare, because inside the new user namespace the ids are unmapped until the
  // parent writes the maps.
  bool dropToNobody = geteuid() == 0;
  // With CLONE_NEWPID, only children forked afterwards enter the new PID namespace, which is why
  // init is a separate fork.
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET) != 0)
    failChild(reportFd, "the kernel refuses new user, mount, PID and network namespaces");
  // The parent writes the identity maps: the caller's own ids, and nobody's for a root caller.
  char ready = 1;
  // One byte out says the namespaces exist, and one byte back says the maps are written. If the
  // parent closes its end without writing, read returns 0 and this exits 125 with no report.
  if (write(unsharedFd, &ready, 1) != 1 || read(readyFd, &ready, 1) != 1) _exit(125);
  pid_t init = fork();
  if (init < 0) failChild(reportFd, "cannot start the sandbox's first process");
  if (init == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    runAsInit(request, dropToNobody, reportFd);
  }
  int status = 0;
  // Retries only on EINTR.
  while (waitpid(init, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal death becomes 128 + the signal number, so SIGKILL gives 137. After a setup failure,
  // init exits 125 and the report is already written.
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// A root caller maps 0 and 65534 onto themselves, so init starts as root inside and can drop to
// nobody. Any other caller maps only its own uid and gid, after writing "deny" to setgroups, which
// the kernel requires before an unprivileged process writes gid_map.
bool writeIdentityMaps(pid_t child, std::string* err) {
  std::string proc = "/proc/" + std::to_string(child);
  bool ok;
  if (geteuid() == 0) {
    std::string map = "0 0 1\n" + std::to_string(kNobody) + " " + std::to_string(kNobody) + " 1\n";
    ok = writeText(proc + "/uid_map", map) && writeText(proc + "/gid_map", map);
  } else {
    ok = writeText(proc + "/setgroups", "deny") &&
         writeText(proc + "/uid_map",
                   std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1\n") &&
         writeText(proc + "/gid_map",
                   std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1\n");
  }
  // errno is left by whichever open or write failed first.
  if (!ok) *err = std::string("cannot map the sandbox's user: ") + strerror(errno);
  return ok;
}

// Waits for |pid| for at most |seconds|; kills it when it outlasts them.
bool waitWithin(pid_t pid, int seconds, int* status) {
  // The steady clock is unaffected by wall-clock changes.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) return true;
    // Any failure other than EINTR returns false with no status.
    if (done < 0 && errno != EINTR) return false;
    // Killing the child also ends its init through PR_SET_PDEATHSIG. The death of a PID
    // namespace's init then kills every process left in it.
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
      }
      return false;
    }
    // Polling every 5 ms means an exit is noticed at most about 5 ms late.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string resolveInRoot(const std::string& root, const std::string& path) {
  Descriptor rootFd(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) return "";
  struct open_how how = {};
  how.flags = O_PATH | O_CLOEXEC;
  // RESOLVE_IN_ROOT makes |rootFd| act as / for this lookup: ".." stops there and absolute links
  // restart there. So "/../../lib64/ld.so" resolves like "/lib64/ld.so". RESOLVE_NO_MAGICLINKS
  // refuses /proc-style links.
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  Descriptor file(
      static_cast<int>(syscall(__NR_openat2, rootFd.get(), path.c_str(), &how, sizeof how)));
  if (file.get() < 0) return "";
  char resolved[PATH_MAX];
  // Reads the host path of the opened file back from its /proc/self/fd link. The string is built
  // from the count |n|, not from a terminator.
  ssize_t n = readlink(fdPath(file.get()).c_str(), resolved, sizeof resolved - 1);
  if (n <= 0) return "";
  return std::string(resolved, static_cast<size_t>(n));
}

// Errors that can be seen from the caller's side are checked first, so they read plainly. The
// outcomes are ranked: a child's report first, then a map error, then a timeout.
bool runInRoot(const SandboxRequest& request, SandboxOutcome* outcome, std::string* err) {
  *outcome = SandboxOutcome();
  if (request.argv.empty()) {
    *err = "no program to run in " + request.root;
    return false;
  }
  // Each path is opened again inside, where the same user reaches it; here the errors are plain.
  Descriptor rootFd(open(request.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (rootFd.get() < 0) {
    *err = "cannot open " + request.root + ": " + strerror(errno);
    return false;
  }
  for (const SandboxBind& bind : request.binds) {
    Descriptor source(open(bind.hostPath.c_str(), O_PATH | O_CLOEXEC));
    // The target must be absolute, because openMountPoint walks it from the root starting after
    // its first character.
    if (source.get() < 0 || bind.path.empty() || bind.path[0] != '/') {
      *err = "cannot bind " + bind.hostPath + " at " + bind.path + ": " +
             (bind.path.empty() || bind.path[0] != '/' ? "not an absolute path" : strerror(errno));
      return false;
    }
  }
  // memfds take any amount of output without a reader, so the child never blocks on a full pipe,
  // and the parent reads them after the wait. dup2 gives fds 1 and 2 without close-on-exec, while
  // |report| stays close-on-exec and never reaches the program.
  Descriptor out(memfd_create("sandbox-stdout", MFD_CLOEXEC));
  Descriptor errors(memfd_create("sandbox-stderr", MFD_CLOEXEC));
  Descriptor report(memfd_create("sandbox-report", MFD_CLOEXEC));
  int ready[2], unsharedPipe[2];
  if (out.get() < 0 || errors.get() < 0 || report.get() < 0 || pipe2(ready, O_CLOEXEC) != 0) {
    *err = std::string("cannot prepare the sandbox: ") + strerror(errno);
    return false;
  }
  Descriptor readyRead(ready[0]), readyWrite(ready[1]);
  if (pipe2(unsharedPipe, O_CLOEXEC) != 0) {
    *err = std::string("cannot prepare the sandbox: ") + strerror(errno);
    return false;
  }
  Descriptor unsharedRead(unsharedPipe[0]), unsharedWrite(unsharedPipe[1]);
  pid_t child = fork();
  if (child < 0) {
    *err = std::string("cannot start the sandbox: ") + strerror(errno);
    return false;
  }
  if (child == 0) {
    // stdin is /dev/null, so the program never reads the caller's input.
    int in = open("/dev/null", O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out.get(), 1) < 0 || dup2(errors.get(), 2) < 0)
      _exit(125);
    runNamespaces(request, unsharedWrite.get(), readyRead.get(), report.get());
  }
  // Closing the parent's copies of the child's ends makes the read below see end-of-file, rather
  // than hang, if the child exits before unsharing.
  unsharedWrite.reset();
  readyRead.reset();
  // The child says when it has unshared; then its maps can be written.
  char unshared = 0;
  bool mapped = false;
  std::string mapError;
  // Only after the child's byte does /proc/<pid> belong to the new user namespace, so the maps can
  // only be written then.
  if (read(unsharedRead.get(), &unshared, 1) == 1) mapped = writeIdentityMaps(child, &mapError);
  // Without maps, the go byte is withheld. Closing |readyWrite| then gives the child end-of-file,
  // and it exits 125.
  if (mapped) {
    char go = 1;
    ssize_t written = write(readyWrite.get(), &go, 1);
    (void)written;
  }
  readyWrite.reset();
  int status = 0;
  bool ended = waitWithin(child, request.timeoutSeconds, &status);
  std::string reported = readFromStart(report.get());
  // Only a full-size record counts as a report. An empty memfd means setup reached a successful
  // execve.
  if (reported.size() == sizeof(ChildFailure)) {
    ChildFailure failure;
    memcpy(&failure, reported.data(), sizeof failure);
    *err =
        "cannot enter " + request.root + ": " + failure.step + " (" + strerror(failure.error) + ")";
    return false;
  }
  if (!mapError.empty()) {
    *err = "cannot enter " + request.root + ": " + mapError;
    return false;
  }
  if (!ended) {
    *err = "the run in " + request.root + " did not end within " +
           std::to_string(request.timeoutSeconds) + " seconds";
    return false;
  }
  // Uses the same signal rule as runNamespaces, so 137 means SIGKILL.
  outcome->status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome->out = readFromStart(out.get());
  outcome->err = readFromStart(errors.get());
  return true;
}
