// Where the build tree and the source tree keep what the tests and the benchmark run: the build
// puts every executable and the stand-in proxy library side by side in its bin directory.
#pragma once

#include <string>

// The launcher under test: KORVEL_TEST_LAUNCHER when set, else the one the build made.
std::string builtLauncherPath();
// The stand-in proxy library, libqxzekztvrt.so, that the build made.
std::string builtStandinPath();
// The qpa tool that the build made.
std::string builtQpaPath();
// |relative| in the build tree, e.g. "bin/peak_rss_probe".
std::string buildTreePath(const std::string& relative);
// |relative| in the source tree, e.g. "examples/hello".
std::string sourceTreePath(const std::string& relative);
