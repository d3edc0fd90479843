/*
 * Builds the list of process start-up cases from a BenchLayout, checks each case before timing and
 * registers it with Google Benchmark. listProcessCases turns the deployments into ProcessCase
 * launches: the two baselines, the launcher at each archive scale and placement, the runtime-calls
 * program with and without the launcher's calls, the empty-runtime variants, the portable launcher
 * when it is built, and a sweep of library path lengths. checkProcessCase runs a case once and
 * compares its status, output and error text with what the case expects. checkLoadOrder requires a
 * deployment's programs to load the same objects in the same order. registerProcessCase then times
 * each run manually and attaches peak RSS and instruction counts as counters.
 */
#include "bench/process_cases.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

#include "testing/file_bytes.h"

namespace {

// Every environment here is given whole, with PATH as its only variable besides those a case adds.
constexpr char kPath[] = "PATH=/usr/bin:/bin";
constexpr char kVerbose[] = "QPAX_VERBOSE=";

// PATH goes first, ahead of the case's own variables, and the program gets no arguments besides
// its name.
ProcessLaunch launcherLaunch(const BenchDeployment& deployment, std::vector<std::string> env) {
  env.insert(env.begin(), kPath);
  return {.program = deployment.executable, .argv = {deployment.executable}, .env = env};
}

ProcessLaunch baselineLaunch(const BenchDeployment& deployment, std::vector<std::string> env) {
  env.insert(env.begin(), kPath);
  return {.program = deployment.baseline, .argv = {deployment.baseline}, .env = env};
}

// Starts the search one character before the end, so a trailing newline is not taken as the break:
// "a\nb\n" gives "b\n", and a single line comes back whole, newline included.
std::string lastLine(const std::string& text) {
  if (text.empty()) return text;
  size_t at = text.rfind('\n', text.size() - 2);
  return at == std::string::npos ? text : text.substr(at + 1);
}

std::string placementLabel(ArchivePlacement placement) {
  return placement == ArchivePlacement::kAppended ? "appended" : "sidecar";
}

// Returns the value at index size / 10 of the sorted copy: of 40 repetitions the fifth smallest,
// of 7 the smallest. An empty series gives 0.
double tenthPercentile(const std::vector<double>& values) {
  if (values.empty()) return 0;
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  return sorted[sorted.size() / 10];
}

}  // namespace

// Quiet runs get no suffix, so their names end at the archive label.
std::string launcherCaseName(ArchivePlacement placement, const std::string& scaleLabel,
                             LauncherMode run) {
  const char* suffix = run == LauncherMode::kVerbose        ? "/verbose"
                       : run == LauncherMode::kStartMessage ? "/start-message"
                                                            : "";
  return "process/launcher/" + placementLabel(placement) + "/archive:" + scaleLabel + suffix;
}

std::string portableLauncherCaseName(ArchivePlacement placement) {
  return "process/portable-launcher/" + placementLabel(placement) +
         "/archive:" + kArchiveScales[0].label;
}

std::string runtimeCallsCaseName(ArchivePlacement placement) {
  return "process/baseline/runtime-calls/" + placementLabel(placement);
}

std::string launcherCallsCaseName(ArchivePlacement placement) {
  return "process/baseline/launcher-calls/" + placementLabel(placement);
}

std::string emptyRuntimeCaseName(const std::string& program, ArchivePlacement placement) {
  return "process/empty-runtime/" + program + "/" + placementLabel(placement);
}

std::string libraryPathCaseName(const std::string& program, int length) {
  return "process/" + program + "/ldpath:" + std::to_string(length);
}

