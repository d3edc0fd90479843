/*
 * Parses, writes and derives target profiles. A profile is JSON text with a name, system, source,
 * glibc version, lowest x86-64 level, an optional cut and a map from soname to defined symbol
 * versions. parseProfile and profileJson read and write the same fields. cutProfile derives an
 * older profile from a newer one, keeping only versions whose release is at or below the cut.
 * findProfile parses one of the texts compiled in through builtInProfiles. compareVersionNumbers
 * is the dotted-number ordering that all of these share.
 */
#include "qpa/target_profile.h"

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::ordered_json;

// The versions that carry no number of their own, with the release of their family that first
// defined them, as Debian's symbols files of libc6 and libstdc++6 record them; Debian 13's glibc
// 2.41 has the two of glibc 2.42 backported.
struct NamedVersion {
  const char* version;
  const char* family;  // "glibc" or "gcc"
  const char* since;
};
// This table is consulted only after every numbered family fails. Since "0" compares at or below
// any cut number, the first entry is always kept.
constexpr NamedVersion kNamedVersions[] = {
    {"GLIBC_PRIVATE", "glibc", "0"},
    {"GLIBC_ABI_DT_RELR", "glibc", "2.36"},
    {"GLIBC_ABI_DT_X86_64_PLT", "glibc", "2.42"},
    {"GLIBC_ABI_GNU2_TLS", "glibc", "2.42"},
    {"CXXABI_TM_1", "gcc", "4.7"},
    {"CXXABI_FLOAT128", "gcc", "5"},
};

// Accepts digits and single dots with no dot at either end: "2.17" passes, while "", ".2", "2.",
// "2..3" and "2a" fail.
bool isVersionNumber(const std::string& text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  return text.find("..") == std::string::npos;
}

// Whether |version| was defined by the libraries that |cut| describes.
bool keptByCut(const std::string& version, const ProfileCut& cut, bool* kept, std::string* err) {
  // The prefix must match exactly and the rest must be a plain number. "GLIBCXX_3.4.29" fails
  // "GLIBC_" because its first six characters are "GLIBCX", then matches "GLIBCXX_".
  // "GLIBC_PRIVATE" matches the prefix but its rest is no number, so it falls through to the named
  // table.
  const std::pair<const char*, const std::string*> families[] = {{"GLIBC_", &cut.glibc},
                                                                 {"GLIBCXX_", &cut.glibcxx},
                                                                 {"CXXABI_", &cut.cxxabi},
                                                                 {"GCC_", &cut.gcc}};
  for (const auto& [prefix, limit] : families) {
    std::string number = version.substr(0, std::string(prefix).size()) == prefix
                             ? version.substr(std::string(prefix).size())
                             : "";
    if (!isVersionNumber(number)) continue;
    *kept = compareVersionNumbers(number, *limit) <= 0;
    return true;
  }
  for (const NamedVersion& named : kNamedVersions) {
    if (version != named.version) continue;
    const std::string& limit = std::string(named.family) == "glibc" ? cut.glibc : cut.gcc;
    *kept = compareVersionNumbers(named.since, limit) <= 0;
    return true;
  }
  *err = "cannot tell which release defined the version " + version;
  return false;
}

// A missing key and a value that is not a string give the same error, naming the key.
bool readString(const json& doc, const char* key, std::string* value, std::string* err) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) {
    *err = std::string("no text \"") + key + "\"";
    return false;
  }
  *value = it->get<std::string>();
  return true;
}

}  // namespace

std::string levelName(int level) {
  // Every level at or below kBaselineLevel gets the baseline name, so parseLevelName maps that
  // name back only to kBaselineLevel itself.
  return level <= kBaselineLevel ? "x86-64-baseline" : "x86-64-v" + std::to_string(level);
}

bool parseLevelName(const std::string& name, int* level) {
  // Inverts levelName by trying each level from kBaselineLevel to kHighestLevel; an unknown name
  // returns false and leaves level untouched.
  for (int candidate = kBaselineLevel; candidate <= kHighestLevel; ++candidate) {
    if (levelName(candidate) != name) continue;
    *level = candidate;
    return true;
  }
  return false;
}

