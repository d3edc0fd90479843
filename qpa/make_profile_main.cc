// make_profile: writes the target profiles that `qpa check --target NAME` reads. `generate` reads
// the version definitions of a root's libraries with libelf; `cut` derives an older system's
// profile from a newer one's. scripts/make_profiles.sh runs both for every shipped profile.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "qpa/atomic_file.h"
#include "qpa/elf_file.h"
#include "qpa/target_profile.h"

namespace {

// Copies the whole file through its stream buffer. A file that cannot be opened leaves |in|
// failed, which the check below reports. A readable empty file gives empty text and success,
// because only |in| is checked and not |bytes|.
bool readText(const std::string& path, std::string* text, std::string* err) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in) {
    *err = "cannot read " + path;
    return false;
  }
  *text = bytes.str();
  return true;
}

// "libc.so.6=/srv/root/lib/x86_64-linux-gnu/libc.so.6": a library by its soname and its file.
bool addLibrary(const std::string& entry, TargetProfile* profile, std::string* err) {
  // The entry is split at the first '=', so the path may contain '=' but the soname cannot. An
  // empty soname ("=/lib/x.so") is refused here, while an empty path after '=' is passed on to
  // readElfFacts.
  size_t equals = entry.find('=');
  if (equals == std::string::npos || equals == 0) {
    *err = "not SONAME=FILE: " + entry;
    return false;
  }
  ElfFacts facts;
  if (!readElfFacts(entry.substr(equals + 1), &facts, err)) return false;
  // A file with no version definitions is refused rather than recorded with an empty set, so every
  // soname in the profile names at least one version.
  if (facts.versionDefinitions.empty()) {
    *err = entry.substr(equals + 1) + " defines no symbol versions";
    return false;
  }
  // The file's definitions are added to whatever the soname already holds. Naming the same soname
  // twice therefore combines both files' versions instead of keeping only the last.
  profile->libraries[entry.substr(0, equals)].insert(facts.versionDefinitions.begin(),
                                                     facts.versionDefinitions.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Writes a target profile for qpa check --target.", "make_profile");
  app.require_subcommand(1);
  // |output| and |lowestLevel| are bound by both subcommands. Exactly one subcommand is required,
  // so only one of them ever fills these, and the default level applies to whichever runs.
  std::string output, lowestLevel = "x86-64-baseline";
  // generate's options write straight into this profile; it is copied into |profile| only after
  // parsing succeeds.
  TargetProfile generated;
  std::vector<std::string> libraries;
  CLI::App* generate = app.add_subcommand(
      "generate", "Writes the profile of a system from the libraries of one of its roots.");
  generate->add_option("--name", generated.name, "The target's name, e.g. debian-11")->required();
  generate->add_option("--system", generated.system, "The system's full name")->required();
  generate->add_option("--glibc", generated.glibc, "The C library's version")->required();
  generate->add_option("--source", generated.source, "How the root was made")->required();
  generate->add_option("--lowest-level", lowestLevel, "The lowest x86-64 level it runs on");
  generate->add_option("LIBRARY", libraries, "SONAME=FILE, one for each library")->required();
  generate->add_option("-o,--output", output, "The profile to write")->required();

  std::string newerPath;
  // cut's options fill these fields; its lowestLevel is set later from the shared --lowest-level
  // value.
  ProfileCut cut;
  CLI::App* cutCommand = app.add_subcommand(
      "cut", "Writes an older system's profile: a newer one's without the later versions.");
  cutCommand->add_option("NEWER", newerPath, "The newer system's profile")->required();
  cutCommand->add_option("--name", cut.name, "The older target's name")->required();
  cutCommand->add_option("--system", cut.system, "The older system's full name")->required();
  cutCommand->add_option("--glibc", cut.glibc, "Its C library's version")->required();
  cutCommand->add_option("--gcc", cut.gcc, "The GCC release of its libgcc_s")->required();
  cutCommand->add_option("--glibcxx", cut.glibcxx, "Its highest GLIBCXX version")->required();
  cutCommand->add_option("--cxxabi", cut.cxxabi, "Its highest CXXABI version")->required();
  cutCommand->add_option("--lowest-level", lowestLevel, "The lowest x86-64 level it runs on");
  cutCommand->add_option("-o,--output", output, "The profile to write")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "make_profile: " << e.what() << std::endl;
    return 1;
  }

  // The level name is checked first for both subcommands, so an unknown name fails before any
  // library or profile is read. When generate did not parse, the else branch is cut, because
  // exactly one subcommand is required.
  std::string err;
  TargetProfile profile;
  int level = 0;
  bool ok = parseLevelName(lowestLevel, &level);
  if (!ok) err = "unknown x86-64 level " + lowestLevel;
  if (ok && generate->parsed()) {
    profile = generated;
    profile.lowestLevel = level;
    // The `ok &&` stops at the first entry that fails, so |err| holds that entry's message and no
    // later library is read.
    for (const std::string& entry : libraries) ok = ok && addLibrary(entry, &profile, &err);
  } else if (ok) {
    TargetProfile newer;
    std::string text;
    cut.lowestLevel = level;
    // Each step runs only if the one before succeeded, and each sets |err| on failure.
    ok = readText(newerPath, &text, &err) && parseProfile(text, &newer, &err) &&
         cutProfile(newer, cut, &profile, &err);
    // A failure after the file was read gets its path as prefix. A read failure already names the
    // path and leaves |text| empty, so it is not prefixed twice. A parse failure of an empty file
    // also goes unprefixed.
    if (!ok && !text.empty()) err = newerPath + ": " + err;
  }
  // Nothing is written unless every earlier step succeeded, so a bad level, library or newer
  // profile leaves |output| untouched.
  ok = ok && writeFileAtomically(output, {profileJson(profile)}, newFileMode(), &err);
  if (!ok) {
    std::cerr << "make_profile: " << err << std::endl;
    return 1;
  }
  return 0;
}
