// qpa check against a real start, end to end: both run as processes on the same deployment, with
// the same environment, working directory and user. The exit status that check predicts is the
// start's, and the messages it gives are what the start writes to standard error, byte for byte:
// the dynamic loader's, or the launcher's own error lines. check exits 0 exactly when the start
// reaches the runtime (the stand-in's trace is not empty and no loader message ends it). Where
// both say where the archive and the library are, they agree.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "archive/data_block_layout.h"
#include "archive/data_block_writer.h"
#include "testing/block_fixtures.h"
#include "testing/deployment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using json = nlohmann::json;

// The archive content that every case writes, whether as a sidecar, appended to the executable or
// through writeArchive. Its bytes hold a backslash and an 'n' before the one real newline.
const char kPayload[] = "out ok\\n\n";

// One end-to-end scenario for expectAgreement. Only name and deploy have no default, so the
// positional cases give just those two and leave every other field at its default.
struct Case {
  std::string name;
  // Runs after the deployment's cwd directory exists and before any ownership change, so it can
  // build files that the unprivileged user later finds.
  std::function<void(Deployment&)> deploy;
  // Each entry is appended after d.baseEnvironment(), so it comes later in the environment list
  // than the base entries.
  std::vector<std::string> env = {};  // after expand(), added to the base environment
  std::string deployment = "app";     // the name of the deployment's executable
  // Expanded, then used both as the program to start and as check's argument, so a relative name
  // such as "./app" resolves against the shared cwd for both.
  std::string executable = "";  // as both are started and checked; empty: the deployment's own
  // Both processes get this working directory, so empty library path entries and relative names
  // resolve the same way for each.
  std::string cwd = "$ROOT/cwd";
  // Both run as an unprivileged user, when the test can drop to one, so that permissions bite.
  bool unprivileged = false;
  // Lines, after expand(), that check's text must hold.
  std::vector<std::string> lines = {};
  // When set, check refuses the executable as bad input with this line, after expand().
  std::string refused = "";
  // Both run in a mount namespace without /proc (the test needs root for it).
  bool withoutProc = false;
  // Values, after expand() for texts, that check's --json record holds at these JSON pointers.
  std::vector<std::pair<std::string, json>> record = {};
};

// The value of the first line of |text| that starts with |label|, if any.
std::optional<std::string> lineAfter(const std::string& text, const std::string& label) {
  // Walks the text one line at a time, with |at| at each line's start. Given "a: 1\nresult: ok\n"
  // and the label "result: ", the first line fails to compare and the second returns "ok". With an
  // empty label, the first line matches.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts. |at| then becomes size()+1 and the loop ends.
    if (end == std::string::npos) end = text.size();
    // compare() clips at the string's end, so a label longer than the remaining text never matches
    // and never reads past the end.
    if (text.compare(at, label.size(), label) == 0)
      return text.substr(at + label.size(), end - at - label.size());
    at = end + 1;
  }
  // An empty text, or no line with the label, yields nullopt.
  return std::nullopt;
}

// Where the launcher's verbose search trace says it found the library: its "Find NAME in " or
// "Found NAME in " line.
std::optional<std::string> foundIn(const std::string& out) {
  // "Find " is tried before "Found ". Only the first line that starts with each verb is looked at.
  // If the first "Find " line holds no " in ", the "Found " line decides.
  for (const char* verb : {"Find ", "Found "}) {
    std::optional<std::string> rest = lineAfter(out, verb);
    size_t in = rest ? rest->find(" in ") : std::string::npos;
    // Skips the four characters of " in ". "Found libx.so in /a/b" gives the rest "libx.so in
    // /a/b" and returns "/a/b".
    if (in != std::string::npos) return rest->substr(in + 4);
  }
  // No trace line says where the library was found, so the caller's else branch applies.
  return std::nullopt;
}

