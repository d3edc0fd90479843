/*
 * Drives qpa embed through the qpa binary and checks the output byte for byte against the
 * launcher, the zero gap, the payload and the archive's block, with embeddedArchiveParam rewritten
 * to the payload offset. Before each test the fixture packs payloadBytes_ with start message Hi
 * and an embedded param of 99, which embedding must overwrite. Further tests show that show, strip
 * and extract take each result apart again, that --replace drops a carried archive, that unaligned
 * executables written by hand still parse, and that bad input is refused with one line.
 */
#include "qpa/embed_command.h"

#include <gtest/gtest.h>

#include "archive/data_block_layout.h"
#include "archive/data_block_reader.h"
#include "archive/data_block_writer.h"
#include "archive/embedded_probe.h"
#include "archive/payload_alignment.h"
#include "testing/qpa_test_support.h"

namespace {

class EmbedTest : public PackedAppTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(
        packApp(payloadBytes_, 0751, {"--start-message", "Hi", "--embedded-param", "99"}));
  }

  std::string payloadBytes_ = "out Hello\\n\n";
};

TEST_F(EmbedTest, AppendsPayloadAndBlockPointingPastTheLauncher) {
  // The fixture's launcherBytes_ pass the ELF header check but give no readable image, so no gap
  // is expected and the payload follows them directly.
  ProcessOutcome run = runQpa({"embed", launcher_, archive_, "-o", out_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");

  std::string archive = readFile(archive_);
  // The archive's block is its last kBlockSize bytes; patching its param to the launcher's size
  // gives the block that embed must write.
  std::string block = archive.substr(archive.size() - layout::kBlockSize);
  setBlockInt64(&block, layout::kEmbeddedArchiveParamField,
                static_cast<int64_t>(launcherBytes_.size()));
  EXPECT_EQ(readFile(out_), launcherBytes_ + payloadBytes_ + block);
  // The 0751 given to packApp in SetUp, carried to the output as the launcher's permission bits.
  EXPECT_EQ(permissionBits(out_), 0751u);

  DataBlock b;
  std::string err;
  ASSERT_TRUE(readDataBlock(out_, &b, &err)) << err;
  // The block read back holds the payload offset, not the 99 that packing stored, and keeps the
  // start message.
  EXPECT_EQ(b.embeddedArchiveParam, static_cast<int64_t>(launcherBytes_.size()));
  EXPECT_EQ(b.startMessage, "Hi");
  EXPECT_TRUE(isArchiveEmbedded(out_));
}

// An archive is never stacked behind another: the launcher's probe finds the first, and only
// --replace lets it go.
TEST_F(EmbedTest, ReplacesACarriedArchiveOnlyWhenTold) {
  ASSERT_EQ(runQpa({"embed", launcher_, archive_, "-o", out_}).status, 0);
  writeFile(payload_, "out Other\\n\n");
  const std::string other = dir_.file("other.qpa");
  ASSERT_EQ(runQpa({"pack", payload_, "-o", other, "--start-message", "Again"}).status, 0);
  const std::string again = dir_.file("again");

  // out_ now carries an archive, so without --replace the command is refused and no output file
  // appears.
  ProcessOutcome run = runQpa({"embed", out_, other, "-o", again});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "qpa: " + out_ + " already carries an archive (give --replace to replace it)\n");
  EXPECT_EQ(dir_.names().count("again"), 0u);

  run = runQpa({"embed", out_, other, "-o", again, "--replace"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string fresh = dir_.file("fresh");
  ASSERT_EQ(runQpa({"embed", launcher_, other, "-o", fresh}).status, 0);
  // Replacing drops the old archive whole: the result equals embedding the second archive into the
  // bare launcher.
  EXPECT_EQ(readFile(again), readFile(fresh));
  EXPECT_EQ(permissionBits(again), 0751u);

  // In place, as a deployment is updated.
  run = runQpa({"embed", out_, other, "-o", out_, "--replace"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(out_), readFile(fresh));

  // An executable given as the archive gives its payload, not its launcher.
  run = runQpa({"embed", launcher_, fresh, "-o", again});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(again), readFile(fresh));
}

// The real launcher, whose ELF image is all of it: the payload lies at the next aligned offset,
// zero bytes between, and strip and extract give back exactly what went in. A launcher with bytes
// of its own after its image keeps the payload right after it, where the gap could not be told
// from those bytes; so does one that is no readable ELF file.
TEST_F(EmbedTest, AlignsThePayloadAfterALauncherImageAndTakesItApartAgain) {
  const std::string built = readFile(builtLauncherPath());
  // Otherwise no gap would follow it.
  ASSERT_NE(built.size() % kPayloadAlignment, 0u);
  // Bytes after the image that fill it up to an aligned size: no gap could follow them.
  const std::string padded =
      built + std::string(alignedPayloadOffset(built.size() + 1) - built.size(), 'x');
  // Each case gives the launcher bytes, the payload offset that embed must choose and the tail of
  // the line that qpa show prints for that offset.
  struct Case {
    const char* name;
    std::string launcher;
    uint64_t payloadOffset;
    std::string shown;
  } cases[] = {
      {"the built launcher", built, alignedPayloadOffset(built.size()),
       "after an executable of " + std::to_string(built.size()) + " bytes and a gap of " +
           std::to_string(alignedPayloadOffset(built.size()) - built.size()) +
           " zero bytes from offset " + std::to_string(built.size()) + "\n"},
      {"bytes after the image", built + "tail", built.size() + 4,
       "after an executable of " + std::to_string(built.size() + 4) + " bytes\n"},
      {"bytes after the image up to an aligned size", padded, padded.size(),
       "after an executable of " + std::to_string(padded.size()) + " bytes\n"},
      {"no ELF image", launcherBytes_, launcherBytes_.size(),
       "after an executable of " + std::to_string(launcherBytes_.size()) + " bytes\n"},
  };
  const std::string archive = readFile(archive_);
  const std::string stripped = dir_.file("stripped"), extracted = dir_.file("extracted");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case overwrites launcher_ with its bytes, executable, before embedding.
    writeFile(launcher_, c.launcher, 0755);
    ProcessOutcome run = runQpa({"embed", launcher_, archive_, "-o", out_});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string block = archive.substr(archive.size() - layout::kBlockSize);
    setBlockInt64(&block, layout::kEmbeddedArchiveParamField,
                  static_cast<int64_t>(c.payloadOffset));
    // Zero bytes fill the space from the launcher's end to the offset; there are none in the three
    // cases whose offset equals the launcher's size.
    EXPECT_EQ(readFile(out_), c.launcher + std::string(c.payloadOffset - c.launcher.size(), '\0') +
                                  payloadBytes_ + block);
    // qpa show reports the payload's size and offset and, for the built launcher only, the gap of
    // zero bytes and where it starts.
    EXPECT_NE(runQpa({"show", out_})
                  .out.find("\npayload: " + std::to_string(payloadBytes_.size()) +
                            " bytes at offset " + std::to_string(c.payloadOffset) + ", " + c.shown),
              std::string::npos);

    ASSERT_EQ(runQpa({"strip", out_, "-o", stripped}).status, 0);
    // strip gives back the launcher without the gap, and for the padded case it keeps the 'x'
    // bytes as the launcher's own.
    EXPECT_EQ(readFile(stripped), c.launcher);
    ASSERT_EQ(runQpa({"extract", out_, "-o", extracted}).status, 0);
    EXPECT_EQ(readFile(extracted), payloadBytes_);
    // Replacing the archive starts from the same launcher.
    const std::string again = dir_.file("again");
    // Embedding again with --replace from the output must find the same launcher end and offset,
    // byte for byte.
    ASSERT_EQ(runQpa({"embed", out_, archive_, "-o", again, "--replace"}).status, 0);
    EXPECT_EQ(readFile(again), readFile(out_));
  }
}

// Executables that qpa wrote with the payload right after the launcher, whatever its image.
TEST_F(EmbedTest, APayloadRightAfterTheLauncherIsStillTakenApart) {
  const std::string built = readFile(builtLauncherPath());
  const std::string archive = readFile(archive_);
  const std::string stripped = dir_.file("stripped"), extracted = dir_.file("extracted");
  // Executables written by hand with the payload at the launcher's end: the built launcher alone,
  // one ending in three zero bytes that look like a gap, and one with a text tail.
  for (const std::string& launcher : {built, built + std::string(3, '\0'), built + "tail"}) {
    SCOPED_TRACE(launcher.size() - built.size());
    std::string block = archive.substr(archive.size() - layout::kBlockSize);
    // The param holds the launcher's size even for the built launcher, to which embed itself would
    // now add a gap.
    setBlockInt64(&block, layout::kEmbeddedArchiveParamField,
                  static_cast<int64_t>(launcher.size()));
    writeFile(exe_, launcher + payloadBytes_ + block, 0755);
    ProcessOutcome run = runQpa({"show", exe_});
    EXPECT_EQ(run.status, 0);
    // show must report no gap here, taking the three zero bytes as the executable's own.
    EXPECT_NE(
        run.out.find("\npayload: " + std::to_string(payloadBytes_.size()) + " bytes at offset " +
                     std::to_string(launcher.size()) + ", after an executable of " +
                     std::to_string(launcher.size()) + " bytes\n"),
        std::string::npos)
        << run.out;
    ASSERT_EQ(runQpa({"strip", exe_, "-o", stripped}).status, 0);
    // strip keeps every launcher byte, the trailing zero bytes included.
    EXPECT_EQ(readFile(stripped), launcher);
    ASSERT_EQ(runQpa({"extract", exe_, "-o", extracted}).status, 0);
    EXPECT_EQ(readFile(extracted), payloadBytes_);
  }
}

TEST_F(EmbedTest, BadInputGivesOneLineAndNoFile) {
  // Five bytes, shorter than the 8192 that a data block takes, so no archive can end there.
  writeFile(dir_.file("short"), "12345");
  // It carries an archive by the launcher's probe, but is no executable to keep.
  writeFile(dir_.file("bare"), readFile(archive_));
  ProcessOutcome run = runQpa({"pack", payload_, "-o", dir_.file("other.qpa"), "--tag", "OTHER"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string missing = dir_.file("missing");
  // Each entry pairs a command with the one line it must print. launcher_ given as ARCHIVE fails
  // the trailer check, and other.qpa fails on its version tag. bare, in which the probe finds an
  // archive, fails under --replace because nothing in front of the archive starts with an ELF
  // header.
  expectRefused(dir_,
                {
                    {{"embed", missing, archive_, "-o", out_},
                     "qpa: cannot open " + missing + ": No such file or directory\n"},
                    {{"embed", launcher_, missing, "-o", out_},
                     "qpa: cannot open " + missing + ": No such file or directory\n"},
                    {{"embed", launcher_, dir_.file("short"), "-o", out_},
                     "qpa: " + dir_.file("short") + " holds no accepted data block: " +
                         dir_.file("short") + " is 5 bytes, shorter than 8192\n"},
                    {{"embed", launcher_, payload_, "-o", out_},
                     "qpa: " + payload_ + " holds no accepted data block: " + payload_ + " is " +
                         std::to_string(payloadBytes_.size()) + " bytes, shorter than 8192\n"},
                    {{"embed", launcher_, launcher_, "-o", out_},
                     "qpa: " + launcher_ +
                         " holds no accepted data block: the trailer holds 1280068684, not 8192\n"},
                    {{"embed", launcher_, dir_.file("other.qpa"), "-o", out_},
                     "qpa: " + dir_.file("other.qpa") +
                         " holds no accepted data block: the version tag is \"OTHER\", not "
                         "\"V1DRN4000HBS1000ZTV1000\"\n"},
                    {{"embed", launcher_, archive_}, "qpa: --output is required\n"},
                    {{"embed", launcher_, archive_, "-o", out_, "--force"},
                     "qpa: The following argument was not expected: --force\n"},
                    {{"embed", payload_, archive_, "-o", out_},
                     "qpa: " + payload_ +
                         " is no executable: it does not start with an ELF "
                         "header\n"},
                    {{"embed", dir_.file("bare"), archive_, "-o", out_, "--replace"},
                     "qpa: " + dir_.file("bare") +
                         " is no executable with an archive appended: it does not start with an "
                         "ELF header\n"},
                });
}

}  // namespace
