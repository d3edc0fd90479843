// End-to-end runs of the launcher: a deployment on disk, the real binary as a process, and the
// stand-in runtime's trace of every call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "archive/data_block_layout.h"
#include "archive/data_block_writer.h"
#include "testing/block_fixtures.h"
#include "testing/deployment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Builds fields that set only the start and complete messages and leave the rest at
// DataBlockFields' defaults. The optionals let a case tell an absent message from an empty one;
// StartMessageShowsUpToItsFirstNulTrimmed expects both to print nothing.
DataBlockFields messages(std::optional<std::string> start, std::optional<std::string> complete) {
  DataBlockFields f;
  f.startMessage = std::move(start);
  f.completeMessage = std::move(complete);
  return f;
}

// The verbose trace of a search that finds the library in the platform directory.
const char kSearchFound[] =
    "build library name=libqxzekztvrt.so.7.14.1\n"
    "1. search $DIR/runtime/tzora64/libqxzekztvrt.so.7.14.1\n"
    "Find libqxzekztvrt.so.7.14.1 in $DIR/runtime/tzora64\n";

// One command per line. "out" text reaches standard output with its escaped \n as a line feed,
// "err oops" reaches standard error as "oops" and then a separate line feed, and "exit 3" becomes
// the process status that the test below expects.
const char kPayload[] = "out Hello\\n\nerr oops\nexit 3\n";

// Every call the runtime sees for the sidecar run, in order. $EXE and $DIR are filled in by expand
// with the deployment's paths, and ptr marks any pointer. The option array is freed right after
// initialization, the complete message is written before zekMain, and the instance ends before the
// application.
const char kSidecarTrace[] =
    "zekztvInitialize_proxy()\n"
    "getInitOptionsFromQpaFile_proxy(ptr, \"$EXE.qpa\")\n"
    "zekInitializeApplication_proxy([\"-qpa\", \"$EXE.qpa\"], 2)\n"
    "zekFreeStrArray_proxy(ptr, 2)\n"
    "zekRunMain_proxy(ptr, 2, [\"$EXE\", \"x y\"])\n"
    "zekInitializeComponentInstanceNonEmbeddedStandalone_proxy(ptr, \"$DIR\", \"comp\", 0, ptr, "
    "ptr)\n"
    "zekGetID_proxy(ptr)\n"
    "zekSetCmdLineUserData_proxy(1, 2, [\"$EXE\", \"x y\"])\n"
    "zekWrite_proxy(1, \"Done\", 4)\n"
    "zekWrite_proxy(1, \"\\n\", 1)\n"
    "zekMain_proxy(ptr, 2, [\"$EXE\", \"x y\"], \"mainp\", 42)\n"
    "zekWrite_proxy(1, \"Hello\\n\", 6)\n"
    "zekWrite_proxy(2, \"oops\", 4)\n"
    "zekWrite_proxy(2, \"\\n\", 1)\n"
    "zekTerminateInstance_proxy(ptr)\n"
    "zekTerminateApplication_proxy()\n";

// A quiet run prints only the banner, the start message with its leading blanks and trailing CR LF
// trimmed, the complete message and the application's own output. The status is the payload's exit
// code of 3, not 0.
TEST(LauncherRun, SidecarArchiveRunsTheApplicationQuietly) {
  Deployment d;
  DataBlockFields f = messages(" \tWelcome aboard\r\n", "Done");
  f.componentParam = "comp";
  f.mainParam = "mainp";
  f.mainIntParam = 42;
  d.writeSidecar(kPayload, f);
  // "x y" stays one argument: the trace passes a count of 2 with ["$EXE", "x y"].
  LauncherRun r = d.run({"x y"});
  EXPECT_EQ(3, r.status);
  EXPECT_EQ(
      "Initializing Korvel Compiler Runtime version 7.14.1\nStarting Up:Welcome aboard\n"
      "Done\nHello\n",
      r.out);
  EXPECT_EQ("oops\n", r.err);
  EXPECT_EQ(expand(kSidecarTrace, d), r.trace);
}

