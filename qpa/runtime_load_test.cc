/*
 * Tests judgeRuntimeLoad on hand-built listings and readRuntimeLoad on a real shared object. The
 * first test runs five listings against one set of runtime facts and one start listing. It checks
 * which failure comes first and that every searched library yields one need, then checks the
 * fields of each need. The second test checks that the ISA level is judged after the versions and
 * only by a loader that checks levels. The third copies a built shared object into a scratch
 * directory and lists it with the system's loader.
 */
#include "qpa/runtime_load.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/qpa_test_support.h"

namespace {

namespace fs = std::filesystem;

const std::string kRuntime = "/opt/app/runtime/tzora64/libqxzekztvrt.so.7.14.1";

// Both helpers build searched entries, so judgeRuntimeLoad keeps every one of them as a need.
ListedLibrary found(const std::string& name, const std::string& path) {
  return {name, path, true, true};
}
ListedLibrary missing(const std::string& name) { return {name, "", false, true}; }

// What a dlopen of the runtime library meets, from the loader's listing of it alone and the
// libraries that the start has loaded before it.
TEST(RuntimeLoad, TheFirstFailureOfTheDlopen) {
  ElfFacts runtime;
  // The runtime names libqxzekztvrt.so itself, and its RUNPATH entry $ORIGIN/../lib is where
  // libsolver is found in the first case.
  runtime.needed = {"libm.so.6", "libsolver.so.2", "libqxzekztvrt.so", "libc.so.6"};
  runtime.runPath = "$ORIGIN/../lib";
  runtime.runPathIsRunPath = true;
  LoaderListing start;
  // The start has loaded libqxzekztvrt.so and libc, so a dlopen takes those as they are even when
  // this listing misses them.
  start.libraries = {found("libqxzekztvrt.so", "/opt/app/libqxzekztvrt.so"),
                     found("libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6")};
  // This unmet version need appears in two cases, the first of which shows that a missing library
  // is reported before it.
  const MissingVersion newer{"/lib/x86_64-linux-gnu/libc.so.6", "GLIBC_2.38", kRuntime};
  // Each listing is written in LoaderListing's field order: the libraries, the missing versions, a
  // field left empty here, and the fatal error.
  struct Case {
    const char* name;
    LoaderListing listing;
    std::string failure;
  } cases[] = {
      {"every library found",
       {{found("libm.so.6", "/lib/x86_64-linux-gnu/libm.so.6"),
         found("libsolver.so.2", "/opt/app/runtime/tzora64/../lib/libsolver.so.2"),
         found("libqxzekztvrt.so", "/usr/lib/libqxzekztvrt.so"),
         found("libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6")},
        {},
        {},
        ""},
       ""},
      {"a library missing, and a version need not met",
       {{found("libm.so.6", "/lib/x86_64-linux-gnu/libm.so.6"), missing("libsolver.so.2"),
         found("libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6")},
        {newer},
        {},
        ""},
       "libsolver.so.2: cannot open shared object file: No such file or directory"},
      {"only the proxy library missing, which the start has loaded",
       {{missing("libqxzekztvrt.so"), found("libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6")},
        {},
        {},
        ""},
       ""},
      {"a version need not met",
       {{found("libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6")}, {newer}, {}, ""},
       "/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by " + kRuntime +
           ")"},
      {"a library that is no ELF file",
       {{found("libsolver.so.2", "/opt/lib/libsolver.so.2")},
        {},
        {},
        "error while loading shared libraries: /opt/lib/libsolver.so.2: file too short"},
       "/opt/lib/libsolver.so.2: file too short"},
  };
  // Cases, in order: nothing missing gives no failure. A missing libsolver beats the version need.
  // A missing proxy library is covered by the start. A version need alone fails. A fatal error
  // loses its prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The runtime facts set no isaNeeded here, so the level check cannot refuse and only the
    // listing decides.
    RuntimeLoad load = judgeRuntimeLoad(kRuntime, runtime, c.listing, start, "/opt/lib", {});
    EXPECT_EQ(load.failure, c.failure);
    // Needs are built before any failure is chosen, so every searched entry is a need even when
    // the judgement stops early.
    EXPECT_EQ(load.libraries.size(), c.listing.libraries.size());
  }

