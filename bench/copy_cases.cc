/*
 * Times the qpa tool's pack, embed, extract and strip commands against cp of the same input on one
 * file system, and also times the bulk copy of embed at several payload alignments. runCopySize
 * makes a payload, then packs and embeds it with qpa to get the inputs. It runs each command and
 * its cp through runStep, which records wall time, the change in the whole file system's used
 * blocks and, on the first run of each series, peak RSS through the probe. Each result is the
 * median over the repetitions; copyTable and alignmentTable print the rows as Markdown, and
 * copyTargets judges them against the constants below. All files live in setup.workDir, and each
 * output is removed before the next step.
 */
#include "bench/copy_cases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "archive/file_tail.h"
#include "archive/payload_alignment.h"
#include "qpa/file_copy.h"
#include "testing/timed_process.h"

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;
// The limit on qpa's median time over cp's for pack and strip on the file system passed as
// ownFileSystem.
constexpr double kRatioTarget = 1.5;
// Embed and extract move the payload to or from an offset inside the executable.
constexpr double kMovedRatioTarget = 1.6;
// Where they share the payload's blocks, at most this much new data and this many times cp.
constexpr int64_t kSharedAddedTarget = 1 << 20;
// The time ratio limit for embed and extract on sharingFileSystem, judged alongside
// kSharedAddedTarget; pack and strip are not judged there.
constexpr double kSharedRatioTarget = 3.0;
// The limit on the largest qpa peak RSS of any row, 16 MiB in KiB; cp's peak is not part of it.
constexpr long kPeakRssTargetKiB = 16 * 1024;

// The data blocks in use on the file system holding |dir|, once everything written is on it.
bool usedBytes(const std::string& dir, int64_t* used, std::string* err) {
  ::sync();
  // The figure counts the whole file system, not just the directory, so any other writer on it
  // during a step shows up in that step's added bytes; the sync before it makes data still in the
  // page cache count.
  struct statfs status;
  if (statfs(dir.c_str(), &status) != 0) {
    *err = "cannot examine " + dir + ": " + strerror(errno);
    return false;
  }
  *used = static_cast<int64_t>((status.f_blocks - status.f_bfree) * status.f_bsize);
  return true;
}

// Writes |count| bytes at offset |at| in chunks of at most 1 MiB, refilling the whole chunk from
// |random| each time; a short write counts as failure, and the generator's state carries over
// between calls.
bool writeRandom(int fd, uint64_t at, uint64_t count, std::mt19937_64* random, std::string* err) {
  std::vector<uint64_t> chunk(kMiB / sizeof(uint64_t));
  while (count > 0) {
    for (uint64_t& word : chunk) word = (*random)();
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, kMiB));
    if (pwrite(fd, chunk.data(), n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
      *err = std::string("cannot write an input: ") + strerror(errno);
      return false;
    }
    at += n;
    count -= n;
  }
  return true;
}

// Random bytes throughout, or, sparse, 1 MiB of them at the start, the middle and the end.
bool makePayload(const std::string& path, const CopySize& size, std::string* err) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    *err = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  // The generator is seeded with the size, so every run of the benchmark writes the same bytes for
  // a given size.
  std::mt19937_64 random(size.bytes);
  bool made = true;
  if (size.sparse) {
    // These are the three 1 MiB regions of a sparse payload, so size.bytes must be at least 1 MiB
    // or the last offset wraps. For 8 GiB they sit at 0, 4 GiB and 8 GiB minus 1 MiB, the last
    // ending exactly at the file's end.
    for (uint64_t at : {uint64_t{0}, size.bytes / 2, size.bytes - kMiB}) {
      // Because of made &&, the loop stops writing after the first failure and leaves that
      // failure's message in |err|.
      made = made && writeRandom(fd, at, kMiB, &random, err);
    }
    // Sets the length to exactly size.bytes; the gaps between the written regions stay holes.
    made = made && ftruncate(fd, static_cast<off_t>(size.bytes)) == 0;
  } else {
    made = writeRandom(fd, 0, size.bytes, &random, err);
  }
  close(fd);
  return made;
}

// Holds one series per kind of step: a time and an added-bytes figure per run, and a peak RSS that
// runStep fills on the first run only, zero until then.
struct Measured {
  std::vector<double> seconds;
  std::vector<double> added;
  long peakRssKiB = 0;
};

