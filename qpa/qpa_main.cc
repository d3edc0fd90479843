/*
 * Runs the qpa command line with CLI11. The app takes at most one subcommand, and each add*Command
 * call registers one and returns a Command that pairs its parser with a run callback. After
 * parsing, the one subcommand that was parsed is run. Any failure, whether parsing, running or an
 * escaping exception, ends as a single line prefixed "qpa: " with status 1. A subcommand's run may
 * set a different status on success.
 */
#include <exception>
#include <iostream>
#include <new>
#include <vector>

#include "qpa/check_command.h"
#include "qpa/command.h"
#include "qpa/embed_command.h"
#include "qpa/extract_command.h"
#include "qpa/installed_launcher.h"
#include "qpa/pack_command.h"
#include "qpa/show_command.h"
#include "qpa/strip_command.h"

int main(int argc, char** argv) {
  try {
    CLI::App app(
        "Builds and inspects archives for Korvel compiled applications, and checks deployments "
        "the way the launcher sees them.",
        "qpa");
    // Zero is allowed, so parsing succeeds with no subcommand and the loop below falls through to
    // qpa's own message; a second subcommand is refused by the parser.
    app.require_subcommand(0, 1);
    app.set_version_flag(
        "--version", [] { return versionText(KORVEL_VERSION); },
        "Print qpa's version and the launcher installed with it, then exit");
    std::vector<Command> commands = {addPackCommand(&app),    addEmbedCommand(&app),
                                     addShowCommand(&app),    addCheckCommand(&app),
                                     addExtractCommand(&app), addStripCommand(&app)};
    try {
      app.parse(argc, argv);
    } catch (const CLI::Success& e) {
      // --help and --version end parsing by throwing CLI::Success; app.exit prints what was asked
      // for and returns 0.
      return app.exit(e);
    } catch (const CLI::ParseError& e) {
      // A parse error becomes one line with status 1, as the tests expect for an unknown word.
      std::cerr << "qpa: " << e.what() << std::endl;
      return 1;
    }
    for (const Command& command : commands) {
      // At most one subcommand can be parsed, so the first match is the only one.
      if (!command.parser->parsed()) continue;
      int status = 0;
      std::string err;
      // True means the command completed: status stays 0 unless the command set it (show sets its
      // "no" answer). False means err holds the reason, and the exit status is 1.
      if (command.run(&status, &err)) return status;
      std::cerr << "qpa: " << err << std::endl;
      return 1;
    }
    std::cerr << "qpa: no subcommand given: pack, embed, show, check, extract or strip (see qpa "
                 "--help)"
              << std::endl;
    return 1;
  } catch (const std::bad_alloc&) {
    std::cerr << "qpa: out of memory" << std::endl;
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "qpa: " << e.what() << std::endl;
    return 1;
  }
}
