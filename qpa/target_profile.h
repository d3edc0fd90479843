// A named system that a deployment ships to, without its image: the libraries that every
// installation of it has, the symbol versions each one defines, its C library's version and the
// lowest x86-64 level it runs on. Profiles are JSON files, one per system; the Debian ones are
// generated from debootstrap roots, the others cut from a generated one at the documented
// versions of their C and C++ libraries.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// The x86-64 levels of the psABI, lowest first; 1 is the baseline that every x86-64 CPU has.
inline constexpr int kBaselineLevel = 1;
inline constexpr int kHighestLevel = 4;
// "x86-64-baseline", "x86-64-v2", "x86-64-v3", "x86-64-v4".
std::string levelName(int level);
// The level that |name| names; fails for any other text.
bool parseLevelName(const std::string& name, int* level);

// Where a newer system's profile is cut to give an older system's: the versions of its C
// library, its GCC (which versions libgcc_s), and its C++ library's two version families.
struct ProfileCut {
  std::string name;
  std::string system;
  std::string glibc;    // "2.28": keeps GLIBC_2.28 and older
  std::string gcc;      // "8": keeps GCC_7.0.0 and older in libgcc_s
  std::string glibcxx;  // "3.4.25": keeps GLIBCXX_3.4.25 and older
  std::string cxxabi;   // "1.3.11": keeps CXXABI_1.3.11 and older
  int lowestLevel = kBaselineLevel;
};

struct TargetProfile {
  std::string name;    // "debian-11": what --target takes
  std::string system;  // "Debian 11 (bullseye)"
  std::string source;  // how the profile was made, naming the root or the profile it comes from
  std::string glibc;   // the C library's version, "2.31"
  int lowestLevel = kBaselineLevel;
  // Each library by its soname, with the versions it defines.
  std::map<std::string, std::set<std::string>> libraries;
  // For a profile cut from another: that profile's name and the cut, so that the cut can be
  // made again and held to this profile.
  std::string cutFrom;
  ProfileCut cut;
};

// Parses a profile from its JSON text. Fails, saying why, on anything that is not a whole
// profile.
bool parseProfile(const std::string& text, TargetProfile* profile, std::string* err);
// The profile as its JSON file holds it, keys and versions in a fixed order.
std::string profileJson(const TargetProfile& profile);

// |newer| with every version that came after the cut's removed, named and sourced after the cut.
// Fails, saying why, when a version cannot be placed in any of the families or when the cut lies
// above |newer|'s own C library.
bool cutProfile(const TargetProfile& newer, const ProfileCut& cut, TargetProfile* older,
                std::string* err);

// Compares dotted version numbers ("2.9" < "2.17"), a missing part counting as 0.
int compareVersionNumbers(const std::string& a, const std::string& b);

// The profiles that ship with qpa, by name, in name order.
const std::map<std::string, std::string>& builtInProfiles();
// "debian-11, debian-12, ...": the built-in profiles' names.
std::string knownProfileNames();
// Finds the built-in profile |name|; fails with a line that lists the known names.
bool findProfile(const std::string& name, TargetProfile* profile, std::string* err);
