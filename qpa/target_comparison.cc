/*
 * Walks the deployment's dependency graph statically for compareWithProfile. Each object's needed
 * names are looked up first in the deployment's search paths, then in the profile's library list;
 * a name found in neither is assumed present. Objects found in the deployment are read and queued,
 * so their own needs are compared in turn. The runtime library joins the queue once the loader's
 * set is exhausted. Each version an object needs is then checked against its provider: the
 * profile's set for a profile library, or the provider file's definitions for a deployment one.
 */
#include "qpa/target_comparison.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "archive/split_text.h"
#include "launcher/path_operations.h"
#include "qpa/loader_listing.h"

namespace {

struct Object {
  std::string path;
  ElfFacts facts;
};

// stat follows links; a directory with the wanted name does not count.
bool isFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The file that the loader would take for |name| from the places the deployment controls, in the
// loader's order: the object's DT_RPATH, LD_LIBRARY_PATH, then its DT_RUNPATH. Empty when none
// holds it.
std::string findInDeployment(const std::string& name, const Object& object,
                             const std::optional<std::string>& libraryPath) {
  // A name containing a slash is used as a path as is, relative to the working directory, with no
  // search.
  if (name.find('/') != std::string::npos) return isFile(name) ? name : "";
  const std::string origin = directoryOf(object.path);
  // expand replaces origin references with the object's own directory; it applies to run path
  // entries but not to LD_LIBRARY_PATH. An entry that comes out empty stands for the current
  // directory.
  auto search = [&](const std::optional<std::string>& list, bool expand) -> std::string {
    if (!list || list->empty()) return "";
    for (const std::string& entry : splitText(*list, ':')) {
      std::string directory = expand ? expandOrigin(entry, origin) : entry;
      std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
      if (isFile(candidate)) return candidate;
    }
    return "";
  };
  std::string found;
  // A single runPath field holds either kind of run path; the flag decides whether it is searched
  // before or after libraryPath.
  if (!object.facts.runPathIsRunPath) found = search(object.facts.runPath, true);
  if (found.empty()) found = search(libraryPath, false);
  if (found.empty() && object.facts.runPathIsRunPath) found = search(object.facts.runPath, true);
  return found;
}

}  // namespace

bool compareWithProfile(const TargetProfile& profile, const std::string& executable,
                        const std::optional<std::string>& libraryPath,
                        const std::optional<std::string>& runtimeLibrary,
                        ProfileComparison* comparison, std::string* err) {
  *comparison = ProfileComparison();
  std::vector<Object> objects(1);
  objects[0].path = executable;
  if (!readElfFacts(executable, &objects[0].facts, err)) return false;
  // Breadth first, as the loader maps them; the runtime library comes last, loaded by the runtime.
  size_t runtimeStart = SIZE_MAX;
  for (size_t next = 0;; ++next) {
    // When the queue is drained, the runtime library is appended once, unless it was not given or
    // the loader already brought it; in that case it stays unmarked. The next drain finds it
    // present and breaks.
    if (next == objects.size()) {
      if (!runtimeLibrary || std::any_of(objects.begin(), objects.end(), [&](const Object& o) {
            return o.path == *runtimeLibrary;
          })) {
        break;
      }
      Object runtime{*runtimeLibrary, {}};
      if (!readElfFacts(runtime.path, &runtime.facts, err)) return false;
      runtimeStart = objects.size();
      objects.push_back(runtime);
    }
    // Copied: the list grows below.
    const Object object = objects[next];
    comparison->objects.push_back(object.path);
    for (const std::string& name : object.facts.needed) {
      // Each need starts as kAssumed and is upgraded below. runtimeLoad holds for the runtime
      // library and for everything queued after it.
      ComparedNeed need{object.path, next >= runtimeStart, name, NeedSource::kAssumed, ""};
      need.path = findInDeployment(name, object, libraryPath);
      if (!need.path.empty()) {
        need.source = NeedSource::kDeployment;
        // The check by path means each file is read and compared once, so shared dependencies and
        // cycles cannot keep the walk going forever.
        bool known = std::any_of(objects.begin(), objects.end(),
                                 [&](const Object& o) { return o.path == need.path; });
        if (!known) {
          Object library{need.path, {}};
          if (!readElfFacts(library.path, &library.facts, err)) return false;
          objects.push_back(library);
        }
      } else if (profile.libraries.count(name)) {
        need.source = NeedSource::kProfile;
      }
      comparison->needs.push_back(need);
    }
    for (const VersionNeed& version : object.facts.versionNeeds) {
      // A version is matched to the need that this same object recorded for that library. Versions
      // for a library the object does not list, or for one assumed present, are skipped.
      auto need = std::find_if(comparison->needs.begin(), comparison->needs.end(),
                               [&](const ComparedNeed& n) {
                                 return n.object == object.path && n.library == version.library;
                               });
      bool met = true;
      if (need == comparison->needs.end() || need->source == NeedSource::kAssumed) continue;
      if (need->source == NeedSource::kProfile) {
        // at() finds the library: kProfile was set only when the profile holds that name.
        met = profile.libraries.at(version.library).count(version.version) > 0;
      } else {
        // Every kDeployment path was either already in objects or pushed there, so this search
        // finds the provider.
        const Object& provider = *std::find_if(
            objects.begin(), objects.end(), [&](const Object& o) { return o.path == need->path; });
        const std::vector<std::string>& defined = provider.facts.versionDefinitions;
        met = std::find(defined.begin(), defined.end(), version.version) != defined.end();
      }
      if (!met) {
        comparison->unmetVersions.push_back(
            {object.path, next >= runtimeStart, version.library, version.version});
      }
    }
  }
  return true;
}
