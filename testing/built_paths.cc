/*
 * Joins relative paths onto the build and source trees, whose roots come from compile-time macros.
 */
#include "testing/built_paths.h"

#include <stdlib.h>

std::string buildTreePath(const std::string& relative) {
  return std::string(KORVEL_BUILD_DIR) + "/" + relative;
}

std::string sourceTreePath(const std::string& relative) {
  return std::string(KORVEL_SOURCE_DIR) + "/" + relative;
}

std::string builtLauncherPath() {
  const char* underTest = getenv("KORVEL_TEST_LAUNCHER");
  // An empty KORVEL_TEST_LAUNCHER counts as unset.
  return underTest && *underTest ? underTest : buildTreePath("bin/launcher");
}

std::string builtStandinPath() { return buildTreePath("bin/libqxzekztvrt.so"); }

std::string builtQpaPath() { return buildTreePath("bin/qpa"); }