// Runs check twice (text, then --json) and the real start twice (quiet, then verbose), all with
// one ProcessLaunch. Then it compares verdicts, status, standard error and the facts that both
// state.
void expectAgreement(const Case& c) {
  SCOPED_TRACE(c.name);
  Deployment d(c.deployment);
  // The cwd directory is created before deploy, since the default cwd "$ROOT/cwd" must exist for
  // the runs, and some deploy callbacks place files in it.
  fs::create_directories(d.root() + "/cwd");
  c.deploy(d);
  // Without root the test's own user is as unprivileged as the case needs.
  const bool drop = c.unprivileged && geteuid() == 0;
  if (drop) giveRootTo(d, kUnprivilegedUid);
  ProcessLaunch launcher;
  // The expanded executable path is also what check is given, so both see the same name.
  launcher.program = c.executable.empty() ? d.executable() : expand(c.executable, d);
  launcher.argv = {launcher.program};
  launcher.cwd = expand(c.cwd, d);
  launcher.env = d.baseEnvironment();
  for (const std::string& entry : c.env) launcher.env.push_back(expand(entry, d));
  // The uid is set only when dropping; otherwise -1 is passed.
  launcher.uid = drop ? kUnprivilegedUid : -1;
  launcher.withoutProc = c.withoutProc;
  launcher.timeoutSeconds = 10;

  // check inherits every setting of the start: env, cwd, uid, withoutProc and timeout. That shared
  // setup is the premise of comparing their outcomes.
  ProcessLaunch check = launcher;
  // When the run drops privileges, check runs from the path that d.stage() returns instead of the
  // build tree's copy.
  check.program = drop ? d.stage(builtQpaPath()) : builtQpaPath();
  // argv[0] is "qpa", and the checked path is exactly the program the start runs.
  check.argv = {"qpa", "check", launcher.program};
  ProcessOutcome checked, record;
  std::string err;
  // A false return means the process could not be run or waited for. |err| then carries the
  // reason, and the test stops.
  ASSERT_TRUE(runProcess(check, &checked, &err)) << err;
  // The JSON run reuses the same launch with "--json" after the path.
  check.argv.push_back("--json");
  ASSERT_TRUE(runProcess(check, &record, &err)) << err;

  // The start runs after both checks, so check sees the deployment as deploy left it.
  LauncherRun quiet = d.runWith(launcher);
  // Only the variable's presence is added, with an empty value. The second run otherwise matches
  // the first.
  launcher.env.push_back("QPAX_VERBOSE=");
  LauncherRun verbose = d.runWith(launcher);
  // A timeout (10 seconds each) stops the case before any comparison. Cases such as a FIFO without
  // a writer or /dev/zero therefore must not block check or the launcher.
  ASSERT_FALSE(quiet.timedOut || verbose.timedOut || checked.timedOut);
  // Verbose mode changes what is said, never what is decided.
  EXPECT_EQ(quiet.err, verbose.err);
  EXPECT_EQ(quiet.trace, verbose.trace);

  // A refused executable ends the case after checking only check's two runs. The start's outcome
  // is not compared.
  if (!c.refused.empty()) {
    for (const ProcessOutcome* run : {&checked, &record}) {
      EXPECT_EQ(run->status, 1);
      EXPECT_EQ(run->out, "");
      // The refusal is the only output: one line on standard error, prefixed "qpa: ", with nothing
      // on standard output.
      EXPECT_EQ(run->err, "qpa: " + expand(c.refused, d) + "\n");
    }
    return;
  }

  // The record holds what the text says, and the same messages go to standard error.
  const json doc = json::parse(record.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << record.out;
  const json& result = doc["result"];
  // The stage string picks which status rules apply below.
  const std::string stage = result["stage"];
  EXPECT_EQ(record.status, checked.status);
  EXPECT_EQ(record.err, checked.err);
  // lineAfter returns an optional, so a text without the "result: " line compares as nullopt and
  // fails against the record's string.
  EXPECT_EQ(lineAfter(checked.out, "result: "), result["text"].get<std::string>());
  EXPECT_EQ(lineAfter(checked.out, "executable: "), doc["executable"].get<std::string>());
  std::string errorLines;
  // Each error line gets its own newline. "a" and "b" join to "a\nb\n", and an empty array must
  // match an empty standard error.
  for (const json& line : result["errorLines"]) errorLines += line.get<std::string>() + "\n";
  EXPECT_EQ(errorLines, checked.err);
  for (const std::string& line : c.lines) {
    // The line is wrapped in newlines, so it must appear as a whole line and not as the output's
    // first line.
    EXPECT_NE(checked.out.find("\n" + expand(line, d) + "\n"), std::string::npos)
        << expand(line, d) << "\n"
        << checked.out;
  }
  for (const auto& [pointer, value] : c.record) {
    // Only string values are expanded; numbers, booleans and null are compared as given.
    json expected = value.is_string() ? json(expand(value.get<std::string>(), d)) : value;
    // A pointer that the record lacks yields null, so an expected nullptr also passes when the
    // member is absent.
    EXPECT_EQ(doc.value(json::json_pointer(pointer), json()), expected) << pointer << "\n"
                                                                        << record.out;
  }

  const bool reached = !quiet.trace.empty();
  const bool reachesRuntime =
      result["text"].get<std::string>().starts_with("the launcher reaches the runtime");
  EXPECT_EQ(reachesRuntime, reached) << checked.out << checked.err;
  // "runtime" means status 0, a null exitStatus and an empty standard error. The start itself must
  // not end with 127.
  if (stage == "runtime") {
    // The runtime decides the status; no loader message ends the process.
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_TRUE(result["exitStatus"].is_null());
    EXPECT_EQ(checked.err, "");
    EXPECT_NE(quiet.status, 127) << quiet.err;
  } else if (stage == "system") {
    // The harness's child ends with 127 and says nothing when the system will not execute it.
    EXPECT_EQ(checked.status, 2);
    // The harness child's 127 with no output is how a failed execution shows up here. check's
    // status is 2 in that case.
    EXPECT_EQ(quiet.status, 127);
    EXPECT_EQ(quiet.out + quiet.err, "");
  } else {
    // Any stage other than "runtime" and "system" is either "launcher" (status 2) or a loader
    // stage (status 3). For both, the predicted exitStatus and standard error must match the quiet
    // start byte for byte.
    EXPECT_EQ(checked.status, stage == "launcher" ? 2 : 3) << stage;
    ASSERT_TRUE(result["exitStatus"].is_number()) << record.out;
    EXPECT_EQ(quiet.status, result["exitStatus"].get<int>()) << quiet.err;
    EXPECT_EQ(checked.err, quiet.err);
  }

  // The facts that both state.
  auto exe = lineAfter(verbose.out, "Status:Executable file full name=");
  if (exe) {
    EXPECT_EQ(lineAfter(checked.out, "executable: "), exe);
  }
  if (auto embedded = lineAfter(verbose.out, "Status:QPA is embedded=")) {
    // "true" must go together with the archive line "appended to the executable", and any other
    // value must go with any other archive line.
    EXPECT_EQ(*embedded == "true",
              lineAfter(checked.out, "archive: ") == "appended to the executable");
  }
  if (auto archive = lineAfter(verbose.out, "Status:QPA file name="); archive && exe) {
    // A sidecar is named only when the archive's file name differs from the executable's. The
    // appended case names the executable itself.
    if (*archive != *exe) {
      EXPECT_EQ(lineAfter(checked.out, "archive: "), "sidecar " + *archive + ", present");
    }
  }
  // A found location must match check's line. When the executable line appeared but no find line
  // did, check must print no "runtime library found in: " line at all.
  if (auto location = foundIn(verbose.out)) {
    // check shows a tab as \t; the library path entries of these cases hold no other such byte.
    for (size_t at; (at = location->find('\t')) != std::string::npos;)
      location->replace(at, 1, "\\t");
    EXPECT_EQ(lineAfter(checked.out, "runtime library found in: "), location);
  } else if (exe) {
    EXPECT_EQ(lineAfter(checked.out, "runtime library found in: "), std::nullopt);
  }
}

TEST(CheckAgreement, ArchivesBesideAndAppended) {
  // Builds a deploy callback that writes kPayload as the sidecar with fields |f|, captured by
  // value so each case keeps its own.
  auto sidecar = [](DataBlockFields f) {
    return [f](Deployment& d) { d.writeSidecar(kPayload, f); };
  };
  DataBlockFields messages;
  // Leading blanks, a tab and a CRLF ending test how both sides pass message text through.
  messages.startMessage = " \tWelcome aboard\r\n";
  messages.completeMessage = "Done";
  // Designated initializers leave env, cwd and the other fields at their defaults.
  const Case cases[] = {
      {.name = "sidecar", .deploy = sidecar({})},
      {.name = "sidecar with messages", .deploy = sidecar(messages)},
      {.name = "appended", .deploy = [](Deployment& d) { d.embed(kPayload); }},
      {.name = "appended right after the launcher",
       .deploy = [](Deployment& d) { d.embed(kPayload, {}, PayloadLayout::kAfterLauncher); }},
      {.name = "appended and a sidecar",
       .deploy =
           [](Deployment& d) {
             // Both an appended archive and a sidecar exist, so the two sides must agree on which
             // one wins.
             d.embed(kPayload);
             d.writeSidecar(kPayload);
           }},
      {.name = "no archive", .deploy = [](Deployment&) {}},
      {.name = "executable named tool.bin", .deploy = sidecar({}), .deployment = "tool.bin"},
      {.name = "started through a relative name",
       .deploy = sidecar({}),
       .executable = "./app",
       .cwd = "$DIR"},
      {.name = "started through a symbolic link",
       .deploy =
           [](Deployment& d) {
             // The link gets its own "link.qpa" archive and runtime library layout under $ROOT,
             // and is started by its link name.
             fs::create_symlink(d.executable(), d.root() + "/link");
             Deployment::writeArchive(d.root() + "/link.qpa", kPayload);
             layOut(d, {"$ROOT/runtime/tzora64/$LIB"});
           },
       .executable = "$ROOT/link"},
      {.name = "a trailer of 8192 over another tag, no sidecar",
       .deploy =
           [](Deployment& d) { d.appendToExecutable(block(tag("V1DRN4000HBS1000ZTV1001"))); }},
      {.name = "a trailer of 8192 over another tag, and a sidecar",
       .deploy =
           [](Deployment& d) {
             d.appendToExecutable(block(tag("V1DRN4000HBS1000ZTV1001")));
             d.writeSidecar(kPayload);
           }},
      {.name = "a trailer of 8192 over garbage",
       .deploy =
           [](Deployment& d) {
             // A full block of one repeated byte, except that its trailer field is set to the
             // block's size, kBlockSize.
             std::string garbage(layout::kBlockSize, '\xa5');
             setBlockInt32(&garbage, layout::kTrailerField, layout::kBlockSize);
             d.appendToExecutable(garbage);
             d.writeSidecar(kPayload);
           }},
      // The runtime is reached, and fails there: check answers for start-up only.
      {.name = "runtime start-up layer fails",
       .deploy = sidecar({}),
       .env = {"STANDIN_FAIL=zekztvInitialize_proxy"}},
      {.name = "application initialization fails",
       .deploy = sidecar({}),
       .env = {"STANDIN_FAIL=zekInitializeApplication_proxy"}},
  };
  // Cases run in order, each in a fresh Deployment.
  for (const Case& c : cases) expectAgreement(c);
}

TEST(CheckAgreement, DataBlocksAcceptedAndRefused) {
  // Filled by the helper lambdas below and then run. sidecarBytes holds |cases| by reference, so
  // it must not outlive this scope.
  std::vector<Case> cases;
  auto sidecarBytes = [&](std::string name, std::string bytes) {
    // |bytes| is captured by value, so every case writes its own sidecar content whenever its
    // deploy runs.
    cases.push_back({name, [bytes](Deployment& d) { writeFile(d.sidecarPath(), bytes); }});
  };
  auto sidecar = [&](std::string name, DataBlockFields f) {
    // The data block follows the archive content, as a sidecar would hold it.
    sidecarBytes(name, kPayload + block(f));
  };
  sidecar("major 8", versions("8", "14"));
  sidecar("minor 15", versions("7", "15"));
  sidecar("major 70", versions("70", "14"));
  sidecar("minor 1", versions("7", "1"));
  sidecar("major without a NUL", versions("7777", "14"));
  // The s suffix keeps the embedded NULs, so the field is four bytes, "7", NUL, "x", NUL. Without
  // it the string would stop at the first NUL.
  sidecar("major 7 with bytes after its NUL", versions("7\0x\0"s, "14"));
  sidecar("updater without a NUL", versions("7", "14", "1111"));
  sidecar("another tag", tag("V1DRN4000HBS1000ZTV1001"));
  sidecar("a shortened tag", tag("V1DRN4000HBS1000ZTV100"));
  sidecar("tag field without a NUL", tag(std::string(32, 'V')));
  // Truncations of a valid block, from an empty sidecar to one byte short of 8192.
  for (size_t size : {0, 1, 3, 4, 8191})
    sidecarBytes(std::to_string(size) + " bytes", block().substr(0, size));
  // Longer than one block and all NUL, so every field, the trailer included, reads as zero.
  sidecarBytes("9000 NUL bytes", std::string(9000, '\0'));
  // Trailers at and around the block size, and at both signs' extremes, each following kPayload.
  for (int32_t trailer : {0, -1, 8191, 8193, INT32_MAX}) {
    std::string bytes = block();
    setBlockInt32(&bytes, layout::kTrailerField, trailer);
    sidecarBytes("trailer " + std::to_string(trailer), kPayload + bytes);
  }
  // Each withSlots block points one text slot at an offset outside the places the names say a text
  // may lie.
  sidecarBytes("negative offset", kPayload + withSlots({{layout::kStartMessage, -1}}));
  sidecarBytes("offset in the header", kPayload + withSlots({{layout::kMainParam, 1023}}));
  sidecarBytes("offset past the text area", kPayload + withSlots({{layout::kList, 8189}}));
  sidecarBytes("offset at the text area's end", kPayload + withSlots({{layout::kList, 8188}}));
  {
    std::string bytes = withSlots({{layout::kStartMessage, 5000}});
    // The complete message's offset is set after withSlots has placed the start message at 5000.
    setBlockInt32(&bytes, layout::kTextOffsetFields[layout::kCompleteMessage], 6000);
    sidecarBytes("offsets out of order", kPayload + bytes);
  }
  // An appended block with a bad offset, to compare against the sidecar variant above.
  cases.push_back({"appended block with a negative offset", [](Deployment& d) {
                     d.appendToExecutable(kPayload + withSlots({{layout::kStartMessage, -1}}));
                   }});
  cases.push_back({"appended block of another version",
                   [](Deployment& d) { d.embed(kPayload, versions("8", "14")); }});
  // The vector is run in the order the helpers pushed.
  for (const Case& c : cases) expectAgreement(c);
}

TEST(CheckAgreement, SidecarsThatAreNoRegularFile) {
  // Each sidecar path exists but is no regular file, so check and the launcher must agree on how
  // it counts.
  const Case cases[] = {
      {"directory", [](Deployment& d) { fs::create_directory(d.sidecarPath()); }},
      {"FIFO without a writer",
       [](Deployment& d) { ASSERT_EQ(0, mkfifo(d.sidecarPath().c_str(), 0644)); }},
      {"link to a directory",
       [](Deployment& d) { fs::create_directory_symlink(d.appDir(), d.sidecarPath()); }},
      {"link to an endless device",
       [](Deployment& d) { fs::create_symlink("/dev/zero", d.sidecarPath()); }},
      {"symbolic link loop",
       [](Deployment& d) {
         // The two links point at each other, so resolving either one fails.
         fs::create_symlink(d.executable() + ".loop", d.sidecarPath());
         fs::create_symlink(d.sidecarPath(), d.executable() + ".loop");
       }},
      {"link to a valid archive",
       [](Deployment& d) {
         Deployment::writeArchive(d.root() + "/real.qpa", kPayload);
         fs::create_symlink(d.root() + "/real.qpa", d.sidecarPath());
       }},
      {.name = "unreadable sidecar",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             // With no permissions the file is unreadable only for a user without root's override,
             // hence unprivileged.
             fs::permissions(d.sidecarPath(), fs::perms::none);
           },
       .unprivileged = true},
  };
  for (const Case& c : cases) expectAgreement(c);
}