std::vector<ProcessCase> listProcessCases(const BenchLayout& layout) {
  std::vector<ProcessCase> cases;
  // Both baselines take a deployment's baseline program; only the first also measures peak RSS.
  ProcessCase baseline{case_names::kBaseline, baselineLaunch(layout.sidecar[0], {})};
  baseline.measurePeakRss = true;
  cases.push_back(baseline);
  cases.push_back(
      {case_names::kEmptyRuntimeBaseline, baselineLaunch(layout.emptyRuntimeSidecar, {})});

  for (ArchivePlacement placement : {ArchivePlacement::kSidecar, ArchivePlacement::kAppended}) {
    const auto& deployments =
        placement == ArchivePlacement::kAppended ? layout.appended : layout.sidecar;
    for (size_t i = 0; i < kArchiveScales.size(); ++i) {
      ProcessCase quiet{launcherCaseName(placement, kArchiveScales[i].label),
                        launcherLaunch(deployments[i], {})};
      // The smallest archive is the one set against the baseline.
      quiet.measurePeakRss = i == 0;
      cases.push_back(quiet);
    }
    // Only the smallest archive's deployment runs the runtime-calls baselines, the same archive as
    // the launcher case that measures peak RSS.
    const BenchDeployment& smallest = deployments[0];
    std::vector<std::string> args = {smallest.runtimeCalls};
    args.insert(args.end(), smallest.runtimeCallsArgs.begin(), smallest.runtimeCallsArgs.end());
    ProcessCase calls{runtimeCallsCaseName(placement),
                      {.program = smallest.runtimeCalls, .argv = args, .env = {kPath}}};
    calls.measurePeakRss = true;
    cases.push_back(calls);
    // The flag goes at index 1, right after the program name and ahead of the deployment's own
    // arguments.
    args.insert(args.begin() + 1, "--with-launcher-calls");
    cases.push_back({launcherCallsCaseName(placement),
                     {.program = smallest.runtimeCalls, .argv = args, .env = {kPath}}});
    // The verbose listing names the scratch paths, so only its last line is compared.
    ProcessCase verbose{
        launcherCaseName(placement, kArchiveScales[0].label, LauncherMode::kVerbose),
        launcherLaunch(deployments[0], {kVerbose})};
    // This is compared with lastLine's result, so the expected text keeps its trailing newline.
    verbose.out = "Status:zekInitializeApplication completed\n";
    verbose.outLastLineOnly = true;
    cases.push_back(verbose);
    const BenchDeployment& withMessage = placement == ArchivePlacement::kAppended
                                             ? layout.appendedStartMessage
                                             : layout.sidecarStartMessage;
    ProcessCase message{
        launcherCaseName(placement, kArchiveScales[0].label, LauncherMode::kStartMessage),
        launcherLaunch(withMessage, {})};
    // The launcher of the start-message deployment must print exactly these two lines, the second
    // carrying the message its archive was written with.
    message.out = "Initializing Korvel Compiler Runtime version 7.14.1\nStarting Up:" +
                  std::string(kStartMessage) + "\n";
    cases.push_back(message);
    const BenchDeployment& empty = placement == ArchivePlacement::kAppended
                                       ? layout.emptyRuntimeAppended
                                       : layout.emptyRuntimeSidecar;
    // The empty-runtime deployment gives three cases per placement: runtime-calls with and without
    // the launcher calls, and the launcher itself.
    std::vector<std::string> emptyArgs = {empty.runtimeCalls};
    emptyArgs.insert(emptyArgs.end(), empty.runtimeCallsArgs.begin(), empty.runtimeCallsArgs.end());
    cases.push_back({emptyRuntimeCaseName("runtime-calls", placement),
                     {.program = empty.runtimeCalls, .argv = emptyArgs, .env = {kPath}}});
    emptyArgs.insert(emptyArgs.begin() + 1, "--with-launcher-calls");
    cases.push_back({emptyRuntimeCaseName("launcher-calls", placement),
                     {.program = empty.runtimeCalls, .argv = emptyArgs, .env = {kPath}}});
    cases.push_back({emptyRuntimeCaseName("launcher", placement), launcherLaunch(empty, {})});
    // Added only when layout.portable is set, at the smallest archive scale.
    if (layout.portable) {
      cases.push_back(
          {portableLauncherCaseName(placement),
           launcherLaunch(placement == ArchivePlacement::kAppended ? layout.portableAppended
                                                                   : layout.portableSidecar,
                          {})});
    }
  }

  // The dynamic loader searches the library path too, for every library of both programs, so
  // the baseline runs with the same path. Relative entries, run from the deployment: 10,000
  // absolute ones would not fit in one environment string.
  for (int length : kLibraryPathLengths) {
    // libraryPathValue with an empty prefix gives relative entries, which resolve against the cwd
    // set below.
    std::string variable = "LD_LIBRARY_PATH=" + libraryPathValue("", length);
    // At 10,000 entries a run takes about a second, nearly all of it the loader's.
    int repetitions = length >= 10000 ? 7 : length >= 100 ? 40 : 100;
    ProcessCase launcher{libraryPathCaseName("launcher/sidecar", length),
                         launcherLaunch(layout.libraryPath, {variable})};
    ProcessCase bare{libraryPathCaseName("baseline", length),
                     baselineLaunch(layout.libraryPath, {variable})};
    // Both cases are set up through pointers and pushed as copies, so the launcher and the
    // baseline share cwd, repetitions and the instruction-count choice, which is on only at length
    // 1.
    for (ProcessCase* c : {&launcher, &bare}) {
      c->launch.cwd = layout.libraryPath.dir;
      c->repetitions = repetitions;
      c->countInstructions = length == 1;
      cases.push_back(*c);
    }
  }
  return cases;
}

