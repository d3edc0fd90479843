// The version-specific runtime library's own load, which the runtime makes after the launcher has
// handed over: the libraries that a dlopen of it maps and the version needs it must meet on this
// system, as the system's loader lists them for that library alone, bound lazily as a dlopen binds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qpa/elf_file.h"
#include "qpa/isa_level.h"
#include "qpa/loader_listing.h"

struct RuntimeNeed {
  ListedLibrary library;
  LibraryOrigin origin;          // for a library found by a search
  bool neededByRuntime = false;  // named by the runtime library itself, not by a library it maps
  // The start has already loaded a library of this name, which the dlopen takes as it is.
  std::optional<std::string> loadedByStart;
};

struct RuntimeLoad {
  std::string path;  // the runtime library as the launcher found it
  std::vector<RuntimeNeed> libraries;
  std::vector<MissingVersion> missingVersions;
  std::string fatalError;  // the loader stopped while mapping a library it found; empty otherwise
  // The message that the dlopen's failure leaves, the first one the loader meets; empty when the
  // load succeeds.
  std::string failure;
};

// Judges the runtime library at |path| (its facts |runtime|) from the loader's listing of it
// alone, |listing|, and the listing of the start, |startListing|, whose libraries are loaded
// before the runtime is; |libraryPath| is LD_LIBRARY_PATH (absent: unset), |cpu| the CPU's levels.
RuntimeLoad judgeRuntimeLoad(const std::string& path, const ElfFacts& runtime,
                             const LoaderListing& listing, const LoaderListing& startListing,
                             const std::optional<std::string>& libraryPath, const CpuLevels& cpu);

// Lists the runtime library at |path| with the system's loader and judges it. Fails, saying why,
// when the loader cannot list it.
bool readRuntimeLoad(const std::string& path, const ElfFacts& runtime,
                     const LoaderListing& startListing,
                     const std::optional<std::string>& libraryPath, const CpuLevels& cpu,
                     RuntimeLoad* load, std::string* err);
