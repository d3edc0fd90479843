// The run callback when the runtime fails at each of its steps: the lines, the status, and from
// the trace which calls were made and which were not.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "archive/data_block_writer.h"
#include "testing/deployment.h"

namespace {

namespace fs = std::filesystem;

// The names of the calls in a trace, one per line, in order.
std::vector<std::string> calls(const std::string& trace) {
  std::vector<std::string> names;
  std::istringstream lines(trace);
  // Each line of the trace contributes the text before its first '('. A line with no '(' is kept
  // whole, since find gives npos and substr(0, npos) takes the rest. For example,
  // "zekMain_proxy(ptr, 2, ...)" yields "zekMain_proxy".
  for (std::string line; std::getline(lines, line);)
    names.push_back(line.substr(0, line.find('(')));
  return names;
}

// The fields carry a complete message of "Done". Cases that stop before main expect an empty out,
// so "Done\n" appears only in the cases whose calls go on into the run sequence, where it comes
// before the application's "ran".
DataBlockFields withCompleteMessage() {
  DataBlockFields f;
  f.completeMessage = "Done";
  return f;
}

// Every case's trace starts with these five calls in this order. Each case lists only what follows
// them, and the loop below joins the two before comparing.
const std::vector<std::string> kStartUp = {
    "zekztvInitialize_proxy", "getInitOptionsFromQpaFile_proxy", "zekInitializeApplication_proxy",
    "zekFreeStrArray_proxy", "zekRunMain_proxy"};

// |a| is taken by value, so the caller's vector is left as it was. The copy is extended and
// returned, which lets calls nest, as in concat(concat({instance}, run), terminations).
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RuntimeFaults, EachFailureHasItsLinesStatusAndCalls) {
  // A sidecar deployment creates its instance with this call. The embedded case instead calls the
  // Embedded variant, between getting the embedded stream and destroying it.
  const std::string sidecarInstance = "zekInitializeComponentInstanceNonEmbeddedStandalone_proxy";
  // These are the calls from after the instance is created, through main, to the write that
  // follows main. Only the cases that reach main include them, followed by their termination
  // calls.
  const std::vector<std::string> run = {"zekGetID_proxy", "zekSetCmdLineUserData_proxy",
                                        "zekWrite_proxy", "zekWrite_proxy",
                                        "zekMain_proxy",  "zekWrite_proxy"};
  // env goes to the launcher's environment. STANDIN_FAIL lists the calls to fail, comma-separated
  // when there are several. A failed instance gives 255 with no termination calls. A count of -1
  // gives 255 after both terminations. Failed terminations keep the application's exit 9 and add
  // one error line per failure.
  struct Case {
    const char* name;
    bool embedded;
    std::vector<std::string> env;
    int status;
    std::string out, err;
    std::vector<std::string> calls;  // after the start-up calls
  } cases[] = {
      {"sidecar instance fails",
       false,
       {"STANDIN_FAIL=" + sidecarInstance, "STANDIN_ERROR=no component"},
       255,
       "",
       "Error:Initialize component instance failed.\nError:no component\n",
       {sidecarInstance, "zekGetLastErrorMessage_proxy"}},
      {"embedded instance fails",
       true,
       {"STANDIN_FAIL=zekInitializeComponentInstanceEmbedded_proxy", "STANDIN_ERROR=bad stream"},
       255,
       "",
       "Error:Initialize component instance failed.\nError:bad stream\n",
       {"zekGetEmbeddedQpaStream_proxy", "zekInitializeComponentInstanceEmbedded_proxy",
        "zekDestroyStream_proxy", "zekGetLastErrorMessage_proxy"}},
      {"instance fails without an error text",
       false,
       {"STANDIN_FAIL=" + sidecarInstance, "STANDIN_NULL_ERROR="},
       255,
       "",
       "Error:Initialize component instance failed.\nError:The runtime gave no error text.\n",
       {sidecarInstance, "zekGetLastErrorMessage_proxy"}},
      {"command line refused",
       false,
       {"STANDIN_CMDLINE_COUNT=-1", "STANDIN_ERROR=bad command line"},
       255,
       "",
       "Error:bad command line\n",
       {sidecarInstance, "zekGetID_proxy", "zekSetCmdLineUserData_proxy",
        "zekGetLastErrorMessage_proxy", "zekTerminateInstance_proxy",
        "zekTerminateApplication_proxy"}},
      {"instance termination fails",
       false,
       {"STANDIN_FAIL=zekTerminateInstance_proxy", "STANDIN_ERROR=cannot stop"},
       9,
       "Done\nran\n",
       "Error:cannot stop\n",
       concat(concat({sidecarInstance}, run),
              {"zekTerminateInstance_proxy", "zekGetLastErrorMessage_proxy",
               "zekTerminateApplication_proxy"})},
      {"both terminations fail",
       false,
       {"STANDIN_FAIL=zekTerminateInstance_proxy,zekTerminateApplication_proxy",
        "STANDIN_ERROR=cannot stop"},
       9,
       "Done\nran\n",
       "Error:cannot stop\nError:cannot stop\n",
       concat(concat({sidecarInstance}, run),
              {"zekTerminateInstance_proxy", "zekGetLastErrorMessage_proxy",
               "zekTerminateApplication_proxy", "zekGetLastErrorMessage_proxy"})},
      {"null instance after main",
       false,
       {"STANDIN_NULL_INSTANCE=1"},
       9,
       "Done\nran\n",
       "",
       concat(concat({sidecarInstance}, run), {"zekTerminateApplication_proxy"})},
  };
  // Each case runs once per payload layout when embedded, and once for a sidecar.
  for (const Case& c : cases) {
    for (PayloadLayout layout : kPayloadLayouts) {
      // The layout is the appended archive's; a sidecar deployment runs once.
      if (!c.embedded && layout != PayloadLayout::kAligned) continue;
      SCOPED_TRACE(std::string(c.name) + ", " + layoutName(layout));
      Deployment d;
      if (c.embedded) {
        // The script writes "ran" and a newline, then exits 9. The 9 is the status expected by
        // every case that reaches main, even when a termination fails afterwards.
        d.embed("out ran\\n\nexit 9\n", withCompleteMessage(), layout);
      } else {
        d.writeSidecar("out ran\\n\nexit 9\n", withCompleteMessage());
      }
      // No arguments are passed, so only the case's environment entries steer the failure.
      LauncherRun r = d.run({}, c.env);
      EXPECT_EQ(c.status, r.status);
      EXPECT_EQ(c.out, r.out);
      EXPECT_EQ(c.err, r.err);
      // The whole sequence of call names is compared, so a missing call, an extra one or one out
      // of order each fails the case.
      EXPECT_EQ(concat(kStartUp, c.calls), calls(r.trace));
    }
  }
}

// Every count but -1 goes on to the application's main function, which receives it unchanged.
TEST(RuntimeFaults, AnyCountButMinusOneReachesMain) {
  // One deployment is reused for every count; the script exits 4 whatever it is given.
  Deployment d;
  d.writeSidecar("exit 4\n");
  // The counts include 0, a negative other than -1, and values that differ from the two arguments
  // actually passed. Each one must still reach main with status 4 and no error lines.
  for (int count : {0, -2, 1, 3}) {
    LauncherRun r = d.run({"a", "b"}, {"STANDIN_CMDLINE_COUNT=" + std::to_string(count)});
    EXPECT_EQ(4, r.status);
    EXPECT_EQ("", r.err);
    // If no main call were traced, substr from npos + ... would throw std::out_of_range and fail
    // the test. The check then requires the count to be the second argument of the call, exactly
    // as the environment set it.
    std::string mainCall = r.trace.substr(r.trace.find("zekMain_proxy("));
    EXPECT_EQ(0u, mainCall.find("zekMain_proxy(ptr, " + std::to_string(count) + ", "));
  }
}

}  // namespace
