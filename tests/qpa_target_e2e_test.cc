// qpa check --target against named systems, end to end: the built qpa on a deployment of the
// built launcher, compared with the systems' profiles, one or several at once, and the bad input
// that --target refuses with one line. The checks inside real roots run from
// tests/run_portable_tests.sh (target_roots_e2e_test.cc), which has the roots and a static qpa.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "runtime/proxy_calls.h"
#include "testing/deployment.h"
#include "testing/qpa_test_support.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// A good deployment of the launcher that the build made, with its archive beside it.
class TargetCheck : public testing::Test {
 protected:
  // The launcher that this build made, also when the suite runs against another launcher: the
  // expectations below are its symbol-version needs.
  TargetCheck() {
    fs::copy_file(buildTreePath("bin/launcher"), d_.executable(),
                  fs::copy_options::overwrite_existing);
    d_.writeSidecar("payload");
  }
  ProcessOutcome check(const std::vector<std::string>& targets, bool asJson = false) {
    std::vector<std::string> args = {"check"};
    for (const std::string& target : targets) args.insert(args.end(), {"--target", target});
    args.push_back(d_.executable());
    if (asJson) args.push_back("--json");
    return runQpa(args);
  }
  Deployment d_{"hello"};
};

// Built on a system with glibc 2.34 or later, the launcher needs a version that RHEL 8's 2.28
// lacks; Debian 13, whose glibc is at least the build system's, has every one.
TEST_F(TargetCheck, AProfileAnswersForItsSystem) {
  ProcessOutcome rhel8 = check({"rhel-8"});
  EXPECT_EQ(3, rhel8.status) << rhel8.err;
  EXPECT_NE(std::string::npos,
            rhel8.out.find("version need not met: GLIBC_2.34 of libc.so.6, needed by " +
                           d_.executable() + "\n"))
      << rhel8.out;
  EXPECT_NE(std::string::npos, rhel8.out.find("needed library " + std::string(kProxyLibraryName) +
                                              ", by " + d_.executable() + ": the deployment's " +
                                              d_.appDir() + "/" + kProxyLibraryName + "\n"))
      << rhel8.out;
  EXPECT_NE(std::string::npos,
            rhel8.out.find("verdict for rhel-8: the dynamic loader stops the start, with exit "
                           "status 1\n"))
      << rhel8.out;
  EXPECT_EQ("", rhel8.err);

  ProcessOutcome debian13 = check({"debian-13"});
  EXPECT_EQ(0, debian13.status) << debian13.out;
  EXPECT_NE(std::string::npos,
            debian13.out.find("verdict for debian-13: the launcher reaches the runtime\n"))
      << debian13.out;
}

// Each target gets its verdict line and its row; the exit status is the worst of them.
TEST_F(TargetCheck, SeveralTargetsAtOnce) {
  ProcessOutcome text = check({"debian-13", "rhel-8", "rhel-7"});
  EXPECT_EQ(3, text.status);
  size_t verdicts = text.out.find("verdict for debian-13: ");
  ASSERT_NE(std::string::npos, verdicts) << text.out;
  EXPECT_EQ(
      "verdict for debian-13: the launcher reaches the runtime\n"
      "verdict for rhel-8: the dynamic loader stops the start, with exit status 1\n"
      "verdict for rhel-7: the dynamic loader stops the start, with exit status 1\n"
      "\n"
      "target     checked as  the start             check's status\n"
      "debian-13  profile     reaches the runtime   0\n"
      "rhel-8     profile     ends with 1           3\n"
      "rhel-7     profile     ends with 1           3\n",
      text.out.substr(verdicts));

  ProcessOutcome records = check({"debian-13", "rhel-8"}, true);
  EXPECT_EQ(3, records.status);
  json all = json::parse(records.out);
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(2u, all.size());
  EXPECT_EQ("debian-13", all[0]["target"]);
  EXPECT_EQ(0, all[0]["status"]);
  EXPECT_EQ("rhel-8", all[1]["target"]);
  EXPECT_EQ(3, all[1]["status"]);
  const json& profile = all[1]["check"]["profile"];
  EXPECT_EQ("rhel-8", profile["name"]);
  EXPECT_EQ("cut from debian-11 at glibc 2.28, GCC 8, GLIBCXX_3.4.25 and CXXABI_1.3.11",
            profile["source"]);
  bool reported = false;
  for (const json& unmet : profile["unmetVersions"])
    reported |= unmet["version"] == "GLIBC_2.34" && unmet["library"] == "libc.so.6";
  EXPECT_TRUE(reported) << profile.dump(2);
  EXPECT_EQ(1, all[1]["check"]["result"]["exitStatus"]);
}

