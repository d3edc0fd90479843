// `qpa check`: why an executable would or would not start, step by step, without starting it.
// The dynamic loader's step comes first, as the system's loader itself tells it in its list mode;
// then the launcher's own steps (decideStartup), so that check cannot disagree with either.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qpa/check_model.h"
#include "qpa/command.h"

// Writes the steps of a start of the executable at |request.executablePath| to |out|, as text or
// one JSON document, and the messages that the start itself would print on standard error to
// |errorOut|. |*status| becomes 0 when the start reaches the runtime, kAnswerNo when the launcher
// or the system refuses it, kLoaderStops when the dynamic loader stops it. Fails, saying why,
// when the executable cannot be found or read.
bool checkDeployment(const CheckRequest& request, const CheckEnvironment& environment,
                     std::ostream& out, std::ostream& errorOut, int* status, std::string* err);

// Checks the start on each of the systems |names| (roots or profile names) instead of this
// machine, and writes each one's findings, then the verdicts and a table, or one JSON array, to
// |out|. |*status| becomes the worst of the targets'. Fails, saying why, on a target that is
// neither a system's root nor a known name, before anything is written.
bool checkTargets(const CheckRequest& request, const CheckEnvironment& environment,
                  const std::vector<std::string>& names, std::ostream& out, int* status,
                  std::string* err);

// Adds the `check` subcommand to |app|.
Command addCheckCommand(CLI::App* app);
