/*
 * Turns the figures that a benchmark run leaves in MedianRecorder into printed tables of targets,
 * details and floors. During RunSpecifiedBenchmarks, MedianRecorder acts as the console reporter
 * and keeps each case's median and 10th percentile under the case's name; instruction counts are
 * added separately through recordInstructions. printTargets then looks the cases up by names built
 * with the same naming functions that register them. Each row's value is a ratio or a difference
 * of two cases' figures, and it is absent when either figure is missing or not positive. A row
 * with a limit is "met" when its value is at most that limit, and the output ends with a check on
 * the baselines' order and a list of every case's figures.
 */
#include "bench/target_summary.h"

#include <cstdio>
#include <vector>

#include "bench/bench_layout.h"
#include "bench/process_cases.h"

namespace {

// One line of a table: with no value it prints "-" and "not measured", and with no limit it prints
// no verdict.
struct Row {
  std::string what;
  std::optional<double> value;  // absent when the run did not measure it
  std::string unit;             // "" for a ratio
  std::optional<double> limit;
};

// The limits that the start-up targets hold the launcher to.
struct TargetLimits {
  double instructionsOverBaseline;  // also the empty runtime's floor
  double wallTimeOverBaseline;      // also the empty runtime's floor
  double largeOverSmallArchive;
  double extraPeakRssKiB;
  double ownWorkOverRuntimeCalls;  // the portable launcher's own work too
  double portableOverBaseline;
  double portableOverHostBuilt;
};
// Ratio limits are upper bounds on launcher over reference: 1.02 lets the launcher use 2 % more
// instructions than the baseline, 1.03 lets it take 3 % more wall time, and extraPeakRssKiB bounds
// a difference in KiB rather than a ratio.
constexpr TargetLimits kLimits = {1.02, 1.03, 1.01, 512, 1.05, 1.05, 1.01};

// A pointer to member lets ratio and extra read the instruction count instead of their default,
// the median seconds.
constexpr double CaseMedian::*kInstructions = &CaseMedian::instructions;

// The ratio of two cases' medians, or of another |statistic| of theirs.
std::optional<double> ratio(const MedianRecorder& medians, const std::string& over,
                            const std::string& under,
                            double CaseMedian::*statistic = &CaseMedian::seconds) {
  auto a = medians.median(over), b = medians.median(under);
  // Both figures must be positive, so a zero or negative one yields no value instead of a ratio of
  // 0 or a division by zero; for example, medians of 1.03 ms over 1.00 ms give 1.03, which just
  // meets wallTimeOverBaseline.
  if (!a || !b || (*a).*statistic <= 0 || (*b).*statistic <= 0) return std::nullopt;
  return (*a).*statistic / (*b).*statistic;
}

// The difference of two cases' medians in microseconds, or of another |statistic| of theirs.
std::optional<double> extra(const MedianRecorder& medians, const std::string& launcher,
                            const std::string& baseline,
                            double CaseMedian::*statistic = &CaseMedian::seconds) {
  // Only seconds are scaled, to microseconds: 1.25 ms minus 1.20 ms gives 50 us, while instruction
  // counts stay raw.
  double scale = statistic == &CaseMedian::seconds ? 1e6 : 1;
  auto a = medians.median(launcher), b = medians.median(baseline);
  if (!a || !b || (*a).*statistic <= 0 || (*b).*statistic <= 0) return std::nullopt;
  return ((*a).*statistic - (*b).*statistic) * scale;
}

std::string placementName(ArchivePlacement placement) {
  return placement == ArchivePlacement::kSidecar ? "sidecar" : "appended";
}

std::string format(double value, const std::string& unit) {
  char text[64];
  // A ratio prints with three decimals and no unit, an instruction count with none, and any other
  // unit with one: 12345.6 with "instructions" becomes "12346 instructions", and 1.0234 with ""
  // becomes "1.023".
  const char* form = unit.empty() ? "%.3f" : unit == "instructions" ? "%.0f %s" : "%.1f %s";
  snprintf(text, sizeof text, form, value, unit.c_str());
  return text;
}

void printRows(const std::string& title, const std::vector<Row>& rows, std::ostream& out) {
  out << "\n" << title << "\n";
  char line[256];
  // The header uses the same widths as the data lines so that the columns line up; snprintf cuts
  // any line at 255 characters.
  snprintf(line, sizeof line, "%-74s %14s %12s  %s\n", "", "measured", "limit", "");
  out << line;
  for (const Row& row : rows) {
    std::string limit = row.limit ? format(*row.limit, row.unit) : "";
    // Order matters: a missing value wins over a missing limit, so an unmeasured target shows "not
    // measured" rather than a blank verdict.
    std::string verdict = !row.value                 ? "not measured"
                          : !row.limit               ? ""
                          : *row.value <= *row.limit ? "met"
                                                     : "missed";
    snprintf(line, sizeof line, "%-74s %14s %12s  %s\n", row.what.c_str(),
             row.value ? format(*row.value, row.unit).c_str() : "-", limit.c_str(),
             verdict.c_str());
    out << line;
  }
}

// The targets for one placement of the archive.
void addTargets(const MedianRecorder& m, ArchivePlacement placement, std::vector<Row>* rows) {
  const std::string where = placementName(placement), baseline = case_names::kBaseline;
  // The small archive is the first entry of kArchiveScales and the large one the last; the targets
  // compare only these two.
  const std::string small = kArchiveScales.front().label, large = kArchiveScales.back().label;
  const std::string smallCase = launcherCaseName(placement, small);
  // Both the quiet launcher and the one with a start message get an instruction row and a wall
  // time row against the bare baseline, under the same limits.
  for (const auto& [launcher, what] :
       {std::pair{smallCase, "launcher with " + where + " archive"},
        std::pair{launcherCaseName(placement, small, LauncherMode::kStartMessage),
                  "launcher with " + where + " archive and start message"}}) {
    rows->push_back({"instructions, " + what + " / baseline",
                     ratio(m, launcher, baseline, kInstructions), "",
                     kLimits.instructionsOverBaseline});
    rows->push_back({"wall time, " + what + " / baseline", ratio(m, launcher, baseline), "",
                     kLimits.wallTimeOverBaseline});
  }
  rows->push_back({"wall time, " + large + " / " + small + " " + where + " archive",
                   ratio(m, launcherCaseName(placement, large), smallCase), "",
                   kLimits.largeOverSmallArchive});
  // The peak RSS is compared as a difference, not a ratio, and only when both cases recorded it:
  // 2300 KiB against 2000 KiB gives 300, which is within 512.
  auto a = m.median(smallCase), b = m.median(baseline);
  rows->push_back({"peak RSS, launcher with " + where + " archive - baseline",
                   a && b && a->peakRssKiB > 0 && b->peakRssKiB > 0
                       ? std::optional<double>(a->peakRssKiB - b->peakRssKiB)
                       : std::nullopt,
                   "KiB", kLimits.extraPeakRssKiB});
  // The bare baseline skips the runtime calls that every launch makes, and they alone cost about
  // as much as the launcher's own work; the second baseline makes them, so the launcher over it
  // is the launcher's own work, held to the same limit.
  const std::string calls = runtimeCallsCaseName(placement);
  rows->push_back({"wall time, launcher's own work: " + where + " archive / its runtime calls",
                   ratio(m, smallCase, calls), "", kLimits.ownWorkOverRuntimeCalls});
  // The launcher built in the Debian 11 root, held to the same limits and to the host-built
  // launcher's time plus 1 %, when this run had it.
  const std::string portableCase = portableLauncherCaseName(placement);
  // The portable rows appear only when the portable case has a recorded entry; without one, none
  // of the three rows below is added.
  if (!m.median(portableCase)) return;
  rows->push_back({"wall time, portable launcher with " + where + " archive / baseline",
                   ratio(m, portableCase, baseline), "", kLimits.portableOverBaseline});
  rows->push_back(
      {"wall time, portable launcher's own work: " + where + " archive / its runtime calls",
       ratio(m, portableCase, calls), "", kLimits.ownWorkOverRuntimeCalls});
  rows->push_back({"wall time, portable / host-built launcher, " + where + " archive",
                   ratio(m, portableCase, smallCase), "", kLimits.portableOverHostBuilt});
}

// The figures behind the targets for one placement of the archive, held to no limit.
void addDetails(const MedianRecorder& m, ArchivePlacement placement, std::vector<Row>* rows) {
  const std::string where = placementName(placement), baseline = case_names::kBaseline;
  const std::string small = kArchiveScales.front().label, large = kArchiveScales.back().label;
  const std::string smallCase = launcherCaseName(placement, small);
  const std::string verboseCase = launcherCaseName(placement, small, LauncherMode::kVerbose);
  for (const auto& [launcher, what] :
       {std::pair{smallCase, "launcher with " + where + " archive"},
        std::pair{launcherCaseName(placement, small, LauncherMode::kStartMessage),
                  "launcher with " + where + " archive and start message"}}) {
    rows->push_back({"instructions, " + what + " - baseline",
                     extra(m, launcher, baseline, kInstructions), "instructions", std::nullopt});
  }
  rows->push_back({"instructions, " + large + " / " + small + " " + where + " archive",
                   ratio(m, launcherCaseName(placement, large), smallCase, kInstructions), "",
                   std::nullopt});
  rows->push_back({"wall time, launcher with " + where + " archive - baseline",
                   extra(m, smallCase, baseline), "us", std::nullopt});
  // Only the scales between the first and the last get a row here: with three scales, only the
  // middle one does, since the largest already has its target row.
  for (size_t i = 1; i + 1 < kArchiveScales.size(); ++i) {
    std::string label = kArchiveScales[i].label;
    rows->push_back({"wall time, " + label + " / " + small + " " + where + " archive",
                     ratio(m, launcherCaseName(placement, label), smallCase), "", std::nullopt});
  }
  const std::string calls = runtimeCallsCaseName(placement);
  rows->push_back({"wall time, runtime calls for " + where + " archive - baseline",
                   extra(m, calls, baseline), "us", std::nullopt});
  rows->push_back({"instructions, runtime calls for " + where + " archive - baseline",
                   extra(m, calls, baseline, kInstructions), "instructions", std::nullopt});
  rows->push_back({"instructions, launcher with " + where + " archive - its runtime calls",
                   extra(m, smallCase, calls, kInstructions), "instructions", std::nullopt});
  rows->push_back({"wall time, launcher with " + where + " archive - its runtime calls",
                   extra(m, smallCase, calls), "us", std::nullopt});
  // The third baseline makes the launcher's own library and system calls as well, and nothing
  // else: what the launcher costs on top of it is what its code adds to the calls themselves.
  const std::string allCalls = launcherCallsCaseName(placement);
  rows->push_back({"wall time, launcher with " + where + " archive - all its calls",
                   extra(m, smallCase, allCalls), "us", std::nullopt});
  rows->push_back({"wall time, launcher with " + where + " archive / all its calls",
                   ratio(m, smallCase, allCalls), "", std::nullopt});
  rows->push_back({"wall time, all calls for " + where + " archive / baseline",
                   ratio(m, allCalls, baseline), "", std::nullopt});
  rows->push_back({"10th percentile, launcher with " + where + " archive / baseline",
                   ratio(m, smallCase, baseline, &CaseMedian::lowSeconds), "", std::nullopt});
  rows->push_back({"10th percentile, all calls for " + where + " archive / baseline",
                   ratio(m, allCalls, baseline, &CaseMedian::lowSeconds), "", std::nullopt});
  rows->push_back({"wall time, verbose / quiet, " + where + " archive",
                   ratio(m, verboseCase, smallCase), "", std::nullopt});
  rows->push_back({"instructions, verbose / quiet, " + where + " archive",
                   ratio(m, verboseCase, smallCase, kInstructions), "", std::nullopt});
}

// The launcher over the baseline as LD_LIBRARY_PATH grows.
void addLibraryPathDetails(const MedianRecorder& m, std::vector<Row>* rows) {
  // Each library path length pairs the sidecar launcher with the baseline run under a path of the
  // same length, as both a difference and a ratio.
  for (int length : kLibraryPathLengths) {
    std::string launcher = libraryPathCaseName("launcher/sidecar", length);
    std::string baseline = libraryPathCaseName("baseline", length);
    std::string what = "LD_LIBRARY_PATH of " + std::to_string(length) + " entries";
    rows->push_back({"wall time, " + what + ", launcher - baseline", extra(m, launcher, baseline),
                     "us", std::nullopt});
    rows->push_back({"wall time, " + what + ", launcher / baseline", ratio(m, launcher, baseline),
                     "", std::nullopt});
  }
}

// With the empty runtime the runtime's share of a launch is gone: what is left over the bare
// baseline is the prescribed calls and the loader's binding of them, whatever the runtime.
void addFloor(const MedianRecorder& m, ArchivePlacement placement, std::vector<Row>* rows) {
  const std::string where = placementName(placement);
  const std::string emptyCalls = emptyRuntimeCaseName("launcher-calls", placement);
  const std::string emptyLauncher = emptyRuntimeCaseName("launcher", placement);
  // The floor rows use the same limits as the real targets, but they are measured against the
  // baseline that loads the empty runtime.
  const std::string emptyBaseline = case_names::kEmptyRuntimeBaseline;
  for (const auto& [program, what] :
       {std::pair{emptyRuntimeCaseName("runtime-calls", placement),
                  "runtime calls for " + where + " archive"},
        std::pair{emptyCalls, "all the launcher's calls for " + where + " archive"},
        std::pair{emptyLauncher, "launcher with " + where + " archive"}}) {
    rows->push_back({"instructions, " + what + " / baseline",
                     ratio(m, program, emptyBaseline, kInstructions), "",
                     kLimits.instructionsOverBaseline});
    rows->push_back({"wall time, " + what + " / baseline", ratio(m, program, emptyBaseline), "",
                     kLimits.wallTimeOverBaseline});
  }
  rows->push_back({"instructions, launcher with " + where + " archive - all its calls",
                   extra(m, emptyLauncher, emptyCalls, kInstructions), "instructions",
                   std::nullopt});
}

// The three baselines do ever more of the same work, so their medians must rise in that order;
// a run in which they do not was too noisy for its ratios to mean anything, "met" or "missed".
void printConsistency(const MedianRecorder& medians, std::ostream& out) {
  std::vector<std::string> disorders;
  int compared = 0;
  for (ArchivePlacement placement : {ArchivePlacement::kSidecar, ArchivePlacement::kAppended}) {
    // Each placement gives two chains, with the real and with the empty runtime; within a chain,
    // each case does the previous one's work plus more.
    std::vector<std::vector<std::string>> chains = {
        {case_names::kBaseline, runtimeCallsCaseName(placement), launcherCallsCaseName(placement)},
        {case_names::kEmptyRuntimeBaseline, emptyRuntimeCaseName("runtime-calls", placement),
         emptyRuntimeCaseName("launcher-calls", placement)}};
    for (const std::vector<std::string>& chain : chains) {
      for (size_t i = 0; i + 1 < chain.size(); ++i) {
        auto less = medians.median(chain[i]), more = medians.median(chain[i + 1]);
        // A pair with a missing or zero median is skipped without counting, so a run that timed no
        // baselines says so instead of calling itself steady.
        if (!less || !more || less->seconds <= 0 || more->seconds <= 0) continue;
        ++compared;
        // Only a strict drop counts as disorder; equal medians pass.
        if (more->seconds < less->seconds) {
          disorders.push_back(chain[i + 1] + " took less time than " + chain[i]);
        }
      }
    }
  }
  out << "\nRun check\n";
  if (compared == 0) {
    out << "the baselines were not timed in this run\n";
    return;
  }
  if (disorders.empty()) {
    out << "the baselines' medians rise with their work: the run is steady enough to judge\n";
    return;
  }
  for (const std::string& disorder : disorders) {
    out << "too noisy to judge: " << disorder << ", which does less of the same work\n";
  }
}

}  // namespace

