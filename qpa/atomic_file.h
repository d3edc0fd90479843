// Writing an output file that is never seen half-written: the bytes go to an unnamed file in the
// same directory (a named temporary file where the file system cannot make one), which is synced,
// given its mode and only then linked into place over the output.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/file_tail.h"

// |length| zero bytes, left as a hole wherever they fill whole blocks of the file system.
struct ZeroBytes {
  uint64_t length = 0;
};

// A part of an output: bytes held in memory, zero bytes, or |length| bytes of an open file from
// |offset|, which the kernel copies without their passing through memory, holes kept.
struct OutputPiece {
  OutputPiece(std::string_view bytes) : bytes(bytes) {}
  OutputPiece(const char* bytes) : bytes(bytes) {}
  OutputPiece(const std::string& bytes) : bytes(bytes) {}
  OutputPiece(const RegularFile& source, uint64_t offset, uint64_t length)
      : source(&source), offset(offset), length(length) {}
  OutputPiece(ZeroBytes zeros) : zeros(true), length(zeros.length) {}

  uint64_t size() const { return source || zeros ? length : bytes.size(); }

  std::string_view bytes;
  const RegularFile* source = nullptr;
  bool zeros = false;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// How the file being written exists before it takes the output's name.
enum class TemporaryKind {
  // Unnamed (O_TMPFILE), so that no end of the process, SIGKILL and power loss included, leaves
  // it behind; a named one where the file system cannot make an unnamed file.
  kUnnamedWherePossible,
  // A hidden name beside the output from the start, removed on failure and on the signals below.
  kNamed,
};

// Writes |pieces|, one after the other, as the file at |path| with permission bits |mode|. A
// symbolic link at |path| is written through: its final target is replaced (or, when dangling, made
// in the directory the link names) and the link stays. An existing output that is not a regular
// file is refused. On any failure the temporary file is removed, |path| is left as it was and |err|
// says why; SIGINT, SIGTERM or SIGHUP during the write remove it too, then end the process as they
// would have. A file piece that cannot be read, or whose file changes size meanwhile, fails the
// write. On a terminal, standard error shows the progress of a write that takes more than a second.
// Writers racing for one output each leave a whole file: the last to finish wins. Hidden files that
// killed writers of the same output left beside it are removed first.
bool writeFileAtomically(const std::string& path, const std::vector<OutputPiece>& pieces,
                         mode_t mode, std::string* err,
                         TemporaryKind kind = TemporaryKind::kUnnamedWherePossible);

// The mode that a file created by this process gets: 0666 less the umask.
mode_t newFileMode();

// The permission bits of the file at |path|, for an output that keeps them.
bool existingFileMode(const std::string& path, mode_t* mode, std::string* err);
