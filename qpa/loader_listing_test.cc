/*
 * Tests the loader-listing code in two layers: parseLoaderListing, the message builders,
 * libraryOrigin and expandOrigin against written loader text and fixed paths, then
 * listLoadedLibraries against the real system loader on a built launcher copied into a scratch
 * directory, with its proxy library absent, under LD_LIBRARY_PATH, beside it or emptied. The
 * run-based tests rely on the test-support helpers for the built files and scratch paths.
 */
#include "qpa/loader_listing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testing/qpa_test_support.h"

namespace {

namespace fs = std::filesystem;

const char kProgram[] = "/opt/app/hello";

TEST(LoaderListing, ParsesEveryLineOfAListing) {
  // The vDSO and loader lines have no " => ", so the parser copies the path into the name and
  // marks them unsearched; the "./" in the proxy's path is kept as printed, not normalized.
  const std::string out =
      "\tlinux-vdso.so.1 (0x00007ffd1e5f2000)\n"
      "\tlibqxzekztvrt.so => /opt/app/./libqxzekztvrt.so (0x00007f51c0a00000)\n"
      "\tlibfoo.so.2 => not found\n"
      "\t/lib64/ld-linux-x86-64.so.2 (0x00007f51c0c4e000)\n";
  // Only the missing-version line carries the program's name as a prefix; undefined-symbol lines
  // carry none, and the second one has its ", version" suffix split off.
  const std::string err =
      "/opt/app/hello: /lib/x86_64-linux-gnu/libc.so.6: version `GLIBC_9.99' not found "
      "(required by /opt/app/hello)\n"
      "undefined symbol: zekMain_proxy\t(/opt/app/hello)\n"
      "undefined symbol: __libc_start_main, version GLIBC_9.99\t(/opt/app/hello)\n";
  LoaderListing listing;
  std::string why;
  ASSERT_TRUE(parseLoaderListing(kProgram, out, err, &listing, &why)) << why;
  ASSERT_EQ(listing.libraries.size(), 4u);
  const ListedLibrary& vdso = listing.libraries[0];
  EXPECT_EQ(std::tie(vdso.name, vdso.path, vdso.found, vdso.searched),
            std::make_tuple("linux-vdso.so.1", "linux-vdso.so.1", true, false));
  const ListedLibrary& proxy = listing.libraries[1];
  EXPECT_EQ(std::tie(proxy.name, proxy.path, proxy.found, proxy.searched),
            std::make_tuple("libqxzekztvrt.so", "/opt/app/./libqxzekztvrt.so", true, true));
  const ListedLibrary& missing = listing.libraries[2];
  EXPECT_EQ(std::tie(missing.name, missing.path, missing.found),
            std::make_tuple("libfoo.so.2", "", false));
  ASSERT_EQ(listing.missingVersions.size(), 1u);
  const MissingVersion& version = listing.missingVersions[0];
  EXPECT_EQ(std::tie(version.library, version.version, version.requiredBy),
            std::make_tuple("/lib/x86_64-linux-gnu/libc.so.6", "GLIBC_9.99", kProgram));
  ASSERT_EQ(listing.undefinedSymbols.size(), 2u);
  EXPECT_EQ(std::tie(listing.undefinedSymbols[0].symbol, listing.undefinedSymbols[0].version,
                     listing.undefinedSymbols[0].requiredBy),
            std::make_tuple("zekMain_proxy", "", kProgram));
  EXPECT_EQ(std::tie(listing.undefinedSymbols[1].symbol, listing.undefinedSymbols[1].version),
            std::make_tuple("__libc_start_main", "GLIBC_9.99"));
  EXPECT_EQ(listing.fatalError, "");

  // A library that needs no other lists nothing at all.
  ASSERT_TRUE(parseLoaderListing(kProgram, "\tstatically linked\n", "", &listing, &why)) << why;
  EXPECT_TRUE(listing.libraries.empty());
}

TEST(LoaderListing, KeepsTheLoadersStopAndRefusesWhatItCannotPlace) {
  LoaderListing listing;
  std::string why;
  // A line that starts with the program's name and a colon but is no version message becomes
  // fatalError; only the first such line is taken, a second would be refused.
  ASSERT_TRUE(parseLoaderListing(kProgram, "",
                                 "/opt/app/hello: error while loading shared libraries: "
                                 "/opt/app/libqxzekztvrt.so: file too short\n",
                                 &listing, &why))
      << why;
  EXPECT_EQ(listing.fatalError,
            "error while loading shared libraries: /opt/app/libqxzekztvrt.so: file too short");

  // Each pair fails for its own reason: no leading tab, no " (0x" address after the path, a prefix
  // naming another program, and an undefined-symbol line not ending in ")".
  const std::pair<std::string, std::string> unplaced[] = {
      {"hello, world\n", ""},
      {"\tlibx.so => /lib/libx.so\n", ""},
      {"", "/other/program: error while loading shared libraries: x: y\n"},
      {"", "undefined symbol: x\n"},
  };
  for (const auto& [out, err] : unplaced) {
    EXPECT_FALSE(parseLoaderListing(kProgram, out, err, &listing, &why)) << out << err;
    // rfind from position 0 only tests for the prefix.
    EXPECT_EQ(why.rfind("unexpected line from the dynamic loader: ", 0), 0u) << why;
  }
}

TEST(LoaderListing, TheLoadersOwnMessages) {
  EXPECT_EQ(missingLibraryMessage("./hello", "libqxzekztvrt.so"),
            "./hello: error while loading shared libraries: libqxzekztvrt.so: cannot open shared "
            "object file: No such file or directory");
  EXPECT_EQ(fatalLoadMessage("hello",
                             "error while loading shared libraries: /a/x.so: file too "
                             "short"),
            "hello: error while loading shared libraries: /a/x.so: file too short");
  // The executable is named by argv[0]; a library by its path.
  EXPECT_EQ(missingVersionMessage("./hello", kProgram, {"/lib/libc.so.6", "GLIBC_9.99", kProgram}),
            "./hello: /lib/libc.so.6: version `GLIBC_9.99' not found (required by ./hello)");
  // A requiredBy that is not the program keeps its path; only the program itself is shown as
  // argv0.
  EXPECT_EQ(missingVersionMessage("./hello", kProgram,
                                  {"/lib/libc.so.6", "GLIBC_9.99", "/lib/libstdc++.so.6"}),
            "./hello: /lib/libc.so.6: version `GLIBC_9.99' not found (required by "
            "/lib/libstdc++.so.6)");
  EXPECT_EQ(undefinedSymbolMessage("./hello", kProgram, {"zekMain_proxy", "", kProgram}),
            "./hello: symbol lookup error: ./hello: undefined symbol: zekMain_proxy");
  EXPECT_EQ(undefinedSymbolMessage("hello", kProgram, {"f", "V_2", "/lib/liba.so"}),
            "hello: symbol lookup error: /lib/liba.so: undefined symbol: f, version V_2");
}

TEST(LoaderListing, TellsWhereAPathCameFrom) {
  using S = LibrarySource;
  struct Case {
    const char* name;
    std::string needed, path;
    std::optional<std::string> runPath;
    bool runPathIsRunPath;
    std::optional<std::string> libraryPath;
    LibrarySource source;
    std::string entry, expanded;
  } cases[] = {
      {"run path entry with $ORIGIN", "libq.so", "/opt/app/../lib/libq.so",
       "$ORIGIN/bin:$ORIGIN/../lib", true, std::nullopt, S::kRunPath, "$ORIGIN/../lib",
       "/opt/app/../lib"},
      {"braced ${ORIGIN} and a trailing slash", "libq.so", "/opt/app/libq.so", "${ORIGIN}/", true,
       std::nullopt, S::kRunPath, "${ORIGIN}/", "/opt/app/"},
      {"LD_LIBRARY_PATH is searched before DT_RUNPATH", "libq.so", "/opt/app/libq.so", "$ORIGIN",
       true, "/x:/opt/app", S::kLibraryPath, "/opt/app", "/opt/app"},
      {"DT_RPATH is searched before LD_LIBRARY_PATH", "libq.so", "/opt/app/libq.so", "$ORIGIN",
       false, "/opt/app", S::kRunPath, "$ORIGIN", "/opt/app"},
      {"a directory of LD_LIBRARY_PATH", "libq.so", "/srv/lib/libq.so", "$ORIGIN", true,
       "/a:/srv/lib/", S::kLibraryPath, "/srv/lib/", "/srv/lib/"},
      {"the system's directories", "libc.so.6", "/lib/x86_64-linux-gnu/libc.so.6", "$ORIGIN", true,
       "/a", S::kSystem, "", ""},
      {"a needed name that is a path", "/opt/q/libq.so", "/opt/q/libq.so", "/opt/q", true,
       std::nullopt, S::kNamedByPath, "", ""},
  };
  // In the braced case the trailing slash is trimmed only for the comparison, so expanded keeps
  // "/opt/app/"; the path case returns kNamedByPath before the run path "/opt/q" is looked at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses "/opt/app" as the origin, so "$ORIGIN/bin" expands to "/opt/app/bin" and
    // misses "/opt/app/../lib", the first path's directory; the match is textual, so ".." is never
    // resolved.
    LibraryOrigin origin = libraryOrigin({c.needed, c.path, true, true}, c.runPath,
                                         c.runPathIsRunPath, "/opt/app", c.libraryPath);
    EXPECT_EQ(origin.source, c.source);
    EXPECT_EQ(origin.entry, c.entry);
    EXPECT_EQ(origin.expanded, c.expanded);
  }
  // Without /proc the loader cannot tell $ORIGIN and drops the entries that name it.
  const ListedLibrary beside{"libq.so", "/opt/app/libq.so", true, true};
  // With an empty origin "$ORIGIN" expands to "", differs from the entry and is skipped, so the
  // literal "/opt/app" after it matches.
  EXPECT_EQ(libraryOrigin(beside, "$ORIGIN:/opt/app", true, "", std::nullopt).entry, "/opt/app");
  // The only entry is skipped, nothing matches and the default kSystem stays.
  EXPECT_EQ(libraryOrigin(beside, "${ORIGIN}", true, "", std::nullopt).source, S::kSystem);
}