// The dynamic loader, like check, must read the file to list it: check refuses it as bad input.
TEST(CheckAgreement, ExecutablesWithoutReadPermission) {
  // Read bits are removed while exec bits stay for owner, group and others.
  const fs::perms execOnly = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  const Case cases[] = {
      {.name = "sidecar beside it",
       .deploy =
           [=](Deployment& d) {
             d.writeSidecar(kPayload);
             fs::permissions(d.executable(), execOnly);
           },
       .unprivileged = true,
       .refused = "cannot read $EXE: Permission denied"},
      {.name = "archive appended",
       .deploy =
           [=](Deployment& d) {
             d.embed(kPayload);
             fs::permissions(d.executable(), execOnly);
           },
       .unprivileged = true,
       .refused = "cannot read $EXE: Permission denied"},
  };
  for (const Case& c : cases) expectAgreement(c);
}

TEST(CheckAgreement, RuntimeLibraryFoundOrMissing) {
  // Each deployment's library is removed from the platform directory first, then |entries| are
  // laid out; the runs start in $ROOT/cwd.
  struct Search {
    // One library search setup, applied on top of a sidecar whose block carries version 7.14 and
    // |updater|.
    std::string name;
    std::optional<std::string> libraryPath;
    std::vector<std::string> entries;
    // The updater field written into the sidecar's version block.
    std::string updater = "1";
  };
  const Search searches[] = {
      {"platform directory", std::nullopt, {"$DIR/runtime/tzora64/$LIB"}},
      {"platform directory and library path",
       "$ROOT/lib",
       {"$DIR/runtime/tzora64/$LIB", "$ROOT/lib/$LIB"}},
      {"directory named like the file", std::nullopt, {"$DIR/runtime/tzora64/$LIB/"}},
      {"link to the file elsewhere",
       std::nullopt,
       {"$ROOT/store/$LIB", "$DIR/runtime/tzora64/$LIB -> $ROOT/store/$LIB"}},
      {"only in the second library path directory",
       "$ROOT/usr/lib:$ROOT/opt/rt",
       {"$ROOT/usr/lib/", "$ROOT/opt/rt/$LIB"}},
      {"list order, not directory order",
       "$ROOT/a:$ROOT/c:$ROOT/b",
       {"$ROOT/b/$LIB", "$ROOT/c/$LIB"}},
      {"trailing slash", "$ROOT/a/:$ROOT/b", {"$ROOT/a/$LIB"}},
      {"surrounding blanks", "$ROOT/a: \t$ROOT/b \t:$ROOT/c", {"$ROOT/b/$LIB"}},
      {"empty entry is the working directory", "$ROOT/a::$ROOT/b", {"$ROOT/cwd/$LIB"}},
      {"blank entry is the working directory", "$ROOT/a: :$ROOT/b", {"$ROOT/cwd/$LIB"}},
      {"only separators", "::", {"$ROOT/cwd/$LIB"}},
      {"relative entry", "sub", {"$ROOT/cwd/sub/$LIB"}},
      {"directory listed twice", "$ROOT/a:$ROOT/b:$ROOT/a", {"$ROOT/a/$LIB"}},
      {"dangling link in the platform directory",
       "$ROOT/a",
       {"$DIR/runtime/tzora64/$LIB -> $ROOT/nowhere/$LIB", "$ROOT/a/$LIB"}},
      {"missing, library path unset, file in the working directory",
       std::nullopt,
       {"$ROOT/cwd/$LIB"}},
      {"missing, library path empty", "", {"$ROOT/cwd/$LIB"}},
      {"missing, only separators", ":::", {}},
      {"missing, only other versions",
       "$ROOT/a:$ROOT/none:$ROOT/b",
       {"$DIR/runtime/tzora64/libqxzekztvrt.so.7.14", "$ROOT/a/libqxzekztvrt.so.7.14.10",
        "$ROOT/b/libqxzekztvrt.so.7.14.1.0"}},
      {"missing, updater 2 beside the 7.14.1 file",
       "$ROOT/a",
       {"$DIR/runtime/tzora64/$LIB", "$ROOT/a/$LIB"},
       "2"},
      {"updater 0", std::nullopt, {"$DIR/runtime/tzora64/libqxzekztvrt.so.7.14"}, "0"},
  };
  // Every search becomes one Case with its deployment, its entries and, when set, LD_LIBRARY_PATH.
  for (const Search& s : searches) {
    Case c{s.name, [s](Deployment& d) {
             d.writeSidecar(kPayload, versions("7", "14", s.updater));
             // The library is removed before layOut, so only |entries| place files of its name.
             d.removeRuntimeLibrary();
             layOut(d, s.entries);
           }};
    // nullopt leaves the variable unset, while "" sets it empty. Those cases are separate searches
    // above.
    if (s.libraryPath) c.env.push_back("LD_LIBRARY_PATH=" + *s.libraryPath);
    expectAgreement(c);
  }
}

