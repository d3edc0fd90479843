#include "testing/deployment.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "archive/payload_alignment.h"
#include "testing/expand_keys.h"

namespace fs = std::filesystem;

namespace {

// Leading and trailing slashes let this be appended directly to an application directory.
constexpr char kPlatformDirectory[] = "/runtime/tzora64/";

void place(const std::string& from, const std::string& to, bool link, std::error_code& ec) {
  if (link) {
    fs::create_hard_link(from, to, ec);
  } else {
    fs::copy_file(from, to, ec);
  }
}

}  // namespace

bool layOutApplication(const std::string& dir, const std::string& name,
                       const ApplicationSources& sources, std::string* err) {
  std::error_code ec;
  fs::create_directories(dir + kPlatformDirectory, ec);
  // Each step runs only while ec is clear, so the first failure's error is the one reported.
  if (!ec) place(sources.launcher, dir + "/" + name, sources.linkLauncher, ec);
  if (!ec)
    place(sources.standin, dir + "/" + fs::path(sources.standin).filename().string(),
          sources.linkStandin, ec);
  if (ec) {
    *err = "cannot lay out the deployment " + dir + ": " + ec.message();
    return false;
  }
  // Without the runtime library the layout is done; callers can ask for it to be missing.
  if (!sources.runtimeLibrary) return true;
  try {
    // The runtime library is only a marker file, so it is written empty.
    writeFile(dir + kPlatformDirectory + kRuntimeLibraryName, "");
  } catch (const std::exception& e) {
    *err = e.what();
    return false;
  }
  return true;
}

Deployment::Deployment(const std::string& name, const std::string& parent)
    : scratch_("korvel-e2e", parent) {
  root_ = scratch_.path();
  appDir_ = root_ + "/app";
  executable_ = appDir_ + "/" + name;
  std::string err;
  if (!layOutApplication(appDir_, name, {builtLauncherPath(), builtStandinPath()}, &err)) {
    throw std::runtime_error(err);
  }
  // The tests may drop to an unprivileged user, who must still reach the deployment.
  chmod(root_.c_str(), 0755);
}

void Deployment::writeArchive(const std::string& path, const std::string& payload,
                              const DataBlockFields& fields) {
  std::string block, err;
  if (!buildDataBlock(fields, &block, &err)) throw std::runtime_error(err);
  // The payload comes first and the block is at the end of the file.
  writeFile(path, payload + block);
}

const char* layoutName(PayloadLayout layout) {
  return layout == PayloadLayout::kAligned ? "aligned payload" : "payload after the launcher";
}

int64_t Deployment::embed(const std::string& payload, DataBlockFields fields,
                          PayloadLayout layout) {
  uint64_t launcherSize = fs::file_size(executable_);
  // With kAfterLauncher and a 10000-byte launcher the offset is 10000 and no padding goes in. If
  // alignedPayloadOffset returns 12288 for that size, 2288 zero bytes go in before the payload.
  uint64_t payloadOffset =
      layout == PayloadLayout::kAligned ? alignedPayloadOffset(launcherSize) : launcherSize;
  // The block records the absolute offset of the payload in the executable.
  fields.embeddedArchiveParam = static_cast<int64_t>(payloadOffset);
  std::string block, err;
  if (!buildDataBlock(fields, &block, &err)) throw std::runtime_error(err);
  appendToExecutable(std::string(payloadOffset - launcherSize, '\0') + payload + block);
  return fields.embeddedArchiveParam;
}

void Deployment::appendToExecutable(const std::string& bytes) {
  // Append mode leaves the launcher's own bytes untouched.
  std::ofstream out(executable_, std::ios::binary | std::ios::app);
  out << bytes;
}

void Deployment::removeRuntimeLibrary() {
  fs::remove(appDir_ + kPlatformDirectory + kRuntimeLibraryName);
}

std::string Deployment::stage(const std::string& path) const {
  // Copies keep only the file name, so staging two programs that share a name overwrites the
  // first.
  std::string copy = root_ + "/staged/" + fs::path(path).filename().string();
  fs::create_directories(root_ + "/staged");
  fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
  return copy;
}

std::vector<std::string> Deployment::baseEnvironment() const {
  return {"PATH=/usr/bin:/bin", "STANDIN_TRACE=" + tracePath()};
}

LauncherRun Deployment::run(const std::vector<std::string>& args,
                            const std::vector<std::string>& env) const {
  ProcessLaunch launch;
  launch.program = executable_;
  launch.argv = {executable_};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  // The base entries come first and the test's entries follow them.
  launch.env = baseEnvironment();
  launch.env.insert(launch.env.end(), env.begin(), env.end());
  return runWith(launch);
}

namespace {

// A sanitized build's runtime warns on standard error when it cannot read the executable's name
// for its own reports, as for a path past the kernel's limit. Only that warning is dropped, so
// that the launcher's own lines compare as in a plain build and every sanitizer error still shows.
std::string withoutSanitizerNameWarnings(const std::string& text) {
#if defined(__SANITIZE_ADDRESS__)
  std::string kept;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that start with "==" and carry this exact warning are treated as the runtime's
    // warning.
    bool warning = line.rfind("==", 0) == 0 &&
                   line.find("==WARNING: reading executable name failed") != std::string::npos;
    // A newline is put back after every line except a final one that had none, so the text keeps
    // its original ending.
    if (!warning) kept += line + (lines.eof() ? "" : "\n");
  }
  return kept;
#else
  return text;
#endif
}

}  // namespace

LauncherRun Deployment::runWith(const ProcessLaunch& launch) const {
  // Removing the trace first means a stale trace from an earlier run is never read; readFile gives
  // empty when the run wrote none.
  fs::remove(tracePath());
  ProcessOutcome result;
  std::string err;
  if (!runProcess(launch, &result, &err)) throw std::runtime_error(err);
  return {result.status,         result.out,      withoutSanitizerNameWarnings(result.err),
          readFile(tracePath()), result.timedOut, result.peakResidentKiB};
}

void giveRootTo(const Deployment& d, int uid) {
  // Both owner and group are set to |uid|.
  if (chown(d.root().c_str(), uid, uid) != 0) throw std::runtime_error("chown failed");
}

std::string expand(std::string text, const Deployment& d) {
  // The keys are replaced in this order, so a value put in is searched only for the keys listed
  // after its own.
  return expandKeys(std::move(text), {{"$LIB", kRuntimeLibraryName},
                                      {"$EXE", d.executable()},
                                      {"$DIR", d.appDir()},
                                      {"$ROOT", d.root()}});
}

void layOut(const Deployment& d, const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    std::string text = expand(entry, d);
    // Example: "$DIR/lib -> /opt" gives a symbolic link at the application directory's lib that
    // points to /opt.
    size_t arrow = text.find(" -> ");
    std::string path = text.substr(0, arrow);
    // For a path ending in '/', parent_path is the directory itself, so it already exists here.
    // create_directory below then finds it and does nothing.
    fs::create_directories(fs::path(path).parent_path());
    if (arrow != std::string::npos) {
      fs::create_symlink(text.substr(arrow + 4), path);
    } else if (path.back() == '/') {
      fs::create_directory(path);
    } else {
      writeFile(path, "");
    }
  }
}
