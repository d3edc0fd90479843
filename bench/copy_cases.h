// The qpa copy benchmark: pack, embed, extract and strip on inputs of growing size, each timed
// beside cp of the file it reads, in one run, with their peak resident sets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CopySize {
  std::string name;  // as the table shows it
  uint64_t bytes = 0;
  bool sparse = false;  // a few MiB of data, holes elsewhere; otherwise random bytes throughout
};

struct CopyRow {
  std::string fileSystem;
  std::string size;
  std::string command;
  double seconds = 0;        // median wall time of the qpa command
  double cpSeconds = 0;      // median wall time of cp of the same input
  double cpSyncSeconds = 0;  // the same cp followed by sync of its output
  long peakRssKiB = 0;       // of the qpa command
  long cpPeakRssKiB = 0;
  // The median of the data blocks that the output added to its file system, once written.
  int64_t addedBytes = 0;
  int64_t cpAddedBytes = 0;
};

struct CopyBenchmarkSetup {
  std::string qpaPath, launcherPath, probePath;
  // Where the inputs and outputs go, on the file system named |fileSystem|; the launcher is copied
  // there first, so that its blocks can be shared too.
  std::string workDir;
  std::string fileSystem;
  int repetitions = 5;
};

// The bulk copy of embed on its own: a payload copied through the kernel into a new file at an
// offset of each alignment after the launcher, then synced.
struct AlignmentRow {
  std::string fileSystem;
  std::string alignment;
  uint64_t offset = 0;
  double seconds = 0;
  int64_t addedBytes = 0;
};

// Copies a payload of |bytes| random bytes to a new file after a launcher of |launcherSize|, at
// that offset and at the next multiple of each alignment, |repetitions| times, and appends a row
// each to |rows|.
bool runAlignmentCases(const CopyBenchmarkSetup& setup, uint64_t bytes, uint64_t launcherSize,
                       std::vector<AlignmentRow>* rows, std::string* err);
std::string alignmentTable(const std::vector<AlignmentRow>& rows);

// Lays out the inputs of |size| in the work directory, runs every command and its cp
// |repetitions| times, interleaved, and appends one row a command to |rows|. The inputs are
// removed afterwards.
bool runCopySize(const CopyBenchmarkSetup& setup, const CopySize& size, std::vector<CopyRow>* rows,
                 std::string* err);

// The rows as a Markdown table, and the targets as met or missed.
std::string copyTable(const std::vector<CopyRow>& rows);
std::string copyTargets(const std::vector<CopyRow>& rows, const std::string& targetSize,
                        const std::string& ownFileSystem, const std::string& sharingFileSystem);