// In "$ORIGINAL" and "$ORIGIN_x" an identifier character follows, so the '$' is copied; "${ORIGIN"
// lacks its brace and "$PLATFORM" is no origin token; in "$$ORIGIN$" the first '$' is copied, the
// token after it expands because '$' is no identifier character, and the last '$' is copied.
TEST(LoaderListing, ExpandsOriginAsTheLoaderDoes) {
  struct Case {
    std::string entry, origin, expanded;
  } cases[] = {
      {"$ORIGIN/../lib", "/opt/app", "/opt/app/../lib"},
      {"${ORIGIN}lib:$ORIGIN", "/o", "/olib:/o"},
      {"$ORIGINAL/lib", "/o", "$ORIGINAL/lib"},
      {"$ORIGIN_x", "/o", "$ORIGIN_x"},
      {"${ORIGIN", "/o", "${ORIGIN"},
      {"$$ORIGIN$", "/o", "$/o$"},
      {"/lib/$PLATFORM", "/o", "/lib/$PLATFORM"},
      // An origin that holds the token is taken as it is, not expanded again.
      {"$ORIGIN/${ORIGIN}", "/tmp/$ORIGIN", "/tmp/$ORIGIN//tmp/$ORIGIN"},
  };
  for (const Case& c : cases) EXPECT_EQ(expandOrigin(c.entry, c.origin), c.expanded) << c.entry;
}

