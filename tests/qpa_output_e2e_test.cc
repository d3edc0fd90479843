// What qpa leaves in an output's directory when it is killed outright, when several runs write one
// output at once, and whether its bytes depend on anything but its inputs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "testing/built_paths.h"
#include "testing/file_bytes.h"
#include "testing/process_runner.h"
#include "testing/scratch_directory.h"

namespace {

constexpr size_t kMiB = 1024 * 1024;
// strace's own path: the tests run with an environment they set whole, PATH included.
constexpr char kStrace[] = "/usr/bin/strace";

std::string randomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

ProcessOutcome run(const std::string& program, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env = {}) {
  ProcessLaunch spec;
  spec.program = program;
  spec.argv = argv;
  spec.env = env;
  spec.timeoutSeconds = 120;
  ProcessOutcome result;
  std::string err;
  EXPECT_TRUE(runProcess(spec, &result, &err)) << err;
  return result;
}

std::vector<std::string> qpaArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {builtQpaPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ProcessOutcome runQpa(const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
  return run(builtQpaPath(), qpaArgv(args), env);
}

// A run of qpa that strace stops with SIGKILL on entering the |when|th call of |syscall|, before
// the call is made: a kill at a chosen point of the write, the same on every run.
ProcessOutcome runQpaKilledAt(const std::string& syscall, int when,
                              const std::vector<std::string>& args) {
  std::vector<std::string> argv = {
      "strace",
      "-f",
      "-qq",
      "-o",
      "/dev/null",
      "-e",
      "trace=" + syscall,
      "-e",
      "inject=" + syscall + ":signal=KILL:when=" + std::to_string(when)};
  std::vector<std::string> qpa = qpaArgv(args);
  argv.insert(argv.end(), qpa.begin(), qpa.end());
  return run(kStrace, argv);
}

// The large inputs every kill test shares: a payload of 40 MiB of data, so that the copy takes
// several calls and passes several writeback steps, and the launcher to embed it into.
class QpaKilled : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDirectory("korvel-kill");
    writeFile(dir_->file("payload"), randomBytes(40 * kMiB, 1));
    writeFile(dir_->file("small"), "small payload");
    ProcessOutcome packed = runQpa({"pack", dir_->file("payload"), "-o", dir_->file("big.qpa")});
    ASSERT_EQ(packed.status, 0) << packed.err;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static ScratchDirectory* dir_;
};

ScratchDirectory* QpaKilled::dir_ = nullptr;

TEST_F(QpaKilled, AKillAtAnyPointOfPackOrEmbedLeavesTheOldOutputAndNothingElse) {
  struct Point {
    std::string what;
    std::string syscall;
    int when;
    bool overOldOutput;  // a point that only the replacement of an existing output passes
  };
  // The first byte of a copy goes through copy_file_range; fsync is the last step before the file
  // is named. An absent output is linked in one call; an existing one is replaced by a link under
  // a hidden name, after the direct link failed, and a rename.
  const std::vector<Point> points = {
      {"before the first byte", "copy_file_range", 1, false},
      {"mid-copy, after 8 MiB", "copy_file_range", 2, false},
      {"mid-copy, at a writeback step", "sync_file_range", 2, false},
      {"during the fsync", "fsync", 1, false},
      {"before the output is named", "linkat", 1, false},
      {"before the hidden name is linked", "linkat", 2, true},
  };
  struct Command {
    std::string what;
    std::vector<std::string> args;  // OUT stands for the output
  };
  const std::vector<Command> commands = {
      {"pack", {"pack", dir_->file("payload"), "-o", "OUT"}},
      {"embed", {"embed", builtLauncherPath(), dir_->file("big.qpa"), "-o", "OUT"}},
  };
  for (const Command& command : commands) {
    for (bool oldOutput : {true, false}) {
      for (const Point& point : points) {
        if (point.overOldOutput && !oldOutput) continue;
        SCOPED_TRACE(command.what + (oldOutput ? " over an old output, " : " to a new output, ") +
                     point.what);
        ScratchDirectory out("korvel-kill-out");
        std::string old;
        if (oldOutput) {
          ProcessOutcome packed = runQpa({"pack", dir_->file("small"), "-o", out.file("app")});
          ASSERT_EQ(packed.status, 0) << packed.err;
          old = readFile(out.file("app"));
        }
        std::vector<std::string> args = command.args;
        for (std::string& arg : args) {
          if (arg == "OUT") arg = out.file("app");
        }
        ProcessOutcome killed = runQpaKilledAt(point.syscall, point.when, args);
        // strace ends as its tracee did; a run that finished never reached the point.
        EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        if (oldOutput) {
          EXPECT_EQ(out.names(), std::set<std::string>{"app"});
          EXPECT_TRUE(readFile(out.file("app")) == old) << "the old output changed";
        } else {
          EXPECT_EQ(out.names(), std::set<std::string>{});
        }
      }
    }
  }
}

// Between the link under a hidden name and the rename over the output, no call can make the two
// one: a kill there leaves the hidden name, which the next write of that output removes.
TEST_F(QpaKilled, AKillBetweenLinkAndRenameLeavesANameThatTheNextWriteRemoves) {
  ScratchDirectory out("korvel-kill-out");
  ASSERT_EQ(runQpa({"pack", dir_->file("small"), "-o", out.file("app")}).status, 0);
  std::string old = readFile(out.file("app"));
  ProcessOutcome killed =
      runQpaKilledAt("rename", 1, {"pack", dir_->file("payload"), "-o", out.file("app")});
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  std::set<std::string> names = out.names();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names.count("app"), 1u);
  EXPECT_EQ(names.begin()->rfind(".app.qpa-", 0), 0u) << *names.begin();
  EXPECT_TRUE(readFile(out.file("app")) == old) << "the old output changed";
  // A write of another output in the same directory leaves it; the next write of this one does not.
  ASSERT_EQ(runQpa({"pack", dir_->file("small"), "-o", out.file("other")}).status, 0);
  EXPECT_EQ(out.names().size(), 3u);
  ASSERT_EQ(runQpa({"pack", dir_->file("small"), "-o", out.file("app")}).status, 0);
  EXPECT_EQ(out.names(), (std::set<std::string>{"app", "other"}));
}

