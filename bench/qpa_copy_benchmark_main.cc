// qpa_copy_benchmark: pack, embed, extract and strip timed beside cp of the same input, at 16 KiB,
// 512 MiB of random bytes and 4 GiB sparse, with the data they add and their peak resident sets,
// on the machine's own file system and on an XFS, which shares blocks between files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "bench/copy_cases.h"
#include "testing/built_paths.h"
#include "testing/loop_file_system.h"
#include "testing/process_runner.h"

namespace {

constexpr const char* kUsage =
    "usage: qpa_copy_benchmark [--scratch DIR] [--repetitions N]\n"
    "Times qpa pack, embed, extract and strip, each beside cp of the file it reads (and cp\n"
    "followed by sync of its copy, since qpa syncs its output), on a 16 KiB and a 512 MiB\n"
    "payload of random bytes and a 4 GiB sparse one, every command N times (default 5),\n"
    "interleaved with its cp, and prints the medians, the ratios, the data blocks that each\n"
    "output adds to its file system, the peak resident sets and the targets. It runs on the file\n"
    "system of DIR, then, as root, on an XFS that it makes in DIR and mounts through a loop\n"
    "device. On each, it also times embed's bulk copy of the 512 MiB payload at each alignment.\n"
    "DIR (default: qpa-copy-scratch in the build tree) must not exist and is removed at the end;\n"
    "the 512 MiB inputs take 1.5 GiB of its disk meanwhile, twice that with the XFS. Nothing is\n"
    "asserted.\n";

constexpr uint64_t kAlignmentCaseBytes = uint64_t{512} << 20;
// Room for the 512 MiB case's inputs and outputs and the sparse ones' data.
constexpr uint64_t kXfsBytes = uint64_t{4} << 30;

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The type of the file system that holds |dir|, as the mount table names it.
std::string fileSystemType(const std::string& dir) {
  ProcessLaunch launch;
  launch.program = "/usr/bin/findmnt";
  launch.argv = {"findmnt", "--noheadings", "--output", "FSTYPE", "--target", dir};
  ProcessOutcome outcome;
  std::string err;
  if (!runProcess(launch, &outcome, &err) || outcome.status != 0 || outcome.out.empty()) {
    return "own";
  }
  return outcome.out.substr(0, outcome.out.find('\n'));
}

bool runFileSystem(CopyBenchmarkSetup setup, std::vector<CopyRow>* rows,
                   std::vector<AlignmentRow>* alignments, std::string* err) {
  const CopySize sizes[] = {{"16 KiB", 16 << 10, false},
                            {"512 MiB", uint64_t{512} << 20, false},
                            {"4 GiB sparse", uint64_t{4} << 30, true}};
  for (const CopySize& size : sizes) {
    if (!runCopySize(setup, size, rows, err)) return false;
  }
  return runAlignmentCases(setup, kAlignmentCaseBytes,
                           std::filesystem::file_size(setup.launcherPath), alignments, err);
}

}  // namespace

int main(int argc, char** argv) {
  CopyBenchmarkSetup setup;
  setup.qpaPath = builtQpaPath();
  setup.launcherPath = builtLauncherPath();
  setup.probePath = KORVEL_PROBE_PATH;
  std::string scratch = KORVEL_COPY_SCRATCH;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 < argc && arg == "--scratch") {
      scratch = argv[++i];
    } else if (i + 1 < argc && arg == "--repetitions" && atoi(argv[i + 1]) > 0) {
      setup.repetitions = atoi(argv[++i]);
    } else {
      std::cerr << "qpa_copy_benchmark: unexpected argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  std::error_code error;
  if (!std::filesystem::create_directory(scratch, error)) {
    std::cerr << "qpa_copy_benchmark: cannot create " << scratch << ": "
              << (error ? error.message() : "it exists") << "\n";
    return 2;
  }
  std::cout << "load before: " << loadAverage() << "\n";
  std::vector<CopyRow> rows;
  std::vector<AlignmentRow> alignments;
  std::string err;
  setup.workDir = scratch + "/own";
  std::filesystem::create_directory(setup.workDir, error);
  setup.fileSystem = fileSystemType(scratch);
  const std::string own = setup.fileSystem;
  bool ran = runFileSystem(setup, &rows, &alignments, &err);
  LoopFileSystem xfs;
  std::string xfsSkipped;
  if (ran && xfs.make(scratch + "/xfs.img", scratch + "/xfs", kXfsBytes,
                      {"/usr/sbin/mkfs.xfs", "-q"}, "xfs", &xfsSkipped)) {
    setup.workDir = scratch + "/xfs";
    setup.fileSystem = "XFS on a loop device";
    ran = runFileSystem(setup, &rows, &alignments, &err);
  }
  xfs.remove();
  if (!ran) std::cerr << "qpa_copy_benchmark: " << err << "\n";
  std::filesystem::remove_all(scratch, error);
  std::cout << "load after: " << loadAverage() << "\n";
  if (!xfsSkipped.empty()) std::cout << "XFS skipped: " << xfsSkipped << "\n";
  std::cout << "\n"
            << copyTable(rows) << "\n"
            << alignmentTable(alignments) << "\n"
            << copyTargets(rows, "512 MiB", own, "XFS on a loop device");
  return ran ? 0 : 1;
}
