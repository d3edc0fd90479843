// A deployment against a target profile, statically: every library that the executable, the
// libraries the deployment ships and the runtime library need, and every symbol version they need
// from them, compared with what the profile's system defines by set membership (a version is met
// when the library defines that very version, not when it defines a higher one).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "qpa/elf_file.h"
#include "qpa/target_profile.h"

// Where a needed library comes from on the target.
enum class NeedSource {
  kDeployment,  // a file of the deployment, found through a run path or LD_LIBRARY_PATH
  kProfile,     // a library that every installation of the target has
  kAssumed,     // neither: the check assumes that the target has it installed
};

struct ComparedNeed {
  std::string object;  // the path of the object that needs it
  // Needed by the runtime library or a library that only it brings: the runtime's own load after
  // the launcher hands over, not the loader's at the start.
  bool runtimeLoad = false;
  std::string library;  // as needed
  NeedSource source = NeedSource::kAssumed;
  std::string path;  // for a library of the deployment, its file
};

struct UnmetVersion {
  std::string object;
  bool runtimeLoad = false;  // as for ComparedNeed
  std::string library;
  std::string version;
};

struct ProfileComparison {
  // The objects compared, the executable first, then the deployment's libraries in load order,
  // then the runtime library.
  std::vector<std::string> objects;
  std::vector<ComparedNeed> needs;
  std::vector<UnmetVersion> unmetVersions;
};

// Compares the executable at |executable| (its real path), the libraries of the deployment that
// it loads under |libraryPath| and, when given, the runtime library at |runtimeLibrary| with
// |profile|. Fails, saying why, when one of them cannot be read as an ELF file.
bool compareWithProfile(const TargetProfile& profile, const std::string& executable,
                        const std::optional<std::string>& libraryPath,
                        const std::optional<std::string>& runtimeLibrary,
                        ProfileComparison* comparison, std::string* err);
