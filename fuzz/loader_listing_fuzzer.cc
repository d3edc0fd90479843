// Parses the dynamic loader's list output as check reads it: the input is the program's name, the
// loader's standard output and its standard error, separated by NUL bytes (a missing part is
// empty), then a run path, a library path and an origin. What parses must give the same listing
// when written out again and parsed back, and the messages and search places built from it must
// come out for any text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qpa/loader_listing.h"

namespace {

void fuzzCheck(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "broken invariant: %s\n", what);
  abort();
}

// The next part of |input| up to a NUL byte, or all that is left.
std::string nextPart(std::string_view* input) {
  size_t nul = input->find('\0');
  std::string part(input->substr(0, nul));
  input->remove_prefix(nul == std::string_view::npos ? input->size() : nul + 1);
  return part;
}

// The listing as the loader writes it, addresses aside.
void writeListing(const std::string& program, const LoaderListing& listing, std::string* out,
                  std::string* err) {
  for (const ListedLibrary& library : listing.libraries) {
    out->append("\t");
    if (!library.searched) {
      out->append(library.path).append(" (0x0)\n");
    } else if (!library.found) {
      out->append(library.name).append(" => not found\n");
    } else {
      out->append(library.name).append(" => ").append(library.path).append(" (0x0)\n");
    }
  }
  for (const UndefinedSymbol& undefined : listing.undefinedSymbols) {
    err->append("undefined symbol: ").append(undefined.symbol);
    if (!undefined.version.empty()) err->append(", version ").append(undefined.version);
    err->append("\t(").append(undefined.requiredBy).append(")\n");
  }
  for (const MissingVersion& missing : listing.missingVersions) {
    err->append(program).append(": ").append(missing.library).append(": version `");
    err->append(missing.version).append("' not found (required by ");
    err->append(missing.requiredBy).append(")\n");
  }
  if (!listing.fatalError.empty()) {
    err->append(program).append(": ").append(listing.fatalError).append("\n");
  }
}

bool sameLibraries(const LoaderListing& a, const LoaderListing& b) {
  if (a.libraries.size() != b.libraries.size()) return false;
  for (size_t i = 0; i < a.libraries.size(); ++i) {
    const ListedLibrary &x = a.libraries[i], &y = b.libraries[i];
    if (x.name != y.name || x.path != y.path || x.found != y.found || x.searched != y.searched)
      return false;
  }
  return true;
}

bool sameListing(const LoaderListing& a, const LoaderListing& b) {
  if (!sameLibraries(a, b) || a.fatalError != b.fatalError ||
      a.undefinedSymbols.size() != b.undefinedSymbols.size() ||
      a.missingVersions.size() != b.missingVersions.size()) {
    return false;
  }
  for (size_t i = 0; i < a.undefinedSymbols.size(); ++i) {
    const UndefinedSymbol &x = a.undefinedSymbols[i], &y = b.undefinedSymbols[i];
    if (x.symbol != y.symbol || x.version != y.version || x.requiredBy != y.requiredBy)
      return false;
  }
  for (size_t i = 0; i < a.missingVersions.size(); ++i) {
    const MissingVersion &x = a.missingVersions[i], &y = b.missingVersions[i];
    if (x.library != y.library || x.version != y.version || x.requiredBy != y.requiredBy)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string program = nextPart(&input);
  std::string out = nextPart(&input);
  std::string err = nextPart(&input);
  // What is left after the third NUL is a run path, a library path and the origin that $ORIGIN
  // stands for, to place the libraries by.
  std::string runPath = nextPart(&input);
  std::string libraryPath = nextPart(&input);
  std::string origin = nextPart(&input);

  LoaderListing listing;
  listing.fatalError = "left from an earlier parse";
  std::string why;
  bool parsed = parseLoaderListing(program, out, err, &listing, &why);
  if (!parsed) {
    fuzzCheck(why.rfind("unexpected line from the dynamic loader: ", 0) == 0,
              "a refused listing does not name the line");
    return 0;
  }
  fuzzCheck(why.empty(), "an accepted listing gives a reason");
  for (const ListedLibrary& library : listing.libraries) {
    fuzzCheck(library.found || library.path.empty(), "a library not found has a path");
    fuzzCheck(library.searched || library.name == library.path,
              "an object mapped unasked is named other than its path");
  }

  std::string againOut, againErr, againWhy;
  writeListing(program, listing, &againOut, &againErr);
  LoaderListing again;
  fuzzCheck(parseLoaderListing(program, againOut, againErr, &again, &againWhy),
            "a listing written out again does not parse");
  fuzzCheck(sameListing(listing, again), "a listing written out again parses differently");

  for (size_t i = 0; i < listing.libraries.size(); ++i) {
    const ListedLibrary& library = listing.libraries[i];
    fuzzCheck(library.found || missingLibraryMessage("app", library.name).find(library.name) !=
                                   std::string::npos,
              "a missing library's message does not name it");
    // Placed as check places them: only what the loader searched for and found.
    if (!library.found || !library.searched) continue;
    // The run path is a DT_RUNPATH for the libraries at even places and a DT_RPATH for the others,
    // so that one listing tries both search orders.
    LibraryOrigin place = libraryOrigin(library, runPath, i % 2 == 0, origin, libraryPath);
    fuzzCheck(place.source != LibrarySource::kLibraryPath ||
                  libraryPath.find(place.entry) != std::string::npos,
              "a library placed in an LD_LIBRARY_PATH entry that the path does not hold");
    fuzzCheck(
        place.source != LibrarySource::kRunPath || runPath.find(place.entry) != std::string::npos,
        "a library placed in a run path entry that the run path does not hold");
  }
  for (const MissingVersion& missing : listing.missingVersions) {
    fuzzCheck(
        missingVersionMessage("app", program, missing).find(missing.version) != std::string::npos,
        "a missing version's message does not name it");
  }
  for (const UndefinedSymbol& undefined : listing.undefinedSymbols) {
    fuzzCheck(undefinedSymbolMessage("app", program, undefined).find(undefined.symbol) !=
                  std::string::npos,
              "an undefined symbol's message does not name it");
  }
  return 0;
}
