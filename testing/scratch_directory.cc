/*
 * Creates a uniquely named directory with mkdtemp and deletes its whole tree in the destructor.
 */
#include "testing/scratch_directory.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

ScratchDirectory::ScratchDirectory(const std::string& prefix, const std::string& parent) {
  const char* tmp = getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  std::string pattern = (parent.empty() ? std::string(tmp && *tmp ? tmp : "/tmp") : parent) + "/" +
                        prefix + "-XXXXXX";
  // mkdtemp fills in the six X characters in place.
  if (!mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make a directory like " + pattern + ": " + strerror(errno));
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

std::set<std::string> ScratchDirectory::names() const {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(path_)) out.insert(entry.path().filename());
  return out;
}
