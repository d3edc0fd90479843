/*
 * Turns the findings of check into one JSON document, written with two-space indentation and a
 * trailing newline. writeCheckJson builds the top level from helpers, one for each step: ELF
 * facts, then either the profile or the loader, CPU levels, ISA needs, launcher, the runtime's own
 * load, and the result. Each string from the findings passes through escapeText. A step that did
 * not run appears as null, and a missing optional value is null rather than an empty string. Only
 * the "elf" key is left out entirely when the ELF facts were not read, and exactly one of
 * "profile" and "loader" is written.
 */
#include "qpa/check_json.h"

#include <elf.h>

#include <nlohmann/json.hpp>

#include "base/text_escapes.h"
#include "qpa/isa_level.h"
#include "qpa/loader_listing.h"

namespace {

// Keys in the order in which the text form shows them.
using json = nlohmann::ordered_json;

// Maps the way the loader found a library to its label. The trailing empty string covers values
// outside the enumeration.
const char* sourceName(LibrarySource source) {
  switch (source) {
    case LibrarySource::kNamedByPath:
      return "named by its path";
    case LibrarySource::kRunPath:
      return "run path";
    case LibrarySource::kLibraryPath:
      return "LD_LIBRARY_PATH";
    case LibrarySource::kSystem:
      return "system";
  }
  return "";
}

// The stage where the start ends; "runtime" is the stage reported when the launcher reaches the
// runtime.
const char* stageName(CheckStage stage) {
  switch (stage) {
    case CheckStage::kSystem:
      return "system";
    case CheckStage::kLoader:
      return "dynamic loader";
    case CheckStage::kLauncher:
      return "launcher";
    case CheckStage::kRuntime:
      return "runtime";
  }
  return "";
}

// An empty vector gives an empty array, not null.
json texts(const std::vector<std::string>& values) {
  json list = json::array();
  for (const std::string& value : values) list.push_back(escapeText(value));
  return list;
}

// Absent gives null, and a present empty string stays "". That keeps "not known" apart from "known
// to be empty".
json optionalText(const std::optional<std::string>& value) {
  return value ? json(escapeText(*value)) : json(nullptr);
}

// One name for each level that isaLevelNames finds in |mask|, so a zero mask gives an empty array.
json levels(uint32_t mask) {
  json names = json::array();
  for (const std::string& name : isaLevelNames(mask)) names.push_back(name);
  return names;
}

// When the CPU's levels are unknown, both levels and source are null. Otherwise an empty
// cpuLevelsFrom is shown as "dynamic loader". loaderChecks is written in every case.
json cpuJson(const CheckEnvironment& e) {
  return {{"levels", e.cpu.supported ? levels(*e.cpu.supported) : json()},
          {"source", e.cpu.supported
                         ? json(e.cpuLevelsFrom.empty() ? "dynamic loader" : e.cpuLevelsFrom)
                         : json()},
          {"loaderChecks", e.cpu.loaderChecks}};
}

// All three object keys are always present, and each is null until a matching need is found. If
// two needs name the same object, the later one in isaNeeds replaces the earlier.
json isaJson(const CheckFindings& c) {
  json objects;
  const std::pair<IsaObject, const char*> names[] = {
      {IsaObject::kExecutable, "executable"},
      {IsaObject::kProxyLibrary, "proxyLibrary"},
      {IsaObject::kRuntimeLibrary, "runtimeLibrary"}};
  for (const auto& [object, name] : names) {
    objects[name] = nullptr;
    for (const IsaNeed& need : c.isaNeeds) {
      if (need.object != object) continue;
      objects[name] = {{"path", escapeText(need.path)},
                       {"needed", levels(need.needed)},
                       {"lacking", levels(need.lacking)}};
    }
  }
  return objects;
}

// Null when nothing was read and nothing went wrong, and only a "problem" key when the read
// failed.
json runtimeLoadJson(const CheckFindings& c) {
  if (!c.runtimeLoad) {
    return c.runtimeLoadProblem.empty() ? json()
                                        : json{{"problem", escapeText(c.runtimeLoadProblem)}};
  }
  const RuntimeLoad& load = *c.runtimeLoad;
  json libraries = json::array();
  for (const RuntimeNeed& need : load.libraries) {
    // A library that the start has already loaded counts as found, and its path comes first. The
    // search result's path is used only when the start did not load it.
    json library = {{"name", escapeText(need.library.name)},
                    {"neededByRuntime", need.neededByRuntime},
                    {"found", need.library.found || need.loadedByStart.has_value()},
                    {"path", need.loadedByStart   ? json(escapeText(*need.loadedByStart))
                             : need.library.found ? json(escapeText(need.library.path))
                                                  : json()},
                    {"loadedByStart", need.loadedByStart.has_value()}};
    // source and entry describe a search, so they are written only for libraries found by a search
    // rather than already loaded by the start.
    if (need.library.found && !need.loadedByStart) {
      library["source"] = sourceName(need.origin.source);
      library["entry"] = escapeText(need.origin.entry);
    }
    libraries.push_back(library);
  }
  json versions = json::array();
  for (const MissingVersion& missing : load.missingVersions) {
    versions.push_back({{"version", escapeText(missing.version)},
                        {"library", escapeText(missing.library)},
                        {"requiredBy", escapeText(missing.requiredBy)}});
  }
  // The runtime's own load, after the launcher hands over: the start's predicted status is the
  // launcher's, in "result".
  return {{"path", escapeText(load.path)},
          {"libraries", libraries},
          {"missingVersions", versions},
          {"failure", escapeText(load.failure)}};
}

json loaderJson(const CheckFindings& c) {
  json loader;
  loader["program"] = kSystemLoader;
  loader["loadedAs"] = escapeText(c.loadedAs);
  loader["procMounted"] = c.environment.procMounted;
  loader["listedAsStarted"] = c.listedAsStarted;
  // An empty origin is written as null.
  loader["origin"] = c.origin.empty() ? json() : json(escapeText(c.origin));
  loader["originPath"] = optionalText(c.environment.originPath);
  loader["libraryPath"] = optionalText(c.environment.libraryPath);
  json libraries = json::array();
  for (const CheckedLibrary& line : c.libraries) {
    json library = {{"name", escapeText(line.library.name)},
                    {"neededByExecutable", line.neededByExecutable},
                    {"found", line.library.found},
                    {"path", line.library.found ? json(escapeText(line.library.path)) : json()}};
    // Only a library found by a search has a source. Its entry is kept even when empty for run
    // path and LD_LIBRARY_PATH sources, so an empty path element still shows as "".
    if (line.library.found && line.library.searched) {
      library["source"] = sourceName(line.origin.source);
      if (!line.origin.entry.empty() || line.origin.source == LibrarySource::kRunPath ||
          line.origin.source == LibrarySource::kLibraryPath) {
        library["entry"] = escapeText(line.origin.entry);
        library["expandedEntry"] = escapeText(line.origin.expanded);
      }
    }
    libraries.push_back(library);
  }
  loader["libraries"] = libraries;
  json versions = json::array();
  for (const MissingVersion& missing : c.listing.missingVersions) {
    versions.push_back({{"version", escapeText(missing.version)},
                        {"library", escapeText(missing.library)},
                        {"requiredBy", escapeText(missing.requiredBy)}});
  }
  loader["missingVersions"] = versions;
  json symbols = json::array();
  for (const UndefinedSymbol& undefined : c.listing.undefinedSymbols) {
    symbols.push_back({{"symbol", escapeText(undefined.symbol)},
                       {"version", escapeText(undefined.version)},
                       {"requiredBy", escapeText(undefined.requiredBy)}});
  }
  loader["undefinedSymbols"] = symbols;
  // Null when the loader reported no fatal error.
  loader["stopped"] =
      optionalText(c.listing.fatalError.empty() ? std::nullopt
                                                : std::optional<std::string>(c.listing.fatalError));
  // The path is null when the proxy library was not found, and an empty problem means its facts
  // were read.
  loader["proxyLibrary"] = {{"path", optionalText(c.proxyPath)},
                            {"problem", escapeText(c.proxyProblem)},
                            {"missingFunctions", texts(c.missingFunctions)}};
  return loader;
}

const char* needSourceName(NeedSource source) {
  switch (source) {
    case NeedSource::kDeployment:
      return "deployment";
    case NeedSource::kProfile:
      return "profile";
    case NeedSource::kAssumed:
      return "assumed";
  }
  return "";
}

// The loader's step on a named system, from its profile.
json profileJson(const CheckFindings& c) {
  const TargetProfile& profile = *c.profile;
  json doc;
  doc["name"] = profile.name;
  doc["system"] = profile.system;
  doc["source"] = profile.source;
  doc["glibc"] = profile.glibc;
  doc["lowestLevel"] = levelName(profile.lowestLevel);
  doc["libraryPath"] = optionalText(c.environment.libraryPath);
  json objects = json::array();
  for (const std::string& object : c.comparison.objects) objects.push_back(escapeText(object));
  doc["objects"] = objects;
  json needs = json::array();
  for (const ComparedNeed& need : c.comparison.needs) {
    needs.push_back({{"object", escapeText(need.object)},
                     {"runtimeLoad", need.runtimeLoad},
                     {"library", escapeText(need.library)},
                     {"source", needSourceName(need.source)},
                     {"path", need.path.empty() ? json() : json(escapeText(need.path))}});
  }
  doc["needs"] = needs;
  json unmet = json::array();
  for (const UnmetVersion& version : c.comparison.unmetVersions) {
    unmet.push_back({{"object", escapeText(version.object)},
                     {"runtimeLoad", version.runtimeLoad},
                     {"library", escapeText(version.library)},
                     {"version", escapeText(version.version)}});
  }
  doc["unmetVersions"] = unmet;
  doc["proxyLibrary"] = {{"path", optionalText(c.proxyPath)},
                         {"problem", escapeText(c.proxyProblem)},
                         {"missingFunctions", texts(c.missingFunctions)}};
  return doc;
}

// Keys are added step by step, and the object ends at the first step the launcher did not reach:
// "archive" always, "dataBlock" once the block was read, "runtimeLibrary" once the runtime was
// searched, and "startMessage" once it was found.
json launcherJson(const CheckFindings& c) {
  const StartupDecision& d = c.decision;
  json launcher;
  launcher["applicationDirectory"] = escapeText(d.applicationDirectory);
  launcher["archive"] = {{"appended", d.archiveEmbedded},
                         {"path", escapeText(d.archivePath)},
                         {"present", d.archiveExists},
                         {"nothingAppendedToExecutable", c.nothingAppended}};
  if (!c.dataBlockRead) return launcher;
  // The block is accepted when there is no refusal reason. The version fields are cut at their
  // first NUL before escaping.
  launcher["dataBlock"] = {{"accepted", d.blockRefusal.empty()},
                           {"reason", escapeText(d.blockRefusal)},
                           {"majorVersion", escapeText(textUpToNul(d.dataBlock.majorVersion))},
                           {"minorVersion", escapeText(textUpToNul(d.dataBlock.minorVersion))},
                           {"versionAccepted", d.versionAccepted}};
  if (!c.runtimeSearched) return launcher;
  json searched = json::array();
  for (const SearchedPlace& place : c.searched) {
    const SearchCandidate& candidate = place.candidate;
    searched.push_back(
        {{"path", escapeText(candidate.path)},
         {"place", candidate.stage == SearchStage::kPlatformDirectory ? "platform directory"
                                                                      : "LD_LIBRARY_PATH entry"},
         {"location", escapeText(candidate.location)},
         {"present", place.present}});
  }
  launcher["runtimeLibrary"] = {
      {"name", escapeText(d.runtimeSearch.libraryName)},
      {"searched", searched},
      {"foundIn", optionalText(c.runtimeFoundIn)},
      {"loadable", c.runtimeFoundIn ? json(c.runtimeFileProblem.empty()) : json()},
      {"problem", escapeText(c.runtimeFileProblem)}};
  if (c.runtimeFoundIn) launcher["startMessage"] = optionalText(d.startMessage);
  return launcher;
}

}  // namespace