void MedianRecorder::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& run : runs) {
    bool median = run.aggregate_name == "median";
    // Only error-free aggregate rows named "median" or the 10th percentile are kept; single
    // repetitions and other aggregates such as the mean are skipped here but still reach the
    // console.
    if (run.run_type != Run::RT_Aggregate || run.error_occurred ||
        (!median && run.aggregate_name != kLowPercentile)) {
      continue;
    }
    // The key is the registered case name, the same string that the naming functions return, so
    // later lookups find it; operator[] creates the entry on first sight.
    CaseMedian& recorded = medians_[run.run_name.function_name];
    // GetAdjustedRealTime is expressed in the run's time unit; dividing by that unit's multiplier
    // gives seconds, for example 1500 us over 1e6 gives 0.0015 s.
    double seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    if (!median) {
      recorded.lowSeconds = seconds;
      continue;
    }
    recorded.seconds = seconds;
    auto counter = run.counters.find(kPeakRssCounter);
    // The peak RSS counter is read only from the median row, so a case that never reports it keeps
    // whatever its entry already held.
    if (counter != run.counters.end()) recorded.peakRssKiB = counter->second.value;
  }
  // Every run, kept or not, is passed on so that the console output stays as Google Benchmark
  // prints it.
  ConsoleReporter::ReportRuns(runs);
}