// Verbose output is the sidecar run's full sequence: the executable's name, the embedded flag, the
// archive name, the block listing, the library search, then the banner, start message, completion
// status and complete message.
TEST(LauncherRun, VerboseSidecarListsEveryStepInOrder) {
  Deployment d;
  d.writeSidecar("exit 0\n", messages("Hi", "Bye"));
  // An empty value and "0" both turn verbose output on, so only the variable's presence counts.
  for (const char* value : {"QPAX_VERBOSE=", "QPAX_VERBOSE=0"}) {
    LauncherRun r = d.run({}, {value});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(expand("Status:Executable file full name=$EXE\n"
                     "Status:QPA is embedded=false\n"
                     "Status:QPA file name=$EXE.qpa\n",
                     d) +
                  defaultBlockListing("Hi", "Bye") + expand(kSearchFound, d) +
                  "Initializing Korvel Compiler Runtime version 7.14.1\nStarting Up:Hi\n"
                  "Status:zekInitializeApplication completed\nBye\n",
              r.out);
    EXPECT_EQ("", r.err);
  }
}

// Each layout of the appended archive must give the same output and the same trace.
TEST(LauncherRun, EmbeddedArchiveIsReadThroughTheStreamAndListedTwice) {
  for (PayloadLayout layout : kPayloadLayouts) {
    SCOPED_TRACE(layoutName(layout));
    Deployment d;
    // A complete message that ends in a line feed still gets one of its own.
    int64_t payloadOffset =
        d.embed("out embedded\\n\nexit 7\n", messages(std::nullopt, "Bye\n"), layout);
    // "1" also turns verbose output on.
    LauncherRun r = d.run({}, {"QPAX_VERBOSE=1"});
    EXPECT_EQ(7, r.status);
    // The block is listed twice: once while deciding whether the archive is embedded, and again
    // once the executable is opened as the archive. With no start message there is no banner and
    // no "Starting Up" line.
    EXPECT_EQ(expand("Status:Executable file full name=$EXE\n", d) +
                  defaultBlockListing("", "Bye\n") + "Status:QPA is embedded=true\n" +
                  expand("Status:QPA file name=$EXE\n", d) + defaultBlockListing("", "Bye\n") +
                  expand(kSearchFound, d) +
                  "Status:zekInitializeApplication completed\nBye\n\nembedded\n",
              r.out);
    EXPECT_EQ("", r.err);
    // The payload offset returned by embed must reach both the stream call and the embedded
    // instance call.
    std::string n = std::to_string(payloadOffset);
    // Unlike the sidecar trace, the instance is built from a stream that is opened on the
    // executable at the payload offset and destroyed right after. No component or directory
    // argument is passed, and argc is 1.
    EXPECT_EQ(expand("zekztvInitialize_proxy()\n"
                     "getInitOptionsFromQpaFile_proxy(ptr, \"$EXE\")\n"
                     "zekInitializeApplication_proxy([\"-qpa\", \"$EXE\"], 2)\n"
                     "zekFreeStrArray_proxy(ptr, 2)\n"
                     "zekRunMain_proxy(ptr, 1, [\"$EXE\"])\n"
                     "zekGetEmbeddedQpaStream_proxy(\"$EXE\", " +
                         n +
                         ")\n"
                         "zekInitializeComponentInstanceEmbedded_proxy(ptr, ptr, ptr, ptr, " +
                         n +
                         ")\n"
                         "zekDestroyStream_proxy(ptr)\n"
                         "zekGetID_proxy(ptr)\n"
                         "zekSetCmdLineUserData_proxy(1, 1, [\"$EXE\"])\n"
                         "zekWrite_proxy(1, \"Bye\\n\", 4)\n"
                         "zekWrite_proxy(1, \"\\n\", 1)\n"
                         "zekMain_proxy(ptr, 1, [\"$EXE\"], \"\", 0)\n"
                         "zekWrite_proxy(1, \"embedded\\n\", 9)\n"
                         "zekTerminateInstance_proxy(ptr)\n"
                         "zekTerminateApplication_proxy()\n",
                     d),
              r.trace);
  }
}

// The banner appears whenever the text before the first NUL is non-empty, and the "Starting Up"
// line only when that text is still non-empty after trimming. For example, " \t\r\n\v\f" gives the
// banner alone, "\0Hidden" gives nothing, and "Two\nlines " keeps its inner line feed.
TEST(LauncherRun, StartMessageShowsUpToItsFirstNulTrimmed) {
  struct Case {
    std::optional<std::string> start;
    std::string out;
  } cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"\0Hidden"s, ""},
      {" \t\r\n\v\f", "Initializing Korvel Compiler Runtime version 7.14.1\n"},
      {"  Go\0 ignored"s, "Initializing Korvel Compiler Runtime version 7.14.1\nStarting Up:Go\n"},
      {"Two\nlines ",
       "Initializing Korvel Compiler Runtime version 7.14.1\nStarting Up:Two\nlines\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    Deployment d;
    // The empty payload has no exit command, so the status is 0.
    d.writeSidecar("", messages(c.start, std::nullopt));
    LauncherRun r = d.run();
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.out, r.out);
  }
}

