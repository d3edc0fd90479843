// The launcher under test runs the sample application inside the Debian 11 root that
// scripts/build-portable.sh made, with the stand-in built in that root, deployed as a user would;
// the portable qpa checks deployments there and predicts what their starts do. Run by
// tests/run_portable_tests.sh, after that script: it needs the root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "archive/data_block_reader.h"
#include "testing/deployment.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kRoot = sourceTreePath("build-portable/root");
const std::string kRootStandin = sourceTreePath("build-portable/bin/libqxzekztvrt.so");
const std::string kPortableQpa = sourceTreePath("build-portable/bin/qpa");

// Runs a host program with |argv| and fails the test unless it succeeds.
void runOnHost(const std::vector<std::string>& argv) {
  ProcessLaunch launch;
  launch.program = argv[0];
  launch.argv = argv;
  launch.env = {"PATH=/usr/bin:/bin"};
  ProcessOutcome result;
  std::string err;
  ASSERT_TRUE(runProcess(launch, &result, &err)) << err;
  ASSERT_EQ(0, result.status) << argv[0] << ": " << result.err;
}

// The text that expand() gives for the deployment, with its paths as seen from inside the root.
std::string insideRoot(const std::string& text, const Deployment& d) {
  std::string expanded = expand(text, d);
  for (size_t at; (at = expanded.find(kRoot)) != std::string::npos;)
    expanded.erase(at, kRoot.size());
  return expanded;
}

TEST(Debian11Root, TheLauncherRunsTheSampleThere) {
  ASSERT_EQ(0u, geteuid()) << "entering the root needs root";
  ASSERT_EQ("11.", readFile(kRoot + "/etc/debian_version").substr(0, 3))
      << "no Debian 11 root in " << kRoot << ": run scripts/build-portable.sh";

  const std::string out =
      "Initializing Korvel Compiler Runtime version 7.14.1\n"
      "Starting Up:Starting the Korvel hello sample\n"
      "The Korvel hello sample is ready\n"
      "Hello from Korvel!\nArguments:\nargc=2\nargv[0]=$EXE\nargv[1]=x y\n";
  const std::string sidecarCalls =
      "getInitOptionsFromQpaFile_proxy(ptr, \"$EXE.qpa\")\n"
      "zekInitializeApplication_proxy([\"-qpa\", \"$EXE.qpa\"], 2)\n"
      "zekFreeStrArray_proxy(ptr, 2)\n"
      "zekRunMain_proxy(ptr, 2, [\"$EXE\", \"x y\"])\n"
      "zekInitializeComponentInstanceNonEmbeddedStandalone_proxy(ptr, \"$DIR\", \"\", 0, ptr, "
      "ptr)\n";
  const std::string appendedCalls =
      "getInitOptionsFromQpaFile_proxy(ptr, \"$EXE\")\n"
      "zekInitializeApplication_proxy([\"-qpa\", \"$EXE\"], 2)\n"
      "zekFreeStrArray_proxy(ptr, 2)\n"
      "zekRunMain_proxy(ptr, 2, [\"$EXE\", \"x y\"])\n"
      "zekGetEmbeddedQpaStream_proxy(\"$EXE\", OFFSET)\n"
      "zekInitializeComponentInstanceEmbedded_proxy(ptr, ptr, ptr, ptr, OFFSET)\n"
      "zekDestroyStream_proxy(ptr)\n";
  const std::string runCalls =
      "zekGetID_proxy(ptr)\n"
      "zekSetCmdLineUserData_proxy(1, 2, [\"$EXE\", \"x y\"])\n"
      "zekWrite_proxy(1, \"The Korvel hello sample is ready\", 32)\n"
      "zekWrite_proxy(1, \"\\n\", 1)\n"
      "zekMain_proxy(ptr, 2, [\"$EXE\", \"x y\"], \"\", 0)\n"
      "zekWrite_proxy(1, \"Hello from Korvel!\\n\", 19)\n"
      "zekWrite_proxy(1, \"Arguments:\\n\", 11)\n"
      "zekWrite_proxy(1, \"argc=2\\n\", 7)\n"
      "zekWrite_proxy(1, \"argv[0]=$EXE\\n\", ARGV0)\n"
      "zekWrite_proxy(1, \"argv[1]=x y\\n\", 12)\n"
      "zekWrite_proxy(2, \"This line goes through the error handler.\\n\", 42)\n"
      "zekTerminateInstance_proxy(ptr)\n"
      "zekTerminateApplication_proxy()\n";

  for (bool appended : {false, true}) {
    SCOPED_TRACE(appended ? "appended archive" : "sidecar archive");
    Deployment d("hello", kRoot + "/tmp");
    fs::copy_file(kRootStandin, d.appDir() + "/libqxzekztvrt.so",
                  fs::copy_options::overwrite_existing);
    // Packed and embedded as examples/run_hello.sh does, with the qpa tool.
    std::string archive = appended ? d.root() + "/hello.qpa" : d.sidecarPath();
    runOnHost({sourceTreePath("examples/hello/pack.sh"), builtQpaPath(), archive});
    if (appended) {
      runOnHost({builtQpaPath(), "embed", builtLauncherPath(), archive, "-o", d.executable()});
    }
    std::string exe = d.executable().substr(kRoot.size());
    // A mount namespace of its own gives the root a /proc that ends with the run.
    ProcessLaunch launch;
    launch.program = "/usr/bin/unshare";
    launch.argv = {"unshare", "--mount-proc=/proc", "--root=" + kRoot, exe, "x y"};
    launch.env = {"PATH=/usr/bin:/bin", "STANDIN_TRACE=" + d.tracePath().substr(kRoot.size())};
    LauncherRun r = d.runWith(launch);

    EXPECT_EQ(0, r.status);
    EXPECT_EQ(insideRoot(out, d), r.out);
    EXPECT_EQ("This line goes through the error handler.\n", r.err);
    std::string calls =
        "zekztvInitialize_proxy()\n" + (appended ? appendedCalls : sidecarCalls) + runCalls;
    // Where embed put the payload, which the runtime is told.
    DataBlock block;
    std::string why;
    if (appended) {
      ASSERT_TRUE(readDataBlock(d.executable(), &block, &why)) << why;
    }
    std::string payloadOffset = std::to_string(block.embeddedArchiveParam);
    std::string argv0Line = std::to_string(std::string("argv[0]=\n").size() + exe.size());
    for (auto [key, value] : {std::pair{"OFFSET", payloadOffset}, {"ARGV0", argv0Line}}) {
      for (size_t at; (at = calls.find(key)) != std::string::npos;)
        calls.replace(at, std::string(key).size(), value);
    }
    EXPECT_EQ(insideRoot(calls, d), r.trace);
  }
}

