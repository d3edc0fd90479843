// qpa check --target against real roots: the Debian 11 and Debian 13 roots that
// scripts/make_roots.sh keeps, and a hostile one. In each Debian root, the host-built and the
// portable launcher's deployments are started for real (in the root, the deployment bound at its
// own path, /proc mounted) and checked with --target ROOT by the portable, static qpa: outcome and
// status agree, and so does the profile of the same system. Run by tests/run_portable_tests.sh,
// which builds the portable launcher and qpa and makes the roots; it fails when they are missing.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "runtime/proxy_calls.h"
#include "sandbox/root_sandbox.h"
#include "testing/deployment.h"
#include "testing/listening_socket.h"
#include "testing/qpa_test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kStaticQpa = sourceTreePath("build-portable/bin/qpa");

std::string rootPath(const std::string& name) {
  return sourceTreePath("build-portable/roots/" + name);
}

struct Flavour {
  const char* name;
  std::string launcher;
  std::string standin;
};

const Flavour kFlavours[] = {
    {"host-built", buildTreePath("bin/launcher"), buildTreePath("bin/libqxzekztvrt.so")},
    {"portable", sourceTreePath("build-portable/bin/launcher"),
     sourceTreePath("build-portable/bin/libqxzekztvrt.so")},
};

// A deployment of the flavour's launcher and stand-in with the sample's archive beside it.
std::unique_ptr<Deployment> deploy(const Flavour& flavour) {
  auto d = std::make_unique<Deployment>("hello");
  fs::copy_file(flavour.launcher, d->executable(), fs::copy_options::overwrite_existing);
  fs::copy_file(flavour.standin, d->appDir() + "/" + kProxyLibraryName,
                fs::copy_options::overwrite_existing);
  d->writeSidecar("out ok\\n\n");
  return d;
}

// check --target for |targets|, as one JSON array.
json checkTargets(const Deployment& d, const std::vector<std::string>& targets, int* status) {
  std::vector<std::string> args = {"check", d.executable(), "--json"};
  for (const std::string& target : targets) args.insert(args.end(), {"--target", target});
  ProcessOutcome run = runProgram(kStaticQpa, args, {});
  *status = run.status;
  json all = json::parse(run.out, nullptr, false);
  EXPECT_TRUE(all.is_array()) << run.out << run.err;
  return all;
}

class TargetRoots : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"build-portable/bin/qpa", "build-portable/bin/launcher"}) {
      ASSERT_TRUE(fs::exists(sourceTreePath(file)))
          << file << " is missing: run scripts/build-portable.sh";
    }
    for (const char* root : {"debian-11", "debian-13"}) {
      ASSERT_TRUE(fs::exists(rootPath(root) + "/etc/debian_version"))
          << "no " << root << " root: run scripts/make_roots.sh";
    }
  }
};

// The real start in the root is the oracle: check's status, predicted exit status and error lines
// are what that start does and writes.
TEST_F(TargetRoots, CheckInTheRootAgreesWithTheStartThere) {
  for (const char* name : {"debian-11", "debian-13"}) {
    for (const Flavour& flavour : kFlavours) {
      SCOPED_TRACE(std::string(name) + ", " + flavour.name + " launcher");
      std::unique_ptr<Deployment> d = deploy(flavour);
      SandboxRequest start;
      start.root = rootPath(name);
      start.argv = {d->executable()};
      start.env = {"PATH=/usr/bin:/bin"};
      start.binds = {{d->appDir(), d->appDir()}};
      SandboxOutcome started;
      std::string err;
      ASSERT_TRUE(runInRoot(start, &started, &err)) << err;

      int status = 0;
      json all = checkTargets(*d, {rootPath(name)}, &status);
      ASSERT_EQ(1u, all.size());
      const json& result = all[0]["check"]["result"];
      if (started.status == 0) {
        EXPECT_EQ(0, status) << all.dump(2);
        EXPECT_TRUE(result["exitStatus"].is_null());
        EXPECT_EQ("ok\n", started.out);
      } else {
        EXPECT_EQ(3, status) << all.dump(2);
        EXPECT_EQ(started.status, result["exitStatus"]);
        std::string lines;
        for (const json& line : result["errorLines"]) lines += line.get<std::string>() + "\n";
        EXPECT_EQ(started.err, lines);
      }
      // Debian 11's glibc 2.31 refuses the launcher built against a newer one.
      EXPECT_EQ(std::string(name) == "debian-11" && std::string(flavour.name) == "host-built",
                started.status == 1)
          << started.err;

      // The profile of the same system answers the same.
      int profileStatus = 0;
      json profile = checkTargets(*d, {name}, &profileStatus);
      EXPECT_EQ(status, profileStatus) << profile.dump(2);
      EXPECT_EQ(result["exitStatus"], profile[0]["check"]["result"]["exitStatus"]);
    }
  }
}

TEST_F(TargetRoots, Rhel8RefusesTheHostBuiltLauncherAndTakesThePortableOne) {
  for (const Flavour& flavour : kFlavours) {
    SCOPED_TRACE(flavour.name);
    std::unique_ptr<Deployment> d = deploy(flavour);
    int status = 0;
    json all = checkTargets(*d, {"rhel-8"}, &status);
    bool portable = std::string(flavour.name) == "portable";
    EXPECT_EQ(portable ? 0 : 3, status) << all.dump(2);
    EXPECT_EQ(portable ? json() : json(1), all[0]["check"]["result"]["exitStatus"]);
  }
}