// The stand-in built without |function|, from tests/CMakeLists.txt.
std::string lacking(const std::string& function) {
  return buildTreePath("tests/lacking/" + function) + "/libqxzekztvrt.so";
}

void replaceProxy(Deployment& d, const std::string& library) {
  // Overwrites the deployment's proxy library in place under the same file name.
  fs::copy_file(library, d.appDir() + "/libqxzekztvrt.so", fs::copy_options::overwrite_existing);
}

// |path|'s bytes with every |from| replaced by |to|, of the same length.
void patchFile(const std::string& path, const std::string& from, const std::string& to) {
  // The file's bytes are rewritten whole. Equal lengths keep every offset in the file intact.
  std::string bytes = readFile(path);
  size_t count = 0;
  // Searching restarts from the start after each replacement, so |to| must not contain |from|, or
  // the loop never ends.
  for (size_t at; (at = bytes.find(from)) != std::string::npos; ++count)
    bytes.replace(at, from.size(), to);
  // A patch that matches nothing fails the test, so the case cannot silently run unpatched. The
  // ASSERT returns from patchFile only.
  ASSERT_GT(count, 0u) << from;
  // Written with mode 0755 so the patched file stays executable.
  writeFile(path, bytes, 0755);
}

TEST(CheckAgreement, TheDynamicLoadersPart) {
  // The prefix of check's line for the launcher's needed proxy library.
  const std::string proxy = "needed library libqxzekztvrt.so: ";
  const Case cases[] = {
      {.name = "proxy library missing",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             // With no proxy library, the expected verdict is the loader's stop with status 127.
             fs::remove(d.appDir() + "/libqxzekztvrt.so");
           },
       .lines = {proxy + "not found",
                 "result: the dynamic loader stops the start, with exit status 127"}},
      {.name = "proxy library missing, started through a relative name, no archive",
       .deploy = [](Deployment& d) { fs::remove(d.appDir() + "/libqxzekztvrt.so"); },
       .executable = "./app",
       .cwd = "$DIR"},
      {.name = "proxy library only in LD_LIBRARY_PATH",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             fs::create_directory(d.root() + "/lib");
             // The library is moved, not copied, so only the LD_LIBRARY_PATH entry finds it. The
             // first entry names a directory that does not exist.
             fs::rename(d.appDir() + "/libqxzekztvrt.so", d.root() + "/lib/libqxzekztvrt.so");
           },
       .env = {"LD_LIBRARY_PATH=$ROOT/none:$ROOT/lib"},
       .lines = {proxy +
                 "$ROOT/lib/libqxzekztvrt.so, through LD_LIBRARY_PATH entry \"$ROOT/lib\""}},
      {.name = "LD_LIBRARY_PATH comes before the run path",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             fs::create_directory(d.root() + "/lib");
             // A copy stays beside the executable, yet the expected line names the LD_LIBRARY_PATH
             // copy.
             fs::copy_file(d.appDir() + "/libqxzekztvrt.so", d.root() + "/lib/libqxzekztvrt.so");
           },
       .env = {"LD_LIBRARY_PATH=$ROOT/lib"},
       .lines = {proxy +
                 "$ROOT/lib/libqxzekztvrt.so, through LD_LIBRARY_PATH entry \"$ROOT/lib\""}},
      {.name = "proxy library an empty file",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             // A zero-length file under the needed name, which the expected line reports as "file
             // too short".
             writeFile(d.appDir() + "/libqxzekztvrt.so", "");
           },
       .lines = {"dynamic loader stopped: error while loading shared libraries: "
                 "$DIR/libqxzekztvrt.so: file too short"}},
      {.name = "proxy library a directory",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             fs::remove(d.appDir() + "/libqxzekztvrt.so");
             // A directory under the library's name, with no expected line. Only the general
             // agreement checks apply.
             fs::create_directory(d.appDir() + "/libqxzekztvrt.so");
           }},
      {.name = "proxy library lacking the function a start calls last",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             // Without zekMain_proxy the expected text says the runtime is reached and the loader
             // ends the process at the first call, with 127.
             replaceProxy(d, lacking("zekMain_proxy"));
           },
       .lines = {"proxy function missing: zekMain_proxy",
                 "undefined symbol: zekMain_proxy, needed by $EXE",
                 "result: the launcher reaches the runtime, and the dynamic loader ends the "
                 "process at its first call of zekMain_proxy, with exit status 127"}},
      {.name = "proxy library lacking it, with every symbol bound at load",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             replaceProxy(d, lacking("zekMain_proxy"));
           },
       .env = {"LD_BIND_NOW=1"}},
      {.name = "proxy library lacking the first function, and no archive",
       .deploy = [](Deployment& d) { replaceProxy(d, lacking("zekztvInitialize_proxy")); }},
      {.name = "proxy library lacking an appended archive's function, sidecar archive",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             // The missing function belongs to appended archives, and this case uses a sidecar, so
             // the runtime is still reached.
             replaceProxy(d, lacking("zekGetEmbeddedQpaStream_proxy"));
           },
       .lines = {"proxy function missing: zekGetEmbeddedQpaStream_proxy",
                 "result: the launcher reaches the runtime"}},
      {.name = "proxy library lacking an appended archive's function, appended archive",
       .deploy =
           [](Deployment& d) {
             d.embed(kPayload);
             replaceProxy(d, lacking("zekGetEmbeddedQpaStream_proxy"));
           }},
      // Every version that the launcher needs of the C library becomes one that no system has.
      {.name = "built on a newer system",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             // Both strings have eight bytes, so every "GLIBC_2." version reference becomes
             // "GLIBC_9.".
             patchFile(d.executable(), "GLIBC_2.", "GLIBC_9.");
           },
       .lines = {"result: the dynamic loader stops the start, with exit status 1"}},
  };
  for (const Case& c : cases) expectAgreement(c);
}