// Runs |argv| inside the root, in a mount namespace of its own with the root's own /proc, as on a
// real system; |argv|'s paths are the root's.
ProcessOutcome runInRoot(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env) {
  ProcessLaunch launch;
  launch.program = "/usr/bin/unshare";
  launch.argv = {"unshare", "--mount-proc=/proc", "--root=" + kRoot, "--wd=/"};
  launch.argv.insert(launch.argv.end(), argv.begin(), argv.end());
  launch.env = env;
  launch.timeoutSeconds = 20;
  ProcessOutcome outcome;
  std::string err;
  EXPECT_TRUE(runProcess(launch, &outcome, &err)) << err;
  return outcome;
}

// The portable qpa is static: it runs in a root that holds nothing else.
TEST(Debian11Root, ThePortableQpaRunsInAnEmptyRoot) {
  ASSERT_EQ(0u, geteuid()) << "entering a root needs root";
  ScratchDirectory empty;
  fs::copy_file(kPortableQpa, empty.file("qpa"));
  ProcessLaunch launch;
  launch.program = "/qpa";
  launch.argv = {"qpa", "--help"};
  launch.chroot = empty.path();
  ProcessOutcome outcome;
  std::string err;
  ASSERT_TRUE(runProcess(launch, &outcome, &err)) << err;
  EXPECT_EQ(0, outcome.status) << outcome.err;
  EXPECT_NE(outcome.out.find("check"), std::string::npos) << outcome.out;
}

// Inside the Debian 11 root, the portable qpa's check gives the verdict of the real start there:
// for a good deployment, one without the proxy library, and one whose proxy library lacks the
// function that the start calls last.
TEST(Debian11Root, ThePortableQpaPredictsTheStartThere) {
  ASSERT_EQ(0u, geteuid()) << "entering the root needs root";
  ASSERT_EQ("11.", readFile(kRoot + "/etc/debian_version").substr(0, 3))
      << "no Debian 11 root in " << kRoot << ": run scripts/build-portable.sh";
  struct Case {
    const char* name;
    std::function<void(Deployment&)> deploy;
    int checkStatus;
    int startStatus;
  } cases[] = {
      {"good", [](Deployment&) {}, 0, 0},
      {"no proxy library", [](Deployment& d) { fs::remove(d.appDir() + "/libqxzekztvrt.so"); }, 3,
       127},
      {"proxy library without zekMain_proxy",
       [](Deployment& d) {
         // The export renamed in the dynamic string table: the loader no longer finds it.
         std::string proxy = d.appDir() + "/libqxzekztvrt.so";
         std::string bytes = readFile(proxy);
         const std::string name("zekMain_proxy\0", 14);
         size_t at = bytes.find(name);
         ASSERT_NE(at, std::string::npos);
         bytes[at + 12] = 'z';
         writeFile(proxy, bytes, 0755);
       },
       3, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deployment d("hello", kRoot + "/tmp");
    fs::copy_file(kRootStandin, d.appDir() + "/libqxzekztvrt.so",
                  fs::copy_options::overwrite_existing);
    runOnHost({sourceTreePath("examples/hello/pack.sh"), builtQpaPath(), d.sidecarPath()});
    c.deploy(d);
    fs::copy_file(kPortableQpa, d.root() + "/qpa");
    std::string exe = d.executable().substr(kRoot.size());
    std::string qpa = d.root().substr(kRoot.size()) + "/qpa";
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin",
                                          "STANDIN_TRACE=" + d.tracePath().substr(kRoot.size())};

    ProcessOutcome checked = runInRoot({qpa, "check", exe}, env);
    ProcessOutcome record = runInRoot({qpa, "check", exe, "--json"}, env);
    ProcessLaunch launch;
    launch.program = "/usr/bin/unshare";
    launch.argv = {"unshare", "--mount-proc=/proc", "--root=" + kRoot, exe};
    launch.env = env;
    LauncherRun start = d.runWith(launch);

    EXPECT_EQ(c.checkStatus, checked.status) << checked.out << checked.err;
    EXPECT_EQ(c.startStatus, start.status) << start.err;
    if (c.checkStatus == 0) {
      // The runtime runs the application, which writes a line through the error handler.
      EXPECT_EQ("", checked.err);
      EXPECT_FALSE(start.trace.empty());
    } else {
      EXPECT_EQ(checked.err, start.err);
    }
    const json doc = json::parse(record.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << record.out << record.err;
    EXPECT_EQ(record.status, checked.status);
    if (c.checkStatus != 0) {
      EXPECT_EQ(doc["result"]["exitStatus"], start.status) << record.out;
    } else {
      EXPECT_TRUE(doc["result"]["exitStatus"].is_null()) << record.out;
    }
  }
}

}  // namespace
