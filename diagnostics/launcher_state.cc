#include "diagnostics/launcher_state.h"

#include <cstdlib>

namespace {
// Never destroyed: it lives as long as the process, and an exit handler would slow every start.
LauncherState& gState = *new LauncherState;
}  // namespace

LauncherState& launcherState() { return gState; }

void updateVerboseFromEnvironment() {
  if (getenv("QPAX_VERBOSE")) gState.verbose = true;
}
