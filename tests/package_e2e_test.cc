// The package that scripts/package.sh makes: lintian's verdict, its man pages and bash completion
// on this host, and its installation with apt in a Debian 11 and a Debian 13 root, where the
// installed qpa deploys the sample with the installed launcher and the installed stand-in.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "archive/data_block_reader.h"
#include "testing/built_paths.h"
#include "testing/file_bytes.h"
#include "testing/process_runner.h"
#include "testing/scratch_directory.h"

namespace {

namespace fs = std::filesystem;

const std::string kVersion = KORVEL_VERSION;
const std::string kPackageName = "korvel-launcher_" + kVersion + "_amd64.deb";
const std::string kPackage = sourceTreePath("build-package/" + kPackageName);
const std::string kPath = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
const std::set<std::string> kSubcommands = {"pack", "embed", "show", "check", "extract", "strip"};

ProcessOutcome runCommand(const std::vector<std::string>& argv, std::vector<std::string> env,
                          int timeoutSeconds = 60) {
  ProcessLaunch launch;
  launch.program = argv[0];
  launch.argv = argv;
  launch.env = std::move(env);
  launch.timeoutSeconds = timeoutSeconds;
  ProcessOutcome outcome;
  std::string err;
  if (!runProcess(launch, &outcome, &err))
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << err;
  return outcome;
}

// The package's files, unpacked into a scratch directory.
class UnpackedPackage : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kPackage)) << "no " << kPackage << ": run scripts/package.sh";
    ProcessOutcome r = runCommand({"/usr/bin/dpkg-deb", "-x", kPackage, dir_.path()}, {kPath});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  ScratchDirectory dir_{"korvel-package"};
};

TEST(Package, LintianFindsNoErrorOrWarning) {
  ASSERT_TRUE(fs::exists(kPackage)) << "no " << kPackage << ": run scripts/package.sh";
  ProcessOutcome r = runCommand({"/usr/bin/lintian", "--fail-on", "error,warning", kPackage},
                                {kPath, "HOME=/root", "LC_ALL=C.UTF-8"}, 600);
  // Its standard error says only that it runs as root.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(UnpackedPackage, EveryManPageRendersWithoutWarnings) {
  const std::string man1 = dir_.path() + "/usr/share/man/man1";
  std::set<std::string> pages;
  for (const auto& entry : fs::directory_iterator(man1)) pages.insert(entry.path().filename());
  std::set<std::string> expected = {"qpa.1.gz"};
  for (const std::string& command : kSubcommands) expected.insert("qpa-" + command + ".1.gz");
  EXPECT_EQ(pages, expected);

  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    ProcessOutcome r = runCommand(
        {"/usr/bin/man", "--warnings", "--nj", "--nh", "-E", "UTF-8", "-l", man1 + "/" + page},
        {kPath, "MANWIDTH=80", "LC_ALL=C.UTF-8"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The NAME line that whatis and apropos read, and the help text's own usage line.
    std::string name = page.substr(0, page.size() - std::string(".1.gz").size());
    EXPECT_NE(r.out.find("NAME\n       " + name + " - "), std::string::npos) << r.out;
    std::string usage = name == "qpa" ? "qpa [OPTIONS] [SUBCOMMAND]" : "qpa " + name.substr(4);
    EXPECT_NE(r.out.find(usage), std::string::npos) << r.out;
  }
}

// The .tar.gz holds the package's usr tree below korvel-launcher-VERSION: every file, link and
// mode the same.
TEST_F(UnpackedPackage, TheTarballHoldsTheSameTree) {
  const std::string tarball =
      sourceTreePath("build-package/korvel-launcher_" + kVersion + "_amd64.tar.gz");
  fs::create_directory(dir_.file("tar"));
  ProcessOutcome r = runCommand({"/bin/tar", "-C", dir_.file("tar"), "-xzf", tarball}, {kPath});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readFile(dir_.file("tar/korvel-launcher-" + kVersion + "/bin/qpa")),
            readFile(dir_.file("usr/bin/qpa")));

  auto listing = [](const fs::path& top) {
    std::set<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
      const fs::file_status status = entry.symlink_status();
      std::string line = entry.path().lexically_relative(top).string() + " " +
                         std::to_string(static_cast<int>(status.permissions()));
      if (fs::is_symlink(status)) line += " -> " + fs::read_symlink(entry.path()).string();
      if (fs::is_regular_file(status)) line += " " + readFile(entry.path());
      entries.insert(line);
    }
    return entries;
  };
  std::set<std::string> fromPackage = listing(dir_.file("usr"));
  EXPECT_EQ(listing(dir_.file("tar/korvel-launcher-" + kVersion)), fromPackage);
  EXPECT_GT(fromPackage.size(), 20u);
}