// A library that neither the deployment nor the system has is assumed to be installed there, and
// said so; the verdict goes on as if it were.
TEST_F(TargetCheck, ALibraryOutsideTheProfileAndTheDeploymentIsAnAssumption) {
  fs::remove(d_.appDir() + "/" + kProxyLibraryName);
  ProcessOutcome debian13 = check({"debian-13"});
  EXPECT_EQ(0, debian13.status) << debian13.out;
  EXPECT_NE(std::string::npos,
            debian13.out.find("needed library " + std::string(kProxyLibraryName) + ", by " +
                              d_.executable() +
                              ": neither the deployment's nor debian-13's; assumed to be "
                              "installed there\n"))
      << debian13.out;
}

// A proxy library built for x86-64-v4, checked for systems whose lowest levels lack it: RHEL 9's
// loader (glibc 2.34) refuses it, as the start would on a v2 machine; RHEL 8's (glibc 2.28) does
// not check levels, so check reports the level and the start's own verdict stands.
TEST_F(TargetCheck, AProxyAboveTheSystemsLowestLevel) {
  fs::copy_file(buildTreePath("tests/fixtures/isa-v4/libqxzekztvrt.so"),
                d_.appDir() + "/" + kProxyLibraryName, fs::copy_options::overwrite_existing);
  const std::string proxy = d_.appDir() + "/" + kProxyLibraryName;
  struct Case {
    std::string target, lacking;
    bool refused;
  } cases[] = {{"rhel-9", "x86-64-v3, x86-64-v4", true},
               {"rhel-8", "x86-64-v2, x86-64-v3, x86-64-v4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ProcessOutcome text = check({c.target});
    EXPECT_NE(
        std::string::npos,
        text.out.find("x86-64 levels needed by the proxy library: x86-64-baseline, x86-64-v2, "
                      "x86-64-v3, x86-64-v4; this CPU lacks " +
                      c.lacking + "\n"))
        << text.out;
    EXPECT_EQ(c.refused,
              text.out.find(proxy + ": CPU ISA level is lower than required") != std::string::npos)
        << text.out;
    ProcessOutcome records = check({c.target}, true);
    json doc = json::parse(records.out, nullptr, false);
    ASSERT_TRUE(doc.is_array()) << records.out;
    EXPECT_EQ("x86-64-v4", doc[0]["check"]["isaLevels"]["proxyLibrary"]["lacking"].back())
        << records.out;
  }
  EXPECT_EQ(3, check({"rhel-9"}).status);
}

TEST_F(TargetCheck, BadTargetsAreOneLine) {
  ScratchDirectory empty("no-root");
  ScratchDirectory root("root");
  fs::create_directories(root.file("lib64"));
  writeFile(root.file("lib64/ld-linux-x86-64.so.2"), "");
  const std::string known =
      "debian-11, debian-12, debian-13, rhel-7, rhel-8, rhel-9, ubuntu-20.04, ubuntu-22.04, "
      "ubuntu-24.04";
  std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"rhel-6"},
       "qpa: unknown target rhel-6: neither a directory nor a known system (" + known + ")\n"},
      {{"debian-13", "/nonexistent"},
       "qpa: unknown target /nonexistent: neither a directory nor a known system (" + known +
           ")\n"},
      {{empty.path()},
       "qpa: " + empty.path() +
           " is not the root of a system: it has no /lib64/ld-linux-x86-64.so.2\n"},
  };
  // The built qpa is dynamically linked: it cannot run itself in a root.
  cases.push_back({{root.path()},
                   "qpa: a root target is checked by qpa inside it, which needs a statically "
                   "linked qpa such as the portable build's (scripts/build-portable.sh); this "
                   "one, " +
                       fs::canonical(builtQpaPath()).string() + ", is dynamically linked\n"});
  for (const auto& [targets, line] : cases) {
    ProcessOutcome run = check(targets);
    EXPECT_EQ(1, run.status) << line;
    EXPECT_EQ("", run.out);
    EXPECT_EQ(line, run.err);
  }
}

}  // namespace
