/*
 * Predicts how a dlopen of the runtime library would fare. judgeRuntimeLoad turns the loader's
 * listing of that library into one RuntimeNeed per searched library, marking whether the runtime
 * names it, whether the start already loaded it, and where a found one came from. It then picks
 * the first failure in order: a library that cannot be opened, a fatal loader error, an unmet
 * version need, then an ISA level the CPU lacks. readRuntimeLoad produces the listing, bound
 * lazily, and hands it on.
 */
#include "qpa/runtime_load.h"

#include <algorithm>

namespace {

const std::string kLoadPrefix = "error while loading shared libraries: ";

// This directory stands for $ORIGIN: "lib.so" gives ".", "/lib.so" gives "/", and "/opt/a/lib.so"
// gives "/opt/a".
std::string directoryOfPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

RuntimeLoad judgeRuntimeLoad(const std::string& path, const ElfFacts& runtime,
                             const LoaderListing& listing, const LoaderListing& startListing,
                             const std::optional<std::string>& libraryPath, const CpuLevels& cpu) {
  RuntimeLoad load;
  load.path = path;
  load.missingVersions = listing.missingVersions;
  load.fatalError = listing.fatalError;
  for (const ListedLibrary& library : listing.libraries) {
    // Entries not marked searched are left out of the result entirely.
    if (!library.searched) continue;
    RuntimeNeed need{library, {}, false, std::nullopt};
    need.neededByRuntime = std::find(runtime.needed.begin(), runtime.needed.end(), library.name) !=
                           runtime.needed.end();
    // If several start entries match, the last found-and-searched one wins. A library missing from
    // this listing but loaded by the start does not fail the dlopen below.
    for (const ListedLibrary& loaded : startListing.libraries) {
      if (loaded.found && loaded.searched && loaded.name == library.name)
        need.loadedByStart = loaded.path;
    }
    if (library.found) {
      need.origin = libraryOrigin(library, runtime.runPath, runtime.runPathIsRunPath,
                                  directoryOfPath(path), libraryPath);
    }
    load.libraries.push_back(need);
  }
  // A dlopen maps every library before it checks a version, and fails at the first it cannot.
  for (const RuntimeNeed& need : load.libraries) {
    // In the tests, libqxzekztvrt.so is missing here but loaded by the start, so it is passed over
    // and the load succeeds.
    if (need.library.found || need.loadedByStart) continue;
    load.failure =
        need.library.name + ": cannot open shared object file: No such file or directory";
    return load;
  }
  if (!load.fatalError.empty()) {
    // The loader's prefix is stripped, so "error while loading shared libraries:
    // /opt/lib/libsolver.so.2: file too short" becomes "/opt/lib/libsolver.so.2: file too short".
    // A message without the prefix is kept whole.
    load.failure = load.fatalError.compare(0, kLoadPrefix.size(), kLoadPrefix) == 0
                       ? load.fatalError.substr(kLoadPrefix.size())
                       : load.fatalError;
    return load;
  }
  if (!load.missingVersions.empty()) {
    // Only the first unmet need is reported, in the loader's own message form.
    const MissingVersion& missing = load.missingVersions.front();
    load.failure = missing.library + ": version `" + missing.version + "' not found (required by " +
                   missing.requiredBy + ")";
    return load;
  }
  // Then, as at the start, the levels: a loader that checks them refuses the library.
  if (cpu.loaderChecks && cpu.supported && runtime.isaNeeded &&
      (*runtime.isaNeeded & ~*cpu.supported)) {
    load.failure = path + ": CPU ISA level is lower than required";
  }
  return load;
}

bool readRuntimeLoad(const std::string& path, const ElfFacts& runtime,
                     const LoaderListing& startListing,
                     const std::optional<std::string>& libraryPath, const CpuLevels& cpu,
                     RuntimeLoad* load, std::string* err) {
  ListingRequest request(path, libraryPath);
  // Bound lazily, as a dlopen of the runtime is, so the listing reflects that load rather than
  // binding every symbol up front.
  request.bindNow = false;
  LoaderListing listing;
  if (!listLoadedLibraries(request, &listing, err)) return false;
  *load = judgeRuntimeLoad(path, runtime, listing, startListing, libraryPath, cpu);
  return true;
}
