/*
 * Checks the ISA-level helpers three ways: names and parsed masks against fixed values, the
 * loader's help text against written samples of it, and the real loader of the machine the test
 * runs on.
 */
#include "qpa/isa_level.h"

#include <gtest/gtest.h>

namespace {

TEST(IsaLevel, NamesAndParsedLevels) {
  EXPECT_EQ(isaLevelNames(kIsaBaseline | kIsaV2 | kIsaV3 | kIsaV4),
            (std::vector<std::string>{"x86-64-baseline", "x86-64-v2", "x86-64-v3", "x86-64-v4"}));
  // Bit 9 names no level, so it comes out as "ISA bit 9", after v3 because names go lowest bit
  // first.
  EXPECT_EQ(isaLevelNames(kIsaV3 | 1u << 9), (std::vector<std::string>{"x86-64-v3", "ISA bit 9"}));
  EXPECT_TRUE(isaLevelNames(0).empty());

  const std::pair<const char*, uint32_t> levels[] = {
      {"x86-64-baseline", kIsaBaseline},
      {"x86-64-v2", kIsaBaseline | kIsaV2},
      {"x86-64-v3", kIsaBaseline | kIsaV2 | kIsaV3},
      {"x86-64-v4", kIsaBaseline | kIsaV2 | kIsaV3 | kIsaV4},
  };
  for (const auto& [name, mask] : levels) {
    uint32_t parsed = 0;
    std::string err;
    EXPECT_TRUE(parseIsaLevel(name, &parsed, &err)) << name;
    EXPECT_EQ(parsed, mask) << name;
  }
  // Names are matched exactly: a missing prefix, a capital letter or a trailing space all fail,
  // and the error repeats the name as given, even when it is empty.
  for (const char* name : {"", "x86-64-v5", "v3", "x86-64-V3", "x86-64-v3 "}) {
    uint32_t parsed = 0;
    std::string err;
    EXPECT_FALSE(parseIsaLevel(name, &parsed, &err)) << name;
    EXPECT_EQ(err, "unknown CPU level " + std::string(name) +
                       "; the levels are x86-64-baseline, x86-64-v2, x86-64-v3 and x86-64-v4");
  }
}

// The loader's --help text as glibc 2.36 writes it on three CPUs, and as a loader before glibc
// 2.33 answers (it takes --help for a program to load).
TEST(IsaLevel, TheLoadersAnswer) {
  // Only the hwcaps list between head and tail carries the levels; the tail's legacy entries say
  // "supported" too and must not count, as the baseline-only case shows.
  const std::string head =
      "Shared library search path:\n  /lib (system search path)\n\n"
      "Subdirectories of glibc-hwcaps directories, in priority order:\n";
  const std::string tail =
      "\nLegacy HWCAP subdirectories under library search path directories:\n"
      "  x86_64 (AT_PLATFORM; supported, searched)\n  tls (supported, searched)\n";
  // The baseline is never listed, yet a text with the hwcaps list yields it even when no level is
  // marked; a level marked "supported" without "searched" still counts; no list at all gives
  // loaderChecks false and no levels.
  struct Case {
    const char* name;
    std::string text;
    bool checks;
    std::optional<uint32_t> supported;
  } cases[] = {
      {"every level",
       head +
           "  x86-64-v4 (supported, searched)\n  x86-64-v3 (supported, searched)\n"
           "  x86-64-v2 (supported, searched)\n" +
           tail,
       true, kIsaBaseline | kIsaV2 | kIsaV3 | kIsaV4},
      {"up to v3, v2 masked from the search",
       head + "  x86-64-v4\n  x86-64-v3 (supported, searched)\n  x86-64-v2 (supported)\n" + tail,
       true, kIsaBaseline | kIsaV2 | kIsaV3},
      {"the baseline only (qemu64)", head + "  x86-64-v4\n  x86-64-v3\n  x86-64-v2\n" + tail, true,
       kIsaBaseline},
      {"a loader before glibc 2.33", "", false, std::nullopt},
      {"usage only", "Usage: ld.so [OPTION]... EXECUTABLE-FILE [ARGS-FOR-PROGRAM...]\n", false,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CpuLevels levels = parseLoaderHelp(c.text);
    EXPECT_EQ(levels.loaderChecks, c.checks);
    EXPECT_EQ(levels.supported, c.supported);
  }
}

// This machine's loader, asked as check asks it, tells at least the baseline.
TEST(IsaLevel, ThisMachinesLoaderTellsItsLevels) {
  // Depends on the host: it fails where the loader's help has no hwcaps list.
  CpuLevels levels = readCpuLevels();
  ASSERT_TRUE(levels.loaderChecks) << "the host's glibc predates 2.33";
  ASSERT_TRUE(levels.supported);
  EXPECT_TRUE(*levels.supported & kIsaBaseline);
}

}  // namespace