// The loader lists the built launcher without running it: the launcher, run without its archive,
// would write its error lines, which no listing holds.
TEST(LoaderListing, ListsTheLauncherWithAndWithoutItsProxyLibrary) {
  ScratchDirectory dir;
  fs::copy_file(builtLauncherPath(), dir.file("app"));
  LoaderListing listing;
  std::string err;
  // No proxy library is beside the copy and no LD_LIBRARY_PATH is set, so its line reads "not
  // found"; that is a listing, not a stop, so the call succeeds with no fatalError.
  ASSERT_TRUE(listLoadedLibraries(ListingRequest(dir.file("app")), &listing, &err)) << err;
  // Searched anew on each use, since every listLoadedLibraries call replaces the listing and a
  // pointer kept from before would dangle.
  auto proxy = [&]() -> const ListedLibrary* {
    for (const ListedLibrary& library : listing.libraries)
      if (library.name == "libqxzekztvrt.so") return &library;
    return nullptr;
  };
  ASSERT_NE(proxy(), nullptr);
  EXPECT_FALSE(proxy()->found);
  EXPECT_EQ(listing.fatalError, "");

  fs::create_directory(dir.file("lib"));
  fs::copy_file(builtStandinPath(), dir.file("lib/libqxzekztvrt.so"));
  // The second argument sets LD_LIBRARY_PATH to the lib directory; with bind-now on by default, an
  // empty undefinedSymbols means every symbol was bound.
  ASSERT_TRUE(listLoadedLibraries(ListingRequest(dir.file("app"), dir.file("lib")), &listing, &err))
      << err;
  ASSERT_NE(proxy(), nullptr);
  EXPECT_EQ(proxy()->path, dir.file("lib/libqxzekztvrt.so"));
  EXPECT_TRUE(listing.undefinedSymbols.empty());

  // An empty file makes the loader stop with a nonzero exit; listLoadedLibraries still succeeds
  // because a fatalError excuses that exit.
  writeFile(dir.file("lib/libqxzekztvrt.so"), "");
  ASSERT_TRUE(listLoadedLibraries(ListingRequest(dir.file("app"), dir.file("lib")), &listing, &err))
      << err;
  EXPECT_EQ(listing.fatalError, "error while loading shared libraries: " +
                                    dir.file("lib/libqxzekztvrt.so") + ": file too short");
}