// Every failure before the application's main ends with status 255. The trace shows how far the
// runtime got: nothing at all for an archive that is missing or rejected.
TEST(LauncherRun, StartUpFailuresEndWithTheirLinesAndStatus255) {
  // Versions are strings. "70" against 7 and "1" against 14 are rejected, so a shared prefix is
  // not enough to match.
  auto version = [](std::string major, std::string minor) {
    DataBlockFields f;
    f.majorVersion = major;
    f.minorVersion = minor;
    return f;
  };
  DataBlockFields otherTag;
  otherTag.versionTag = "V1DRN4000HBS1000ZTV1001";
  // The same line is given for a wrong version, a wrong tag and, below, an unreadable block.
  const std::string invalid =
      "Error:Your application is not a valid Korvel compiled application.\n";
  struct Case {
    const char* name;
    std::optional<DataBlockFields> sidecar;  // none: no sidecar archive at all
    std::vector<std::string> env;
    std::string err;
    std::string trace;
  } cases[] = {
      {"no archive",
       std::nullopt,
       {},
       "Error:Cannot find QPA archive $EXE.qpa\nError:Error initializing QPA Archive.\n",
       ""},
      {"major 8", version("8", "14"), {}, invalid, ""},
      {"minor 15", version("7", "15"), {}, invalid, ""},
      {"major 70", version("70", "14"), {}, invalid, ""},
      {"minor 1", version("7", "1"), {}, invalid, ""},
      {"other tag", otherTag, {}, invalid, ""},
      {"runtime start-up layer",
       DataBlockFields{},
       {"STANDIN_FAIL=zekztvInitialize_proxy"},
       "Error:zekztv initialization failed\n",
       "zekztvInitialize_proxy()\n"},
      {"application initialization",
       DataBlockFields{},
       {"STANDIN_FAIL=zekInitializeApplication_proxy", "STANDIN_ERROR=no licence"},
       "Error:Application initialization failed.\nError:no licence\n",
       "zekztvInitialize_proxy()\n"
       "getInitOptionsFromQpaFile_proxy(ptr, \"$EXE.qpa\")\n"
       "zekInitializeApplication_proxy([\"-qpa\", \"$EXE.qpa\"], 2)\n"
       "zekFreeStrArray_proxy(ptr, 2)\n"
       "zekGetLastErrorMessage_proxy()\n"},
      {"application initialization, no error text",
       DataBlockFields{},
       {"STANDIN_FAIL=zekInitializeApplication_proxy", "STANDIN_NULL_ERROR=1"},
       "Error:Application initialization failed.\nError:The runtime gave no error text.\n",
       "zekztvInitialize_proxy()\n"
       "getInitOptionsFromQpaFile_proxy(ptr, \"$EXE.qpa\")\n"
       "zekInitializeApplication_proxy([\"-qpa\", \"$EXE.qpa\"], 2)\n"
       "zekFreeStrArray_proxy(ptr, 2)\n"
       "zekGetLastErrorMessage_proxy()\n"},
  };
  // The payload's "out never" would show in the output if the start went on past a failure.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deployment d;
    if (c.sidecar) d.writeSidecar("out never\n", *c.sidecar);
    // Each case runs plain and verbose: standard error and the trace must match both ways.
    for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"QPAX_VERBOSE="}}) {
      std::vector<std::string> env = c.env;
      env.insert(env.end(), extra.begin(), extra.end());
      LauncherRun r = d.run({}, env);
      EXPECT_EQ(255, r.status);
      EXPECT_EQ(expand(c.err, d), r.err);
      EXPECT_EQ(expand(c.trace, d), r.trace);
      // Only the quiet run has empty standard output, since verbose mode adds status lines before
      // the failure.
      if (extra.empty()) {
        EXPECT_EQ("", r.out);
      }
    }
  }
}

