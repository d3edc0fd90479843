// A runtime library built on a newer system: compiled in the Debian 13 root that
// tests/run_portable_tests.sh makes, it needs a C library newer than this machine's. check on this
// machine reports the version need as the runtime's own load, and the start's status stays the
// launcher's. Run by tests/run_portable_tests.sh: it needs that root.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "testing/deployment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using json = nlohmann::json;

const std::string kRoot = sourceTreePath("build-portable/roots/debian-13");

// strlcpy came with glibc 2.38: a library that calls it needs GLIBC_2.38.
const char kSource[] =
    "#include <string.h>\n"
    "static char buffer[16];\n"
    "size_t korvelRuntimeCopy(const char* text) { return strlcpy(buffer, text, sizeof buffer); }\n";

ProcessOutcome run(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env) {
  ProcessLaunch launch;
  launch.program = program;
  launch.argv = argv;
  launch.env = env;
  launch.timeoutSeconds = 120;
  ProcessOutcome outcome;
  std::string err;
  EXPECT_TRUE(runProcess(launch, &outcome, &err)) << err;
  return outcome;
}

TEST(Debian13Runtime, ARuntimeLibraryThatNeedsANewerCLibrary) {
  ASSERT_EQ(0u, geteuid()) << "entering the root needs root";
  ASSERT_EQ("13.", readFile(kRoot + "/etc/debian_version").substr(0, 3))
      << "no Debian 13 root in " << kRoot << ": run tests/run_portable_tests.sh";

  ScratchDirectory work("korvel", kRoot + "/tmp");
  const std::string inRoot = work.path().substr(kRoot.size());
  writeFile(work.file("runtime.c"), kSource);
  ProcessOutcome built =
      run("/usr/bin/unshare",
          {"unshare", "--mount-proc=/proc", "--root=" + kRoot, "--wd=/", "gcc", "-shared", "-fPIC",
           "-o", inRoot + "/runtime.so", inRoot + "/runtime.c"},
          {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(0, built.status) << built.err;

  Deployment d;
  d.writeSidecar("out ok\\n\n");
  const std::string runtime = expand("$DIR/runtime/tzora64/$LIB", d);
  fs::copy_file(work.file("runtime.so"), runtime, fs::copy_options::overwrite_existing);
  ProcessOutcome checked =
      run(builtQpaPath(), {"qpa", "check", d.executable()}, d.baseEnvironment());
  ProcessOutcome record =
      run(builtQpaPath(), {"qpa", "check", "--json", d.executable()}, d.baseEnvironment());
  LauncherRun start = d.run();

  const std::string libc = "/lib/x86_64-linux-gnu/libc.so.6";
  const std::string failure =
      libc + ": version `GLIBC_2.38' not found (required by " + runtime + ")";
  EXPECT_EQ(0, checked.status) << checked.out << checked.err;
  EXPECT_EQ("", checked.err);
  for (const std::string& line :
       {"runtime version need not met: GLIBC_2.38 of " + libc + ", needed by " + runtime,
        "runtime load: fails: " + failure, "result: the launcher reaches the runtime"s}) {
    EXPECT_NE(checked.out.find("\n" + line + "\n"), std::string::npos) << line << "\n"
                                                                       << checked.out;
  }
  const json doc = json::parse(record.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << record.out;
  EXPECT_EQ(doc["runtimeLoad"]["failure"], failure);
  EXPECT_EQ(doc["runtimeLoad"]["missingVersions"][0]["version"], "GLIBC_2.38");
  EXPECT_TRUE(doc["result"]["exitStatus"].is_null());
  // The stand-in never loads the runtime library: the start ends as the launcher's steps say.
  EXPECT_EQ(0, start.status) << start.err;
  EXPECT_EQ("ok\n", start.out);
}

}  // namespace
