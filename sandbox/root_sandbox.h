// Runs a program inside the root file system of another system, which is not trusted: in new
// user, mount, PID and network namespaces, as an unprivileged user (also when the caller is root),
// with that root as "/" seen read-only through an overlay whose writes land in a scratch tmpfs,
// its own /proc and a fresh /tmp, and chosen host paths bound read-only at their own absolute
// paths. Nothing the program does reaches the root's files, the host's files or a network.
#pragma once

#include <string>
#include <vector>

struct SandboxBind {
  std::string hostPath;  // a file or directory of the host
  std::string path;      // where it appears inside the root
};

struct SandboxRequest {
  std::string root;                  // the root file system, a directory of the host
  std::vector<std::string> argv{};   // argv[0] is the program's path inside the root
  std::vector<std::string> env{};    // NAME=VALUE entries; nothing is inherited
  std::string cwd = "/";             // inside the root
  std::vector<SandboxBind> binds{};  // bound read-only, in this order
  int timeoutSeconds = 60;           // the whole run is killed after this long
};

struct SandboxOutcome {
  int status = -1;  // the exit status, or 128 + the signal that ended the program
  std::string out;
  std::string err;
};

// Runs |request| to its end. Fails with one line saying why when the root cannot be entered: the
// kernel or a container refuses the namespaces, a bind's source is missing, the program cannot be
// started in the root, or the run outlasts its time.
bool runInRoot(const SandboxRequest& request, SandboxOutcome* outcome, std::string* err);

// The path of |path| (absolute, inside |root|) as the host sees it, its symbolic links resolved
// inside |root| as the root's own processes resolve them; empty when it does not exist there.
std::string resolveInRoot(const std::string& root, const std::string& path);