// Verbose output stops after the archive's name, with no block listing, when the sidecar is empty,
// short or 9000 NUL bytes.
TEST(LauncherRun, ABlockThatCannotBeReadIsNotAnApplication) {
  Deployment d;
  for (std::string bytes : {""s, "short"s, std::string(9000, '\0')}) {
    writeFile(d.sidecarPath(), bytes);
    LauncherRun r = d.run({}, {"QPAX_VERBOSE="});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("Error:Your application is not a valid Korvel compiled application.\n", r.err);
    EXPECT_EQ(expand("Status:Executable file full name=$EXE\nStatus:QPA is embedded=false\n"
                     "Status:QPA file name=$EXE.qpa\n",
                     d),
              r.out);
  }
}

TEST(LauncherRun, AnExecutableWhoseTrailerLiesCountsAsNotEmbedded) {
  Deployment d;
  // 8192 in the last four bytes, but over garbage / over a block with another tag.
  DataBlockFields otherTag;
  otherTag.versionTag = "V1DRN4000HBS1000ZTV1001";
  std::string block, err;
  ASSERT_TRUE(buildDataBlock(otherTag, &block, &err));
  // The appended block's tag does not match, so the launcher must fall back to the sidecar beside
  // the executable.
  d.appendToExecutable(block);
  d.writeSidecar("out sidecar\\n\n");
  LauncherRun r = d.run();
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("sidecar\n", r.out);
}