TEST_F(UnpackedPackage, CompletionOffersSubcommandsThenOptions) {
  const std::string script = dir_.path() + "/usr/share/bash-completion/completions/qpa";
  struct Case {
    std::vector<std::string> words;  // the command line, the word under the cursor last
    std::string offered;             // one word a line, as compgen gives them
  };
  const Case cases[] = {
      {{"qpa", ""}, "pack\nembed\nshow\ncheck\nextract\nstrip\n"},
      {{"qpa", "e"}, "embed\nextract\n"},
      {{"qpa", "--v"}, "--version\n"},
      {{"qpa", "pack", "--"},
       "--help\n--output\n--tag\n--major\n--minor\n--updater\n--uuid\n--start-message\n"
       "--complete-message\n--component-param\n--main-param\n--list\n--main-int\n"
       "--embedded-param\n--block-size\n"},
      {{"qpa", "embed", "-o", "app", "--r"}, "--replace\n"},
      {{"qpa", "show", "--"}, "--help\n--json\n"},
      // File names come from bash's own completion.
      {{"qpa", "pack", ""}, ""},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& word : c.words) words += " '" + word + "'";
    SCOPED_TRACE(words);
    ProcessOutcome r = runCommand({"/bin/bash", "-c",
                                   "source \"$1\" && COMP_WORDS=(" + words +
                                       ") && COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) &&"
                                       " _qpa && printf '%s\\n' \"${COMPREPLY[@]}\" | sed '/^$/d'",
                                   "bash", script},
                                  {kPath});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, c.offered);
  }
}

// A cached Debian root below an overlay whose upper directory is scratch, so that installing the
// package never changes the cached root. The overlay lives in this process's own mount namespace.
class InstalledInRoot : public testing::TestWithParam<std::pair<std::string, std::string>> {
 protected:
  void SetUp() override {
    ASSERT_EQ(0u, geteuid()) << "mounting the overlay and entering the root need root";
    ASSERT_TRUE(fs::exists(kPackage)) << "no " << kPackage << ": run scripts/package.sh";
    const auto& [name, release] = GetParam();
    const std::string lower = sourceTreePath("build-portable/roots/" + name);
    ASSERT_EQ(release, readFile(lower + "/etc/debian_version").substr(0, release.size()))
        << "no Debian " << release << " root in " << lower << ": run scripts/make_roots.sh";
    ASSERT_EQ(0, unshare(CLONE_NEWNS)) << strerror(errno);
    ASSERT_EQ(0, mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr)) << strerror(errno);
    for (const char* part : {"upper", "work", "root"}) fs::create_directory(dir_.file(part));
    const std::string options =
        "lowerdir=" + lower + ",upperdir=" + dir_.file("upper") + ",workdir=" + dir_.file("work");
    ASSERT_EQ(0, mount("overlay", root_.c_str(), "overlay", 0, options.c_str()))
        << "overlay on " << lower << ": " << strerror(errno);
    mounted_ = true;
  }

  void TearDown() override {
    if (mounted_) umount2(root_.c_str(), MNT_DETACH);
  }

  // Runs |argv| inside the root with its own /proc, in an environment of PATH and |env| alone.
  ProcessOutcome inRoot(const std::vector<std::string>& argv, std::vector<std::string> env = {},
                        int timeoutSeconds = 60) {
    std::vector<std::string> command = {"/usr/bin/unshare", "--mount-proc=/proc", "--root=" + root_,
                                        "--wd=/"};
    command.insert(command.end(), argv.begin(), argv.end());
    env.push_back(kPath);
    return runCommand(command, env, timeoutSeconds);
  }

  ScratchDirectory dir_{"korvel-package-root"};
  std::string root_ = dir_.file("root");
  bool mounted_ = false;
};

