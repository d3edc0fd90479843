/*
 * Runs the launcher's start-up: it finds its own executable, reads LD_LIBRARY_PATH, and lets
 * decideStartup take every step up to calling the runtime. It then writes the collected verbose
 * lines, copies the archive's location and data block into the shared launcher state, and reports
 * the decision's errors when start-up stops there. Otherwise it shows the start message,
 * initializes the runtime and the application from the archive's options, and hands control to the
 * runtime's main loop. Every failure is reported and returns -1.
 */
#include "launcher/startup_sequence.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "archive/required_version.h"
#include "diagnostics/descriptor_output.h"
#include "diagnostics/diagnostics.h"
#include "diagnostics/launcher_state.h"
#include "launcher/executable_path.h"
#include "launcher/startup_decision.h"
#include "runtime/run_callback.h"
#include "runtime/runtime_error.h"
#include "runtime/zek_proxy.h"

namespace {

// The version line is written whenever a start message is present; the "Starting Up" line only
// when its text is not empty.
void showStartMessage(const std::string& line) {
  writeToDescriptor(STDOUT_FILENO,
                    {"Initializing Korvel Compiler Runtime version ", requiredMajorVersion, ".",
                     requiredMinorVersion, requiredUpdateSuffix, "\n"});
  if (!line.empty()) reportLine(line.c_str(), "Starting Up");
}

bool initializeApplication(const std::string& archivePath) {
  char** options = nullptr;
  // The option array is freed with the count it came with, whether or not initialization
  // succeeded.
  int64_t count = getInitOptionsFromQpaFile_proxy(&options, archivePath.c_str());
  bool initialized = zekInitializeApplication_proxy(options, count);
  zekFreeStrArray_proxy(options, count);
  return initialized;
}

}  // namespace

int runStartupSequence(int argc, char** argv) {
  LauncherState& state = launcherState();
  updateVerboseFromEnvironment();

  std::string executable;
  // The address of a function inside this binary is what locates the executable file holding it.
  if (!locateOwnExecutable(reinterpret_cast<const void*>(&createComponentInstance), &executable)) {
    reportError("Could not find the current executable file.");
    return -1;
  }
  std::optional<std::string> libraryPath;
  if (const char* value = getenv("LD_LIBRARY_PATH")) libraryPath = value;
  // The verbose lines are collected while the decision is taken, which writes nothing, and are out
  // before anything else is written.
  std::string verboseLines;
  StartupDecision decision =
      decideStartup(executable, libraryPath, state.verbose ? &verboseLines : nullptr);
  // When verbose is off, nothing was collected and an empty string is written.
  writeToDescriptor(STDOUT_FILENO, {verboseLines});
  // The state is filled before the failure check, so it holds the archive's location and block
  // even when start-up stops.
  state.applicationDirectory = std::move(decision.applicationDirectory);
  state.archiveEmbedded = decision.archiveEmbedded;
  state.archivePath = std::move(decision.archivePath);
  state.dataBlock = new DataBlock(std::move(decision.dataBlock));
  if (!decision.reachesRuntime()) {
    for (const std::string& message : decision.errorMessages) reportError(message.c_str());
    return -1;
  }

  if (decision.startMessage) showStartMessage(*decision.startMessage);

  if (!zekztvInitialize_proxy()) {
    reportError("zekztv initialization failed");
    return -1;
  }
  // Uses the path kept in the state, since the decision's own copy was moved out above.
  if (!initializeApplication(state.archivePath)) {
    reportError("Application initialization failed.");
    reportLastRuntimeError();
    return -1;
  }
  reportStatus("zekInitializeApplication completed");
  return zekRunMain_proxy(runApplicationMain, argc, argv);
}