  // Reruns the all-found case to check each need's fields.
  LoaderListing all = cases[0].listing;
  RuntimeLoad load = judgeRuntimeLoad(kRuntime, runtime, all, start, "/opt/lib", {});
  ASSERT_EQ(load.libraries.size(), 4u);
  EXPECT_TRUE(load.libraries[0].neededByRuntime);
  EXPECT_EQ(load.libraries[0].origin.source, LibrarySource::kSystem);
  // libsolver's path comes through the RUNPATH: $ORIGIN is the runtime's directory
  // /opt/app/runtime/tzora64, and ../lib from there is where it was found.
  EXPECT_EQ(load.libraries[1].origin.source, LibrarySource::kRunPath);
  EXPECT_EQ(load.libraries[1].origin.entry, "$ORIGIN/../lib");
  // The need records the start's path /opt/app/libqxzekztvrt.so, even though this listing found
  // the library in /usr/lib. libm was not loaded by the start, so it has none.
  EXPECT_EQ(load.libraries[2].loadedByStart, "/opt/app/libqxzekztvrt.so");
  EXPECT_EQ(load.libraries[0].loadedByStart, std::nullopt);
}

// After its libraries and versions, a loader that checks the levels refuses a runtime library
// that needs one the CPU lacks; an older loader, or a CPU that has them, loads it.
TEST(RuntimeLoad, TheLevelsAfterTheVersions) {
  ElfFacts runtime;
  runtime.isaNeeded = kIsaBaseline | kIsaV2 | kIsaV3;
  LoaderListing listing;
  listing.libraries = {found("libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6")};
  const std::string refused = kRuntime + ": CPU ISA level is lower than required";
  // The runtime needs v3. A v2 CPU is refused only by a loader that checks levels; a v3 CPU, or a
  // loader that does not check, loads it.
  struct Case {
    const char* name;
    CpuLevels cpu;
    std::string failure;
  } cases[] = {
      {"a checking loader, a v2 CPU", {true, kIsaBaseline | kIsaV2}, refused},
      {"a checking loader, a v3 CPU", {true, kIsaBaseline | kIsaV2 | kIsaV3}, ""},
      {"a loader before glibc 2.33", {false, std::nullopt}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(judgeRuntimeLoad(kRuntime, runtime, listing, {}, std::nullopt, c.cpu).failure,
              c.failure);
  }
  // With a version need also unmet, the version message wins over the level refusal that the v2
  // CPU would otherwise get.
  listing.missingVersions = {{"/lib/x86_64-linux-gnu/libc.so.6", "GLIBC_2.38", kRuntime}};
  EXPECT_EQ(judgeRuntimeLoad(kRuntime, runtime, listing, {}, std::nullopt, cases[0].cpu).failure,
            "/lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_2.38' not found (required by " +
                kRuntime + ")");
}

// The system's loader lists a real shared object as a dlopen would load it.
TEST(RuntimeLoad, ListsTheStandIn) {
  ScratchDirectory dir;
  // The copy is named like the runtime library, and readElfFacts takes its real facts from it.
  fs::copy_file(builtStandinPath(), dir.file("libqxzekztvrt.so.7.14.1"));
  ElfFacts facts;
  std::string err;
  ASSERT_TRUE(readElfFacts(dir.file("libqxzekztvrt.so.7.14.1"), &facts, &err)) << err;
  RuntimeLoad load;
  // Uses an empty start listing, no LD_LIBRARY_PATH, and this machine's CPU levels.
  ASSERT_TRUE(readRuntimeLoad(dir.file("libqxzekztvrt.so.7.14.1"), facts, {}, std::nullopt,
                              readCpuLevels(), &load, &err))
      << err;
  EXPECT_EQ(load.failure, "");
  bool libc = false;
  // The need is found by name, wherever the loader put libc.
  for (const RuntimeNeed& need : load.libraries) libc |= need.library.name == "libc.so.6";
  EXPECT_TRUE(libc);
}

}  // namespace