// Takes its argument by value, so the caller's order is kept. An even count averages the two
// middle values, so {3, 1, 4, 2} gives 2.5, and an empty series gives 0.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// One timed step: a program and its arguments, and the output it writes, removed after each run
// so that every run creates it afresh.
struct Step {
  std::string name;
  std::vector<std::string> argv;
  std::string output;
  std::vector<std::string> syncArgv;  // run and timed after it, when given
};

// Runs the step with only PATH in its environment and adds its time and used-block change to
// |measured|. For a step with syncArgv, it also adds the step's time plus the sync's to |synced|.
// The block change is read after the sync, and usedBytes syncs anyway, so it counts what the
// output finally occupies.
bool runStep(const CopyBenchmarkSetup& setup, const Step& step, Measured* measured,
             Measured* synced, std::string* err) {
  TimedProcess process({step.argv[0], step.argv, {"PATH=/usr/bin:/bin"}, ""});
  TimedRun run;
  int64_t before = 0, after = 0;
  if (!usedBytes(setup.workDir, &before, err) || !process.run(&run, err)) return false;
  if (run.status != 0) {
    *err = step.name + " failed with status " + std::to_string(run.status);
    return false;
  }
  measured->seconds.push_back(run.seconds);
  if (!step.syncArgv.empty()) {
    TimedProcess sync({step.syncArgv[0], step.syncArgv, {}, ""});
    TimedRun syncRun;
    if (!sync.run(&syncRun, err)) return false;
    // The two processes are timed separately and summed, so the gap between them is not counted.
    synced->seconds.push_back(run.seconds + syncRun.seconds);
  }
  if (!usedBytes(setup.workDir, &after, err)) return false;
  measured->added.push_back(static_cast<double>(after - before));
  // Removed, its pages are dropped unwritten, so that no write-back of one step falls on the next.
  fs::remove(step.output);
  // Peak RSS comes from one extra run through the probe whose time is not recorded, made on the
  // first call for each Measured; its output is removed again so the next step starts without it.
  if (measured->peakRssKiB == 0) {
    TimedRun probed;
    if (!process.measurePeakRss(setup.probePath, setup.workDir + "/rss", &probed, err)) {
      return false;
    }
    measured->peakRssKiB = probed.peakRssKiB;
    fs::remove(step.output);
  }
  return true;
}

// Formats into a 64-byte buffer; snprintf cuts anything longer.
std::string format(const char* pattern, double value) {
  char text[64];
  snprintf(text, sizeof text, pattern, value);
  return text;
}

// Below 0.1 s the value is shown in milliseconds: 0.0423 becomes "42.3 ms", while 1.5 becomes
// "1.500 s".
std::string secondsText(double seconds) {
  return seconds < 0.1 ? format("%.1f ms", seconds * 1000) : format("%.3f s", seconds);
}

// Chooses the unit by absolute size, so a negative change, when the file system freed blocks
// during a step, keeps its sign: 524288 gives "512 KiB" and -3145728 gives "-3.0 MiB".
std::string sizeText(int64_t bytes) {
  double magnitude = static_cast<double>(bytes < 0 ? -bytes : bytes);
  if (magnitude < 1024 * 1024) return format("%.0f KiB", static_cast<double>(bytes) / 1024);
  return format("%.1f MiB", static_cast<double>(bytes) / (1024 * 1024));
}

}  // namespace