// The launcher's run path, one entry at a time: the executable lies four levels down, so that
// every entry stays inside the deployment.
TEST(CheckAgreement, ProxyLibraryThroughEachRunPathEntry) {
  // Four levels below $ROOT, so four ".." steps from the executable's directory reach $ROOT
  // exactly.
  const std::string deep = "$ROOT/w/x/y/z";
  for (const std::string entry :
       {"$ORIGIN/../../bin/tzora64", "$ORIGIN", "$ORIGIN/../../../../bin/tzora64",
        "$ORIGIN/../../../../sys/os/tzora64"}) {
    // substr(7) drops "$ORIGIN". "$ORIGIN/../../bin/tzora64" becomes
    // "$ROOT/w/x/y/z/../../bin/tzora64", and "$ORIGIN" alone becomes deep itself.
    std::string expanded = deep + entry.substr(7);
    Case c{.name = entry,
           .deploy =
               [=](Deployment& d) {
                 // The trailing slash marks the expanded entry's directory, which must exist
                 // before the proxy library is moved into it.
                 layOut(d, {deep + "/runtime/tzora64/$LIB", expanded + "/"});
                 // The copy runs from the deep directory, with its archive and runtime layout
                 // beside it.
                 fs::copy_file(d.executable(), expand(deep + "/app", d));
                 Deployment::writeArchive(expand(deep + "/app.qpa", d), kPayload);
                 // The deployment's own proxy is moved, so only this one run path entry can find
                 // it.
                 fs::rename(d.appDir() + "/libqxzekztvrt.so",
                            expand(expanded + "/libqxzekztvrt.so", d));
               },
           .executable = deep + "/app",
           .lines = {"needed library libqxzekztvrt.so: " + expanded +
                     "/libqxzekztvrt.so, through run path entry \"" + entry + "\" (" + expanded +
                     ")"}};
    expectAgreement(c);
  }
}