TEST_P(InstalledInRoot, DeploysTheSampleWithTheInstalledLauncherAndStandin) {
  fs::copy_file(kPackage, root_ + "/tmp/" + kPackageName);
  fs::create_directories(root_ + "/tmp/hello");
  fs::create_directories(root_ + "/tmp/app");
  for (const char* file : {"pack.sh", "hello.payload"}) {
    fs::copy_file(sourceTreePath(std::string("examples/hello/") + file),
                  root_ + "/tmp/hello/" + file);
  }

  // As a user installs it: apt reads the archive's lists and resolves the dependencies.
  const std::vector<std::string> apt = {"DEBIAN_FRONTEND=noninteractive", "HOME=/root"};
  ProcessOutcome r = inRoot({"apt-get", "update", "-qq"}, apt, 600);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  r = inRoot({"apt-get", "install", "-y", "-q", "/tmp/" + kPackageName}, apt, 600);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  r = inRoot({"qpa", "--version"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "qpa " + kVersion + "\nlauncher: /usr/lib/korvel-launcher/launcher\n");

  // Packed by the sample's own script, embedded into the installed launcher: no LAUNCHER given.
  r = inRoot({"/tmp/hello/pack.sh", "qpa", "/tmp/hello/hello.qpa"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = inRoot({"qpa", "embed", "/tmp/hello/hello.qpa", "-o", "/tmp/app/hello"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // No loader finds the stand-in by itself, so it never stands in for a real runtime unasked.
  r = inRoot({"/tmp/app/hello"});
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "/tmp/app/hello: error while loading shared libraries: libqxzekztvrt.so: cannot open "
            "shared object file: No such file or directory\n");

  // The installed stand-in answers as the proxy library and as the runtime library.
  r = inRoot({"/tmp/app/hello", "x y"},
             {"LD_LIBRARY_PATH=/usr/lib/korvel-launcher/standin", "STANDIN_TRACE=/tmp/trace"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "Initializing Korvel Compiler Runtime version 7.14.1\n"
            "Starting Up:Starting the Korvel hello sample\n"
            "The Korvel hello sample is ready\n"
            "Hello from Korvel!\nArguments:\nargc=2\nargv[0]=/tmp/app/hello\nargv[1]=x y\n");
  EXPECT_EQ(r.err, "This line goes through the error handler.\n");
  // Where embed put the payload after the installed launcher, which the runtime is told.
  DataBlock block;
  std::string why;
  ASSERT_TRUE(readDataBlock(root_ + "/tmp/app/hello", &block, &why)) << why;
  EXPECT_GE(block.embeddedArchiveParam,
            static_cast<int64_t>(fs::file_size(root_ + "/usr/lib/korvel-launcher/launcher")));
  const std::string offset = std::to_string(block.embeddedArchiveParam);
  EXPECT_EQ(readFile(root_ + "/tmp/trace"),
            "zekztvInitialize_proxy()\n"
            "getInitOptionsFromQpaFile_proxy(ptr, \"/tmp/app/hello\")\n"
            "zekInitializeApplication_proxy([\"-qpa\", \"/tmp/app/hello\"], 2)\n"
            "zekFreeStrArray_proxy(ptr, 2)\n"
            "zekRunMain_proxy(ptr, 2, [\"/tmp/app/hello\", \"x y\"])\n"
            "zekGetEmbeddedQpaStream_proxy(\"/tmp/app/hello\", " +
                offset +
                ")\n"
                "zekInitializeComponentInstanceEmbedded_proxy(ptr, ptr, ptr, ptr, " +
                offset +
                ")\n"
                "zekDestroyStream_proxy(ptr)\n"
                "zekGetID_proxy(ptr)\n"
                "zekSetCmdLineUserData_proxy(1, 2, [\"/tmp/app/hello\", \"x y\"])\n"
                "zekWrite_proxy(1, \"The Korvel hello sample is ready\", 32)\n"
                "zekWrite_proxy(1, \"\\n\", 1)\n"
                "zekMain_proxy(ptr, 2, [\"/tmp/app/hello\", \"x y\"], \"\", 0)\n"
                "zekWrite_proxy(1, \"Hello from Korvel!\\n\", 19)\n"
                "zekWrite_proxy(1, \"Arguments:\\n\", 11)\n"
                "zekWrite_proxy(1, \"argc=2\\n\", 7)\n"
                "zekWrite_proxy(1, \"argv[0]=/tmp/app/hello\\n\", 23)\n"
                "zekWrite_proxy(1, \"argv[1]=x y\\n\", 12)\n"
                "zekWrite_proxy(2, \"This line goes through the error handler.\\n\", 42)\n"
                "zekTerminateInstance_proxy(ptr)\n"
                "zekTerminateApplication_proxy()\n");
}

INSTANTIATE_TEST_SUITE_P(Debian, InstalledInRoot,
                         testing::Values(std::pair{"debian-11", "11."},
                                         std::pair{"debian-13", "13."}),
                         [](const auto& info) {
                           return info.param.first == "debian-11" ? std::string("Debian11")
                                                                  : std::string("Debian13");
                         });

}  // namespace
