/*
 * Checks the shipped target profiles and the code that reads, writes and cuts them. Each built-in
 * profile must parse, carry its key as its name, print back to its exact shipped text and list the
 * eight core libraries; each derived one must equal its source cut again. Synthetic profiles then
 * pin how cutProfile keeps each version family and words its refusals.
 */
#include "qpa/target_profile.h"

#include <gtest/gtest.h>

namespace {

// EXPECT, not ASSERT, since gtest's ASSERT macros only work in functions returning void; on a miss
// the caller gets an empty profile and its own checks then fail.
TargetProfile builtIn(const std::string& name) {
  TargetProfile profile;
  std::string err;
  EXPECT_TRUE(findProfile(name, &profile, &err)) << err;
  return profile;
}

TEST(TargetProfile, EveryShippedProfileIsWholeAndNamedAfterItsFile) {
  const char* const required[] = {"rhel-7",       "rhel-8",       "rhel-9",
                                  "ubuntu-20.04", "ubuntu-22.04", "ubuntu-24.04",
                                  "debian-11",    "debian-12",    "debian-13"};
  for (const char* name : required) EXPECT_EQ(1u, builtInProfiles().count(name)) << name;
  const char* const libraries[] = {"libc.so.6",       "libm.so.6",    "libdl.so.2",
                                   "libpthread.so.0", "librt.so.1",   "ld-linux-x86-64.so.2",
                                   "libstdc++.so.6",  "libgcc_s.so.1"};
  for (const auto& [name, text] : builtInProfiles()) {
    SCOPED_TRACE(name);
    TargetProfile profile = builtIn(name);
    EXPECT_EQ(name, profile.name);
    // A round trip: a shipped file with other spacing, key order or version order fails here even
    // when its data is right.
    EXPECT_EQ(text, profileJson(profile)) << "not in the form that make_profile writes";
    for (const char* library : libraries) {
      // ASSERT stops the test at the first missing library so that at() below cannot throw.
      ASSERT_EQ(1u, profile.libraries.count(library)) << library;
      EXPECT_FALSE(profile.libraries.at(library).empty()) << library;
    }
  }
}

// A derived profile is exactly its source cut at the versions it names: the data holds to the rule.
TEST(TargetProfile, EachDerivedProfileIsItsSourceCutAgain) {
  int derived = 0;
  for (const auto& [name, text] : builtInProfiles()) {
    TargetProfile profile = builtIn(name);
    // No cutFrom means a generated profile: find returning 0 means its source starts with the
    // phrase.
    if (profile.cutFrom.empty()) {
      EXPECT_EQ(0u, profile.source.find("generated from a debootstrap minbase root")) << name;
      continue;
    }
    ++derived;
    TargetProfile again;
    std::string err;
    // The JSON comparison below covers name, system, source, cut and every version set at once.
    ASSERT_TRUE(cutProfile(builtIn(profile.cutFrom), profile.cut, &again, &err)) << err;
    EXPECT_EQ(profileJson(profile), profileJson(again)) << name;
    EXPECT_EQ(0u, profile.source.find("cut from " + profile.cutFrom + " at glibc ")) << name;
  }
  // Pins the count of derived profiles; adding or dropping one means updating it.
  EXPECT_EQ(6, derived);
}

// Debian 13 cut at Debian 11's glibc 2.31 and GCC 10 is Debian 11, except where glibc 2.34 moved
// libpthread, libdl and librt into libc.so.6: libc.so.6 took over their version GLIBC_2.31 (of
// pthread_clockjoin_np and its kin), which Debian 11's libc.so.6 lacks, and the stubs left behind
// keep every public version but no longer define GLIBC_PRIVATE. A cut across 2.34 would accept
// libc.so.6's GLIBC_2.31 where that system refuses it, so the derived profiles never cross it.
TEST(TargetProfile, CuttingDebian13AtDebian11sReleasesGivesDebian11) {
  TargetProfile debian11 = builtIn("debian-11"), cut;
  ProfileCut at11{"debian-11", "Debian 11 (bullseye)", "2.31", "10", "3.4.28",
                  "1.3.12",    kBaselineLevel};
  std::string err;
  ASSERT_TRUE(cutProfile(builtIn("debian-13"), at11, &cut, &err)) << err;
  for (const char* library :
       {"libm.so.6", "libstdc++.so.6", "libgcc_s.so.1", "librt.so.1", "ld-linux-x86-64.so.2"}) {
    EXPECT_EQ(debian11.libraries.at(library), cut.libraries.at(library)) << library;
  }
  std::set<std::string> libc = debian11.libraries.at("libc.so.6");
  // insert returning true checks that the older libc.so.6 really lacks GLIBC_2.31 before expecting
  // it in the cut.
  EXPECT_TRUE(libc.insert("GLIBC_2.31").second);
  EXPECT_EQ(libc, cut.libraries.at("libc.so.6"));
  for (const char* stub : {"libpthread.so.0", "libdl.so.2"}) {
    std::set<std::string> stubbed = debian11.libraries.at(stub);
    // erase returning 1 checks that the older stub did define GLIBC_PRIVATE.
    EXPECT_EQ(1u, stubbed.erase("GLIBC_PRIVATE")) << stub;
    EXPECT_EQ(stubbed, cut.libraries.at(stub)) << stub;
  }
}

TEST(TargetProfile, TheCutKeepsEachFamilyUpToItsOwnRelease) {
  TargetProfile newer;
  newer.name = "newer";
  newer.glibc = "2.36";
  newer.libraries = {{"libc.so.6",
                      {"GLIBC_2.2.5", "GLIBC_2.17", "GLIBC_2.28", "GLIBC_2.34", "GLIBC_ABI_DT_RELR",
                       "GLIBC_PRIVATE"}},
                     {"libstdc++.so.6",
                      {"GLIBCXX_3.4", "GLIBCXX_3.4.9", "GLIBCXX_3.4.19", "GLIBCXX_3.4.20",
                       "CXXABI_1.3.7", "CXXABI_1.3.8", "CXXABI_TM_1", "CXXABI_FLOAT128"}},
                     {"libgcc_s.so.1", {"GCC_3.0", "GCC_4.8.0", "GCC_7.0.0", "GCC_12.0.0"}}};
  ProfileCut rhel7{"old", "Old", "2.17", "4.8.5", "3.4.19", "1.3.7", kBaselineLevel};
  TargetProfile older;
  std::string err;
  ASSERT_TRUE(cutProfile(newer, rhel7, &older, &err)) << err;
  using Set = std::set<std::string>;
  // Parts compare as numbers, so GLIBC_2.2.5 (2 below 17) stays while 2.28 and 2.34 go; of the
  // unnumbered names GLIBC_PRIVATE stays and GLIBC_ABI_DT_RELR goes.
  EXPECT_EQ((Set{"GLIBC_2.2.5", "GLIBC_2.17", "GLIBC_PRIVATE"}), older.libraries["libc.so.6"]);
  // GLIBCXX_3.4.20 and CXXABI_1.3.8 lie just above their cuts and go; CXXABI_TM_1 stays while
  // CXXABI_FLOAT128 goes.
  EXPECT_EQ((Set{"GLIBCXX_3.4", "GLIBCXX_3.4.9", "GLIBCXX_3.4.19", "CXXABI_1.3.7", "CXXABI_TM_1"}),
            older.libraries["libstdc++.so.6"]);
  // GCC 4.8.5 keeps GCC_4.8.0, which lies below it, and drops GCC_7.0.0 and GCC_12.0.0.
  EXPECT_EQ((Set{"GCC_3.0", "GCC_4.8.0"}), older.libraries["libgcc_s.so.1"]);
  EXPECT_EQ("cut from newer at glibc 2.17, GCC 4.8.5, GLIBCXX_3.4.19 and CXXABI_1.3.7",
            older.source);

  struct Case {
    std::string version;
    std::string glibc;
    std::string err;
  };
  // Each case gives libc.so.6 one version and changes only the cut's glibc: an unplaceable
  // version, a cut above newer's 2.36, and a cut that is no number; the message must match
  // exactly.
  const Case refused[] = {
      {"GLIBC_FUTURE", "2.17",
       "libc.so.6 of newer: cannot tell which release defined the version GLIBC_FUTURE"},
      {"GLIBC_2.2.5", "2.40", "newer has glibc 2.36, older than the cut at 2.40"},
      {"GLIBC_2.2.5", "2.x", "not a version number: \"2.x\""},
  };
  for (const Case& c : refused) {
    TargetProfile odd = newer;
    odd.libraries = {{"libc.so.6", {c.version}}};
    ProfileCut at = rhel7;
    at.glibc = c.glibc;
    EXPECT_FALSE(cutProfile(odd, at, &older, &err));
    EXPECT_EQ(c.err, err);
  }
}

TEST(TargetProfile, VersionNumbersCompareByPart) {
  // Worked: 2.9 is below 2.17 because 9 < 17 in the second part, where plain text order would put
  // it above.
  EXPECT_LT(compareVersionNumbers("2.9", "2.17"), 0);
  EXPECT_EQ(compareVersionNumbers("2.17", "2.17.0"), 0);
  EXPECT_GT(compareVersionNumbers("4.8.5", "4.8"), 0);
  EXPECT_LT(compareVersionNumbers("3.4", "3.4.1"), 0);
}

TEST(TargetProfile, ABrokenProfileSaysWhatIsWrong) {
  // An unclosed prefix holding every required text, ending in a comma so that each case appends
  // its own libraries and closing brace.
  const std::string good =
      R"({"name": "x", "system": "X", "source": "s", "glibc": "2.31", "lowestLevel": "x86-64-baseline",)";
  struct Case {
    std::string text;
    std::string err;
  };
  // Truncated JSON reads as no object at all, and an empty libraries object is refused just like a
  // missing one.
  const Case cases[] = {
      {"[]", "not a JSON object"},
      {"{", "not a JSON object"},
      {R"({"name": "x"})", "no text \"system\""},
      {good + R"("libraries": {}})", "no \"libraries\" object"},
      {good + R"("libraries": {"libc.so.6": "GLIBC_2.2.5"}})",
       "the versions of libc.so.6 are not a list"},
      {good + R"("libraries": {"libc.so.6": [5]}})", "a version of libc.so.6 is not a text"},
      {R"({"name": "x", "system": "X", "source": "s", "glibc": "2.31", "lowestLevel": "v9",)"
       R"("libraries": {"libc.so.6": []}})",
       "unknown x86-64 level \"v9\""},
      {good + R"("cut": {"from": "y"}, "libraries": {"libc.so.6": []}})",
       "\"cut\": no text \"glibc\""},
  };
  for (const Case& c : cases) {
    TargetProfile profile;
    std::string err;
    EXPECT_FALSE(parseProfile(c.text, &profile, &err)) << c.text;
    EXPECT_EQ(c.err, err) << c.text;
  }
}

TEST(TargetProfile, AnUnknownNameListsTheKnownOnes) {
  TargetProfile profile;
  std::string err;
  EXPECT_FALSE(findProfile("rhel-6", &profile, &err));
  EXPECT_EQ(
      "unknown target rhel-6: neither a directory nor a known system (debian-11, debian-12, "
      "debian-13, rhel-7, rhel-8, rhel-9, ubuntu-20.04, ubuntu-22.04, ubuntu-24.04)",
      err);
}

TEST(TargetProfile, LevelNames) {
  // Every level from 1 to 4 must survive a round trip through its name.
  for (int level = kBaselineLevel; level <= kHighestLevel; ++level) {
    int parsed = 0;
    EXPECT_TRUE(parseLevelName(levelName(level), &parsed));
    EXPECT_EQ(level, parsed);
  }
  EXPECT_EQ("x86-64-v2", levelName(2));
  int parsed = 0;
  // 5 lies above kHighestLevel and is refused.
  EXPECT_FALSE(parseLevelName("x86-64-v5", &parsed));
}

}  // namespace
