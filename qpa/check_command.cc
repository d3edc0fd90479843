/*
 * Implements the `check` subcommand: addCheckCommand registers its options and returns a callback
 * that reads the loader-related environment and the CPU levels, then hands them to one of two
 * paths. checkDeployment gathers the findings for this machine and prints them as text or JSON,
 * with the start's own error lines on a separate stream. checkTargets resolves every --target name
 * first, then checks each and prints all answers together. In both paths nothing is written until
 * every step that can fail has passed.
 */
#include "qpa/check_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "qpa/check_json.h"
#include "qpa/check_text.h"
#include "qpa/isa_level.h"
#include "qpa/loader_listing.h"
#include "qpa/target_check.h"

bool checkDeployment(const CheckRequest& request, const CheckEnvironment& environment,
                     std::ostream& out, std::ostream& errorOut, int* status, std::string* err) {
  CheckFindings findings;
  // On failure nothing has been printed and |*status| is left untouched.
  if (!gatherCheckFindings(request, environment, &findings, err)) return false;
  if (request.json) {
    writeCheckJson(findings, out);
  } else {
    writeCheckText(findings, out);
  }
  out.flush();
  // Standard output is flushed first, so when both streams share a terminal the report comes
  // before the error lines the start would print.
  for (const std::string& line : findings.errorLines) errorOut << line << "\n";
  errorOut.flush();
  *status = checkExitStatus(findings);
  return true;
}

bool checkTargets(const CheckRequest& request, const CheckEnvironment& environment,
                  const std::vector<std::string>& names, std::ostream& out, int* status,
                  std::string* err) {
  // Every target is told apart first, so that bad input stops check before it prints anything.
  std::vector<Target> targets(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (!resolveTarget(names[i], &targets[i], err)) return false;
  }
  // Answers are all gathered before any output, so a failing checkTarget also leaves |out| empty.
  std::vector<TargetAnswer> answers(targets.size());
  *status = 0;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!checkTarget(request, environment, targets[i], &answers[i], err)) return false;
    *status = std::max(*status, answers[i].status);
  }
  if (request.json) {
    writeTargetsJson(answers, out);
  } else {
    writeTargetsText(answers, out);
  }
  out.flush();
  return true;
}

Command addCheckCommand(CLI::App* app) {
  // The request lives in a shared_ptr because the parser stores references into it while parsing,
  // and the returned callback reads it later, after this function has returned.
  auto request = std::make_shared<CheckRequest>();
  CLI::App* check = app->add_subcommand(
      "check", "Show how a start of an executable would go, without starting it.");
  check->footer(
      "Takes the steps of a start of EXECUTABLE under the current LD_LIBRARY_PATH and working "
      "directory, up to the point where the launcher calls the runtime. First the dynamic "
      "loader's: the system's own loader (" +
      std::string(kSystemLoader) +
      "), run in its list mode with bind-now and warnings as `ldd -r` runs it, which runs no "
      "code of the executable, tells where each needed library resolves (a run-path entry, an "
      "LD_LIBRARY_PATH directory, or the system's cache and default directories) or that it is "
      "missing, each symbol-version need that is not met, and each function that the proxy "
      "library lacks. Then the launcher's: the archive, appended or beside it; the data block "
      "and its version; each place where the runtime library is looked for, and whether the "
      "runtime can load that file; the start message. A relative EXECUTABLE is resolved as the "
      "launcher resolves its own name, and the start is taken to name the executable as given, "
      "as its argv[0]. The messages that the start would print on standard error (the dynamic "
      "loader's, or the launcher's error lines) are printed on standard error. Exit status: 0 "
      "when the launcher reaches the runtime; 2 when the launcher refuses to start (exit status "
      "255), or when the system will not start EXECUTABLE at all; 3 when the dynamic loader "
      "stops the start (exit status 127, or 1 for a version need that is not met); 1 when "
      "EXECUTABLE cannot be found or read. Where /proc is not mounted (as check sees it, so the "
      "start does), the loader cannot take $ORIGIN from /proc/self/exe and drops the run path's "
      "$ORIGIN entries: check then asks it by starting EXECUTABLE in its list mode, as such a "
      "start "
      "takes it. The x86-64 levels that the executable, the proxy library and the runtime library "
      "need (their GNU property notes) are compared with this CPU's, as the loader lists them; "
      "glibc 2.33 and later refuse an object above them. The runtime library's own needs (its "
      "libraries and version needs, as a dlopen of it meets them here) are reported as the "
      "runtime's load, after the launcher hands over: they do not change the predicted status. "
      "With --target, check answers for the systems the deployment ships to instead of this "
      "machine: each target's findings, one verdict line each, then a table (with --json, an "
      "array of one record each); the exit status is the worst of the targets'.");
  check->add_option("EXECUTABLE", request->executablePath, "The launcher, as deployed")->required();
  check->add_flag("--json", request->json,
                  "Print one JSON document: every step, every place searched, the loader's "
                  "findings, the predicted exit status and the error lines");
  // Like |request|, this and |targets| are heap-held so that the option bindings and the lambda's
  // captures stay valid.
  auto cpuLevel = std::make_shared<std::string>();
  check->add_option("--cpu-level", *cpuLevel,
                    "Predict for a CPU of this x86-64 level (x86-64-baseline, x86-64-v2, "
                    "x86-64-v3 or x86-64-v4) rather than this machine's");
  auto targets = std::make_shared<std::vector<std::string>>();
  check
      ->add_option("--target", *targets,
                   "A system to check for, any number of times: a directory that holds its "
                   "root file system (entered in a sandbox, where this qpa, statically linked, "
                   "runs its check with that system's own loader and files), or a named "
                   "system: " +
                       knownProfileNames())
      ->type_name("DIR|NAME")
      ->allow_extra_args(false);
  return Command{check, [request, cpuLevel, targets](int* status, std::string* err) {
                   CheckEnvironment environment;
                   if (const char* value = getenv("LD_LIBRARY_PATH"))
                     environment.libraryPath = value;
                   // An empty LD_BIND_NOW counts as unset. Only a non-empty value turns bind-now
                   // on.
                   const char* bindNow = getenv("LD_BIND_NOW");
                   environment.bindNow = bindNow && *bindNow;
                   // Only whether readlink succeeds matters; a one-byte buffer is enough because a
                   // truncated result still returns a positive count. Without /proc the call fails
                   // with -1, and procMounted is false.
                   char exe[1];
                   environment.procMounted = readlink("/proc/self/exe", exe, sizeof exe) > 0;
                   if (const char* value = getenv("LD_ORIGIN_PATH")) environment.originPath = value;
                   environment.cpu = readCpuLevels();
                   // --cpu-level replaces only the supported levels read from this CPU; the rest
                   // of readCpuLevels' result is kept. cpuLevelsFrom records that the levels were
                   // given on the command line rather than read from this CPU. A level that does
                   // not parse fails the command before anything is checked or printed.
                   if (!cpuLevel->empty()) {
                     uint32_t levels = 0;
                     if (!parseIsaLevel(*cpuLevel, &levels, err)) return false;
                     environment.cpu.supported = levels;
                     environment.cpuLevelsFrom = "--cpu-level";
                   }
                   // With any --target, this machine is not checked at all, and the error-line
                   // stream goes unused.
                   if (!targets->empty())
                     return checkTargets(*request, environment, *targets, std::cout, status, err);
                   return checkDeployment(*request, environment, std::cout, std::cerr, status, err);
                 }};
}