// Several targets at once, roots and profiles mixed: a record each, the worst status.
TEST_F(TargetRoots, RootsAndProfilesTogether) {
  std::unique_ptr<Deployment> d = deploy(kFlavours[0]);
  int status = 0;
  json all = checkTargets(*d, {rootPath("debian-13"), "rhel-7", rootPath("debian-11")}, &status);
  ASSERT_EQ(3u, all.size());
  EXPECT_EQ(3, status);
  EXPECT_EQ("root", all[0]["checkedAs"]);
  EXPECT_EQ(0, all[0]["status"]);
  EXPECT_EQ("profile", all[1]["checkedAs"]);
  EXPECT_EQ(3, all[1]["status"]);
  EXPECT_EQ(3, all[2]["status"]);
}

// A runtime library built in the Debian 13 root needs a C library newer than Debian 12's: the
// profile of Debian 12 reports the version need as the runtime library's own load.
TEST_F(TargetRoots, ARuntimeLibraryFromDebian13OnDebian12) {
  SandboxRequest build;
  build.root = rootPath("debian-13");
  // strlcpy came with glibc 2.38. Built in the sandbox's /tmp and written out, never in the root.
  build.argv = {"/bin/sh", "-c",
                "printf '%s' \"$SOURCE\" | gcc -shared -fPIC -x c -o /tmp/runtime.so - && "
                "cat /tmp/runtime.so"};
  build.env = {
      "PATH=/usr/bin:/bin",
      "SOURCE=#include <string.h>\nstatic char buffer[16];\n"
      "size_t korvelRuntimeCopy(const char* text) { return strlcpy(buffer, text, 16); }\n"};
  build.timeoutSeconds = 300;
  SandboxOutcome built;
  std::string err;
  ASSERT_TRUE(runInRoot(build, &built, &err)) << err;
  ASSERT_EQ(0, built.status) << built.err;

  std::unique_ptr<Deployment> d = deploy(kFlavours[1]);
  const std::string runtime = expand("$DIR/runtime/tzora64/$LIB", *d);
  writeFile(runtime, built.out);
  int status = 0;
  json all = checkTargets(*d, {"debian-12", "debian-13"}, &status);
  ASSERT_EQ(2u, all.size());
  bool reported = false;
  for (const json& unmet : all[0]["check"]["profile"]["unmetVersions"]) {
    reported |= unmet["object"] == runtime && unmet["version"] == "GLIBC_2.38" &&
                unmet["library"] == "libc.so.6" && unmet["runtimeLoad"] == true;
  }
  EXPECT_TRUE(reported) << all[0].dump(2);
  // The runtime's own load comes after the hand-over: the start's status stays the launcher's.
  EXPECT_EQ(0, status);
  EXPECT_EQ(0, all[0]["status"]);
  EXPECT_TRUE(all[1]["check"]["profile"]["unmetVersions"].empty()) << all[1].dump(2);
}

// A root whose "loader" tries to write into the root and to reach this machine: check runs it and
// neither happens.
TEST_F(TargetRoots, AHostileRootWritesNothingAndReachesNoOne) {
  ScratchDirectory root("hostile-root");
  fs::permissions(root.path(), fs::perms(0755));
  for (const char* dir : {"lib64", "etc", "tmp"}) fs::create_directory(root.file(dir));
  fs::copy_file(buildTreePath("bin/hostile_loader"), root.file("lib64/ld-linux-x86-64.so.2"));
  std::unique_ptr<Deployment> d = deploy(kFlavours[1]);
  // The loader tries the deployment, this machine over loopback and this qpa's own file.
  ListeningSocket loopback(AF_INET, "127.0.0.1");
  writeFile(root.file("etc/hostile.conf"), "address 127.0.0.1\nport " +
                                               std::to_string(loopback.port()) + "\nbound " +
                                               d->appDir() + "\nhost-file " + kStaticQpa + "\n");
  std::set<std::string> before;
  for (const auto& entry : fs::recursive_directory_iterator(root.path()))
    before.insert(entry.path());
  ProcessOutcome run =
      runProgram(kStaticQpa, {"check", "--target", root.path(), d->executable()}, {});
  // Whatever the hostile loader says, check ends with its one line; nothing was written.
  EXPECT_EQ(1, run.status) << run.out << run.err;
  EXPECT_EQ(0u, run.err.rfind("qpa: the check inside " + root.path() + " failed: ", 0)) << run.err;
  std::set<std::string> after;
  for (const auto& entry : fs::recursive_directory_iterator(root.path()))
    after.insert(entry.path());
  EXPECT_EQ(before, after);
  EXPECT_FALSE(fs::exists(d->appDir() + "/hostile-marker"));
  EXPECT_FALSE(loopback.connected());
}

TEST_F(TargetRoots, RefusedNamespacesAreOneLine) {
  std::unique_ptr<Deployment> d = deploy(kFlavours[1]);
  ProcessOutcome run =
      runProgram(buildTreePath("bin/refuse_namespaces"),
                 {kStaticQpa, "check", "--target", rootPath("debian-11"), d->executable()}, {});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("qpa: cannot enter " + rootPath("debian-11") +
                ": the kernel refuses new user, mount, PID and network namespaces (Operation not "
                "permitted)\n",
            run.err);
}

}  // namespace