// The launcher counts any file of the runtime library's name as present; check keeps that verdict
// and says whether the runtime can load the file.
TEST(CheckAgreement, RuntimeLibraryFilesTheRuntimeCannotLoad) {
  // Both lines follow the launcher's rule that any file of the name counts as present; they differ
  // only in the verdict.
  const std::string line = "runtime library file: ";
  const std::string cannot = line + "the runtime will not be able to load it: it is ";
  struct File {
    std::string name;
    std::vector<std::string> entries;
    std::string copyOf;
    std::string says;
  } files[] = {
      {"a directory", {"$DIR/runtime/tzora64/$LIB/"}, "", cannot + "a directory"},
      {"an empty file", {"$DIR/runtime/tzora64/$LIB"}, "", cannot + "an empty file"},
      {"an executable",
       {},
       builtLauncherPath(),
       cannot + "not an ELF shared object for 64-bit x86-64"},
      {"a shared object", {}, builtStandinPath(), line + "an ELF shared object for 64-bit x86-64"},
  };
  for (const File& f : files) {
    Case c{.name = f.name, .deploy = [f](Deployment& d) {
             d.writeSidecar(kPayload);
             d.removeRuntimeLibrary();
             layOut(d, f.entries);
             if (!f.copyOf.empty()) fs::copy_file(f.copyOf, expand("$DIR/runtime/tzora64/$LIB", d));
           }};
    // Every variant must still reach the runtime, with the file line added.
    c.lines = {f.says, "result: the launcher reaches the runtime"};
    expectAgreement(c);
  }
}

// What execve returns for |path|: 0 when the system starts it.
int execError(const std::string& path) {
  // posix_spawn's return value carries an exec failure such as ENOEXEC or ENOENT, so no errno
  // check is needed.
  pid_t pid;
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  // The child gets an empty environment.
  char* envp[] = {nullptr};
  int error = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp);
  // The child is reaped only when it was started; its status is ignored.
  if (error == 0) waitpid(pid, nullptr, 0);
  return error;
}

TEST(CheckAgreement, ExecutablesTheSystemWillNotStart) {
  // The prefix of check's verdict for executables that execve refuses.
  const std::string refused = "result: the system will not start it: ";
  struct Patch {
    std::string name;
    std::function<void(std::string*)> edit;
    std::string says;
    // ENOEXEC by default, ENOENT for the case whose interpreter is missing.
    int error = ENOEXEC;  // what execve says
  } patches[] = {
      {"not an ELF file", [](std::string* bytes) { *bytes = "\x01\x02 not a program\n"; },
       refused + "it is not an ELF file (Exec format error)"},
      {"an ELF file for another machine",
       [](std::string* bytes) { (*bytes)[18] = static_cast<char>(183); },
       refused + "it is an ELF file for 64-bit machine 183, not for 64-bit x86-64 (Exec format "
                 "error)"},
      {"an ELF file of another class",
       [](std::string* bytes) {
         (*bytes)[4] = 1;
         (*bytes)[18] = 3;
       },
       refused + "it is an ELF file for 32-bit machine 3, not for 64-bit x86-64 (Exec format "
                 "error)"},
      {"an interpreter that does not exist",
       [](std::string* bytes) {
         // Both interpreter paths are 27 bytes, so offsets stay valid. If the name is absent, find
         // yields npos and replace throws.
         bytes->replace(bytes->find("/lib64/ld-linux-x86-64.so.2"), 27,
                        "/lib64/ld-linux-x86-64.so.9");
       },
       refused + "the interpreter that it names, /lib64/ld-linux-x86-64.so.9, cannot be run (No "
                 "such file or directory)",
       ENOENT},
  };
  for (const Patch& p : patches) {
    Case c{.name = p.name, .deploy = [p](Deployment& d) {
             d.writeSidecar(kPayload);
             std::string bytes = readFile(d.executable());
             p.edit(&bytes);
             writeFile(d.executable(), bytes, 0755);
             // The real execve must fail as expected before check and the start run against the
             // patched file.
             EXPECT_EQ(execError(d.executable()), p.error);
           }};
    c.lines = {p.says};
    expectAgreement(c);
  }
}

