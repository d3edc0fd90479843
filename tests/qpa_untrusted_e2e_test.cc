// qpa check on deployments whose code must not run: a proxy or runtime library that would create a
// marker file from a constructor, from DT_INIT and DT_INIT_ARRAY or from an IFUNC resolver bound at
// load, and an executable whose program interpreter would. Each plant is first shown to create the
// marker when its code does run, so that the marker's absence after check means something.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "testing/deployment.h"

namespace {

constexpr char kMarker[] = "planted-code-ran";

std::string planted(const std::string& relative) {
  return buildTreePath("tests/planted/" + relative);
}

bool markerIn(const std::string& dir) { return std::filesystem::exists(dir + "/" + kMarker); }

// Loads |library| in a child working in |dir|, as the runtime's own loading would.
void loadInChild(const std::string& library, const std::string& dir) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0) << strerror(errno);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(2);
    _exit(dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL) ? 0 : 3);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << library << ": " << status;
}

void replaceFile(const std::string& path, const std::string& with) {
  std::filesystem::copy_file(with, path, std::filesystem::copy_options::overwrite_existing);
}

TEST(QpaCheckOnUntrustedCode, CheckRunsNoCodeOfTheDeployment) {
  struct Plant {
    std::string what;
    std::string library;     // under tests/planted, placed in the deployment; empty for none
    bool asRuntime;          // the runtime library rather than the proxy library
    std::string executable;  // under tests/planted, replacing the launcher; empty for none
  };
  const std::vector<Plant> plants = {
      {"a proxy library's constructor", "constructor/libqxzekztvrt.so", false, ""},
      {"a proxy library's DT_INIT and DT_INIT_ARRAY", "init/libqxzekztvrt.so", false, ""},
      {"a proxy library's IFUNC resolver, bound now", "ifunc/libqxzekztvrt.so", false, ""},
      {"a runtime library's constructor", "constructor/libqxzekztvrt.so", true, ""},
      {"a runtime library's DT_INIT and DT_INIT_ARRAY", "init/libqxzekztvrt.so", true, ""},
      {"a runtime library's IFUNC resolver, bound now", "ifunc/libqxzekztvrt.so", true, ""},
      {"the executable's program interpreter", "", false, "launcher_planted_interpreter"},
      {"an audit library that the executable names", "", false, "launcher_planted_audit"},
      {"an audit library for the executable's dependencies", "", false,
       "launcher_planted_depaudit"},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
#if defined(__SANITIZE_ADDRESS__)
    // A sanitized launcher refuses to start with an audit library loaded before the sanitizer's
    // runtime, so the plant cannot be shown to run; the plain build's suite holds these cases.
    if (plant.executable.find("audit") != std::string::npos) continue;
#endif
    Deployment d;
    d.writeSidecar("out hello\n");
    std::string work = d.root() + "/work";
    std::filesystem::create_directory(work);
    ProcessLaunch start;
    start.cwd = work;
    start.env = d.baseEnvironment();
    if (!plant.executable.empty()) {
      replaceFile(d.executable(), planted(plant.executable));
      start.program = d.executable();
      start.argv = {d.executable()};
      d.runWith(start);
    } else {
      std::string target = plant.asRuntime ? d.appDir() + "/runtime/tzora64/" + kRuntimeLibraryName
                                           : d.appDir() + "/libqxzekztvrt.so";
      replaceFile(target, planted(plant.library));
      ASSERT_NO_FATAL_FAILURE(loadInChild(target, work));
    }
    ASSERT_TRUE(markerIn(work)) << "the plant's code did not run when loaded or started";
    std::filesystem::remove(work + "/" + kMarker);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"qpa", "check", d.executable()},
          std::vector<std::string>{"qpa", "check", d.executable(), "--json"}}) {
      ProcessLaunch check = start;
      check.program = builtQpaPath();
      check.argv = args;
      ProcessOutcome checked;
      std::string err;
      ASSERT_TRUE(runProcess(check, &checked, &err)) << err;
      EXPECT_FALSE(checked.timedOut);
      // Whatever check predicts, it predicts it without running the plant; an executable that
      // names an audit library it refuses, as the loader would run that library.
      if (plant.executable.find("audit") != std::string::npos) {
        EXPECT_EQ(checked.status, 1);
        EXPECT_EQ(checked.err, "qpa: cannot check " + d.executable() +
                                   ": it names the audit library " +
                                   planted("libplanted_audit.so") +
                                   ", whose code the dynamic loader would run; check runs no code "
                                   "of a deployment\n");
      } else {
        EXPECT_LE(checked.status, 3) << checked.out << checked.err;
      }
      EXPECT_FALSE(markerIn(work)) << "check ran the deployment's code:\n"
                                   << checked.out << checked.err;
    }
  }
}

}  // namespace
