/*
 * Tests the runtime library search: how locateRuntime names the library from a data block's
 * version fields, the order in which candidates are tested (the application's platform directory,
 * then each library-path entry), and the trace each stage writes. A fixture gives each test a
 * fresh temporary tree with an application directory and clears QPAX_VERBOSE and LD_LIBRARY_PATH,
 * which guards restore afterward. The tests also show that the search takes its library path and
 * trace only as arguments.
 */
#include "runtime_search/runtime_search.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "testing/captured_output.h"
#include "testing/expand_keys.h"

namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "libqxzekztvrt.so.7.14.1";

// Restores one environment variable to what it was when the guard was made.
class ScopedEnvironmentVariable {
 public:
  // An empty optional records that the variable was unset, so the destructor unsets it instead of
  // setting it to empty text.
  explicit ScopedEnvironmentVariable(const char* name) : name_(name) {
    if (const char* value = getenv(name)) saved_ = value;
  }
  ~ScopedEnvironmentVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void set(const std::string& value) { setenv(name_, value.c_str(), 1); }
  void unset() { unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// Worked from the tests: updater "1" gives libqxzekztvrt.so.7.14.1, while "0" drops the third part
// and gives libqxzekztvrt.so.7.14.
DataBlock blockWithUpdater(const char* updater) {
  // The fixed fields hold 4 bytes each, padded with NULs.
  DataBlock block;
  block.majorVersion = std::string("7\0\0\0", 4);
  block.minorVersion = std::string("14\0\0", 4);
  block.updaterVersion = std::string(updater) + std::string(4 - strlen(updater), '\0');
  return block;
}

std::string missingMessage(const std::string& name) {
  return "Could not find version 7.14.1 of the ZTV.\n"
         "Attempting to load " +
         name +
         ".\n"
         "Please install the correct version of the ZTV.\n"
         "Contact your vendor if you do not have an installer for the ZTV.";
}

std::vector<std::string> paths(const RuntimeSearch& search) {
  std::vector<std::string> out;
  for (const SearchCandidate& candidate : search.tested) out.push_back(candidate.path);
  return out;
}

class RuntimeSearchTest : public ::testing::Test {
 protected:
  // The guards are members, built before SetUp runs, so they saved the outer values before these
  // unsets; mkdtemp fills in the XXXXXX in place, giving a fresh directory per test.
  void SetUp() override {
    verboseVariable_.unset();
    libraryPath_.unset();
    std::string pattern = (fs::temp_directory_path() / "runtime_search_test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    app_ = root_ + "/app";
    platform_ = app_ + "/runtime/tzora64";
    fs::create_directories(app_);
  }

  void TearDown() override { fs::remove_all(root_); }

  // Writes one byte so the file exists, creating missing parent directories first.
  static void makeFile(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path).put('x');
  }

  ScopedEnvironmentVariable verboseVariable_{"QPAX_VERBOSE"};
  ScopedEnvironmentVariable libraryPath_{"LD_LIBRARY_PATH"};
  std::string root_;
  std::string app_;
  std::string platform_;
};

TEST_F(RuntimeSearchTest, TracesASearchThatMissesTheFirstLibraryPathEntryAndHitsTheSecond) {
  fs::create_directories(root_ + "/usr/lib");
  // The first entry exists but is empty, so the search must move past it.
  makeFile(root_ + "/opt/rt/" + kName);
  // The entry after the hit is never tested.
  const std::string libraryPath = root_ + "/usr/lib:" + root_ + "/opt/rt:" + root_ + "/later";

  std::string trace;
  RuntimeSearch search = locateRuntime(app_, blockWithUpdater("1"), libraryPath, &trace);
  EXPECT_TRUE(search.found);
  EXPECT_EQ(search.libraryName, kName);
  EXPECT_EQ(paths(search),
            (std::vector<std::string>{platform_ + "/" + kName, root_ + "/usr/lib/" + kName,
                                      root_ + "/opt/rt/" + kName}));
  // Stage 2 traces the whole library path as given, then Found with the entry that held the file.
  EXPECT_EQ(trace, std::string("build library name=") + kName + "\n" + "1. search " + app_ +
                       "/runtime/tzora64/" + kName + "\n" + "2. search " + libraryPath + "\n" +
                       "Found " + kName + " in " + root_ + "/opt/rt\n");
}

TEST_F(RuntimeSearchTest, ReportsTheServedVersionAndTheMissingFileName) {
  // Files of other updaters do not count: only the exact name is tested.
  makeFile(platform_ + "/libqxzekztvrt.so.7.14.1");
  makeFile(platform_ + "/libqxzekztvrt.so.7.14");

  // No library path: only the platform candidate is tested, and the neighbouring files of other
  // names do not satisfy it.
  RuntimeSearch search = locateRuntime(app_, blockWithUpdater("2"), std::nullopt, nullptr);
  EXPECT_FALSE(search.found);
  EXPECT_EQ(search.libraryName, "libqxzekztvrt.so.7.14.2");
  EXPECT_EQ(paths(search), (std::vector<std::string>{platform_ + "/libqxzekztvrt.so.7.14.2"}));
  EXPECT_EQ(runtimeMissingMessage(search.libraryName), missingMessage("libqxzekztvrt.so.7.14.2"));
}

TEST_F(RuntimeSearchTest, TracesAllThreeStagesWhenTheLibraryPathIsEmpty) {
  const std::string name = "libqxzekztvrt.so.7.14";

  std::string trace;
  // An empty library path still traces stage 2, with nothing after "search ", and a miss goes on
  // to stage 3.
  RuntimeSearch search = locateRuntime(app_, blockWithUpdater("0"), "", &trace);
  EXPECT_FALSE(search.found);
  EXPECT_EQ(trace, "build library name=" + name + "\n" + "1. search " + platform_ + "/" + name +
                       "\n" + "2. search \n" + "3. Try to find " + name +
                       " in registry and preference settings\n");
}

TEST_F(RuntimeSearchTest, PlatformDirectoryWinsAndADirectoryCounts) {
  // A directory at the platform path counts as found; that stage traces Find rather than Found,
  // and the library path is never tested.
  fs::create_directories(platform_ + "/" + kName);
  makeFile(root_ + "/lib/" + kName);

  std::string trace;
  RuntimeSearch search = searchRuntimeLibrary(app_, kName, root_ + "/lib", &trace);
  EXPECT_TRUE(search.found);
  EXPECT_EQ(paths(search), (std::vector<std::string>{platform_ + "/" + kName}));
  EXPECT_EQ(trace, "1. search " + platform_ + "/" + kName + "\n" + "Find " + kName + " in " +
                       platform_ + "\n");
}

// The search takes the library path and the trace text it is given, never the environment's
// values nor the standard descriptors.
TEST_F(RuntimeSearchTest, ReadsNoEnvironmentAndTracesOnlyOnTheGivenStream) {
  makeFile(root_ + "/lib/" + kName);
  // QPAX_VERBOSE is set, yet with a null trace nothing reaches either captured stream.
  verboseVariable_.set("");
  {
    CapturedOutput output;
    EXPECT_TRUE(searchRuntimeLibrary(app_, kName, root_ + "/lib", nullptr).found);
    EXPECT_EQ(output.out(), "");
    EXPECT_EQ(output.err(), "");
  }
  CapturedOutput output;
  std::string trace;
  EXPECT_TRUE(searchRuntimeLibrary(app_, kName, root_ + "/lib", &trace).found);
  EXPECT_EQ(trace, "1. search " + platform_ + "/" + kName + "\n" + "2. search " + root_ +
                       "/lib\nFound " + kName + " in " + root_ + "/lib\n");
  EXPECT_EQ(output.out(), "");
  EXPECT_EQ(output.err(), "");
  // LD_LIBRARY_PATH now holds the file's directory, yet without a given library path the search
  // misses.
  libraryPath_.set(root_ + "/lib");
  EXPECT_FALSE(searchRuntimeLibrary(app_, kName, std::nullopt, nullptr).found);
}

struct LibraryPathHitCase {
  const char* label;
  // "@" stands for the case's own directory.
  const char* libraryPath;
  // Directories, each ending in "/", to which kName is appended.
  std::vector<const char*> files;
  // The entry as it appears in the library path, untrimmed.
  const char* foundIn;
};

std::string expand(const std::string& text, const std::string& directory) {
  return expandKeys(text, {{"@", directory}});
}

TEST_F(RuntimeSearchTest, ShowsTheFirstLibraryPathEntryThatHoldsTheFileAsWritten) {
  // An empty entry, or a path of only separators, is the working directory and traces as an empty
  // entry; a padded entry is found but shown with its blanks; entries are tried in list order, so
  // c wins over b.
  const LibraryPathHitCase cases[] = {
      {"empty entry is the working directory", "@/a::@/b", {"@/cwd/", "@/b/"}, ""},
      {"blank-padded entry with trailing slash", "@/a: @/b/ \t:@/c", {"@/b/", "@/c/"}, " @/b/ \t"},
      {"first hit in list order", "@/a:@/c:@/b", {"@/b/", "@/c/"}, "@/c"},
      {"only separators", "::", {"@/cwd/"}, ""},
  };
  const fs::path savedCwd = fs::current_path();
  int index = 0;
  for (const LibraryPathHitCase& c : cases) {
    // A directory per case, so files left by an earlier case cannot satisfy a later one.
    const std::string directory = root_ + "/case" + std::to_string(index++);
    fs::create_directories(directory + "/cwd");
    for (const char* file : c.files) makeFile(expand(file, directory) + kName);
    // The working directory is set per case so that empty entries resolve to the case's cwd, and
    // it is restored before the checks so that a failing case does not leave it moved.
    fs::current_path(directory + "/cwd");
    const std::string libraryPath = expand(c.libraryPath, directory);

    std::string trace;
    bool found = searchRuntimeLibrary(app_, kName, libraryPath, &trace).found;
    fs::current_path(savedCwd);
    EXPECT_TRUE(found) << c.label;
    EXPECT_EQ(trace, "1. search " + platform_ + "/" + kName + "\n" + "2. search " + libraryPath +
                         "\n" + "Found " + kName + " in " + expand(c.foundIn, directory) + "\n")
        << c.label;
  }
}

}  // namespace
