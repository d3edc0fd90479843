#include "qpa/check_model.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/text_escapes.h"
#include "launcher/executable_path.h"
#include "launcher/path_operations.h"
#include "qpa/command.h"
#include "runtime/proxy_calls.h"

namespace {

bool findExecutable(const std::string& name, std::string* path, std::string* err) {
  if (!absoluteExecutableName(name, path)) {
    *err = "cannot find " + name + ": " + strerror(errno);
    return false;
  }
  struct stat status;
  if (stat(path->c_str(), &status) != 0) {
    *err = "cannot find " + name + ": " + strerror(errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    *err = name + " is not a regular file";
    return false;
  }
  return true;
}

// The first two bytes of the file, to tell a script from a binary. Fails when it cannot be read,
// since the dynamic loader could not read it either.
bool readHead(const std::string& path, const std::string& name, std::string* head,
              std::string* err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = "cannot read " + name + ": " + strerror(errno);
    return false;
  }
  char bytes[2];
  ssize_t n = read(fd, bytes, sizeof bytes);
  close(fd);
  head->assign(bytes, n > 0 ? static_cast<size_t>(n) : 0);
  return true;
}

// Why the runtime could not load the file at |path|, or empty when it is an ELF shared object
// for x86-64, whose facts |facts| then holds.
std::string runtimeFileProblem(const std::string& path, ElfFacts* facts) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return strerror(errno);
  if (S_ISDIR(status.st_mode)) return "it is a directory";
  if (!S_ISREG(status.st_mode)) return "it is not a regular file";
  if (status.st_size == 0) return "it is an empty file";
  std::string err;
  if (!readElfFacts(path, facts, &err)) return "it is not an ELF file";
  if (facts->type != ET_DYN || facts->pie || !isX8664(*facts))
    return "it is not an ELF shared object for 64-bit x86-64";
  return "";
}

// The levels that |needed| names, and of them those that the CPU lacks, for the object at |path|.
void addIsaNeed(IsaObject object, const std::string& path, const std::optional<uint32_t>& needed,
                const CpuLevels& cpu, std::vector<IsaNeed>* needs) {
  if (!needed) return;
  needs->push_back({object, path, *needed, cpu.supported ? *needed & ~*cpu.supported : 0});
}

const IsaNeed* isaNeedOf(const CheckFindings& c, IsaObject object) {
  for (const IsaNeed& need : c.isaNeeds) {
    if (need.object == object) return &need;
  }
  return nullptr;
}

// The loader's refusal of an object whose levels the CPU lacks (glibc 2.33 and later).
std::string isaRefusal(const std::string& name) {
  return name + ": CPU ISA level is lower than required";
}