// Started itself in list mode, the launcher takes $ORIGIN from /proc/self/exe: with /proc there,
// the proxy library beside it resolves as when the loader is given the path, and nothing of the
// launcher runs.
TEST(LoaderListing, AsStartedTheLauncherListsLikeTheLoaderGivenItsPath) {
  ScratchDirectory dir;
  fs::copy_file(builtLauncherPath(), dir.file("app"));
  fs::copy_file(builtStandinPath(), dir.file("libqxzekztvrt.so"));
  LoaderListing byPath, asStarted;
  std::string err;
  ASSERT_TRUE(listLoadedLibraries(ListingRequest(dir.file("app")), &byPath, &err)) << err;
  ListingRequest request(dir.file("app"));
  request.asStarted = true;
  ASSERT_TRUE(listLoadedLibraries(request, &asStarted, &err)) << err;
  ASSERT_EQ(asStarted.libraries.size(), byPath.libraries.size());
  for (size_t i = 0; i < byPath.libraries.size(); ++i) {
    // The vDSO and the loader are mapped without a search, so only searched libraries are held to
    // match.
    if (!byPath.libraries[i].searched) continue;
    EXPECT_EQ(asStarted.libraries[i].name, byPath.libraries[i].name);
    EXPECT_EQ(asStarted.libraries[i].path, byPath.libraries[i].path);
  }
  EXPECT_TRUE(asStarted.undefinedSymbols.empty());
}

// Bound lazily, the listing leaves symbols alone and still reports a version need not met.
TEST(LoaderListing, WithoutBindNowOnlyLibrariesAndVersions) {
  ScratchDirectory dir;
  fs::copy_file(builtLauncherPath(), dir.file("app"));
  LoaderListing listing;
  std::string err;
  ListingRequest request(dir.file("app"));
  request.bindNow = false;
  // The proxy library is not yet copied, and with lazy binding the listing still reports no
  // undefined symbols.
  ASSERT_TRUE(listLoadedLibraries(request, &listing, &err)) << err;
  EXPECT_TRUE(listing.undefinedSymbols.empty());
  std::string bytes = readFile(dir.file("app"));
  // Offset 6 is the '2' of "GLIBC_2.", so each "GLIBC_2.x" becomes "GLIBC_9.x"; the loop ends once
  // no "GLIBC_2." is left.
  for (size_t at; (at = bytes.find("GLIBC_2.")) != std::string::npos;) bytes[at + 6] = '9';
  writeFile(dir.file("app"), bytes, 0755);
  fs::copy_file(builtStandinPath(), dir.file("libqxzekztvrt.so"));
  // Now the proxy library sits beside the launcher and the renamed versions are needed, so version
  // needs are reported while symbols stay unbound.
  ASSERT_TRUE(listLoadedLibraries(request, &listing, &err)) << err;
  EXPECT_FALSE(listing.missingVersions.empty());
  EXPECT_TRUE(listing.undefinedSymbols.empty());
}

}  // namespace
