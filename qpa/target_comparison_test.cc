#include "qpa/target_comparison.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "runtime/proxy_calls.h"
#include "testing/deployment.h"

namespace {

namespace fs = std::filesystem;

// A profile whose libraries define exactly what the built launcher and stand-in need from them,
// less |withheld| and plus |extra|: whatever the build host, the comparison has one answer.
TargetProfile profileFor(const std::vector<std::string>& objects, const VersionNeed& withheld,
                         const VersionNeed& extra) {
  TargetProfile profile;
  profile.name = "test";
  profile.glibc = "2.17";
  for (const std::string& path : objects) {
    ElfFacts facts;
    std::string err;
    EXPECT_TRUE(readElfFacts(path, &facts, &err)) << err;
    for (const std::string& needed : facts.needed) {
      if (needed != kProxyLibraryName) profile.libraries[needed];
    }
    for (const VersionNeed& need : facts.versionNeeds) {
      if (need.library != withheld.library || need.version != withheld.version)
        profile.libraries[need.library].insert(need.version);
    }
  }
  profile.libraries[extra.library].insert(extra.version);
  return profile;
}

std::vector<std::string> unmet(const ProfileComparison& comparison) {
  std::vector<std::string> lines;
  for (const UnmetVersion& u : comparison.unmetVersions)
    lines.push_back(u.object + ": " + u.version + " of " + u.library);
  return lines;
}

TEST(TargetComparison, AVersionIsMetOnlyByThatVersion) {
  Deployment d("hello");
  const std::string proxy = d.appDir() + "/" + kProxyLibraryName;
  ElfFacts launcher;
  std::string err;
  ASSERT_TRUE(readElfFacts(d.executable(), &launcher, &err)) << err;
  VersionNeed newest;
  for (const VersionNeed& need : launcher.versionNeeds) {
    if (need.library == "libc.so.6" &&
        compareVersionNumbers(need.version.substr(6),
                              newest.version.empty() ? "0" : newest.version.substr(6)) > 0)
      newest = need;
  }
  ASSERT_FALSE(newest.version.empty()) << "the launcher needs no GLIBC version";
  // A later version of the same library does not stand in for the one withheld.
  TargetProfile profile = profileFor({d.executable(), proxy}, newest, {"libc.so.6", "GLIBC_2.99"});
  ProfileComparison comparison;
  ASSERT_TRUE(
      compareWithProfile(profile, d.executable(), std::nullopt, std::nullopt, &comparison, &err))
      << err;
  EXPECT_EQ(std::vector<std::string>{d.executable() + ": " + newest.version + " of libc.so.6"},
            unmet(comparison));
  EXPECT_EQ((std::vector<std::string>{d.executable(), proxy}), comparison.objects);

  profile = profileFor({d.executable(), proxy}, {}, {"libc.so.6", "GLIBC_2.99"});
  ASSERT_TRUE(
      compareWithProfile(profile, d.executable(), std::nullopt, std::nullopt, &comparison, &err))
      << err;
  EXPECT_TRUE(comparison.unmetVersions.empty());
}

TEST(TargetComparison, EachNeededLibraryComesFromTheDeploymentTheProfileOrAnAssumption) {
  Deployment d("hello");
  ScratchDirectory elsewhere("library-path");
  const std::string proxy = d.appDir() + "/" + kProxyLibraryName;
  // The runtime library is a real shared object here: the stand-in under the runtime's name.
  const std::string runtime = d.appDir() + "/runtime/tzora64/" + kRuntimeLibraryName;
  fs::copy_file(builtStandinPath(), runtime, fs::copy_options::overwrite_existing);
  TargetProfile profile = profileFor({d.executable(), proxy}, {}, {"libc.so.6", "GLIBC_2.2.5"});
  // The C++ library is left out of the profile: the deployment must bring it, or it is assumed.
  profile.libraries.erase("libstdc++.so.6");
  ProfileComparison comparison;
  std::string err;
  ASSERT_TRUE(compareWithProfile(profile, d.executable(), std::nullopt, runtime, &comparison, &err))
      << err;
  EXPECT_EQ((std::vector<std::string>{d.executable(), proxy, runtime}), comparison.objects);
  int assumed = 0;
  for (const ComparedNeed& need : comparison.needs) {
    SCOPED_TRACE(need.object + " needs " + need.library);
    EXPECT_EQ(need.object == runtime, need.runtimeLoad);
    if (need.library == kProxyLibraryName) {
      EXPECT_EQ(NeedSource::kDeployment, need.source);
      EXPECT_EQ(proxy, need.path);
    } else if (need.library == "libstdc++.so.6") {
      EXPECT_EQ(NeedSource::kAssumed, need.source);
      ++assumed;
    } else {
      EXPECT_EQ(NeedSource::kProfile, need.source);
    }
  }
  EXPECT_GE(assumed, 2) << "the executable, the proxy and the runtime library need libstdc++.so.6";

  // Found through LD_LIBRARY_PATH, a library counts as the deployment's, versions and all.
  fs::copy_file(builtStandinPath(), elsewhere.file("libstdc++.so.6"));
  ASSERT_TRUE(compareWithProfile(profile, d.executable(), elsewhere.path(), std::nullopt,
                                 &comparison, &err))
      << err;
  bool fromLibraryPath = false;
  for (const ComparedNeed& need : comparison.needs)
    fromLibraryPath |=
        need.library == "libstdc++.so.6" && need.path == elsewhere.file("libstdc++.so.6");
  EXPECT_TRUE(fromLibraryPath);
  // The stand-in defines no GLIBCXX version, so every one needed from that file is unmet.
  EXPECT_FALSE(comparison.unmetVersions.empty());
  for (const UnmetVersion& u : comparison.unmetVersions) EXPECT_EQ("libstdc++.so.6", u.library);
}

TEST(TargetComparison, AnObjectThatIsNoElfFileIsAnError) {
  Deployment d("hello");
  TargetProfile profile;
  ProfileComparison comparison;
  std::string err;
  const std::string runtime = d.appDir() + "/runtime/tzora64/" + kRuntimeLibraryName;
  EXPECT_FALSE(
      compareWithProfile(profile, d.executable(), std::nullopt, runtime, &comparison, &err));
  EXPECT_EQ(runtime + " is not an ELF file", err);
}

}  // namespace
