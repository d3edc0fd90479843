// The launcher installed with this qpa: it lies at a fixed path relative to qpa's own file, so
// that an installation under any prefix, or unpacked anywhere, finds its own launcher.
#pragma once

#include <string>

// Where the launcher lies, relative to the directory that holds qpa.
inline constexpr char kLauncherBesideTool[] = "../lib/korvel-launcher/launcher";

// The launcher that belongs to the qpa at |toolPath|, an absolute path without links: the
// relative path taken from qpa's directory, its ".." resolved as text.
std::string launcherBesideTool(const std::string& toolPath);

// This qpa's own file, as an absolute path with its links resolved.
bool ownToolPath(std::string* path, std::string* err);

// The launcher installed with this qpa; fails, saying where it looked, when there is none.
bool findInstalledLauncher(std::string* path, std::string* err);

// What `qpa --version` prints: qpa's |version|, then the launcher installed with it or why there
// is none.
std::string versionText(const std::string& version);
