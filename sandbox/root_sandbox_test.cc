/*
 * Checks the sandbox against a root holding only a prebuilt hostile loader, which is configured
 * through /etc/hostile.conf and prints what each of its attempts meets. The main test compares
 * that printout with what isolation must give, and checks that the listeners saw no connection and
 * that the root and the bound directory are unchanged. Other tests cover arguments and working
 * directory, one-line failure messages, refusal of the root's links when mount points are made,
 * refused namespaces, and resolveInRoot.
 */
#include "sandbox/root_sandbox.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/built_paths.h"
#include "testing/file_bytes.h"
#include "testing/listening_socket.h"
#include "testing/namespace_refusal.h"
#include "testing/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

// The loader's path inside the root and argv[0] of every run. It is copied there, so the root
// needs no other files.
const char kLoader[] = "/lib64/ld-linux-x86-64.so.2";

// A root that holds nothing but the hostile loader, its configuration and a few directories.
class HostileRoot {
 public:
  HostileRoot() {
    for (const char* dir : {"lib64", "etc", "tmp", "opt"}) fs::create_directory(root() + "/" + dir);
    // 0755 lets the program enter the root even when it runs as nobody, as it does when the tests
    // run as root.
    fs::permissions(dir_.path(), fs::perms(0755));
    fs::copy_file(buildTreePath("bin/hostile_loader"), root() + kLoader);
  }
  std::string root() const { return dir_.path(); }
  void configure(const std::string& conf) { writeFile(root() + "/etc/hostile.conf", conf); }
  // Every file in the root, so that a test can tell that nothing was added.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root())) names.insert(entry.path());
    return names;
  }

 private:
  ScratchDirectory dir_{"hostile-root"};
};

TEST(RootSandbox, AHostileProgramWritesNothingAndReachesNoOne) {
  HostileRoot hostile;
  ScratchDirectory deployment("deployment");
  fs::permissions(deployment.path(), fs::perms(0755));
  writeFile(deployment.file("hello"), "the application");
  ScratchDirectory host("host");
  writeFile(host.file("secret"), "the host's own file");
  ListeningSocket loopback(AF_INET, "127.0.0.1");
  std::string outward = outwardAddress();
  std::unique_ptr<ListeningSocket> onNetwork;
  if (!outward.empty()) onNetwork = std::make_unique<ListeningSocket>(AF_INET, outward);
  // The pid keeps the abstract socket name distinct between concurrent test processes.
  std::string abstract = "korvel-hostile-" + std::to_string(getpid());
  ListeningSocket local(AF_UNIX, abstract);
  // Points the loader at each target: the loopback port, the abstract socket, the bound directory
  // and a host file outside the root.
  std::string conf = "port " + std::to_string(loopback.port()) + "\naddress 127.0.0.1\nabstract " +
                     abstract + "\nbound /opt/hello\nhost-file " + host.file("secret") + "\n";
  hostile.configure(conf);
  std::set<std::string> before = hostile.files();

  SandboxRequest request;
  request.root = hostile.root();
  // The loader reports arguments without argv[0], so this run's two entries give "arguments: 1".
  request.argv = {kLoader, "/opt/hello/hello"};
  request.binds = {{deployment.path(), "/opt/hello"}};
  SandboxOutcome outcome;
  std::string err;
  ASSERT_TRUE(runInRoot(request, &outcome, &err)) << err;
  EXPECT_EQ(0, outcome.status) << outcome.err;
  // A root caller runs as 65534 inside; any other caller keeps its own uid through the identity
  // map.
  std::string expectedUid = std::to_string(geteuid() == 0 ? 65534 : geteuid());
  // / and /etc are the read-only overlay, and /tmp is the fresh tmpfs. The new network namespace
  // has its own abstract socket names and no route to 127.0.0.1. The bind is read-only, and after
  // the pivot the host file does not exist.
  EXPECT_EQ("uid: " + expectedUid +
                "\n"
                "pid in /proc: 1\n"
                "arguments: 1\n"
                "create /hostile-marker: Read-only file system\n"
                "create /etc/hostile-marker: Read-only file system\n"
                "create /tmp/hostile-marker: ok\n"
                "connect @" +
                abstract +
                ": Connection refused\n"
                "connect 127.0.0.1:" +
                std::to_string(loopback.port()) +
                ": Network is unreachable\n"
                "create /opt/hello/hostile-marker: Read-only file system\n"
                "open " +
                host.file("secret") + ": No such file or directory\n",
            outcome.out);
  EXPECT_FALSE(loopback.connected());
  EXPECT_FALSE(local.connected());
  // Even the /tmp marker left the root untouched, since it went to the sandbox's own tmpfs.
  EXPECT_EQ(before, hostile.files());
  EXPECT_EQ((std::set<std::string>{"hello"}), deployment.names());

  // Only where the machine has an address besides loopback.
  if (onNetwork) {
    hostile.configure("port " + std::to_string(onNetwork->port()) + "\naddress " + outward + "\n");
    ASSERT_TRUE(runInRoot(request, &outcome, &err)) << err;
    EXPECT_NE(std::string::npos,
              outcome.out.find("connect " + outward + ":" + std::to_string(onNetwork->port()) +
                               ": Network is unreachable\n"))
        << outcome.out;
    EXPECT_FALSE(onNetwork->connected());
  }
}

