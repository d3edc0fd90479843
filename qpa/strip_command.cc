/*
 * Strips the archive from a packed executable. The code opens the file as an archive carrier and
 * measures the bytes that come before the payload. It then writes that prefix to the output in one
 * atomic write, with the input's mode. addStripCommand shares one StripRequest between CLI11's
 * option bindings and the command's callback, so the callback sees the parsed paths.
 */
#include "qpa/strip_command.h"

#include <memory>

#include "qpa/archive_file.h"
#include "qpa/atomic_file.h"

bool stripArchive(const StripRequest& request, std::string* err) {
  ArchiveFile archive;
  uint64_t executableSize = 0;
  mode_t mode = 0;
  // The three steps run in order and stop at the first failure, which leaves its message in err;
  // nothing is written then.
  if (!openArchiveFile(request.executablePath, &archive, err) ||
      !executableBeforeArchive(request.executablePath, archive, &executableSize, err) ||
      !existingFileMode(request.executablePath, &mode, err)) {
    return false;
  }
  // The output is a single range of the archive file, from offset 0 for executableSize bytes; the
  // test below uses the same path for input and output.
  return writeFileAtomically(request.outputPath, {{archive.file, 0, executableSize}}, mode, err);
}

Command addStripCommand(CLI::App* app) {
  // Shared ownership is needed because the option bindings fill the request at parse time and the
  // callback reads it later, after this function has returned.
  auto request = std::make_shared<StripRequest>();
  CLI::App* strip =
      app->add_subcommand("strip", "Write an executable without the archive appended to it.");
  strip->footer(
      "The output holds the launcher: the executable's bytes up to embeddedArchiveParam, where "
      "qpa embed put the payload, less the zero bytes that fill the gap between the end of the "
      "launcher's ELF image and an aligned payload. It gets the executable's permission bits. The "
      "executable must start with "
      "an ELF header and end with a data block that the launcher accepts.");
  strip->add_option("EXECUTABLE", request->executablePath, "The executable with an archive")
      ->required();
  strip->add_option("-o,--output", request->outputPath, "The executable to write")->required();
  return Command{strip, [request](int*, std::string* err) { return stripArchive(*request, err); }};
}
