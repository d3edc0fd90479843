/*
 * Answers check for each target. A directory that holds the system's loader is entered in a
 * sandbox, where this qpa runs check twice against the deployment; this requires a statically
 * linked qpa. Any other name is looked up as a built-in profile and checked in process, with a CPU
 * and loader model derived from the profile. Both paths fill a TargetAnswer with text, JSON
 * record, error lines, status and predicted result, and the two writers lay out a list of those
 * answers. resolveTarget fills the Target that checkTarget branches on.
 */
#include "qpa/target_check.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iomanip>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/text_escapes.h"
#include "launcher/executable_path.h"
#include "launcher/path_operations.h"
#include "qpa/check_json.h"
#include "qpa/check_text.h"
#include "qpa/command.h"
#include "qpa/elf_file.h"
#include "qpa/loader_listing.h"
#include "sandbox/root_sandbox.h"

namespace {

using json = nlohmann::ordered_json;

// stat follows symbolic links, so a link to a directory counts; any stat failure counts as not a
// directory.
bool isDirectory(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// This qpa's own file, which a root can run only when it needs no library of this machine.
bool staticSelf(std::string* path, std::string* err) {
  char self[PATH_MAX];
  // readlink writes no terminator; one byte is kept spare, and the length n builds the string.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ElfFacts facts;
  // Both a failed readlink and a failed ELF read end here, and the ELF reader's own message is
  // replaced by the generic one.
  if (n <= 0 || !readElfFacts(std::string(self, static_cast<size_t>(n)), &facts, err)) {
    *err = "cannot find this qpa's own file to run it in a root";
    return false;
  }
  *path = std::string(self, static_cast<size_t>(n));
  // facts.dynamic rejects a dynamically linked qpa before any sandbox is set up.
  if (facts.dynamic) {
    *err =
        "a root target is checked by qpa inside it, which needs a statically linked qpa such as "
        "the portable build's (scripts/build-portable.sh); this one, " +
        *path + ", is dynamically linked";
    return false;
  }
  return true;
}

// Matches whole path components: with directory "/opt/app", both "/opt/app" and "/opt/app/bin" are
// inside, but "/opt/apps" is not.
bool isInside(const std::string& path, const std::string& directory) {
  return path == directory ||
         (path.size() > directory.size() && path.compare(0, directory.size(), directory) == 0 &&
          path[directory.size()] == '/');
}

// Splits text on newlines: a last line without a newline is kept, a trailing newline adds no empty
// entry, and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Runs this qpa's check inside the root: once for the record, once for the text.
bool checkInRoot(const CheckRequest& request, const CheckEnvironment& environment,
                 const Target& target, TargetAnswer* answer, std::string* err) {
  std::string self;
  if (!staticSelf(&self, err)) return false;
  std::string executable;
  // The executable is resolved to an absolute name and then through realpath, so the deployment is
  // the real directory; both failures give the same message.
  if (!absoluteExecutableName(request.executablePath, &executable)) {
    *err = "cannot find " + request.executablePath;
    return false;
  }
  char real[PATH_MAX];
  if (!realpath(executable.c_str(), real)) {
    *err = "cannot find " + request.executablePath;
    return false;
  }
  // The deployment is the executable's directory, seen in the root at its own path.
  const std::string deployment = directoryOf(real);
  SandboxRequest sandbox;
  sandbox.root = target.name;
  // The deployment appears in the root at the same path, and this binary appears at kQpaInRoot,
  // which argv below names.
  sandbox.binds = {{deployment, deployment}, {self, kQpaInRoot}};
  if (environment.libraryPath) sandbox.env.push_back("LD_LIBRARY_PATH=" + *environment.libraryPath);
  if (environment.bindNow) sandbox.env.push_back("LD_BIND_NOW=1");
  // The start names the executable as given when the working directory is in the deployment too.
  char cwd[PATH_MAX];
  std::string argv0 = executable;
  // If getcwd fails or the working directory lies outside the deployment, the sandbox keeps its
  // default directory, and argv0 stays the absolute name because a relative one would not resolve
  // there.
  if (getcwd(cwd, sizeof cwd) && isInside(cwd, deployment)) {
    sandbox.cwd = cwd;
    argv0 = request.executablePath;
  }
  SandboxOutcome outcome;
  // Both runs use the same sandbox. The JSON pass fills record; the text pass fills text and
  // errorLines. outcome keeps the text run's status, which answer->status takes below.
  for (bool json : {true, false}) {
    sandbox.argv = {kQpaInRoot, "check", argv0};
    if (json) sandbox.argv.push_back("--json");
    if (!runInRoot(sandbox, &outcome, err)) return false;
    // Statuses 0, kAnswerNo and kLoaderStops are check's own answers; any other status means the
    // inner check failed. Its first stderr line, less a leading "qpa: ", becomes the message: for
    // example, "qpa: cannot open x\n..." gives "cannot open x". If that line is empty, the message
    // falls back to the exit status.
    if (outcome.status != 0 && outcome.status != kAnswerNo && outcome.status != kLoaderStops) {
      std::string why = outcome.err.substr(0, outcome.err.find('\n'));
      if (why.rfind("qpa: ", 0) == 0) why.erase(0, 5);
      *err = "the check inside " + target.name +
             " failed: " + (why.empty() ? "exit status " + std::to_string(outcome.status) : why);
      return false;
    }
    if (json) {
      answer->record = outcome.out;
    } else {
      answer->text = outcome.out;
      answer->errorLines = lines(outcome.err);
    }
  }
  // The parse does not throw: a malformed record comes out discarded, fails is_object and gives
  // the "no record" error.
  json record = json::parse(answer->record, nullptr, false);
  const json* result =
      record.is_object() && record.contains("result") ? &record["result"] : nullptr;
  if (!result || !(*result)["text"].is_string()) {
    *err = "the check inside " + target.name + " gave no record";
    return false;
  }
  answer->status = outcome.status;
  answer->result = (*result)["text"].get<std::string>();
  if ((*result)["exitStatus"].is_number_integer())
    answer->exitStatus = (*result)["exitStatus"].get<int>();
  answer->checkedAs = "a root, checked inside it by its own loader";
  return true;
}

// A predicted exit status takes precedence whatever the status is. With no prediction, status 0
// reaches the runtime and any other status never begins.
std::string predictedStart(const TargetAnswer& answer) {
  if (answer.status == 0 && !answer.exitStatus) return "reaches the runtime";
  if (answer.exitStatus) return "ends with " + std::to_string(*answer.exitStatus);
  return "never begins";
}

}  // namespace

bool resolveTarget(const std::string& name, Target* target, std::string* err) {
  target->name = name;
  // A directory is accepted as a root only if kSystemLoader resolves inside it.
  if (isDirectory(name)) {
    target->root = true;
    if (resolveInRoot(name, kSystemLoader).empty()) {
      *err = name + " is not the root of a system: it has no " + kSystemLoader;
      return false;
    }
    return true;
  }
  // Anything else must be a built-in profile; findProfile fills both the profile and the error.
  return findProfile(name, &target->profile, err);
}

bool checkTarget(const CheckRequest& request, const CheckEnvironment& environment,
                 const Target& target, TargetAnswer* answer, std::string* err) {
  *answer = TargetAnswer();
  answer->target = target.name;
  answer->root = target.root;
  if (target.root) return checkInRoot(request, environment, target, answer, err);
  CheckRequest onProfile = request;
  onProfile.profile = target.profile;
  // The system's CPU at the lowest level it runs on; its loader checks the levels from glibc 2.33.
  CheckEnvironment onSystem = environment;
  // The low lowestLevel bits are set: lowestLevel 3 gives (1<<3)-1, which is 7.
  onSystem.cpu.supported = (1u << target.profile.lowestLevel) - 1;
  // glibc "2.31" compares below "2.33", so the loader is modelled as not checking levels; "2.35"
  // compares above, so it is.
  onSystem.cpu.loaderChecks = compareVersionNumbers(target.profile.glibc, "2.33") >= 0;
  onSystem.cpuLevelsFrom = "the lowest level " + target.profile.name + " runs on";
  CheckFindings findings;
  // This is the same check as for this machine, fed the profile and derived environment, so the
  // text, record and status all come from one set of findings.
  if (!gatherCheckFindings(onProfile, onSystem, &findings, err)) return false;
  std::ostringstream text, record;
  writeCheckText(findings, text);
  writeCheckJson(findings, record);
  answer->text = text.str();
  answer->record = record.str();
  answer->errorLines = findings.errorLines;
  answer->status = checkExitStatus(findings);
  answer->result = findings.result;
  answer->exitStatus = findings.exitStatus;
  answer->checkedAs = "a profile, " + target.profile.source;
  return true;
}

void writeTargetsText(const std::vector<TargetAnswer>& answers, std::ostream& out) {
  for (const TargetAnswer& answer : answers) {
    out << "target " << escapeText(answer.target) << ": " << answer.checkedAs << "\n"
        << answer.text;
    for (const std::string& line : answer.errorLines)
      out << "the start writes on standard error: " << escapeText(line) << "\n";
    out << "\n";
  }
  for (const TargetAnswer& answer : answers)
    out << "verdict for " << escapeText(answer.target) << ": " << answer.result << "\n";
  // The first column is as wide as the longest escaped name and at least as wide as "target".
  // std::left stays set for every later setw. The kind column pads to 10 and the predicted start
  // to 22, and the status follows unpadded.
  size_t width = std::string("target").size();
  for (const TargetAnswer& answer : answers)
    width = std::max(width, escapeText(answer.target).size());
  out << "\n"
      << std::left << std::setw(static_cast<int>(width)) << "target"
      << "  checked as  " << std::setw(22) << "the start"
      << "check's status\n";
  for (const TargetAnswer& answer : answers) {
    out << std::setw(static_cast<int>(width)) << escapeText(answer.target) << "  " << std::setw(10)
        << (answer.root ? "root" : "profile") << "  " << std::setw(22) << predictedStart(answer)
        << answer.status << "\n";
  }
}

void writeTargetsJson(const std::vector<TargetAnswer>& answers, std::ostream& out) {
  json all = json::array();
  for (const TargetAnswer& answer : answers) {
    // Each record is parsed and nested as a JSON value rather than as text; names are escaped as
    // in the text form.
    all.push_back({{"target", escapeText(answer.target)},
                   {"checkedAs", answer.root ? "root" : "profile"},
                   {"status", answer.status},
                   {"check", json::parse(answer.record)}});
  }
  out << all.dump(2) << "\n";
}