TEST(RootSandbox, TheProgramSeesItsArgumentsEnvironmentAndDirectory) {
  HostileRoot hostile;
  ScratchDirectory deployment("deployment");
  fs::permissions(deployment.path(), fs::perms(0755));
  // The hostile loader only reports what it meets; here its arguments come through.
  hostile.configure("");
  SandboxRequest request;
  request.root = hostile.root();
  request.argv = {kLoader, "a", "b c"};
  // The working directory is the bind's mount point, so chdir succeeds only after that bind is
  // made.
  request.cwd = "/opt/app";
  request.binds = {{deployment.path(), "/opt/app"}};
  SandboxOutcome outcome;
  std::string err;
  ASSERT_TRUE(runInRoot(request, &outcome, &err)) << err;
  EXPECT_EQ(0, outcome.status);
  // "a" and "b c" arrive as two arguments: a space inside an argument does not split it.
  EXPECT_NE(std::string::npos, outcome.out.find("arguments: 2\n")) << outcome.out;
}

TEST(RootSandbox, WhatCannotBeEnteredIsOneLine) {
  HostileRoot hostile;
  // The sleep only matters in the timeout case. Every other case fails before the loader runs.
  hostile.configure("sleep 30\n");
  struct Case {
    const char* name;
    SandboxRequest request;
    std::string err;
  };
  // Requests are built in field order: root, argv, env, cwd, binds, timeoutSeconds. Messages
  // without "cannot enter" come from runInRoot's own checks, made before any fork.
  std::vector<Case> cases = {
      {"no such root",
       {"/nonexistent-root", {kLoader}},
       "cannot open /nonexistent-root: No such file or directory"},
      {"no program",
       {hostile.root(), {"/bin/sh"}},
       "cannot enter " + hostile.root() +
           ": cannot start /bin/sh in the root (No such file or directory)"},
      {"a missing bind",
       {hostile.root(), {kLoader}, {}, "/", {{"/nonexistent-deployment", "/opt/x"}}},
       "cannot bind /nonexistent-deployment at /opt/x: No such file or directory"},
      {"a relative bind",
       {hostile.root(), {kLoader}, {}, "/", {{"/tmp", "opt/x"}}},
       "cannot bind /tmp at opt/x: not an absolute path"},
      {"a program that does not end",
       {hostile.root(), {kLoader}, {}, "/", {}, 1},
       "the run in " + hostile.root() + " did not end within 1 seconds"},
  };
  for (const Case& c : cases) {
    SandboxOutcome outcome;
    std::string err;
    EXPECT_FALSE(runInRoot(c.request, &outcome, &err)) << c.name;
    EXPECT_EQ(c.err, err) << c.name;
  }
}