// However the launcher is started, it reads the archive that belongs to the file it runs from.
TEST(LauncherStart, FindsItsOwnExecutableHoweverItIsStarted) {
  Deployment d;
  d.writeSidecar("out real\\n\n");
  // A decoy of the same name, an executable with an archive of its own, in the working directory.
  std::string decoyDir = d.root() + "/decoy";
  fs::create_directory(decoyDir);
  std::string decoy = decoyDir + "/app";
  fs::copy_file(builtLauncherPath(), decoy);
  std::string block, err;
  DataBlockFields f;
  f.embeddedArchiveParam = static_cast<int64_t>(fs::file_size(decoy));
  ASSERT_TRUE(buildDataBlock(f, &block, &err));
  {
    std::ofstream out(decoy, std::ios::binary | std::ios::app);
    out << "out decoy\\n\n" << block;
  }
  // Run through the dynamic loader, the kernel's view of the program names the loader rather than
  // the launcher.
  const std::string loader = "/lib64/ld-linux-x86-64.so.2";
  // Each case changes how the program is named, while the expected archive stays the real one: its
  // payload prints "real", never the decoy's "decoy".
  struct Case {
    const char* name;
    std::string program;
    std::vector<std::string> argv;
    std::string cwd;
  } cases[] = {
      {"through PATH beside a decoy", d.executable(), {"app"}, decoyDir},
      {"relative name", d.executable(), {"./app"}, d.appDir()},
      {"argv[0] naming another file", d.executable(), {decoy}, d.root()},
      {"argv[0] naming nothing", d.executable(), {"no-such-file"}, d.root()},
      {"through the dynamic loader", loader, {loader, "./app"}, d.appDir()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcessLaunch launch;
    launch.program = c.program;
    launch.argv = c.argv;
    launch.cwd = c.cwd;
    launch.env = d.baseEnvironment();
    launch.env.push_back("QPAX_VERBOSE=");
    LauncherRun r = d.runWith(launch);
    EXPECT_EQ(0, r.status);
    // Position 0 means the output begins with the real executable's full name, whatever argv[0] or
    // the working directory say.
    EXPECT_EQ(0u, r.out.find(expand("Status:Executable file full name=$EXE\n", d)));
    EXPECT_NE(std::string::npos, r.out.find("\nreal\n")) << r.out;
    EXPECT_EQ("", r.err);
  }
}

// The stand-in names the file behind the launcher's code by the absolute name that the kernel ran
// it by, links as written; by its own executable link when that name is relative; and from the
// maps when the dynamic loader ran the launcher, where both would name the loader. Every way, the
// stream is the launcher's file.
TEST(LauncherStart, AnAppendedArchiveIsFoundHoweverTheLauncherWasRun) {
  // The trace must name the path the embedded stream was opened from, for every layout and every
  // way of starting.
  for (PayloadLayout layout : kPayloadLayouts) {
    SCOPED_TRACE(layoutName(layout));
    Deployment d;
    // embed returns the payload's offset, which both stream calls must carry.
    std::string n = std::to_string(d.embed("out embedded\\n\n", {}, layout));
    const std::string loader = "/lib64/ld-linux-x86-64.so.2";
    const std::string link = d.appDir() + "/link";
    fs::create_symlink(d.executable(), link);
    // streamPath is the name the stream is opened by. A symbolic link keeps its own name, and the
    // other starts resolve to the executable.
    struct Case {
      std::string program;
      std::vector<std::string> argv;
      std::string streamPath;
    } cases[] = {
        {d.executable(), {"./app"}, d.executable()},
        {link, {link}, link},
        {"./app", {"./app"}, d.executable()},
        {loader, {loader, "./app"}, d.executable()},
        // argv[0] naming no file: the launcher takes the file mapped as its code.
        {loader, {loader, "--argv0", "elsewhere", "./app"}, d.executable()},
        // Run from a descriptor, the program is named /dev/fd/3 by the kernel.
        {"/bin/sh", {"sh", "-c", "exec 3<./app && exec /dev/fd/3"}, d.executable()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program);
      ProcessLaunch launch;
      launch.program = c.program;
      launch.argv = c.argv;
      launch.cwd = d.appDir();
      launch.env = d.baseEnvironment();
      LauncherRun r = d.runWith(launch);
      EXPECT_EQ(0, r.status);
      EXPECT_EQ("embedded\n", r.out);
      EXPECT_EQ("", r.err);
      // The stream call must be followed at once by the embedded instance call, both with offset
      // n.
      EXPECT_NE(
          std::string::npos,
          r.trace.find("\nzekGetEmbeddedQpaStream_proxy(\"" + c.streamPath + "\", " + n +
                       ")\nzekInitializeComponentInstanceEmbedded_proxy(ptr, ptr, ptr, ptr, " + n +
                       ")\n"))
          << r.trace;
    }
  }
}

// The link's directory acts as the application directory: its sidecar is link.qpa, and the runtime
// library is placed under root/runtime/tzora64 so the platform search there succeeds.
TEST(LauncherStart, ASymbolicLinkStartUsesTheLinksPathAndItsSidecar) {
  Deployment d;
  std::string link = d.root() + "/link";
  fs::create_symlink(d.executable(), link);
  Deployment::writeArchive(link + ".qpa", "out via link\\n\n");
  fs::create_directories(d.root() + "/runtime/tzora64");
  writeFile(d.root() + "/runtime/tzora64/" + kRuntimeLibraryName, "");
  // Run by the name in argv[0], and by another name, so that argv[0] is taken only once the file
  // mapped as the program is found to be the one it names.
  for (const std::string& program : {link, "./link"s}) {
    SCOPED_TRACE(program);
    ProcessLaunch launch;
    launch.program = program;
    launch.argv = {link};
    launch.cwd = d.root();
    launch.env = d.baseEnvironment();
    launch.env.push_back("QPAX_VERBOSE=");
    LauncherRun r = d.runWith(launch);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(0u, r.out.find("Status:Executable file full name=" + link +
                             "\n"
                             "Status:QPA is embedded=false\n"
                             "Status:QPA file name=" +
                             link + ".qpa\n"));
    EXPECT_NE(std::string::npos, r.out.find("\nvia link\n")) << r.out;
  }
}

// Shows what the application receives: arguments, including an empty one, and the block's
// parameters.
TEST(LauncherStart, TheCommandLineReachesTheApplication) {
  Deployment d;
  d.writeSidecar("args\nparams\n", [] {
    DataBlockFields f;
    // The component parameter is cut at its NUL, so the application sees "c".
    f.componentParam = "c\0hidden"s;
    f.mainParam = "m";
    f.mainIntParam = -5;
    return f;
  }());
  LauncherRun r = d.run({"one", "", "three"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(expand("argc=4\nargv[0]=$EXE\nargv[1]=one\nargv[2]=\nargv[3]=three\n"
                   "mainParam=m\nmainIntParam=-5\ncomponentParam=c\napplicationDirectory=$DIR\n",
                   d),
            r.out);
  // The count that the runtime returns, not argc, reaches the application's main function.
  r = d.run({"one", "", "three"}, {"STANDIN_CMDLINE_COUNT=2"});
  // The count from the runtime limits the arguments printed. The output is cut before the
  // "mainParam" line, so only the argument lines are compared.
  EXPECT_EQ(expand("argc=2\nargv[0]=$EXE\nargv[1]=one\n", d), r.out.substr(0, r.out.find("main")));
}

}  // namespace
