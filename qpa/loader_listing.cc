#include "qpa/loader_listing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "archive/split_text.h"
#include "base/descriptor_text.h"

namespace {

// The lines of |text| without their line feeds; a last line without one counts too.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Cuts |text| at |at|: returns what comes before, and leaves in |text| what follows the mark of
// |markSize| bytes there; nothing when |at| is npos.
std::optional<std::string_view> cutAt(std::string_view* text, size_t at, size_t markSize) {
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view before = text->substr(0, at);
  text->remove_prefix(at + markSize);
  return before;
}

// "\tNAME => PATH (0xADDRESS)", "\tNAME => not found" or "\tPATH (0xADDRESS)".
bool parseObjectLine(std::string_view line, LoaderListing* listing) {
  if (line.empty() || line[0] != '\t') return false;
  // An object that needs no library at all.
  if (line == "\tstatically linked") return true;
  line.remove_prefix(1);
  ListedLibrary library;
  std::optional<std::string_view> name = cutAt(&line, line.find(" => "), 4);
  if (name) library.name = *name;
  if (name && line == "not found") {
    listing->libraries.push_back(std::move(library));
    return true;
  }
  size_t address = line.rfind(" (0x");
  if (address == std::string_view::npos) return false;
  library.path = line.substr(0, address);
  if (!name) {
    // An object that the loader maps without searching for it.
    library.name = library.path;
    library.searched = false;
  }
  library.found = true;
  listing->libraries.push_back(std::move(library));
  return true;
}

// "undefined symbol: NAME[, version VERSION]\t(OBJECT)".
bool parseUndefinedSymbol(std::string_view line, LoaderListing* listing) {
  constexpr std::string_view prefix = "undefined symbol: ";
  if (!startsWith(line, prefix) || line.back() != ')') return false;
  line.remove_prefix(prefix.size());
  line.remove_suffix(1);
  std::optional<std::string_view> symbol = cutAt(&line, line.find("\t("), 2);
  if (!symbol) return false;
  UndefinedSymbol undefined;
  undefined.requiredBy = line;
  std::optional<std::string_view> name = cutAt(&*symbol, symbol->find(", version "), 10);
  undefined.symbol = name ? *name : *symbol;
  if (name) undefined.version = *symbol;
  listing->undefinedSymbols.push_back(std::move(undefined));
  return true;
}

// "PROGRAM: LIBRARY: version `VERSION' not found (required by OBJECT)".
bool parseMissingVersion(std::string_view rest, LoaderListing* listing) {
  constexpr std::string_view mark = ": version `", notFound = "' not found (required by ";
  if (rest.empty() || rest.back() != ')') return false;
  rest.remove_suffix(1);
  std::optional<std::string_view> library = cutAt(&rest, rest.find(mark), mark.size());
  std::optional<std::string_view> version =
      library ? cutAt(&rest, rest.find(notFound), notFound.size()) : std::nullopt;
  if (!version) return false;
  MissingVersion missing;
  missing.library = *library;
  missing.version = *version;
  missing.requiredBy = rest;
  listing->missingVersions.push_back(std::move(missing));
  return true;
}

std::string named(const std::string& object, const std::string& argv0, const std::string& program) {
  return object == program ? argv0 : object;
}

// A search-path entry as the loader reads it as a directory: the empty entry is the working
// directory, and trailing slashes do not count.
std::string_view trimmedEntry(std::string_view entry) {
  if (entry.empty()) return ".";
  while (entry.size() > 1 && entry.back() == '/') entry.remove_suffix(1);
  return entry;
}

// The length of the $ORIGIN token at the start of |text|, or 0: unbraced, the name must not run on
// into more of an identifier, as the loader reads it.
size_t originTokenSize(std::string_view text) {
  constexpr std::string_view braced = "${ORIGIN}", bare = "$ORIGIN";
  if (text.substr(0, braced.size()) == braced) return braced.size();
  if (text.substr(0, bare.size()) != bare) return 0;
  if (text.size() == bare.size()) return bare.size();
  // The loader's own test, in ASCII whatever the locale.
  char next = text[bare.size()];
  bool identifier = (next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') ||
                    (next >= '0' && next <= '9') || next == '_';
  return identifier ? 0 : bare.size();
}

// A file for a child's output that lives only as long as its descriptor.
int outputFile(const char* name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd >= 0 || errno != ENOSYS) return fd;
  FILE* file = tmpfile();
  if (!file) return -1;
  fd = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
  fclose(file);
  return fd;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool parseLoaderListing(const std::string& program, const std::string& out, const std::string& err,
                        LoaderListing* listing, std::string* why) {
  *listing = LoaderListing();
  std::vector<std::string_view> objectLines = lines(out);
  listing->libraries.reserve(objectLines.size());
  for (std::string_view line : objectLines) {
    if (!parseObjectLine(line, listing)) {
      *why = "unexpected line from the dynamic loader: " + std::string(line);
      return false;
    }
  }
  const std::string ownLine = program + ": ";
  for (std::string_view line : lines(err)) {
    if (parseUndefinedSymbol(line, listing)) continue;
    if (startsWith(line, ownLine)) {
      std::string_view rest = line.substr(ownLine.size());
      if (parseMissingVersion(rest, listing)) continue;
      // The loader ends with this line when it cannot go on.
      if (listing->fatalError.empty() && rest.find(": ") != std::string_view::npos) {
        listing->fatalError = rest;
        continue;
      }
    }
    *why = "unexpected line from the dynamic loader: " + std::string(line);
    return false;
  }
  return true;
}

bool runLoader(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env, LoaderRun* run, std::string* err) {
  // Memory files rather than pipes: the loader can write any amount without a reader. A kernel
  // before 3.17 has none; an unlinked temporary file does the same there.
  Descriptor out(outputFile("loader-stdout")), errors(outputFile("loader-stderr"));
  if (out.get() < 0 || errors.get() < 0) {
    *err = "cannot run " + program + ": " + strerror(errno);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, errors.get(), 2);
  std::vector<std::string> argStrings = {program};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = env;
  std::vector<char*> argv, envp;
  for (std::string& arg : argStrings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  for (std::string& entry : envStrings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *err = "cannot run " + program + ": " + strerror(spawned);
    return false;
  }
  while (waitpid(pid, &run->status, 0) < 0 && errno == EINTR) {
  }
  run->out = readFromStart(out.get());
  run->err = readFromStart(errors.get());
  return true;
}

bool listLoadedLibraries(const ListingRequest& request, LoaderListing* listing, std::string* err) {
  std::vector<std::string> env = {"LD_TRACE_LOADED_OBJECTS=1"};
  // The switches of `ldd -r`: bind every symbol now, and warn about each one missing.
  if (request.bindNow) env.insert(env.end(), {"LD_WARN=yes", "LD_BIND_NOW=yes"});
  if (request.libraryPath) env.push_back("LD_LIBRARY_PATH=" + *request.libraryPath);
  if (request.originPath) env.push_back("LD_ORIGIN_PATH=" + *request.originPath);
  LoaderRun run;
  bool ran = request.asStarted ? runLoader(request.program, {}, env, &run, err)
                               : runLoader(kSystemLoader, {request.program}, env, &run, err);
  if (!ran) {
    *err = "cannot run the dynamic loader: " + *err;
    return false;
  }
  std::string why;
  bool parsed = parseLoaderListing(request.program, run.out, run.err, listing, &why);
  bool exited =
      WIFEXITED(run.status) && (WEXITSTATUS(run.status) == 0 || !listing->fatalError.empty());
  if (!parsed || !exited) {
    if (parsed) why = run.err.substr(0, run.err.find('\n'));
    *err = "the dynamic loader cannot list " + request.program + (why.empty() ? "" : ": " + why);
    return false;
  }
  return true;
}

std::string missingLibraryMessage(const std::string& argv0, const std::string& name) {
  return argv0 + ": error while loading shared libraries: " + name +
         ": cannot open shared object file: No such file or directory";
}

std::string fatalLoadMessage(const std::string& argv0, const std::string& fatalError) {
  return argv0 + ": " + fatalError;
}

std::string missingVersionMessage(const std::string& argv0, const std::string& program,
                                  const MissingVersion& missing) {
  return argv0 + ": " + missing.library + ": version `" + missing.version +
         "' not found (required by " + named(missing.requiredBy, argv0, program) + ")";
}

std::string undefinedSymbolMessage(const std::string& argv0, const std::string& program,
                                   const UndefinedSymbol& undefined) {
  return argv0 + ": symbol lookup error: " + named(undefined.requiredBy, argv0, program) +
         ": undefined symbol: " + undefined.symbol +
         (undefined.version.empty() ? "" : ", version " + undefined.version);
}

std::string expandOrigin(std::string_view entry, std::string_view origin) {
  std::string expanded;
  // One pass from the left, as the loader substitutes: an origin that holds the token stays.
  for (size_t at = 0; at < entry.size();) {
    size_t dollar = std::min(entry.find('$', at), entry.size());
    expanded.append(entry.substr(at, dollar - at));
    if (dollar == entry.size()) break;
    size_t token = originTokenSize(entry.substr(dollar));
    expanded.append(token ? origin : entry.substr(dollar, 1));
    at = dollar + std::max<size_t>(token, 1);
  }
  return expanded;
}

LibraryOrigin libraryOrigin(const ListedLibrary& library, const std::optional<std::string>& runPath,
                            bool runPathIsRunPath, const std::string& origin,
                            const std::optional<std::string>& libraryPath) {
  LibraryOrigin found;
  if (library.name.find('/') != std::string::npos) {
    found.source = LibrarySource::kNamedByPath;
    return found;
  }
  std::string_view path = library.path;
  size_t slash = path.rfind('/');
  std::string_view directory =
      slash == std::string_view::npos ? "." : trimmedEntry(path.substr(0, slash));
  auto match = [&](const std::optional<std::string>& list, LibrarySource source, bool expand) {
    if (!list || list->empty()) return false;
    for (std::string_view entry : splitTextViews(*list, ':')) {
      std::string expanded = expand ? expandOrigin(entry, origin) : std::string(entry);
      if (expand && origin.empty() && expanded != entry) continue;
      if (trimmedEntry(expanded) != directory) continue;
      found = {source, std::string(entry), std::move(expanded)};
      return true;
    }
    return false;
  };
  // The loader searches the older DT_RPATH before LD_LIBRARY_PATH, and DT_RUNPATH after it.
  if (!runPathIsRunPath && match(runPath, LibrarySource::kRunPath, true)) return found;
  if (match(libraryPath, LibrarySource::kLibraryPath, false)) return found;
  if (runPathIsRunPath && match(runPath, LibrarySource::kRunPath, true)) return found;
  return found;
}