// Passes only when the plain run and the probe run both exit 0, standard error is empty and
// standard output equals processCase.out, or its last line does when outLastLineOnly is set;
// otherwise |err| reports every observed value.
bool checkProcessCase(const ProcessCase& processCase, const std::string& scratch,
                      std::string* err) {
  TimedProcess process(processCase.launch);
  TimedRun run, probed;
  std::string outPath = scratch + "/check.out", errPath = scratch + "/check.err";
  if (!process.run(&run, err, outPath, errPath) ||
      !process.measurePeakRss(builtProbePath(), scratch + "/check.rss", &probed, err)) {
    return false;
  }
  std::string out = readFile(outPath), errText = readFile(errPath);
  if (processCase.outLastLineOnly) out = lastLine(out);
  if (run.status == 0 && probed.status == 0 && errText.empty() && out == processCase.out) {
    return true;
  }
  *err = processCase.name + ": the check run gave status " + std::to_string(run.status) +
         " (through the probe " + std::to_string(probed.status) + "), standard output \"" + out +
         "\" and standard error \"" + errText + "\"; expected 0, \"" + processCase.out +
         "\" and nothing";
  return false;
}

// With LD_TRACE_LOADED_OBJECTS set, the glibc dynamic loader prints the objects a program would
// load instead of running it. The launcher's list is taken first, and each other program's list
// must match it line for line, so order matters too.
bool checkLoadOrder(const BenchDeployment& deployment, const std::string& scratch,
                    std::string* err) {
  std::string outPath = scratch + "/loaded.out";
  std::string first;
  for (const std::string& program :
       {deployment.executable, deployment.baseline, deployment.runtimeCalls}) {
    TimedProcess process(
        {.program = program, .argv = {program}, .env = {kPath, "LD_TRACE_LOADED_OBJECTS=1"}});
    TimedRun run;
    if (!process.run(&run, err, outPath)) return false;
    // One line an object: "name => path (address)"; the addresses change from run to run.
    std::string objects, listing = readFile(outPath);
    for (size_t at = 0; at < listing.size();) {
      size_t end = listing.find('\n', at);
      if (end == std::string::npos) end = listing.size();
      std::string line = listing.substr(at, end - at);
      // Cuts at the last " (" to drop the address, and a line without one is kept whole: "libx.so
      // => /lib/libx.so (0x1000)" becomes "libx.so => /lib/libx.so".
      objects += line.substr(0, line.rfind(" (")) + "\n";
      at = end + 1;
    }
    if (run.status != 0 || objects.empty()) {
      *err = "the dynamic loader cannot list the objects of " + program;
      return false;
    }
    // first is empty only before the launcher's list is stored, and the check above makes that
    // list non-empty.
    if (first.empty()) {
      first = objects;
    } else if (objects != first) {
      *err = program + " loads other objects than the launcher, or in another order:\n" + objects +
             "where the launcher loads:\n" + first;
      return false;
    }
  }
  return true;
}

void registerProcessCase(const ProcessCase& processCase, const std::string& scratch,
                         uint64_t instructions) {
  // The process is held by a shared pointer, so every copy of the lambda that the benchmark
  // library keeps uses the same TimedProcess.
  auto process = std::make_shared<TimedProcess>(processCase.launch);
  bool measurePeakRss = processCase.measurePeakRss;
  std::string resultPath = scratch + "/peak.rss";
  benchmark::RegisterBenchmark(
      processCase.name.c_str(),
      [process, measurePeakRss, resultPath, instructions](benchmark::State& state) {
        // Turns a failed start or a nonzero exit into a skip that carries the reason; a false
        // return stops the timing loop.
        auto exitedAsExpected = [&](const TimedRun& run, const std::string& err, bool ok) {
          if (!ok) {
            state.SkipWithError(err.c_str());
          } else if (run.status != 0) {
            state.SkipWithError(("exited with " + std::to_string(run.status)).c_str());
          }
          return ok && run.status == 0;
        };
        for (auto _ : state) {
          TimedRun run;
          std::string err;
          if (!exitedAsExpected(run, err, process->run(&run, &err))) break;
          // With UseManualTime, each iteration counts the child's measured run time rather than
          // the loop's own.
          state.SetIterationTime(run.seconds);
        }
        // The count comes from one earlier callgrind run passed in, and zero means it was not
        // counted.
        if (instructions != 0) {
          state.counters[kInstructionsCounter] = static_cast<double>(instructions);
        }
        // Peak RSS is measured once through the probe, after the timed iterations, and not at all
        // if an iteration failed.
        if (!measurePeakRss || state.error_occurred()) return;
        TimedRun probed;
        std::string err;
        if (exitedAsExpected(
                probed, err,
                process->measurePeakRss(builtProbePath(), resultPath, &probed, &err))) {
          state.counters[kPeakRssCounter] = static_cast<double>(probed.peakRssKiB);
        }
      })
      ->Iterations(processCase.iterations)
      ->Repetitions(processCase.repetitions)
      ->ComputeStatistics(kLowPercentile, tenthPercentile)
      ->ReportAggregatesOnly(true)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}