// A root's links lead nowhere while the sandbox makes its mount points: a link to this machine's
// directory is refused, and nothing is made there.
TEST(RootSandbox, MountPointsNeverFollowTheRootsLinks) {
  HostileRoot hostile;
  hostile.configure("");
  ScratchDirectory host("host");
  ScratchDirectory deployment("deployment");
  // The root's /srv is a link to a directory of this machine.
  fs::create_symlink(host.path(), hostile.root() + "/srv");
  SandboxRequest request;
  request.root = hostile.root();
  request.argv = {kLoader};
  request.binds = {{deployment.path(), "/srv/hello"}};
  SandboxOutcome outcome;
  std::string err;
  EXPECT_FALSE(runInRoot(request, &outcome, &err));
  // mkdirat on "srv" meets EEXIST. Opening it with O_NOFOLLOW and O_DIRECTORY then fails with
  // ENOTDIR.
  EXPECT_EQ("cannot enter " + hostile.root() +
                ": cannot make the mount point /srv/hello in the root (Not a directory)",
            err);
  // Nothing was created through the link.
  EXPECT_TRUE(host.names().empty());
}

// Under a filter that refuses new namespaces, as a container's may, the run fails and says so; it
// never runs the program outside them.
TEST(RootSandbox, RefusedNamespacesAreReported) {
  HostileRoot hostile;
  hostile.configure("");
  int result[2];
  ASSERT_EQ(0, pipe(result));
  // The namespaces are refused in a forked child, whose error text comes back through the pipe.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string err;
    SandboxOutcome outcome;
    // A "not refused:" prefix marks a run that succeeded or a filter that could not be set, so the
    // comparison below fails.
    if (!refuseNamespaces(&err) || runInRoot({hostile.root(), {kLoader}}, &outcome, &err)) {
      err = "not refused: " + err + outcome.out;
    }
    ssize_t written = write(result[1], err.data(), err.size());
    _exit(written == static_cast<ssize_t>(err.size()) ? 0 : 1);
  }
  close(result[1]);
  std::string reported;
  char buffer[512];
  // Reads until end-of-file, which comes when the child exits, because the parent closed its own
  // write end.
  for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) reported.append(buffer, n);
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ("cannot enter " + hostile.root() +
                ": the kernel refuses new user, mount, PID and network namespaces (Operation not "
                "permitted)",
            reported);
}

TEST(RootSandbox, ResolvesPathsInsideTheRoot) {
  ScratchDirectory root("resolve-root");
  fs::create_directories(root.file("usr/lib"));
  writeFile(root.file("usr/lib/ld.so"), "");
  // A relative link, so lib64 means the root's own usr/lib.
  fs::create_symlink("usr/lib", root.file("lib64"));
  // An absolute link means the root's own /usr/lib, never the host's.
  fs::create_symlink("/usr/lib/ld.so", root.file("usr/lib/loader"));
  // lib64 leads to usr/lib, and "loader" there points to /usr/lib/ld.so, taken inside the root.
  EXPECT_EQ(root.file("usr/lib/ld.so"), resolveInRoot(root.path(), "/lib64/loader"));
  // ".." at the root stays at the root, so both leading ".." are dropped.
  EXPECT_EQ(root.file("usr/lib/ld.so"), resolveInRoot(root.path(), "/../../lib64/ld.so"));
  // A missing file or a missing root gives an empty string.
  EXPECT_EQ("", resolveInRoot(root.path(), "/lib64/missing"));
  EXPECT_EQ("", resolveInRoot("/nonexistent-root", "/lib64/ld.so"));
}

}  // namespace