// Compares dot-separated fields as numbers, with a missing field counting as 0. "2.17" against
// "2.5" gives 1 because 17 > 5; "2.0" equals "2"; "2.33" against "2.33.1" gives -1.
int compareVersionNumbers(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    unsigned long x = 0, y = 0;
    for (; i < a.size() && a[i] != '.'; ++i) x = x * 10 + static_cast<unsigned long>(a[i] - '0');
    for (; j < b.size() && b[j] != '.'; ++j) y = y * 10 + static_cast<unsigned long>(b[j] - '0');
    if (x != y) return x < y ? -1 : 1;
    // The step over the dot lets the next pass read the following field; a side that has run out
    // stays at its end and keeps giving 0.
    if (i < a.size()) ++i;
    if (j < b.size()) ++j;
  }
  return 0;
}

bool parseProfile(const std::string& text, TargetProfile* profile, std::string* err) {
  *profile = TargetProfile();
  // The parse does not throw: a syntax error yields a discarded value, which is caught below.
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) {
    *err = "not a JSON object";
    return false;
  }
  std::string level;
  if (!readString(doc, "name", &profile->name, err) ||
      !readString(doc, "system", &profile->system, err) ||
      !readString(doc, "source", &profile->source, err) ||
      !readString(doc, "glibc", &profile->glibc, err) ||
      !readString(doc, "lowestLevel", &level, err)) {
    return false;
  }
  if (!isVersionNumber(profile->glibc)) {
    *err = "\"glibc\" is not a version number: " + profile->glibc;
    return false;
  }
  if (!parseLevelName(level, &profile->lowestLevel)) {
    *err = "unknown x86-64 level \"" + level + "\"";
    return false;
  }
  // cut is optional, but when present all five fields are required. The cut's name, system and
  // level are copied from the profile itself.
  auto cut = doc.find("cut");
  if (cut != doc.end()) {
    ProfileCut& c = profile->cut;
    if (!cut->is_object()) {
      *err = "\"cut\" is not an object";
      return false;
    }
    if (!readString(*cut, "from", &profile->cutFrom, err) ||
        !readString(*cut, "glibc", &c.glibc, err) || !readString(*cut, "gcc", &c.gcc, err) ||
        !readString(*cut, "glibcxx", &c.glibcxx, err) ||
        !readString(*cut, "cxxabi", &c.cxxabi, err)) {
      *err = "\"cut\": " + *err;
      return false;
    }
    c.name = profile->name;
    c.system = profile->system;
    c.lowestLevel = profile->lowestLevel;
  }
  auto libraries = doc.find("libraries");
  // An empty libraries object is refused, just as a missing one is.
  if (libraries == doc.end() || !libraries->is_object() || libraries->empty()) {
    *err = "no \"libraries\" object";
    return false;
  }
  for (const auto& [soname, versions] : libraries->items()) {
    if (!versions.is_array()) {
      *err = "the versions of " + soname + " are not a list";
      return false;
    }
    // operator[] creates the entry, so a library listed with an empty array is kept with no
    // versions; duplicate versions collapse in the set.
    std::set<std::string>& defined = profile->libraries[soname];
    for (const json& version : versions) {
      if (!version.is_string()) {
        *err = "a version of " + soname + " is not a text";
        return false;
      }
      defined.insert(version.get<std::string>());
    }
  }
  return true;
}