void writeCheckJson(const CheckFindings& c, std::ostream& out) {
  json doc;
  doc["executable"] = escapeText(c.executable);
  doc["startedAs"] = escapeText(c.argv0);
  if (c.elfRead) {
    // Any ELF class other than ELFCLASS64 is shown as 32. runPathTag names DT_RPATH whenever the
    // run path is not a DT_RUNPATH, even when there is no run path.
    doc["elf"] = {{"class", c.elf.elfClass == ELFCLASS64 ? 64 : 32},
                  {"machine", c.elf.machine},
                  {"type", c.elf.type},
                  {"dynamic", c.elf.dynamic},
                  {"needed", texts(c.elf.needed)},
                  {"runPath", optionalText(c.elf.runPath)},
                  {"runPathTag", c.elf.runPathIsRunPath ? "DT_RUNPATH" : "DT_RPATH"},
                  {"bindNow", c.elf.bindNow}};
  }
  // On a named system the profile's comparison stands in for this system's loader, so only one of
  // the two keys appears. It is null when that step did not run.
  if (c.profile) {
    doc["profile"] = c.loaderRan ? profileJson(c) : json();
  } else {
    doc["loader"] = c.loaderRan ? loaderJson(c) : json();
  }
  doc["cpu"] = cpuJson(c.environment);
  doc["isaLevels"] = isaJson(c);
  doc["launcher"] = c.launcherRan ? launcherJson(c) : json();
  doc["runtimeLoad"] = runtimeLoadJson(c);
  // exitStatus is null when the findings hold none, as at the runtime stage.
  doc["result"] = {{"stage", stageName(c.stage)},
                   {"text", c.result},
                   {"exitStatus", c.exitStatus ? json(*c.exitStatus) : json()},
                   {"notes", texts(c.notes)},
                   {"errorLines", texts(c.errorLines)}};
  out << doc.dump(2) << "\n";
}