// Without /proc the dynamic loader cannot take the executable's $ORIGIN from /proc/self/exe and
// drops the run path's entries that name it; a library that LD_LIBRARY_PATH finds still loads, and
// the launcher copes without /proc. The test unmounts /proc in a mount namespace of its own.
TEST(CheckAgreement, WithoutProc) {
  // Without root, the mount namespace cannot be made, so the test is skipped.
  if (geteuid() != 0) GTEST_SKIP() << "unmounting /proc in a mount namespace needs root";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime cannot run without /proc";
#endif
  // The line that check prints when /proc is missing.
  const std::string lost =
      "/proc: not mounted, so the dynamic loader cannot take $ORIGIN from /proc/self/exe: the run "
      "path's $ORIGIN entries are lost";
  // Moves the proxy library out of the executable's directory, so only LD_LIBRARY_PATH can find
  // it.
  auto onlyInLib = [](Deployment& d) {
    d.writeSidecar(kPayload);
    fs::create_directory(d.root() + "/lib");
    fs::rename(d.appDir() + "/libqxzekztvrt.so", d.root() + "/lib/libqxzekztvrt.so");
  };
  // The last case runs with /proc as a control, so procMounted must read true there.
  const Case cases[] = {
      {.name = "proxy library beside the executable, found only through $ORIGIN",
       .deploy = [](Deployment& d) { d.writeSidecar(kPayload); },
       .lines = {lost, "needed library libqxzekztvrt.so: not found",
                 "result: the dynamic loader stops the start, with exit status 127"},
       .withoutProc = true,
       .record = {{"/loader/procMounted", false}, {"/result/exitStatus", 127}}},
      {.name = "proxy library found through LD_LIBRARY_PATH",
       .deploy = onlyInLib,
       .env = {"LD_LIBRARY_PATH=$ROOT/lib"},
       .lines = {lost,
                 "needed library libqxzekztvrt.so: $ROOT/lib/libqxzekztvrt.so, through "
                 "LD_LIBRARY_PATH entry \"$ROOT/lib\"",
                 "result: the launcher reaches the runtime"},
       .withoutProc = true},
      {.name = "LD_ORIGIN_PATH stands in for /proc/self/exe",
       .deploy = [](Deployment& d) { d.writeSidecar(kPayload); },
       .env = {"LD_ORIGIN_PATH=$DIR"},
       .lines = {"result: the launcher reaches the runtime"},
       .withoutProc = true},
      {.name = "with /proc, as a control",
       .deploy = [](Deployment& d) { d.writeSidecar(kPayload); },
       .record = {{"/loader/procMounted", true}}},
  };
  for (const Case& c : cases) expectAgreement(c);
}

// The loader's path as it is named inside the executables, run directly under qemu below.
const std::string kSystemLoaderPath = "/lib64/ld-linux-x86-64.so.2";
const std::string kIsaV4Proxy = buildTreePath("tests/fixtures/isa-v4/libqxzekztvrt.so");
const std::string kIsaV4Library = buildTreePath("tests/fixtures/libisa_v4.so");

// A proxy library and a runtime library whose notes need x86-64-v4: check reports the levels and
// follows this CPU, as the start does (a CPU without the level refuses the proxy library).
TEST(CheckAgreement, IsaLevelsOfThisCpu) {
  // Index 3 of "needed" is the fourth level. The list "x86-64-baseline, x86-64-v2, x86-64-v3,
  // x86-64-v4" puts v4 there.
  const Case cases[] = {
      {.name = "proxy library needs x86-64-v4",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             replaceProxy(d, kIsaV4Proxy);
           },
       .record = {{"/isaLevels/proxyLibrary/needed/3", "x86-64-v4"}}},
      {.name = "runtime library needs x86-64-v4",
       .deploy =
           [](Deployment& d) {
             d.writeSidecar(kPayload);
             fs::copy_file(kIsaV4Library, expand("$DIR/runtime/tzora64/$LIB", d),
                           fs::copy_options::overwrite_existing);
           },
       .lines = {"result: the launcher reaches the runtime"},
       .record = {{"/isaLevels/runtimeLibrary/needed/3", "x86-64-v4"}}},
  };
  for (const Case& c : cases) expectAgreement(c);
}

// Runs |program| with |argv| and the environment |env|, and returns how it ended.
ProcessOutcome runChecked(const std::string& program, const std::vector<std::string>& argv,
                          const std::vector<std::string>& env) {
  ProcessLaunch launch;
  launch.program = program;
  launch.argv = argv;
  launch.env = env;
  launch.timeoutSeconds = 60;
  ProcessOutcome outcome;
  std::string err;
  // EXPECT rather than ASSERT, so the outcome is still returned and later checks report what they
  // see.
  EXPECT_TRUE(runProcess(launch, &outcome, &err)) << err;
  return outcome;
}