std::string profileJson(const TargetProfile& profile) {
  json doc;
  doc["name"] = profile.name;
  doc["system"] = profile.system;
  doc["source"] = profile.source;
  doc["glibc"] = profile.glibc;
  doc["lowestLevel"] = levelName(profile.lowestLevel);
  // cutFrom decides whether a cut is written, matching parseProfile, which sets cutFrom only
  // together with a cut.
  if (!profile.cutFrom.empty()) {
    doc["cut"] = {{"from", profile.cutFrom},
                  {"glibc", profile.cut.glibc},
                  {"gcc", profile.cut.gcc},
                  {"glibcxx", profile.cut.glibcxx},
                  {"cxxabi", profile.cut.cxxabi}};
  }
  json libraries = json::object();
  for (const auto& [soname, versions] : profile.libraries) {
    // In release order, as a reader compares them.
    std::vector<std::string> sorted(versions.begin(), versions.end());
    // Sorts by the text before the first digit, then numerically from that digit on. This orders
    // GLIBC_2.5, GLIBC_2.17, then GLIBC_PRIVATE, whose family is its whole name. Within one
    // family, a version with a digit goes before one without.
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
      size_t x = a.find_first_of("0123456789"), y = b.find_first_of("0123456789");
      std::string familyA = a.substr(0, x), familyB = b.substr(0, y);
      if (familyA != familyB) return familyA < familyB;
      if (x == std::string::npos || y == std::string::npos) return x != std::string::npos;
      return compareVersionNumbers(a.substr(x), b.substr(y)) < 0;
    });
    libraries[soname] = sorted;
  }
  doc["libraries"] = libraries;
  return doc.dump(2) + "\n";
}

bool cutProfile(const TargetProfile& newer, const ProfileCut& cut, TargetProfile* older,
                std::string* err) {
  // All four cut numbers are validated before any profile data is used.
  for (const std::string* number : {&cut.glibc, &cut.gcc, &cut.glibcxx, &cut.cxxabi}) {
    if (!isVersionNumber(*number)) {
      *err = "not a version number: \"" + *number + "\"";
      return false;
    }
  }
  // Only glibc is checked against the newer profile.
  if (compareVersionNumbers(cut.glibc, newer.glibc) > 0) {
    *err = newer.name + " has glibc " + newer.glibc + ", older than the cut at " + cut.glibc;
    return false;
  }
  TargetProfile result;
  // The result takes its name, system and level from the cut, not from newer.
  result.name = cut.name;
  result.system = cut.system;
  result.source = "cut from " + newer.name + " at glibc " + cut.glibc + ", GCC " + cut.gcc +
                  ", GLIBCXX_" + cut.glibcxx + " and CXXABI_" + cut.cxxabi;
  result.glibc = cut.glibc;
  result.lowestLevel = cut.lowestLevel;
  result.cutFrom = newer.name;
  result.cut = cut;
  for (const auto& [soname, versions] : newer.libraries) {
    // Every soname of newer stays in the result, even when none of its versions survive.
    std::set<std::string>& kept = result.libraries[soname];
    for (const std::string& version : versions) {
      bool keep = false;
      // A single version whose release cannot be told aborts the cut; the message names the soname
      // and the profile.
      if (!keptByCut(version, cut, &keep, err)) {
        *err = soname + " of " + newer.name + ": " + *err;
        return false;
      }
      if (keep) kept.insert(version);
    }
  }
  *older = result;
  return true;
}

const std::map<std::string, std::string>& builtInProfiles() {
  // The map is built on the first call from an included table of name and text pairs.
  static const std::map<std::string, std::string> profiles = {
#include "qpa/built_in_profiles.inc"
  };
  return profiles;
}

std::string knownProfileNames() {
  std::string known;
  // The map is ordered, so the names come out sorted and comma-separated.
  for (const auto& [name, text] : builtInProfiles()) known += (known.empty() ? "" : ", ") + name;
  return known;
}

bool findProfile(const std::string& name, TargetProfile* profile, std::string* err) {
  const std::map<std::string, std::string>& profiles = builtInProfiles();
  auto it = profiles.find(name);
  if (it == profiles.end()) {
    *err = "unknown target " + name + ": neither a directory nor a known system (" +
           knownProfileNames() + ")";
    return false;
  }
  // A built-in text that fails to parse is reported as a broken profile under that name.
  if (!parseProfile(it->second, profile, err)) {
    *err = "the profile of " + name + " is broken: " + *err;
    return false;
  }
  return true;
}