void MedianRecorder::recordInstructions(const std::string& name, double count) {
  // This may run before any timing, creating an entry that holds only an instruction count until
  // ReportRuns fills in its seconds.
  medians_[name].instructions = count;
}

// Returns a copy, so callers can hold the result while the recorder changes; an unknown name gives
// nullopt.
std::optional<CaseMedian> MedianRecorder::median(const std::string& name) const {
  auto found = medians_.find(name);
  if (found == medians_.end()) return std::nullopt;
  return found->second;
}

namespace {

// Every case's median, its 10th percentile, instructions and peak resident set, as measured.
void printMedians(const MedianRecorder& medians, std::ostream& out) {
  out << "\nMedians (and 10th percentiles), instructions of one start\n";
  char line[256];
  for (const auto& [name, median] : medians.all()) {
    // A case without a positive median still gets its line, with "-" and three spaces standing in
    // for the time and " us" so that the later columns stay aligned.
    if (median.seconds > 0) {
      snprintf(line, sizeof line, "%-60s %12.2f us", name.c_str(), median.seconds * 1e6);
    } else {
      snprintf(line, sizeof line, "%-60s %12s   ", name.c_str(), "-");
    }
    out << line;
    if (median.lowSeconds > 0) {
      snprintf(line, sizeof line, " (%.2f us)", median.lowSeconds * 1e6);
      out << line;
    }
    if (median.instructions > 0) {
      snprintf(line, sizeof line, " %12.0f instructions", median.instructions);
      out << line;
    }
    if (median.peakRssKiB > 0) {
      snprintf(line, sizeof line, " %10.0f KiB peak RSS", median.peakRssKiB);
      out << line;
    }
    out << "\n";
  }
}

}  // namespace

void printTargets(const MedianRecorder& medians, std::ostream& out) {
  // When the recorder holds nothing, nothing is printed, not even empty tables.
  if (medians.empty()) return;
  std::vector<Row> targets, details, floor;
  // Each table gets its sidecar rows and then its appended rows; the library path rows are added
  // to the details only after both placements.
  for (ArchivePlacement placement : {ArchivePlacement::kSidecar, ArchivePlacement::kAppended}) {
    addTargets(medians, placement, &targets);
    addDetails(medians, placement, &details);
    addFloor(medians, placement, &floor);
  }
  addLibraryPathDetails(medians, &details);
  printRows("Start-up targets (medians of this run)", targets, out);
  printRows("Details", details, out);
  printRows("The same targets with the empty runtime, which does nothing: their floor", floor, out);
  printConsistency(medians, out);
  printMedians(medians, out);
}
