// The qpa command line as a whole: every subcommand's help, and a missing subcommand.
#include <gtest/gtest.h>

#include "testing/qpa_test_support.h"

namespace {

TEST(QpaCommandLine, EverySubcommandExplainsItself) {
  const std::pair<std::string, std::string> usages[] = {
      {"pack", "Usage: qpa pack [OPTIONS] PAYLOAD\n"},
      {"embed", "Usage: qpa embed [OPTIONS] [LAUNCHER] ARCHIVE\n"},
      {"show", "Usage: qpa show [OPTIONS] FILE\n"},
      {"check", "Usage: qpa check [OPTIONS] EXECUTABLE\n"},
      {"extract", "Usage: qpa extract [OPTIONS] FILE\n"},
      {"strip", "Usage: qpa strip [OPTIONS] EXECUTABLE\n"},
  };
  // Each subcommand's own --help exits 0, writes nothing to stderr, and contains its usage line.
  for (const auto& [name, usage] : usages) {
    ProcessOutcome run = runQpa({name, "--help"});
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_NE(run.out.find(usage), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << name;
  }
  // The top-level help lists every subcommand on a line made of two spaces, the name and a space.
  ProcessOutcome run = runQpa({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const auto& [name, usage] : usages) {
    EXPECT_NE(run.out.find("\n  " + name + " "), std::string::npos) << name << "\n" << run.out;
  }
}

TEST(QpaCommandLine, ASubcommandIsNeeded) {
  // With no arguments, parsing succeeds, so the message comes from qpa_main's fallthrough rather
  // than from the parser.
  ProcessOutcome run = runQpa({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "qpa: no subcommand given: pack, embed, show, check, extract or strip (see qpa "
            "--help)\n");
  // "list" is not a subcommand, so the parser refuses it as an unexpected argument.
  run = runQpa({"list"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "qpa: The following argument was not expected: list\n");
}

}  // namespace
