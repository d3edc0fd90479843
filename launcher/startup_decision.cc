/*
 * Decides step by step how the launcher starts from the executable's path: it probes for an
 * embedded archive, falls back to a sidecar .qpa file next to the executable, takes the data
 * block, checks its version and locates the runtime. The first step that fails records its failure
 * kind and error messages, and the function returns the decision as filled up to that point. When
 * verbose is non-null, each step appends its Status lines and the block listing to it.
 */
#include "launcher/startup_decision.h"

#include "archive/data_block_reader.h"
#include "archive/embedded_probe.h"
#include "archive/required_version.h"
#include "base/file_exists.h"
#include "base/white_space.h"
#include "diagnostics/diagnostics.h"
#include "launcher/path_operations.h"

namespace {

// The text is put together only in verbose mode: a quiet start-up builds none of it.
void status(std::string* verbose, const char* text, const std::string& value) {
  if (verbose) appendDiagnosticLine(verbose, "Status", (text + value).c_str());
}

void fail(StartupDecision* decision, StartupFailure failure, std::vector<std::string> messages) {
  decision->failure = failure;
  decision->errorMessages = std::move(messages);
}

std::optional<std::string> startMessageLine(const std::string& startMessage) {
  // A start message whose first byte is NUL gives no line; otherwise the text is cut by
  // textUpToNul and trimmed of white space.
  if (startMessage.c_str()[0] == '\0') return std::nullopt;
  std::string text = textUpToNul(startMessage);
  return std::string(trimWhiteSpace(text));
}

}  // namespace

StartupDecision decideStartup(const std::string& executablePath,
                              const std::optional<std::string>& libraryPath, std::string* verbose) {
  StartupDecision d;
  d.executablePath = executablePath;
  status(verbose, "Executable file full name=", executablePath);
  d.applicationDirectory = directoryOf(executablePath);

  DataBlock probed;
  d.archiveEmbedded = isArchiveEmbedded(executablePath, verbose, &probed);
  status(verbose, "QPA is embedded=", d.archiveEmbedded ? "true" : "false");
  d.archivePath = d.archiveEmbedded ? executablePath : sidecarArchivePath(executablePath);
  // An embedded archive is the executable itself, so only a sidecar path is checked on disk.
  d.archiveExists = d.archiveEmbedded || fileExists(d.archivePath);
  if (!d.archiveExists) {
    fail(&d, StartupFailure::kNoArchive,
         {"Cannot find QPA archive " + d.archivePath, "Error initializing QPA Archive."});
    return d;
  }
  status(verbose, "QPA file name=", d.archivePath);

  if (d.archiveEmbedded) {
    // The probe has just read and accepted this very file's block: it is taken as the reader
    // would yield it again, and listed again as the reader would list it.
    d.dataBlock = std::move(probed);
    if (verbose) appendDataBlockListing(d.dataBlock, verbose);
  } else {
    // The reader's result is not used here: d.blockRefusal keeps its reason, and the version check
    // that follows decides whether start-up goes on.
    readDataBlock(d.archivePath, &d.dataBlock, &d.blockRefusal, verbose);
  }
  d.versionAccepted = isRequiredVersion(d.dataBlock);
  if (!d.versionAccepted) {
    fail(&d, StartupFailure::kNotAnApplication,
         {"Your application is not a valid Korvel compiled application."});
    return d;
  }

  d.runtimeSearch = locateRuntime(d.applicationDirectory, d.dataBlock, libraryPath, verbose);
  if (!d.runtimeSearch.found) {
    fail(&d, StartupFailure::kRuntimeMissing, {runtimeMissingMessage(d.runtimeSearch.libraryName)});
    return d;
  }
  d.startMessage = startMessageLine(d.dataBlock.startMessage);
  return d;
}