std::string objectName(IsaObject object) {
  switch (object) {
    case IsaObject::kExecutable:
      return "the executable";
    case IsaObject::kProxyLibrary:
      return "the proxy library";
    case IsaObject::kRuntimeLibrary:
      return "the runtime library";
  }
  return "";
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Where the loader does not check the levels (before glibc 2.33), an object above the CPU's
// levels starts and dies at its first instruction of such a level.
void noteUncheckedLevels(CheckFindings* c) {
  if (c->environment.cpu.loaderChecks) return;
  for (const IsaNeed& need : c->isaNeeds) {
    uint32_t above = need.needed & ~kIsaBaseline;
    if (c->environment.cpu.supported && need.lacking) {
      c->notes.push_back(objectName(need.object) + " needs " + joined(isaLevelNames(need.lacking)) +
                         ", which this CPU lacks; this system's dynamic loader (before glibc "
                         "2.33) does not check it, so the process crashes with an illegal "
                         "instruction at the first such instruction");
    } else if (!c->environment.cpu.supported && above) {
      c->notes.push_back(objectName(need.object) + " needs " + joined(isaLevelNames(above)) +
                         "; this system's dynamic loader (before glibc 2.33) neither tells this "
                         "CPU's levels nor checks them: on a CPU without them the process crashes "
                         "with an illegal instruction at the first such instruction (--cpu-level "
                         "names the CPU's level)");
    }
  }
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string systemRefusal(const ElfFacts& elf, bool isElf, bool onProfile) {
  const std::string refused = " (Exec format error)";
  if (!isElf) return "it is not an ELF file" + refused;
  if (!isX8664(elf)) {
    return "it is an ELF file for " + describeClassAndMachine(elf) + ", not for 64-bit x86-64" +
           refused;
  }
  if (elf.type != ET_EXEC && elf.type != ET_DYN) return "it is not an ELF executable" + refused;
  // The kernel starts the interpreter that the file names; without it nothing starts. A named
  // system has its loader at the ABI's path, and nothing else is known of it.
  if (onProfile && elf.dynamic && elf.interpreter != kSystemLoader)
    return "the interpreter that it names, " + escapeText(elf.interpreter) +
           ", is not the system's loader";
  if (!onProfile && elf.dynamic && access(elf.interpreter.c_str(), X_OK) != 0) {
    return "the interpreter that it names, " + escapeText(elf.interpreter) + ", cannot be run (" +
           strerror(errno) + ")";
  }
  return "";
}

// LD_ORIGIN_PATH as the loader takes it for $ORIGIN: without its trailing slashes.
std::string trimmedOrigin(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void takeLoaderStep(CheckFindings* c) {
  const LoaderListing& listing = c->listing;
  for (const ListedLibrary& library : listing.libraries) {
    CheckedLibrary line{library, {}, false};
    for (const std::string& needed : c->elf.needed)
      line.neededByExecutable |= needed == library.name;
    if (library.found && library.searched) {
      line.origin = libraryOrigin(library, c->elf.runPath, c->elf.runPathIsRunPath, c->origin,
                                  c->environment.libraryPath);
    }
    c->libraryMissing |= !library.found;
    c->libraries.push_back(line);
    if (library.name != kProxyLibraryName || !library.found) continue;
    c->proxyPath = library.path;
    ElfFacts proxy;
    if (!readElfFacts(library.path, &proxy, &c->proxyProblem)) continue;
    addIsaNeed(IsaObject::kProxyLibrary, library.path, proxy.isaNeeded, c->environment.cpu,
               &c->isaNeeds);
    for (const ProxyCall& call : kProxyCalls) {
      bool exported = false;
      for (const std::string& name : proxy.exportedFunctions) exported |= name == call.name;
      if (!exported) c->missingFunctions.push_back(call.name);
    }
  }
}

void stopAt(CheckFindings* c, CheckStage stage, std::optional<int> status, std::string result,
            std::vector<std::string> errorLines) {
  c->stage = stage;
  c->exitStatus = status;
  c->result = std::move(result);
  c->errorLines = std::move(errorLines);
}

const UndefinedSymbol* undefinedInExecutable(const CheckFindings& c, const std::string& symbol) {
  for (const UndefinedSymbol& undefined : c.listing.undefinedSymbols) {
    if (undefined.symbol == symbol && undefined.requiredBy == c.loadedAs) return &undefined;
  }
  return nullptr;
}

bool isProxyFunction(const std::string& name) {
  for (const ProxyCall& call : kProxyCalls) {
    if (name == call.name) return true;
  }
  return false;
}

// The loader's verdict before any code of the executable runs: a library it cannot map, a
// version need it cannot meet, or, when every symbol is bound at load, a symbol it cannot find.
bool loaderStopsAtLoad(CheckFindings* c) {
  const LoaderListing& listing = c->listing;
  const std::string stops = "the dynamic loader stops the start, with exit status ";
  for (const ListedLibrary& library : listing.libraries) {
    if (library.found) continue;
    stopAt(c, CheckStage::kLoader, 127, stops + "127",
           {missingLibraryMessage(c->argv0, library.name)});
    return true;
  }
  if (!listing.fatalError.empty()) {
    stopAt(c, CheckStage::kLoader, 127, stops + "127",
           {fatalLoadMessage(c->argv0, listing.fatalError)});
    return true;
  }
  if (!listing.missingVersions.empty()) {
    // The loader reports every missing version, then exits with 1 before it binds a symbol.
    std::vector<std::string> lines;
    for (const MissingVersion& missing : listing.missingVersions)
      lines.push_back(missingVersionMessage(c->argv0, c->loadedAs, missing));
    stopAt(c, CheckStage::kLoader, 1, stops + "1", lines);
    return true;
  }
  // The loader checks the libraries' levels before the executable's, once all are mapped and
  // their versions checked, and before it binds a symbol.
  if (c->environment.cpu.loaderChecks) {
    for (IsaObject object : {IsaObject::kProxyLibrary, IsaObject::kExecutable}) {
      const IsaNeed* need = isaNeedOf(*c, object);
      if (!need || !need->lacking) continue;
      stopAt(c, CheckStage::kLoader, 127, stops + "127",
             {isaRefusal(object == IsaObject::kExecutable ? c->argv0 : need->path)});
      return true;
    }
  }
  if ((c->environment.bindNow || c->elf.bindNow) && !listing.undefinedSymbols.empty()) {
    stopAt(c, CheckStage::kLoader, 127, stops + "127",
           {undefinedSymbolMessage(c->argv0, c->loadedAs, listing.undefinedSymbols.front())});
    return true;
  }
  return false;
}

bool calledOnThisStart(const ProxyCall& call, const StartupDecision& d) {
  switch (call.when) {
    case ProxyCallWhen::kEveryStart:
      return true;
    case ProxyCallWhen::kAppendedArchive:
      return d.archiveEmbedded;
    case ProxyCallWhen::kSidecarArchive:
      return !d.archiveEmbedded;
    case ProxyCallWhen::kTextWritten:
      return textUpToNul(d.dataBlock.completeMessage)[0] != '\0';
    case ProxyCallWhen::kRuntimeCallFailed:
      return false;
  }
  return false;
}

// Bound lazily, a missing function ends the process at its first call, after the launcher's
// steps: the first one that a start makes decides.
void judgeRuntimeCalls(CheckFindings* c) {
  for (const ProxyCall& call : kProxyCalls) {
    const UndefinedSymbol* undefined = undefinedInExecutable(*c, call.name);
    if (!undefined) continue;
    if (calledOnThisStart(call, c->decision)) {
      stopAt(c, CheckStage::kLoader, 127,
             std::string("the launcher reaches the runtime, and the dynamic loader ends the "
                         "process at its first call of ") +
                 call.name + ", with exit status 127",
             {undefinedSymbolMessage(c->argv0, c->loadedAs, *undefined)});
      return;
    }
    c->notes.push_back(std::string("the process ends with exit status 127 if it calls ") +
                       call.name +
                       (call.when == ProxyCallWhen::kRuntimeCallFailed
                            ? ", which the launcher calls when a runtime call fails"
                            : ", which the launcher calls for each text the application writes"));
  }
  for (const UndefinedSymbol& undefined : c->listing.undefinedSymbols) {
    if (undefined.requiredBy == c->loadedAs && isProxyFunction(undefined.symbol)) continue;
    c->notes.push_back("the process ends with exit status 127 at its first use of " +
                       undefined.symbol + ", which " + undefined.requiredBy + " needs");
  }
  if (c->runtimeLoad && !c->runtimeLoad->failure.empty()) {
    c->notes.push_back("the runtime's load of its library fails after the launcher hands over: " +
                       c->runtimeLoad->failure);
  }
  stopAt(c, CheckStage::kRuntime, std::nullopt, "the launcher reaches the runtime", {});
}

void judge(CheckFindings* c) {
  noteUncheckedLevels(c);
  if (!c->systemRefusal.empty()) {
    stopAt(c, CheckStage::kSystem, std::nullopt,
           "the system will not start it: " + c->systemRefusal, {});
    return;
  }
  if (c->loaderRan && loaderStopsAtLoad(c)) return;
  if (!c->decision.reachesRuntime()) {
    // One entry a line: the runtime's missing-library message spans four.
    std::vector<std::string> lines;
    for (const std::string& message : c->decision.errorMessages) {
      std::string text = "Error:" + message;
      for (size_t start = 0, end; start <= text.size(); start = end + 1) {
        end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
      }
    }
    stopAt(c, CheckStage::kLauncher, 255, "start-up stops here, with exit status 255", lines);
    return;
  }
  judgeRuntimeCalls(c);
}

// The launcher's steps, as decideStartup takes them, and what check adds to them.
void takeLauncherSteps(CheckFindings* c) {
  c->launcherRan = true;
  c->decision = decideStartup(c->executable, c->environment.libraryPath, nullptr);
  const StartupDecision& d = c->decision;
  c->nothingAppended = !d.archiveEmbedded && !d.archiveExists && c->elf.extent >= c->elf.fileSize;
  c->dataBlockRead = d.failure != StartupFailure::kNoArchive;
  c->runtimeSearched = c->dataBlockRead && d.failure != StartupFailure::kNotAnApplication;
  const RuntimeSearch& search = d.runtimeSearch;
  for (size_t i = 0; i < search.tested.size(); ++i)
    c->searched.push_back({search.tested[i], search.found && i + 1 == search.tested.size()});
  if (!search.found) return;
  c->runtimeFoundIn = search.tested.back().location;
  const std::string& path = search.tested.back().path;
  ElfFacts runtime;
  c->runtimeFileProblem = runtimeFileProblem(path, &runtime);
  if (!c->runtimeFileProblem.empty()) return;
  addIsaNeed(IsaObject::kRuntimeLibrary, path, runtime.isaNeeded, c->environment.cpu, &c->isaNeeds);
  // On a named system the profile answers for the runtime's own load; this system's loader cannot.
  if (c->profile) return;
  RuntimeLoad load;
  if (!readRuntimeLoad(path, runtime, c->listing, c->environment.libraryPath, c->environment.cpu,
                       &load, &c->runtimeLoadProblem)) {
    return;
  }
  c->runtimeLoad = load;
}

// The executable's real path, which the loader loads and takes $ORIGIN from, and the levels that
// its note needs.
bool resolveLoadedExecutable(CheckFindings* c, std::string* err) {
  char real[PATH_MAX];
  if (!realpath(c->executable.c_str(), real)) {
    *err = "cannot resolve " + c->argv0 + ": " + strerror(errno);
    return false;
  }
  c->loadedAs = real;
  c->origin = directoryOf(c->loadedAs);
  addIsaNeed(IsaObject::kExecutable, c->loadedAs, c->elf.isaNeeded, c->environment.cpu,
             &c->isaNeeds);
  return true;
}

// The loader's step on a named system, from the profile: each version need that the system's
// libraries do not define, and each function that the deployment's proxy library lacks, as that
// system's loader would meet them.
bool takeProfileStep(CheckFindings* c, std::string* err) {
  if (!resolveLoadedExecutable(c, err)) return false;
  std::optional<std::string> runtime;
  if (c->runtimeFoundIn && c->runtimeFileProblem.empty())
    runtime = c->searched.back().candidate.path;
  if (!compareWithProfile(*c->profile, c->loadedAs, c->environment.libraryPath, runtime,
                          &c->comparison, err)) {
    return false;
  }
  c->loaderRan = true;
  // The runtime's own load comes after the launcher hands over: it is reported, and the start's
  // status stays the launcher's.
  for (const UnmetVersion& unmet : c->comparison.unmetVersions) {
    if (!unmet.runtimeLoad)
      c->listing.missingVersions.push_back({unmet.library, unmet.version, unmet.object});
  }
  for (const ComparedNeed& need : c->comparison.needs) {
    if (need.object != c->loadedAs || need.library != kProxyLibraryName ||
        need.source != NeedSource::kDeployment) {
      continue;
    }
    c->proxyPath = need.path;
    ElfFacts proxy;
    if (!readElfFacts(need.path, &proxy, &c->proxyProblem)) break;
    addIsaNeed(IsaObject::kProxyLibrary, need.path, proxy.isaNeeded, c->environment.cpu,
               &c->isaNeeds);
    for (const ProxyCall& call : kProxyCalls) {
      if (std::find(proxy.exportedFunctions.begin(), proxy.exportedFunctions.end(), call.name) !=
          proxy.exportedFunctions.end()) {
        continue;
      }
      c->missingFunctions.push_back(call.name);
      c->listing.undefinedSymbols.push_back({call.name, "", c->loadedAs});
    }
  }
  return true;
}

// Gathers the facts up to the step that ends the start; the verdict is taken from them after.
bool gather(const CheckRequest& request, CheckFindings* c, std::string* err) {
  c->argv0 = request.executablePath;
  if (!findExecutable(request.executablePath, &c->executable, err)) return false;
  std::string head;
  if (!readHead(c->executable, request.executablePath, &head, err)) return false;
  if (head == "#!") {
    *err = request.executablePath + " is a script; check takes the launcher that it starts";
    return false;
  }
  // The system runs only what this user may execute; no step of the start would begin.
  if (access(c->executable.c_str(), X_OK) != 0) {
    c->systemRefusal = strerror(errno);
    return true;
  }
  std::string notElf;
  c->elfRead = readElfFacts(c->executable, &c->elf, &notElf);
  c->systemRefusal = systemRefusal(c->elf, c->elfRead, request.profile.has_value());
  if (!c->systemRefusal.empty()) return true;
  if (request.profile) {
    c->profile = request.profile;
    takeLauncherSteps(c);
    return !c->elf.dynamic || takeProfileStep(c, err);
  }
  // The loader runs an audit library's code as it starts, in its list mode too: check never
  // asks it to.
  if (c->elf.dynamic && !c->elf.auditLibraries.empty()) {
    *err = "cannot check " + request.executablePath + ": it names the audit library " +
           escapeText(c->elf.auditLibraries.front()) +
           ", whose code the dynamic loader would run; check runs no code of a deployment";
    return false;
  }
  if (c->elf.dynamic) {
    if (!resolveLoadedExecutable(c, err)) return false;
    const bool systemLoader = sameFile(c->elf.interpreter, kSystemLoader);
    ListingRequest listing(c->loadedAs, c->environment.libraryPath);
    if (!c->environment.procMounted) {
      // The loader started as the interpreter takes $ORIGIN from /proc/self/exe, or else from
      // LD_ORIGIN_PATH; given the path, it would take it from the path. Only the system's loader
      // is started so, since it runs no code of the executable in its list mode.
      c->origin = c->environment.originPath ? trimmedOrigin(*c->environment.originPath) : "";
      c->listedAsStarted = systemLoader;
      listing.asStarted = systemLoader;
      listing.originPath = c->environment.originPath;
    }
    if (!listLoadedLibraries(listing, &c->listing, err)) return false;
    c->loaderRan = true;
    takeLoaderStep(c);
    if (!systemLoader) {
      c->notes.push_back("the executable names the interpreter " + c->elf.interpreter +
                         ", which is not the system's loader that check asked");
    }
  }
  takeLauncherSteps(c);
  return true;
}

}  // namespace

bool gatherCheckFindings(const CheckRequest& request, const CheckEnvironment& environment,
                         CheckFindings* findings, std::string* err) {
  findings->environment = environment;
  if (!gather(request, findings, err)) return false;
  judge(findings);
  return true;
}

int checkExitStatus(const CheckFindings& findings) {
  return findings.stage == CheckStage::kRuntime  ? 0
         : findings.stage == CheckStage::kLoader ? kLoaderStops
                                                 : kAnswerNo;
}