// The real refusal is the oracle: qemu-user's qemu64 model has only the baseline level, and the
// dynamic loader run there refuses a proxy library that needs x86-64-v4. check, given that CPU's
// levels, predicts the same message and status; a runtime library that needs the level leaves the
// launcher's verdict as it is and is reported as the runtime's load.
TEST(CheckAgreement, TheLoadersRefusalOnABaselineCpu) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime cannot run under qemu-user";
#endif
  const std::string qemu = "/usr/bin/qemu-x86_64";
  // The emulator is needed to run on a CPU model without the higher levels.
  ASSERT_TRUE(fs::exists(qemu)) << "qemu-user is missing: scripts/setup.sh installs it";
  const std::string kAboveBaseline = "x86-64-v2, x86-64-v3, x86-64-v4";
  const std::string kV4 = "x86-64-baseline, " + kAboveBaseline;
  // The loader's own --help output under qemu64 shows which levels that model supports.
  ProcessOutcome help =
      runChecked(qemu, {"qemu-x86_64", "-cpu", "qemu64", kSystemLoaderPath, "--help"}, {});
  ASSERT_EQ(help.status, 0) << help.err;
  // The loader on that model lists every level above the baseline as unsupported.
  ASSERT_NE(help.out.find("\n  x86-64-v2\n"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("x86-64-v2 (supported"), std::string::npos) << help.out;

  // A local Case shadows the file's Case, because these runs go through qemu rather than
  // expectAgreement.
  struct Case {
    const char* name;
    bool v4Proxy, v4Runtime;
    int checkStatus;
    std::string err;
    // Expanded, then matched as a whole line after the first.
    std::string line;  // that check's text holds
  } cases[] = {
      {"proxy library", true, false, 3,
       "$DIR/libqxzekztvrt.so: CPU ISA level is lower than required\n",
       "x86-64 levels needed by the proxy library: " + kV4 + "; this CPU lacks " + kAboveBaseline},
      {"runtime library", false, true, 0, "",
       "note: the runtime's load of its library fails after the launcher hands over: "
       "$DIR/runtime/tzora64/$LIB: CPU ISA level is lower than required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deployment d;
    d.writeSidecar(kPayload);
    if (c.v4Proxy) replaceProxy(d, kIsaV4Proxy);
    if (c.v4Runtime) {
      fs::copy_file(kIsaV4Library, expand("$DIR/runtime/tzora64/$LIB", d),
                    fs::copy_options::overwrite_existing);
    }
    const std::vector<std::string> env = d.baseEnvironment();
    // The lambda is called at once, so runWith gets a launch that starts the executable under
    // qemu64 with the deployment's base environment.
    LauncherRun start = d.runWith([&] {
      ProcessLaunch launch;
      launch.program = qemu;
      launch.argv = {"qemu-x86_64", "-cpu", "qemu64", d.executable()};
      launch.env = env;
      launch.timeoutSeconds = 60;
      return launch;
    }());
    ProcessOutcome checked = runChecked(
        builtQpaPath(), {"qpa", "check", "--cpu-level", "x86-64-baseline", d.executable()}, env);
    ProcessOutcome record = runChecked(
        builtQpaPath(),
        {"qpa", "check", "--cpu-level", "x86-64-baseline", "--json", d.executable()}, env);

    EXPECT_EQ(checked.status, c.checkStatus) << checked.out << checked.err;
    EXPECT_EQ(checked.err, expand(c.err, d));
    EXPECT_EQ(start.err, expand(c.err, d));
    // A loader refusal (check status 3) must end the real start with 127, and otherwise with 0.
    EXPECT_EQ(start.status, c.checkStatus == 0 ? 0 : 127);
    EXPECT_EQ(!start.trace.empty(), c.checkStatus == 0);
    EXPECT_NE(checked.out.find("\n" + expand(c.line, d) + "\n"), std::string::npos) << checked.out;
    const json doc = json::parse(record.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << record.out << record.err;
    EXPECT_EQ(doc["cpu"]["levels"], json::array({"x86-64-baseline"}));
    EXPECT_EQ(doc["cpu"]["source"], "--cpu-level");
    // A refused proxy must give 127 in the record. A refused runtime library shows up only as
    // runtimeLoad's failure text.
    if (c.checkStatus != 0) {
      EXPECT_EQ(doc["result"]["exitStatus"], 127);
    } else {
      EXPECT_EQ(doc["runtimeLoad"]["failure"],
                expand("$DIR/runtime/tzora64/$LIB: CPU ISA level is lower than required", d));
    }
  }
}

// The runtime library's own load: a library it needs is missing, or found through
// LD_LIBRARY_PATH. The start's status stays the launcher's: the stand-in never loads it.
TEST(CheckAgreement, TheRuntimeLibrarysOwnNeeds) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' runtime is a needed library of every library built with them, "
                  "the fixture's first";
#endif
  // The directory that the second case puts on LD_LIBRARY_PATH, where the solver library is found.
  const std::string solverDir = buildTreePath("tests/fixtures/solver");
  auto deploy = [](Deployment& d) {
    d.writeSidecar(kPayload);
    // Overwrites the runtime library with a fixture that needs libkorvel_solver.so.
    fs::copy_file(buildTreePath("tests/fixtures/libruntime_needs_solver.so"),
                  expand("$DIR/runtime/tzora64/$LIB", d), fs::copy_options::overwrite_existing);
  };
  // The failure text expected both on the note line and at /runtimeLoad/failure.
  const std::string missing =
      "libkorvel_solver.so: cannot open shared object file: No such file or directory";
  // Both cases keep the launcher's verdict. Only the runtime-load lines and record fields differ.
  const Case cases[] = {
      {.name = "a library of its own missing",
       .deploy = deploy,
       .lines = {"runtime needs library libkorvel_solver.so: not found",
                 "runtime load: fails: " + missing,
                 "note: the runtime's load of its library fails after the launcher hands over: " +
                     missing,
                 "result: the launcher reaches the runtime"},
       .record = {{"/runtimeLoad/failure", missing},
                  {"/runtimeLoad/libraries/0/name", "libkorvel_solver.so"},
                  {"/runtimeLoad/libraries/0/found", false},
                  {"/result/exitStatus", nullptr}}},
      {.name = "that library found through LD_LIBRARY_PATH",
       .deploy = deploy,
       .env = {"LD_LIBRARY_PATH=" + solverDir},
       .lines = {"runtime needs library libkorvel_solver.so: " + solverDir +
                     "/libkorvel_solver.so, through LD_LIBRARY_PATH entry \"" + solverDir + "\"",
                 "runtime load: succeeds"},
       .record = {{"/runtimeLoad/failure", ""}, {"/runtimeLoad/libraries/0/found", true}}},
  };
  for (const Case& c : cases) expectAgreement(c);
}

}  // namespace
