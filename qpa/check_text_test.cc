/*
 * Checks the text form of check's findings by building CheckFindings by hand and searching the
 * written text for expected lines.
 */
#include "qpa/check_text.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

// Writes |findings| to a string, so that a test can search it.
std::string text(const CheckFindings& findings) {
  std::ostringstream out;
  writeCheckText(findings, out);
  return out.str();
}

// A quote inside a quoted text is escaped, so that the text's end stays unambiguous.
TEST(CheckText, QuotesInQuotedTextsAreEscaped) {
  // Sets the flags that open both sections and the data block, with no profile, so that the
  // LD_LIBRARY_PATH and runtime version lines are written.
  CheckFindings findings;
  findings.executable = "/opt/hello/tool";
  findings.argv0 = findings.executable;
  findings.environment.libraryPath = "/opt/a\", \"b";
  findings.elfRead = true;
  findings.loaderRan = true;
  findings.launcherRan = true;
  findings.dataBlockRead = true;
  findings.decision.dataBlock.majorVersion = "7\"";
  findings.decision.dataBlock.minorVersion = "14";
  findings.result = "the launcher reaches the runtime";
  const std::string out = text(findings);
  // Each quote inside a quoted value must appear as a backslash and a quote.
  for (const char* line : {"LD_LIBRARY_PATH: \"/opt/a\\\", \\\"b\"\n",
                           "runtime version: major \"7\\\"\", minor \"14\", "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
