/*
 * Renders check's findings as text, one labelled line per fact, in the order in which the start
 * takes its steps: the executable, then the loader's step, then the launcher's, then the notes and
 * the result. writeCheckText picks the sections from elfRead and launcherRan, and each section
 * returns at the first step that was not taken, so a line appears only when its facts were
 * gathered. On a target profile, the comparison with that profile replaces the loader's listing.
 * Paths and names go through escapeText; texts shown in quotes go through quoteText.
 */
#include "qpa/check_text.h"

#include <elf.h>

#include <iterator>

#include "archive/required_version.h"
#include "base/text_escapes.h"
#include "qpa/isa_level.h"
#include "runtime/proxy_calls.h"

namespace {

// Phrases where a found library resolved from, written after its path. A run path entry whose
// expanded form differs from the entry as written also shows the expanded form in parentheses; a
// source outside the four cases gives an empty text.
std::string describeOrigin(const LibraryOrigin& origin) {
  switch (origin.source) {
    case LibrarySource::kNamedByPath:
      return "as the needed name gives it";
    case LibrarySource::kRunPath:
      return "through run path entry " + quoteText(origin.entry) +
             (origin.entry == origin.expanded ? "" : " (" + escapeText(origin.expanded) + ")");
    case LibrarySource::kLibraryPath:
      return "through LD_LIBRARY_PATH entry " + quoteText(origin.entry);
    case LibrarySource::kSystem:
      return "through the system's cache or default directories";
  }
  return "";
}

// An embedded archive settles the line at once. Otherwise the line names the sidecar and whether
// it exists, and, when nothing is appended either, adds that strip and objcopy remove what is
// appended to an executable.
std::string archiveLine(const CheckFindings& c) {
  const StartupDecision& d = c.decision;
  if (d.archiveEmbedded) return "appended to the executable";
  std::string line =
      "sidecar " + escapeText(d.archivePath) + ", " + (d.archiveExists ? "present" : "missing");
  if (c.nothingAppended) {
    line +=
        "; nothing is appended to the executable either (strip and objcopy remove what is "
        "appended to an executable)";
  }
  return line;
}

// Joins the names of the levels in |mask| with ", "; a mask of no levels gives an empty text.
std::string levelNames(uint32_t mask) {
  std::string text;
  for (const std::string& name : isaLevelNames(mask)) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// Without supported levels the line says the loader neither tells nor checks them. Otherwise the
// levels come from the loader unless cpuLevelsFrom names another source, such as "--cpu-level".
std::string cpuLine(const CheckEnvironment& e) {
  if (!e.cpu.supported) {
    return "unknown: this system's dynamic loader predates glibc 2.33, and neither tells nor "
           "checks them";
  }
  return levelNames(*e.cpu.supported) + (e.cpuLevelsFrom.empty()
                                             ? ", as the dynamic loader tells them"
                                             : ", from " + e.cpuLevelsFrom);
}

// Writes a line for each need of |object|, so an object without one writes nothing. The lacking
// levels are added only when that mask is nonzero, which it is not when this CPU's levels are
// unknown.
void writeIsaNeed(const CheckFindings& c, IsaObject object, const char* name, std::ostream& out) {
  for (const IsaNeed& need : c.isaNeeds) {
    if (need.object != object) continue;
    out << "x86-64 levels needed by " << name << ": " << levelNames(need.needed)
        << (need.lacking ? "; this CPU lacks " + levelNames(need.lacking) : "") << "\n";
  }
}

// A listing problem replaces the whole section, and with neither a problem nor a load nothing is
// written. Each library the runtime needs reports the start's already-loaded copy first, then its
// own resolution, then "not found".
void writeRuntimeLoadText(const CheckFindings& c, std::ostream& out) {
  if (!c.runtimeLoadProblem.empty()) {
    out << "runtime load: cannot be listed: " << escapeText(c.runtimeLoadProblem) << "\n";
    return;
  }
  if (!c.runtimeLoad) return;
  const RuntimeLoad& load = *c.runtimeLoad;
  out << "runtime library's load: the runtime's own, after the launcher hands over, as a dlopen of "
      << escapeText(load.path) << " meets it on this system\n";
  for (const RuntimeNeed& need : load.libraries) {
    out << (need.neededByRuntime ? "runtime needs library " : "runtime indirectly needs library ")
        << escapeText(need.library.name) << ": ";
    if (need.loadedByStart) {
      out << "already loaded by the start, " << escapeText(*need.loadedByStart) << "\n";
    } else if (need.library.found) {
      out << escapeText(need.library.path) << ", " << describeOrigin(need.origin) << "\n";
    } else {
      out << "not found\n";
    }
  }
  for (const MissingVersion& missing : load.missingVersions) {
    out << "runtime version need not met: " << escapeText(missing.version) << " of "
        << escapeText(missing.library) << ", needed by " << escapeText(missing.requiredBy) << "\n";
  }
  out << "runtime load: "
      << (load.failure.empty() ? "succeeds" : "fails: " + escapeText(load.failure)) << "\n";
}

// An empty problem means the runtime file was accepted as a 64-bit x86-64 shared object.
std::string runtimeFileLine(const CheckFindings& c) {
  return c.runtimeFileProblem.empty()
             ? "an ELF shared object for 64-bit x86-64"
             : "the runtime will not be able to load it: " + c.runtimeFileProblem;
}

// A missing proxy or a problem with it hides the count; otherwise the count is the table's size
// minus the missing functions, so 40 calls with 3 missing give "exports 37 of the 40 functions".
// The missing functions are listed in every case.
void writeProxyText(const CheckFindings& c, std::ostream& out) {
  out << "proxy library " << kProxyLibraryName << ": ";
  if (!c.proxyPath) {
    out << "not found\n";
  } else if (!c.proxyProblem.empty()) {
    out << escapeText(c.proxyProblem) << "\n";
  } else {
    out << "exports " << std::size(kProxyCalls) - c.missingFunctions.size() << " of the "
        << std::size(kProxyCalls) << " functions\n";
  }
  for (const std::string& name : c.missingFunctions)
    out << "proxy function missing: " << name << "\n";
}

// The loader's step on a named system: where each needed library comes from there, and each
// version need that its libraries do not define.
void writeProfileText(const CheckFindings& c, std::ostream& out) {
  // Reached only from writeLoaderText once it has seen that c.profile holds a value.
  const TargetProfile& profile = *c.profile;
  out << "system: " << profile.name << ", " << profile.system << ", glibc " << profile.glibc
      << ", lowest level " << levelName(profile.lowestLevel) << "\n";
  out << "LD_LIBRARY_PATH: "
      << (c.environment.libraryPath ? quoteText(*c.environment.libraryPath) : "unset") << "\n";
  // Each need is resolved by the deployment (with its path), by the profile's own system, or by
  // neither, in which case it is assumed to be installed on that system.
  for (const ComparedNeed& need : c.comparison.needs) {
    out << "needed library " << escapeText(need.library) << ", by " << escapeText(need.object)
        << ": ";
    switch (need.source) {
      case NeedSource::kDeployment:
        out << "the deployment's " << escapeText(need.path) << "\n";
        break;
      case NeedSource::kProfile:
        out << profile.name << "'s\n";
        break;
      case NeedSource::kAssumed:
        out << "neither the deployment's nor " << profile.name
            << "'s; assumed to be installed there\n";
        break;
    }
  }
  // The prefix tells a need of the runtime library's own load from one of the start's.
  for (const UnmetVersion& unmet : c.comparison.unmetVersions) {
    out << (unmet.runtimeLoad ? "runtime version need not met: " : "version need not met: ")
        << escapeText(unmet.version) << " of " << escapeText(unmet.library) << ", needed by "
        << escapeText(unmet.object) << "\n";
  }
  // Unlike the listing on this machine, no CPU levels line comes first, and only the executable's
  // and the proxy library's needs are written.
  writeIsaNeed(c, IsaObject::kExecutable, "the executable", out);
  writeProxyText(c, out);
  writeIsaNeed(c, IsaObject::kProxyLibrary, "the proxy library", out);
}

void writeLoaderText(const CheckFindings& c, std::ostream& out) {
  const ElfFacts& elf = c.elf;
  // An ET_DYN file reads as position-independent when its pie flag is set and as a shared object
  // otherwise; any other type reads as "executable".
  out << "ELF file: " << describeClassAndMachine(elf) << ", "
      << (elf.type != ET_DYN ? "executable"
          : elf.pie          ? "position-independent executable"
                             : "shared object")
      << ", " << (elf.dynamic ? "dynamically linked" : "statically linked") << "\n";
  // A statically linked executable, which never reaches the loader's step, ends its section at the
  // ELF line.
  if (!c.loaderRan) return;
  if (c.profile) {
    writeProfileText(c, out);
    return;
  }
  // Without /proc the executable itself was started in list mode, so the loader is named as its
  // interpreter rather than run on it.
  out << "dynamic loader: " << kSystemLoader << " in its list mode, "
      << (c.listedAsStarted ? "as the interpreter of " : "on ") << escapeText(c.loadedAs) << "\n";
  // The run path's kind comes from runPathIsRunPath; an empty origin shows as "unknown".
  out << "run path: "
      << (elf.runPath
              ? quoteText(*elf.runPath) + (elf.runPathIsRunPath ? " (DT_RUNPATH)" : " (DT_RPATH)")
              : "none")
      << ", $ORIGIN " << (c.origin.empty() ? "unknown" : escapeText(c.origin)) << "\n";
  // Only without /proc: $ORIGIN then comes from LD_ORIGIN_PATH when set, and otherwise the run
  // path's $ORIGIN entries are dropped.
  if (!c.environment.procMounted) {
    out << "/proc: not mounted, so the dynamic loader "
        << (c.environment.originPath
                ? "takes $ORIGIN from LD_ORIGIN_PATH " + quoteText(*c.environment.originPath)
                : "cannot take $ORIGIN from /proc/self/exe: the run path's $ORIGIN entries are "
                  "lost")
        << "\n";
  }
  out << "LD_LIBRARY_PATH: "
      << (c.environment.libraryPath ? quoteText(*c.environment.libraryPath) : "unset") << "\n";
  // The CPU's levels matter only when some object's note needs levels, so the line is skipped
  // otherwise.
  if (!c.isaNeeds.empty()) out << "CPU levels: " << cpuLine(c.environment) << "\n";
  writeIsaNeed(c, IsaObject::kExecutable, "the executable", out);
  // Only libraries the loader searched for are written.
  for (const CheckedLibrary& line : c.libraries) {
    if (!line.library.searched) continue;
    out << (line.neededByExecutable ? "needed library " : "indirectly needed library ")
        << escapeText(line.library.name) << ": ";
    if (line.library.found) {
      out << escapeText(line.library.path) << ", " << describeOrigin(line.origin) << "\n";
    } else {
      out << "not found\n";
    }
  }
  for (const MissingVersion& missing : c.listing.missingVersions) {
    out << "version need not met: " << escapeText(missing.version) << " of "
        << escapeText(missing.library) << ", needed by " << escapeText(missing.requiredBy) << "\n";
  }
  // Every symbol of a missing library is undefined too; the missing library says it all.
  if (c.libraryMissing && !c.listing.undefinedSymbols.empty()) {
    // The count stands in for the individual lines, which the loop below then skips.
    out << "undefined symbols: " << c.listing.undefinedSymbols.size()
        << ", while a needed library is missing\n";
  }
  for (const UndefinedSymbol& undefined : c.listing.undefinedSymbols) {
    // Breaks at once when a library is missing, so the symbols are either counted above or listed
    // here, never both.
    if (c.libraryMissing) break;
    out << "undefined symbol: " << escapeText(undefined.symbol)
        << (undefined.version.empty() ? "" : ", version " + escapeText(undefined.version))
        << ", needed by " << escapeText(undefined.requiredBy) << "\n";
  }
  if (!c.listing.fatalError.empty())
    out << "dynamic loader stopped: " << escapeText(c.listing.fatalError) << "\n";
  writeProxyText(c, out);
  writeIsaNeed(c, IsaObject::kProxyLibrary, "the proxy library", out);
}

// The launcher section stops after the archive line when no data block was read, and after the
// version line when the runtime was not searched for.
void writeLauncherText(const CheckFindings& c, std::ostream& out) {
  const StartupDecision& d = c.decision;
  out << "application directory: " << escapeText(d.applicationDirectory) << "\n";
  out << "archive: " << archiveLine(c) << "\n";
  if (!c.dataBlockRead) return;

  out << "data block: "
      << (d.blockRefusal.empty() ? "accepted" : "not accepted: " + escapeText(d.blockRefusal))
      << "\n";
  // The version fields are cut at their first NUL before they are quoted.
  out << "runtime version: major " << quoteText(textUpToNul(d.dataBlock.majorVersion)) << ", minor "
      << quoteText(textUpToNul(d.dataBlock.minorVersion)) << ", "
      << (d.versionAccepted ? "accepted"
                            : "refused: the launcher accepts " + requiredVersionName() + " only")
      << "\n";
  if (!c.runtimeSearched) return;

  out << "runtime library: " << escapeText(d.runtimeSearch.libraryName) << "\n";
  // Every place is written in search order, with its kind: the platform directory or the
  // LD_LIBRARY_PATH entry it came from.
  for (const SearchedPlace& place : c.searched) {
    const SearchCandidate& candidate = place.candidate;
    out << "searched " << escapeText(candidate.path) << " ("
        << (candidate.stage == SearchStage::kPlatformDirectory
                ? "platform directory"
                : "LD_LIBRARY_PATH entry " + quoteText(candidate.location))
        << "): " << (place.present ? "present" : "absent") << "\n";
  }
  if (!c.runtimeFoundIn) {
    out << "runtime library found: nowhere\n";
    return;
  }
  out << "runtime library found in: " << escapeText(*c.runtimeFoundIn) << "\n";
  out << "runtime library file: " << runtimeFileLine(c) << "\n";
  writeIsaNeed(c, IsaObject::kRuntimeLibrary, "the runtime library", out);
  writeRuntimeLoadText(c, out);
  // An absent start message, an empty one and a text are three cases: an empty one still shows the
  // Initializing line.
  if (!d.startMessage) {
    out << "start message: none\n";
  } else if (d.startMessage->empty()) {
    out << "start message: blank, so only the Initializing line is shown\n";
  } else {
    out << "start message: " << quoteText(*d.startMessage) << "\n";
  }
}

}  // namespace

// The executable and the result are always written; "started as" appears only when argv0 differs
// from the absolute path.
void writeCheckText(const CheckFindings& c, std::ostream& out) {
  out << "executable: " << escapeText(c.executable) << "\n";
  if (c.argv0 != c.executable) out << "started as: " << escapeText(c.argv0) << "\n";
  if (c.elfRead) writeLoaderText(c, out);
  if (c.launcherRan) writeLauncherText(c, out);
  for (const std::string& note : c.notes) out << "note: " << escapeText(note) << "\n";
  out << "result: " << c.result << "\n";
}
