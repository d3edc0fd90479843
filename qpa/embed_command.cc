/*
 * Builds the output of qpa embed and registers the embed subcommand with CLI11. embedArchive first
 * decides which bytes count as the launcher: a plain launcher's whole file or, with --replace,
 * only the executable in front of the archive it already carries. It then reads the archive with
 * the launcher's own reader and picks the payload offset from the launcher's size and ELF image
 * end. It rewrites the archive's data block to point at that offset and writes launcher, zero gap,
 * payload and block in one atomic write. The command's callback fills in the positionals and the
 * default launcher before calling embedArchive.
 */
#include "qpa/embed_command.h"

#include <memory>
#include <utility>

#include "archive/data_block_layout.h"
#include "archive/data_block_writer.h"
#include "archive/embedded_probe.h"
#include "archive/file_tail.h"
#include "archive/payload_alignment.h"
#include "qpa/archive_file.h"
#include "qpa/atomic_file.h"
#include "qpa/elf_file.h"
#include "qpa/installed_launcher.h"

bool embedArchive(const EmbedRequest& request, std::string* err) {
  const std::string& launcherPath = request.launcherPath;
  // The launcher's own probe decides whether an archive is there already, so that the tool never
  // stacks a second one behind it.
  ArchiveFile carrier;
  RegularFile plainLauncher;
  // Points at the open file that supplies the launcher's bytes: the plain file, or the carrier's
  // file when an old archive is replaced.
  const RegularFile* launcher = &plainLauncher;
  uint64_t launcherSize = 0;
  uint64_t imageEnd = 0;
  if (isArchiveEmbedded(launcherPath)) {
    if (!request.replace) {
      *err = launcherPath + " already carries an archive (give --replace to replace it)";
      return false;
    }
    if (!openArchiveFile(launcherPath, &carrier, err) ||
        !executableBeforeArchive(launcherPath, carrier, &launcherSize, err)) {
      return false;
    }
    launcher = &carrier.file;
    // The carrier's recorded image end, so the replaced output gets the same offset that a fresh
    // embed of the bare launcher gets.
    imageEnd = carrier.parts.imageEnd;
  } else {
    FileEnds start;
    if (!plainLauncher.open(launcherPath, err) ||
        !readFileEnds(plainLauncher, kElfMagicBytes, 0, &start, err)) {
      return false;
    }
    if (!startsWithElfHeader(start.head)) {
      *err = launcherPath + " is no executable: it does not start with an ELF header";
      return false;
    }
    launcherSize = plainLauncher.size();
    std::string why;
    // An image that cannot be read leaves the payload right after the launcher.
    if (!readElfImageEnd(plainLauncher.fd(), &imageEnd, &why)) imageEnd = 0;
  }
  mode_t mode = 0;
  if (!existingFileMode(launcherPath, &mode, err)) return false;

  // The launcher's own reader decides, so that the tool accepts exactly what the launcher will.
  ArchiveFile archive;
  if (!openArchiveFile(request.archivePath, &archive, err)) return false;
  const ArchiveParts& parts = archive.parts;
  // Aligned when the ELF image covers the whole launcher, otherwise right after it. For example,
  // were the alignment 4096, a 10000-byte launcher whose image ends at 10000 gets offset 12288 and
  // 2288 zero bytes, while one with a 4-byte tail past its image gets 10004 and no gap.
  const uint64_t payloadOffset = payloadOffsetAfter(launcherSize, imageEnd);
  // A copy of the archive's data block; only the copy's embeddedArchiveParam changes, whatever
  // value the archive held there.
  std::string block = archive.ends.tail;
  setBlockInt64(&block, layout::kEmbeddedArchiveParamField, static_cast<int64_t>(payloadOffset));
  // The pieces are read from the open launcher and archive files while the new file is written, so
  // the output may be the launcher's own path, as with an in-place --replace.
  return writeFileAtomically(request.outputPath,
                             {{*launcher, 0, launcherSize},
                              ZeroBytes{payloadOffset - launcherSize},
                              {archive.file, parts.payloadOffset, parts.payloadSize},
                              block},
                             mode, err);
}

namespace {

// The usage line shows ARCHIVE as the required argument it is, though the parser takes it as
// optional.
class ArchiveRequiredUsage : public CLI::Formatter {
 public:
  std::string make_option_usage(const CLI::Option* option) const override {
    std::string usage = CLI::Formatter::make_option_usage(option);
    // CLI11 wraps an optional argument's usage in brackets, so dropping the first and last
    // characters shows ARCHIVE bare; the size check keeps substr in range.
    if (option->get_name() != "ARCHIVE" || usage.size() < 2) return usage;
    return usage.substr(1, usage.size() - 2);
  }
};

}  // namespace

Command addEmbedCommand(CLI::App* app) {
  auto request = std::make_shared<EmbedRequest>();
  CLI::App* embed = app->add_subcommand(
      "embed", "Write a copy of a launcher executable with an archive appended to it.");
  embed->footer(
      "The output holds the launcher's bytes, zero bytes up to the next multiple of " +
      std::to_string(kPayloadAlignment) +
      ", the archive's payload and the archive's data block with embeddedArchiveParam set to where "
      "the "
      "payload starts, so that file systems that share blocks between files share the payload's. "
      "A launcher with bytes after its ELF image gets the payload right after it. It gets "
      "the launcher's permission bits. A launcher that already carries an archive (by the "
      "launcher's own probe) is refused; with --replace its old archive is left out, so that "
      "archives are never stacked. ARCHIVE may also be an executable with an archive appended: "
      "its payload is taken. Without LAUNCHER, the launcher installed with this qpa is taken; "
      "qpa --version names it.");
  // CLI11 fills positionals in order, so both are optional to the parser and a lone file name,
  // which lands in LAUNCHER, is moved to ARCHIVE when the command runs.
  embed->add_option("LAUNCHER", request->launcherPath,
                    "The launcher executable (default: the one installed with this qpa, " +
                        std::string(kLauncherBesideTool) + " from qpa's directory)");
  // The help shows TEXT REQUIRED as the type, though the parser does not require the option.
  embed->add_option("ARCHIVE", request->archivePath, "The archive, as qpa pack writes it")
      ->option_text("TEXT REQUIRED");
  embed->formatter(std::make_shared<ArchiveRequiredUsage>());
  embed->add_option("-o,--output", request->outputPath, "The executable to write")->required();
  embed->add_flag("--replace", request->replace,
                  "Replace the archive that LAUNCHER already carries instead of refusing it");
  return Command{
      embed, [request](int*, std::string* err) {
        // A copy, so resolving the positionals never changes what the parser filled in.
        EmbedRequest resolved = *request;
        // A lone positional lands in LAUNCHER; the swap moves it to ARCHIVE and leaves LAUNCHER
        // empty for the installed default. With no positional, both stay empty.
        if (resolved.archivePath.empty()) std::swap(resolved.launcherPath, resolved.archivePath);
        if (resolved.archivePath.empty()) {
          *err = "ARCHIVE is required";
          return false;
        }
        // The message that findInstalledLauncher left in err becomes part of the fuller reason
        // rather than being lost.
        if (resolved.launcherPath.empty() && !findInstalledLauncher(&resolved.launcherPath, err)) {
          *err = "no LAUNCHER given, and no launcher is installed with this qpa (" + *err + ")";
          return false;
        }
        return embedArchive(resolved, err);
      }};
}
