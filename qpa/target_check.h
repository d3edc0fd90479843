// `qpa check --target`: the answer for each system a deployment ships to. A directory is the root
// of such a system, and this qpa (statically linked) enters it in a sandbox and runs its own check
// there, with the system's own loader and files; any other name is a profile, which check compares
// the deployment with statically.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "qpa/check_model.h"
#include "qpa/target_profile.h"

// Where this qpa appears inside a root that it enters.
inline constexpr char kQpaInRoot[] = "/.korvel-qpa/qpa";

// A target as given, told apart before anything is checked.
struct Target {
  std::string name;  // as given
  bool root = false;
  TargetProfile profile;  // for a named system
};

// Tells what |name| names: an existing directory that holds a system's loader, or a known
// profile. Fails with one line for anything else.
bool resolveTarget(const std::string& name, Target* target, std::string* err);

// Check's answer for one target.
struct TargetAnswer {
  std::string target;
  bool root = false;
  std::string checkedAs;  // "a profile: ...", "a root, checked inside it"
  int status = 0;         // check's exit status for this target: 0, kAnswerNo or kLoaderStops
  std::optional<int> exitStatus;  // the start's, when check predicts it
  std::string result;
  std::string text;                     // the findings as check writes them for this machine
  std::string record;                   // the same as one JSON document
  std::vector<std::string> errorLines;  // what the start would write to standard error
};

// Checks the start of |request.executablePath| under |environment| on |target|. Fails, saying
// why, when the executable cannot be read, the root cannot be entered, or the check inside it
// fails.
bool checkTarget(const CheckRequest& request, const CheckEnvironment& environment,
                 const Target& target, TargetAnswer* answer, std::string* err);

// The targets' findings, one block each, then one verdict line each, then a table.
void writeTargetsText(const std::vector<TargetAnswer>& answers, std::ostream& out);
// An array of one record per target.
void writeTargetsJson(const std::vector<TargetAnswer>& answers, std::ostream& out);
