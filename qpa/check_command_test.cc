/*
 * Runs the built qpa program's check command over a scratch deployment whose executable is named
 * tool, and compares check's exit status, standard output and standard error with expected texts.
 * CheckTest holds the deployment's paths. Each case of the table test first resets the shared
 * deployment, then lets its deploy function pack or embed an archive or break something, then runs
 * check with the case's environment entries. Expected texts are written with $DIR, $ROOT and $LIB
 * and pass through expand with the deployment before comparison. launcherPart trims the real
 * output to the lines the cases state, and the other two tests cover refused arguments and the
 * --json form.
 */
#include "qpa/check_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "testing/deployment.h"
#include "testing/qpa_test_support.h"

namespace {

namespace fs = std::filesystem;

// A deployment for check, its executable named tool, with the archive a case gives it, and a
// copy of the launcher beside it to embed into. check never runs it.
// Its members are public so that the cases' deploy functions can reach them.
class CheckTest : public testing::Test {
 public:
  // Every case packs this one payload, so it is written before any case runs.
  void SetUp() override { writeFile(payload_, "out Hello\\n\n"); }

  // Packs the shared payload to |out|, with |options| placed after "-o out". On failure the ASSERT
  // returns only from this helper, and the calling test goes on with the failure recorded.
  void pack(const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args = {"pack", payload_, "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    ProcessOutcome run = runQpa(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  // The members below are initialized in declaration order from the member on this line, and
  // payload_ reads dir_, so this order must be kept.
  Deployment d_{"tool"};
  const ScratchDirectory& dir_ = d_.scratch();
  std::string app_ = d_.appDir();
  std::string exe_ = d_.executable();
  // Each case copies this launcher over exe_ before deploying, so an embed or a permission change
  // made by one case does not reach the next.
  std::string launcher_ = d_.stage(builtLauncherPath());
  std::string library_ = app_ + "/runtime/tzora64/" + kRuntimeLibraryName;
  std::string payload_ = dir_.file("app.payload");
};

// The lines of |out| from the launcher's first step on, and the line that the loader's step
// gives for the proxy library.
std::string launcherPart(const std::string& out) {
  // Without an "application directory: " line, as when the system refuses the start, the whole
  // output is kept. Otherwise the first line is joined to everything from that line on, which
  // drops the lines between them: "executable: X\nA\nB\napplication directory: Y\n" becomes
  // "executable: X\napplication directory: Y\n".
  size_t at = out.find("application directory: ");
  std::string part =
      at == std::string::npos ? out : out.substr(0, out.find('\n') + 1) + out.substr(at);
  // The libraries of the runtime library's own load are this system's.
  std::string kept;
  // Each piece taken here keeps its own newline, so the kept text is the input with only the
  // dropped lines cut out.
  for (size_t start = 0, end; start < part.size(); start = end + 1) {
    end = part.find('\n', start);
    std::string line = part.substr(start, end - start + 1);
    // These lines name libraries of the machine running the test, which differ between systems, so
    // no expected text could hold them.
    if (line.starts_with("runtime needs library ") ||
        line.starts_with("runtime indirectly needs library ")) {
      continue;
    }
    kept += line;
  }
  return kept;
}

// The first two lines of every run that gets past the system's refusal.
const char kHead[] =
    "executable: $DIR/tool\n"
    "application directory: $DIR\n";
// The archive lines for a sidecar at $DIR/tool.qpa whose block and version the launcher accepts.
const char kSidecar[] =
    "archive: sidecar $DIR/tool.qpa, present\n"
    "data block: accepted\n"
    "runtime version: major \"7\", minor \"14\", accepted\n";
const char kFoundInPlatform[] =
    "runtime library: $LIB\n"
    "searched $DIR/runtime/tzora64/$LIB (platform directory): present\n"
    "runtime library found in: $DIR/runtime/tzora64\n"
    "runtime library file: an ELF shared object for 64-bit x86-64\n"
    "runtime library's load: the runtime's own, after the launcher hands over, as a dlopen of "
    "$DIR/runtime/tzora64/$LIB meets it on this system\n"
    "runtime load: succeeds\n";
const char kReaches[] = "result: the launcher reaches the runtime\n";
// The result line when the launcher stops, which goes with the launcher's error lines on standard
// error.
const char kStops[] = "result: start-up stops here, with exit status 255\n";
const char kInvalid[] = "Error:Your application is not a valid Korvel compiled application.\n";

TEST_F(CheckTest, ShowsEachStepAndTheLaunchersErrorLines) {
  // One start to check: the exit status check should give, and the expected standard output and
  // standard error, both before expansion. The env entries are expanded the same way before the
  // run.
  struct Case {
    const char* name;
    std::function<void(CheckTest*)> deploy;
    std::vector<std::string> env;
    int status;
    std::string out, err;
  } cases[] = {
      {"sidecar with a start message",
       [](CheckTest* t) {
         // The expected line shows the message without its leading blank and tab and without its
         // trailing \n escape.
         t->pack(t->exe_ + ".qpa", {"--start-message", " \\tWelcome\\n"});
       },
       {},
       0,
       std::string(kHead) + kSidecar + kFoundInPlatform + "start message: \"Welcome\"\n" + kReaches,
       ""},
      {"appended archive without a start message",
       [](CheckTest* t) {
         // The archive is packed to a separate file and embedded into the launcher copy at the
         // executable's path. Since the reset removed the sidecar, the appended archive is the
         // only one.
         t->pack(t->dir_.file("app.qpa"), {});
         ProcessOutcome run =
             runQpa({"embed", t->launcher_, t->dir_.file("app.qpa"), "-o", t->exe_, "--replace"});
         ASSERT_EQ(run.status, 0) << run.err;
       },
       {},
       0,
       std::string(kHead) +
           "archive: appended to the executable\n"
           "data block: accepted\n"
           "runtime version: major \"7\", minor \"14\", accepted\n" +
           kFoundInPlatform + "start message: none\n" + kReaches,
       ""},
      {"blank start message",
       [](CheckTest* t) {
         // A message of only a blank and a tab counts as blank, which is a different outcome from
         // having no message.
         t->pack(t->exe_ + ".qpa", {"--start-message", " \\t"});
       },
       {},
       0,
       std::string(kHead) + kSidecar + kFoundInPlatform +
           "start message: blank, so only the Initializing line is shown\n" + kReaches,
       ""},
      {"runtime library in the library path, entries shown as written",
       [](CheckTest* t) {
         // The library leaves the platform directory and an empty file of its name goes into b.
         // The search therefore moves on through LD_LIBRARY_PATH: a is absent, b is present, and c
         // is never tried. The entry " $ROOT/b/ " keeps its blanks in both lines. The empty file
         // is reported as not loadable, yet check still says the launcher reaches the runtime,
         // with status 0.
         t->pack(t->exe_ + ".qpa", {});
         fs::remove(t->library_);
         fs::create_directory(t->dir_.file("b"));
         writeFile(t->dir_.file("b/") + kRuntimeLibraryName, "");
       },
       {"LD_LIBRARY_PATH=$ROOT/a: $ROOT/b/ :$ROOT/c"},
       0,
       std::string(kHead) + kSidecar +
           "runtime library: $LIB\n"
           "searched $DIR/runtime/tzora64/$LIB (platform directory): absent\n"
           "searched $ROOT/a/$LIB (LD_LIBRARY_PATH entry \"$ROOT/a\"): absent\n"
           "searched $ROOT/b/$LIB (LD_LIBRARY_PATH entry \" $ROOT/b/ \"): present\n"
           "runtime library found in:  $ROOT/b/ \n"
           "runtime library file: the runtime will not be able to load it: it is an empty file\n"
           "start message: none\n" +
           kReaches,
       ""},
      {"no archive",
       [](CheckTest*) {},
       {},
       2,
       std::string(kHead) +
           "archive: sidecar $DIR/tool.qpa, missing; nothing is appended to the executable "
           "either (strip and objcopy remove what is appended to an executable)\n" +
           kStops,
       "Error:Cannot find QPA archive $DIR/tool.qpa\nError:Error initializing QPA Archive.\n"},
      {"another version",
       [](CheckTest* t) {
         // Only the major version differs, so the block is accepted and the version refused.
         t->pack(t->exe_ + ".qpa", {"--major", "8"});
       },
       {},
       2,
       std::string(kHead) +
           "archive: sidecar $DIR/tool.qpa, present\n"
           "data block: accepted\n"
           "runtime version: major \"8\", minor \"14\", refused: the launcher accepts 7.14 only\n" +
           kStops,
       kInvalid},
      {"a block the reader does not accept",
       [](CheckTest* t) {
         // Once the block is refused, the major and minor fields come out empty in the version
         // line.
         t->pack(t->exe_ + ".qpa", {"--tag", "OTHER\\x01"});
       },
       {},
       2,
       std::string(kHead) +
           "archive: sidecar $DIR/tool.qpa, present\n"
           "data block: not accepted: the version tag is \"OTHER\\x01\", not "
           "\"V1DRN4000HBS1000ZTV1000\"\n"
           "runtime version: major \"\", minor \"\", refused: the launcher accepts 7.14 only\n" +
           kStops,
       kInvalid},
      {"not executable",
       [](CheckTest* t) {
         t->pack(t->exe_ + ".qpa", {});
         // Without execute permission the system refuses the start. The output then has no
         // application-directory line, so launcherPart keeps it whole, and nothing goes to
         // standard error.
         fs::permissions(t->exe_, fs::perms(0644));
       },
       {},
       2,
       "executable: $DIR/tool\nresult: the system will not start it: Permission denied\n",
       ""},
      {"runtime library missing",
       [](CheckTest* t) {
         // The empty LD_LIBRARY_PATH leaves the platform directory as the only place searched. The
         // runtime's four-line message is expected on standard error as written.
         t->pack(t->exe_ + ".qpa", {"--updater", "0"});
         fs::remove(t->library_);
       },
       {"LD_LIBRARY_PATH="},
       2,
       std::string(kHead) + kSidecar +
           "runtime library: libqxzekztvrt.so.7.14\n"
           "searched $DIR/runtime/tzora64/libqxzekztvrt.so.7.14 (platform directory): absent\n"
           "runtime library found: nowhere\n" +
           kStops,
       "Error:Could not find version 7.14.1 of the ZTV.\n"
       "Attempting to load libqxzekztvrt.so.7.14.\n"
       "Please install the correct version of the ZTV.\n"
       "Contact your vendor if you do not have an installer for the ZTV.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(exe_ + ".qpa");
    fs::copy_file(launcher_, exe_, fs::copy_options::overwrite_existing);
    fs::copy_file(builtStandinPath(), library_, fs::copy_options::overwrite_existing);
    c.deploy(this);
    std::vector<std::string> env;
    for (const std::string& entry : c.env) env.push_back(expand(entry, d_));
    ProcessOutcome run = runProgram(builtQpaPath(), {"check", exe_}, env);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(launcherPart(run.out), expand(c.out, d_));
    EXPECT_EQ(run.err, expand(c.err, d_));
  }
}

// Each refused argument list gives one line. A relative name is reported as given, a directory and
// a fifo are reported as not regular files, and a file starting with "#!" is reported as a script.
TEST_F(CheckTest, BadInputGivesOneLine) {
  ASSERT_EQ(0, mkfifo((dir_.path() + "/fifo").c_str(), 0644));
  writeFile(dir_.file("script"), "#!/bin/sh\nexec ./tool\n", 0755);
  expectRefused(dir_,
                {
                    {{"check", dir_.file("missing")},
                     "qpa: cannot find " + dir_.file("missing") + ": No such file or directory\n"},
                    {{"check", "missing"}, "qpa: cannot find missing: No such file or directory\n"},
                    {{"check", app_}, "qpa: " + app_ + " is not a regular file\n"},
                    {{"check"}, "qpa: EXECUTABLE is required\n"},
                    {{"check", dir_.path() + "/fifo"},
                     "qpa: " + dir_.path() + "/fifo is not a regular file\n"},
                    {{"check", dir_.file("script")},
                     "qpa: " + dir_.file("script") +
                         " is a script; check takes the launcher that it starts\n"},
                });
}

// A directory with the runtime library's name sits in b. The search list then holds the platform
// directory, $ROOT/a and $ROOT/b, so index 2 is b. It is present but not loadable, yet the stage
// is still runtime with a null exit status.
TEST_F(CheckTest, JsonHoldsTheWholeRecord) {
  pack(exe_ + ".qpa", {});
  fs::remove(library_);
  fs::create_directory(dir_.file("b"));
  fs::create_directory(dir_.file("b/") + kRuntimeLibraryName);
  ProcessOutcome run = runProgram(builtQpaPath(), {"check", "--json", exe_},
                                  {expand("LD_LIBRARY_PATH=$ROOT/a:$ROOT/b", d_)});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const nlohmann::json doc = nlohmann::json::parse(run.out);
  EXPECT_EQ(doc["executable"], exe_);
  EXPECT_EQ(doc["elf"]["runPathTag"], "DT_RUNPATH");
  const nlohmann::json& loader = doc["loader"];
  EXPECT_EQ(loader["libraryPath"], expand("$ROOT/a:$ROOT/b", d_));
  // The proxy library is expected beside the executable. It is found through the run path entry
  // $ORIGIN, which expands to the application directory.
  EXPECT_EQ(loader["proxyLibrary"]["path"], app_ + "/libqxzekztvrt.so");
  EXPECT_EQ(loader["proxyLibrary"]["missingFunctions"], nlohmann::json::array());
  nlohmann::json proxy;
  for (const nlohmann::json& library : loader["libraries"]) {
    if (library["name"] == "libqxzekztvrt.so") proxy = library;
  }
  EXPECT_EQ(proxy["source"], "run path");
  EXPECT_EQ(proxy["entry"], "$ORIGIN");
  EXPECT_EQ(proxy["expandedEntry"], app_);
  const nlohmann::json& search = doc["launcher"]["runtimeLibrary"];
  ASSERT_EQ(search["searched"].size(), 3u);
  EXPECT_EQ(search["searched"][2]["path"], dir_.file("b/") + kRuntimeLibraryName);
  EXPECT_EQ(search["searched"][2]["present"], true);
  EXPECT_EQ(search["foundIn"], dir_.file("b"));
  EXPECT_EQ(search["loadable"], false);
  EXPECT_EQ(search["problem"], "it is a directory");
  EXPECT_EQ(doc["result"]["stage"], "runtime");
  EXPECT_TRUE(doc["result"]["exitStatus"].is_null());

  // With the sidecar gone and nothing appended, the launcher stops. check exits with 2, while the
  // record holds the launcher's own 255 and its two error lines as separate entries.
  fs::remove(exe_ + ".qpa");
  run = runProgram(builtQpaPath(), {"check", "--json", exe_}, {});
  EXPECT_EQ(run.status, 2);
  const nlohmann::json refused = nlohmann::json::parse(run.out);
  EXPECT_EQ(refused["launcher"]["archive"]["nothingAppendedToExecutable"], true);
  EXPECT_EQ(refused["result"]["exitStatus"], 255);
  EXPECT_EQ(refused["result"]["errorLines"],
            nlohmann::json::array({"Error:Cannot find QPA archive " + exe_ + ".qpa",
                                   "Error:Error initializing QPA Archive."}));
}

}  // namespace