TEST(QpaConcurrentWriters, FourRunsWritingOneOutputLeaveOneOfTheirArchivesWhole) {
  ScratchDirectory dir("korvel-race");
  constexpr int kWriters = 4;
  std::set<std::string> archives;
  for (int i = 0; i < kWriters; ++i) {
    std::string payload = dir.file("payload" + std::to_string(i));
    writeFile(payload, randomBytes(8 * kMiB, 10 + i));
    std::string own = dir.file("own" + std::to_string(i));
    ASSERT_EQ(runQpa({"pack", payload, "-o", own}).status, 0);
    archives.insert(readFile(own));
    ASSERT_EQ(unlink(own.c_str()), 0);
  }
  ScratchDirectory out("korvel-race-out");
  // Several rounds, over an absent output and then over the last round's.
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<ProcessOutcome> outcomes(kWriters);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] {
        outcomes[i] =
            runQpa({"pack", dir.file("payload" + std::to_string(i)), "-o", out.file("app")});
      });
    }
    for (std::thread& writer : writers) writer.join();
    for (const ProcessOutcome& outcome : outcomes) EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(out.names(), std::set<std::string>{"app"});
    EXPECT_EQ(archives.count(readFile(out.file("app"))), 1u) << "the output is none of theirs";
  }
}

TEST(QpaReproducible, TheSameInputsGiveTheSameBytesUnderAnyTimeZoneLocaleAndUmask) {
  ScratchDirectory dir("korvel-repro");
  writeFile(dir.file("payload"), randomBytes(100000, 3));
  writeFile(dir.file("launcher"), readFile(builtLauncherPath()), 0755);
  struct Setting {
    std::vector<std::string> env;
    mode_t umask;
  };
  const std::vector<Setting> settings = {
      {{}, 022},
      {{"TZ=Pacific/Kiritimati", "LC_ALL=C.UTF-8"}, 077},
      {{"TZ=America/St_Johns", "LANG=tr_TR.UTF-8", "LC_ALL=tr_TR.UTF-8"}, 0},
      {{"TZ=UTC+12", "LC_ALL=POSIX", "SOURCE_DATE_EPOCH=1"}, 027},
  };
  std::string firstArchive, firstApp;
  for (size_t i = 0; i < settings.size(); ++i) {
    SCOPED_TRACE("setting " + std::to_string(i));
    const Setting& setting = settings[i];
    std::string archive = dir.file("app.qpa" + std::to_string(i));
    std::string app = dir.file("app" + std::to_string(i));
    // The child inherits the umask; the tests of this binary run one at a time.
    mode_t previous = umask(setting.umask);
    ProcessOutcome packed = runQpa({"pack", dir.file("payload"), "-o", archive, "--start-message",
                                    "Starting", "--uuid", "0123"},
                                   setting.env);
    ProcessOutcome embedded =
        runQpa({"embed", dir.file("launcher"), archive, "-o", app}, setting.env);
    umask(previous);
    ASSERT_EQ(packed.status, 0) << packed.err;
    ASSERT_EQ(embedded.status, 0) << embedded.err;
    if (i == 0) {
      firstArchive = readFile(archive);
      firstApp = readFile(app);
      continue;
    }
    EXPECT_TRUE(readFile(archive) == firstArchive) << "the archive differs";
    EXPECT_TRUE(readFile(app) == firstApp) << "the executable differs";
  }
}

}  // namespace