bool runCopySize(const CopyBenchmarkSetup& setup, const CopySize& size, std::vector<CopyRow>* rows,
                 std::string* err) {
  const std::string dir = setup.workDir;
  const std::string payload = dir + "/payload", archive = dir + "/app.qpa", exe = dir + "/app";
  const std::string out = dir + "/out", launcher = dir + "/launcher";
  const std::string& qpa = setup.qpaPath;
  std::error_code error;
  // The launcher is copied, not linked, and overwrite_existing replaces a copy left from an
  // earlier size.
  if (!fs::copy_file(setup.launcherPath, launcher, fs::copy_options::overwrite_existing, error)) {
    *err = "cannot copy the launcher to " + launcher + ": " + error.message();
    return false;
  }
  if (!makePayload(payload, size, err)) return false;
  // The inputs are made by the tool itself, as a user's are.
  for (std::vector<std::string> argv :
       {std::vector<std::string>{qpa, "pack", payload, "-o", archive},
        {qpa, "embed", launcher, archive, "-o", exe}}) {
    TimedRun made;
    // pack builds app.qpa from the payload, and embed joins the launcher copy and that archive
    // into app, which is the input of extract and strip.
    if (!TimedProcess({qpa, argv, {}, ""}).run(&made, err)) return false;
    if (made.status != 0) {
      *err = "cannot make the inputs of " + size.name + ": qpa " + argv[1] + " failed";
      return false;
    }
  }
  ::sync();
  // Receives the synced figures of the qpa steps, which have no sync command, so it stays empty.
  Measured unused;

  struct Command {
    std::string name, input;
    std::vector<std::string> argv;
  };
  // Each command reads one input and writes |out|, and the cp step beside it copies that same
  // input file to the same output path.
  const std::vector<Command> commands = {
      {"pack", payload, {qpa, "pack", payload, "-o", out}},
      {"embed", archive, {qpa, "embed", launcher, archive, "-o", out}},
      {"extract", exe, {qpa, "extract", exe, "-o", out}},
      {"strip", exe, {qpa, "strip", exe, "-o", out}},
  };
  // Keeps three series per command: qpa alone, cp alone, and cp followed by sync of its output.
  std::vector<Measured> tool(commands.size()), cp(commands.size()), cpSync(commands.size());
  for (int repetition = 0; repetition < setup.repetitions; ++repetition) {
    for (size_t i = 0; i < commands.size(); ++i) {
      const Command& c = commands[i];
      Step copy = {"cp", {"/bin/cp", c.input, out}, out, {"/bin/sync", out}};
      Step command = {c.name, c.argv, out, {}};
      // Alternated, so that neither always runs first.
      if (repetition % 2 == 0) {
        if (!runStep(setup, copy, &cp[i], &cpSync[i], err) ||
            !runStep(setup, command, &tool[i], &unused, err)) {
          return false;
        }
      } else if (!runStep(setup, command, &tool[i], &unused, err) ||
                 !runStep(setup, copy, &cp[i], &cpSync[i], err)) {
        return false;
      }
    }
  }
  // Emits one row per command; each time and added figure is a median over the repetitions, and
  // each peak RSS comes from the single probe run of its series.
  for (size_t i = 0; i < commands.size(); ++i) {
    rows->push_back({setup.fileSystem, size.name, commands[i].name, median(tool[i].seconds),
                     median(cp[i].seconds), median(cpSync[i].seconds), tool[i].peakRssKiB,
                     cp[i].peakRssKiB, static_cast<int64_t>(median(tool[i].added)),
                     static_cast<int64_t>(median(cp[i].added))});
  }
  // The output is already gone after each step; this removes the inputs and the probe's rss file,
  // so the next size starts in an empty work directory.
  for (const std::string& path : {payload, archive, exe, launcher, dir + "/rss"}) {
    fs::remove(path);
  }
  return true;
}

bool runAlignmentCases(const CopyBenchmarkSetup& setup, uint64_t bytes, uint64_t launcherSize,
                       std::vector<AlignmentRow>* rows, std::string* err) {
  const std::string payload = setup.workDir + "/payload", out = setup.workDir + "/out";
  // Uses dense random bytes, so every byte of the payload is real data to copy.
  if (!makePayload(payload, {"", bytes, false}, err)) return false;
  RegularFile source;
  // The source is opened once and reused by every alignment and repetition.
  if (!source.open(payload, err)) return false;
  struct Alignment {
    std::string name;
    uint64_t bytes;
  } alignments[] = {{"none", 1}, {"4 KiB", 4096}, {"64 KiB", 64 << 10}, {"2 MiB", 2 << 20}};
  for (const Alignment& alignment : alignments) {
    // Rounds launcherSize up to the next multiple of the alignment. For a 70,000-byte launcher,
    // none keeps 70,000, 4 KiB gives 73,728, 64 KiB gives 131,072 and 2 MiB gives 2,097,152.
    const uint64_t offset =
        (launcherSize + alignment.bytes - 1) / alignment.bytes * alignment.bytes;
    std::vector<double> seconds, added;
    for (int repetition = 0; repetition < setup.repetitions; ++repetition) {
      int64_t before = 0, after = 0;
      if (!usedBytes(setup.workDir, &before, err)) return false;
      // The timing covers open, the copy, fsync and close together, so it stops only after fsync
      // has returned.
      auto start = std::chrono::steady_clock::now();
      // The file is new and truncated, and nothing is written before |offset|.
      int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      bool copied = fd >= 0 && copyFileRange(source, 0, bytes, fd, offset, out, nullptr, err) &&
                    fsync(fd) == 0;
      if (fd >= 0) close(fd);
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (!copied) {
        // copyFileRange may already have set |err|; otherwise the failure came from open or fsync,
        // and errno gives the reason.
        if (err->empty()) *err = "cannot write " + out + ": " + strerror(errno);
        return false;
      }
      if (!usedBytes(setup.workDir, &after, err)) return false;
      added.push_back(static_cast<double>(after - before));
      // Removed so that the next repetition starts from an empty file and these blocks no longer
      // count.
      fs::remove(out);
    }
    rows->push_back({setup.fileSystem, alignment.name, offset, median(seconds),
                     static_cast<int64_t>(median(added))});
  }
  fs::remove(payload);
  return true;
}

