/*
 * Finds the launcher installed with qpa. ownToolPath resolves qpa's own file to an absolute path
 * without links, and launcherBesideTool joins kLauncherBesideTool to that file's directory.
 * findInstalledLauncher checks that a regular file lies there, and versionText reports the
 * outcome.
 */
#include "qpa/installed_launcher.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "launcher/executable_path.h"

std::string launcherBesideTool(const std::string& toolPath) {
  std::filesystem::path tool(toolPath);
  // lexically_normal resolves the ".." as text, not on disk: "/usr/bin/qpa" gives
  // "/usr/bin/../lib/korvel-launcher/launcher", which becomes "/usr/lib/korvel-launcher/launcher".
  return (tool.parent_path() / kLauncherBesideTool).lexically_normal().string();
}

bool ownToolPath(std::string* path, std::string* err) {
  std::string named;
  if (!locateOwnExecutable(reinterpret_cast<const void*>(&ownToolPath), &named)) {
    *err = "cannot find qpa's own file";
    return false;
  }
  // A link to qpa (in another bin directory, say) must lead to the installation it belongs to.
  char resolved[PATH_MAX];
  if (realpath(named.c_str(), resolved) == nullptr) {
    *err = "cannot resolve qpa's own file " + named + ": " + std::strerror(errno);
    return false;
  }
  *path = resolved;
  return true;
}

bool findInstalledLauncher(std::string* path, std::string* err) {
  std::string tool;
  if (!ownToolPath(&tool, err)) return false;
  std::string launcher = launcherBesideTool(tool);
  struct stat status;
  // stat follows links, so a link to a regular file is accepted; the error names the path it
  // looked at.
  if (stat(launcher.c_str(), &status) != 0) {
    *err = launcher + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *err = launcher + ": not a regular file";
    return false;
  }
  *path = launcher;
  return true;
}

std::string versionText(const std::string& version) {
  std::string launcher, err;
  std::string text = "qpa " + version + "\n";
  if (findInstalledLauncher(&launcher, &err)) return text + "launcher: " + launcher;
  return text + "launcher: none installed with this qpa (" + err + ")";
}
