// The launcher installed with qpa: found from qpa's own file, wherever the installation lies.
#include "qpa/installed_launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/built_paths.h"
#include "testing/file_bytes.h"
#include "testing/qpa_test_support.h"

namespace {

namespace fs = std::filesystem;

TEST(InstalledLauncher, LiesBelowTheToolsPrefix) {
  // For "/qpa" the directory is the root, and a ".." right after the root normalizes away, giving
  // "/lib/korvel-launcher/launcher".
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/qpa", "/usr/lib/korvel-launcher/launcher"},
      {"/opt/korvel/1.0/bin/qpa", "/opt/korvel/1.0/lib/korvel-launcher/launcher"},
      {"/qpa", "/lib/korvel-launcher/launcher"},
  };
  for (const auto& [tool, launcher] : cases) EXPECT_EQ(launcherBesideTool(tool), launcher) << tool;
}

// An installation laid out as the package lays it out, under a prefix of the test's own, and
// reached through a link from another directory, as a user's own bin directory would hold it.
class InstalledQpaTest : public PackedAppTest {
 protected:
  // qpa is copied, not linked, into prefix_/bin so that its resolved path lies in the prefix. The
  // link from elsewhere/qpa then checks that the launcher is sought beside the resolved file, not
  // beside the link.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(packApp("out Hello\\n\n", 0755));
    fs::create_directories(prefix_ + "/bin");
    fs::create_directories(prefix_ + "/lib/korvel-launcher");
    fs::copy_file(builtQpaPath(), prefix_ + "/bin/qpa");
    writeFile(installed_, installedBytes_, 0755);
    fs::create_directory(dir_.file("elsewhere"));
    fs::create_symlink(prefix_ + "/bin/qpa", link_);
  }

  ProcessOutcome runInstalled(const std::vector<std::string>& args) {
    return runProgram(link_, args, {});
  }

  std::string prefix_ = dir_.file("prefix");
  std::string installed_ = prefix_ + "/lib/korvel-launcher/launcher";
  std::string link_ = dir_.file("elsewhere/qpa");
  // The magic is split from "ELF" because E and F are hex digits that would otherwise join the
  // \x7f escape.
  std::string installedBytes_ =
      "\x7f"
      "ELF the installed launcher";
};

TEST_F(InstalledQpaTest, VersionNamesTheInstalledLauncher) {
  ProcessOutcome run = runInstalled({"--version"});
  EXPECT_EQ(run.status, 0);
  // The expected path is canonical because qpa resolves its own path with realpath, and the test
  // directory may itself lie under a link.
  EXPECT_EQ(run.out, std::string("qpa ") + KORVEL_VERSION +
                         "\nlauncher: " + fs::canonical(installed_).string() + "\n");
  EXPECT_EQ(run.err, "");

  // The build tree installs no launcher beside its qpa.
  run = runQpa({"--version"});
  EXPECT_EQ(run.status, 0);
  // The built qpa has no lib directory beside it, so the reason carries stat's error for the path
  // launcherBesideTool gives.
  EXPECT_EQ(run.out, std::string("qpa ") + KORVEL_VERSION +
                         "\nlauncher: none installed with this qpa (" +
                         launcherBesideTool(fs::canonical(builtQpaPath())) +
                         ": No such file or directory)\n");
}

TEST_F(InstalledQpaTest, EmbedTakesTheInstalledLauncherUnlessOneIsGiven) {
  ProcessOutcome run = runInstalled({"embed", archive_, "-o", out_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  const std::string expected = dir_.file("expected");
  // Embedding with the installed launcher named explicitly must give the same bytes as leaving
  // LAUNCHER out.
  ASSERT_EQ(runQpa({"embed", installed_, archive_, "-o", expected}).status, 0);
  EXPECT_EQ(readFile(out_), readFile(expected));

  // An explicit LAUNCHER wins.
  run = runInstalled({"embed", launcher_, archive_, "-o", out_});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(runQpa({"embed", launcher_, archive_, "-o", expected}).status, 0);
  EXPECT_EQ(readFile(out_), readFile(expected));
  // The output begins with launcher_'s bytes, so the given launcher, not the installed one, was
  // used.
  EXPECT_EQ(readFile(out_).substr(0, launcherBytes_.size()), launcherBytes_);

  // These are removed so that the refused runs below start with no output file present.
  fs::remove(out_);
  fs::remove(expected);
  expectRefused(dir_, {{{"embed", "-o", out_}, "qpa: ARCHIVE is required\n"},
                       {{"embed", archive_, "-o", out_},
                        "qpa: no LAUNCHER given, and no launcher is installed with this qpa (" +
                            launcherBesideTool(fs::canonical(builtQpaPath())) +
                            ": No such file or directory)\n"}});
}

}  // namespace