// Prints one Markdown row per alignment, in the order the rows were appended.
std::string alignmentTable(const std::vector<AlignmentRow>& rows) {
  std::string table =
      "| file system | alignment | payload offset | copy and fsync | data added |\n"
      "|---|---|---|---|---|\n";
  for (const AlignmentRow& row : rows) {
    table += "| " + row.fileSystem + " | " + row.alignment + " | " + std::to_string(row.offset) +
             " | " + secondsText(row.seconds) + " | " + sizeText(row.addedBytes) + " |\n";
  }
  return table;
}

// Each ratio divides qpa's median by cp's, so 0.80 means qpa took four fifths of cp's time.
std::string copyTable(const std::vector<CopyRow>& rows) {
  std::string table =
      "| file system | input | command | qpa | cp | qpa / cp | cp + sync | qpa / (cp + sync) | "
      "data added qpa | data added cp | peak RSS qpa | peak RSS cp |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  for (const CopyRow& row : rows) {
    table += "| " + row.fileSystem + " | " + row.size + " | " + row.command + " | " +
             secondsText(row.seconds) + " | " + secondsText(row.cpSeconds) + " | " +
             format("%.2f", row.seconds / row.cpSeconds) + " | " + secondsText(row.cpSyncSeconds) +
             " | " + format("%.2f", row.seconds / row.cpSyncSeconds) + " | " +
             sizeText(row.addedBytes) + " | " + sizeText(row.cpAddedBytes) + " | " +
             std::to_string(row.peakRssKiB) + " KiB | " + std::to_string(row.cpPeakRssKiB) +
             " KiB |\n";
  }
  return table;
}

// Judges only rows of |targetSize|, except peak RSS, which takes qpa's largest value over every
// row of every size and file system.
std::string copyTargets(const std::vector<CopyRow>& rows, const std::string& targetSize,
                        const std::string& ownFileSystem, const std::string& sharingFileSystem) {
  std::string text;
  long peak = 0;
  auto verdict = [](bool met) { return met ? std::string("met") : std::string("missed"); };
  for (const CopyRow& row : rows) {
    peak = std::max(peak, row.peakRssKiB);
    if (row.size != targetSize) continue;
    const double ratio = row.seconds / row.cpSeconds;
    const bool moved = row.command == "embed" || row.command == "extract";
    const std::string where = row.command + " at " + targetSize + " on " + row.fileSystem + ": ";
    if (row.fileSystem == ownFileSystem) {
      // For example, strip at 1.7 s against cp at 1.0 s gives a ratio of 1.70, which is over 1.5
      // and so missed.
      double limit = moved ? kMovedRatioTarget : kRatioTarget;
      text += where + format("%.2f", ratio) + " times cp (limit " + format("%.1f", limit) +
              "): " + verdict(ratio <= limit) + "\n";
    } else if (row.fileSystem == sharingFileSystem && moved) {
      text += where + format("%.2f", ratio) + " times cp (limit " +
              format("%.1f", kSharedRatioTarget) + "): " + verdict(ratio <= kSharedRatioTarget) +
              "; " + sizeText(row.addedBytes) + " of data added (limit " +
              sizeText(kSharedAddedTarget) + "): " + verdict(row.addedBytes <= kSharedAddedTarget) +
              "\n";
    }
  }
  text += "peak RSS at every size: " + std::to_string(peak) + " KiB (limit " +
          std::to_string(kPeakRssTargetKiB) + " KiB): " + verdict(peak <= kPeakRssTargetKiB) + "\n";
  return text;
}
