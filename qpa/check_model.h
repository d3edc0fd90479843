// What `qpa check` finds about a start of an executable: every fact gathered once, and the
// verdict computed once from them, so that the text and the JSON form only format it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "launcher/startup_decision.h"
#include "qpa/elf_file.h"
#include "qpa/isa_level.h"
#include "qpa/loader_listing.h"
#include "qpa/runtime_load.h"
#include "qpa/target_comparison.h"
#include "qpa/target_profile.h"

struct CheckRequest {
  std::string executablePath;  // as the start names it: its argv[0]
  bool json = false;
  // A named system to check the start on instead of this machine: its profile stands in for the
  // loader's step, compared statically.
  std::optional<TargetProfile> profile;
};

// The exit status of check when the dynamic loader stops the start: the launcher's code never
// runs, or the process dies at its first call of a function that the proxy library lacks.
inline constexpr int kLoaderStops = 3;

// The environment of the start that check predicts.
struct CheckEnvironment {
  std::optional<std::string> libraryPath;  // LD_LIBRARY_PATH, absent when unset
  bool bindNow = false;                    // LD_BIND_NOW set to a non-empty value
  // /proc as check sees it, which is the one the start sees: without it the loader cannot take
  // the executable's $ORIGIN from /proc/self/exe.
  bool procMounted = true;
  std::optional<std::string> originPath;  // LD_ORIGIN_PATH, the loader's $ORIGIN without /proc
  CpuLevels cpu;                          // this CPU's levels, and whether the loader checks them
  // Where the levels come from when the loader does not tell them: "--cpu-level", or a target
  // system's lowest level.
  std::string cpuLevelsFrom;
};

// An object of the start whose GNU property note needs x86-64 levels.
enum class IsaObject { kExecutable, kProxyLibrary, kRuntimeLibrary };
struct IsaNeed {
  IsaObject object;
  std::string path;      // as the loader names it
  uint32_t needed = 0;   // the levels the note needs
  uint32_t lacking = 0;  // of those, the ones this CPU lacks; none when its levels are unknown
};

// Who ends the start, in the order in which they would.
enum class CheckStage { kSystem, kLoader, kLauncher, kRuntime };

// A library in the loader's listing, with where it resolved from.
struct CheckedLibrary {
  ListedLibrary library;
  LibraryOrigin origin;  // set for a library found by a search
  bool neededByExecutable = false;
};

// A place where the launcher looked for the runtime library.
struct SearchedPlace {
  SearchCandidate candidate;
  bool present = false;  // the runtime library was found here
};

// Everything check finds, in the order in which the start takes its steps.
struct CheckFindings {
  std::string argv0;       // the name the start is given, as check was
  std::string executable;  // the absolute path the launcher takes for its own
  CheckEnvironment environment;
  std::string systemRefusal;
  bool elfRead = false;
  ElfFacts elf;

  // The loader's step, taken for a dynamically linked executable.
  bool loaderRan = false;
  std::string loadedAs;  // the executable's real path, which $ORIGIN is taken from
  // What $ORIGIN stands for in the executable's run path; empty when the loader cannot tell it
  // (no /proc and no LD_ORIGIN_PATH) and drops the entries that name it.
  std::string origin;
  // Without /proc the loader was asked by starting the executable itself in its list mode.
  bool listedAsStarted = false;
  LoaderListing listing;
  std::vector<CheckedLibrary> libraries;
  bool libraryMissing = false;  // some library in the listing was not found
  std::optional<std::string> proxyPath;
  std::vector<std::string> missingFunctions;
  std::string proxyProblem;
  // The x86-64 levels that the executable, the proxy library and the runtime library need.
  std::vector<IsaNeed> isaNeeds;

  // On a profile, its comparison with the deployment in place of the loader's listing.
  std::optional<TargetProfile> profile;
  ProfileComparison comparison;

  // The launcher's steps, taken once the system starts the executable.
  bool launcherRan = false;
  StartupDecision decision;
  bool nothingAppended = false;
  bool dataBlockRead = false;    // an archive was found, so its data block was read
  bool runtimeSearched = false;  // the block named an application, so the runtime was sought
  std::vector<SearchedPlace> searched;
  std::optional<std::string> runtimeFoundIn;  // the search location that holds the runtime
  std::string runtimeFileProblem;
  // The runtime library's own load, for a runtime library it can load; or why the loader could
  // not list it.
  std::optional<RuntimeLoad> runtimeLoad;
  std::string runtimeLoadProblem;

  // The verdict.
  CheckStage stage = CheckStage::kRuntime;
  std::optional<int> exitStatus;  // absent when the runtime decides it, or nothing is started
  std::string result;
  std::vector<std::string> notes;
  std::vector<std::string> errorLines;  // what the start writes to standard error, in order
};

// Gathers the facts of a start of |request.executablePath| under |environment| into |*findings|,
// and its verdict. Fails, saying why, when the executable cannot be found or read, or when the
// system's loader cannot be asked.
bool gatherCheckFindings(const CheckRequest& request, const CheckEnvironment& environment,
                         CheckFindings* findings, std::string* err);

// check's exit status for |findings|: 0 when the start reaches the runtime, kAnswerNo when the
// launcher or the system refuses it, kLoaderStops when the dynamic loader stops it.
int checkExitStatus(const CheckFindings& findings);
