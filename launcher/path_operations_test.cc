/*
 * Checks the three path operations against one table, including paths without any slash, with
 * doubled slashes and with a trailing slash.
 */
#include "launcher/path_operations.h"

#include <gtest/gtest.h>

TEST(PathOperations, DirectoryArchiveNameAndSidecar) {
  struct Case {
    std::string path, directory, archiveName, sidecar;
  } cases[] = {
      {"/opt/app/bin/tool", "/opt/app/bin", "tool.qpa", "/opt/app/bin/tool.qpa"},
      {"/opt/app/bin/tool.bin", "/opt/app/bin", "tool.bin.qpa", "/opt/app/bin/tool.bin.qpa"},
      {"/tool", "", "tool.qpa", "/tool.qpa"},
      {"tool", ".", "tool.qpa", "./tool.qpa"},
      {"/a//b//tool", "/a//b/", "tool.qpa", "/a//b//tool.qpa"},
      {"/opt/app/", "/opt/app", ".qpa", "/opt/app/.qpa"},
  };
  for (const Case& c : cases) {
    // In the doubled-slash case the directory keeps a trailing '/', because only the last '/' is
    // cut off and nothing is normalised.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.directory, directoryOf(c.path));
    EXPECT_EQ(c.archiveName, archiveFileName(c.path));
    EXPECT_EQ(c.sidecar, sidecarArchivePath(c.path));
  }
}
