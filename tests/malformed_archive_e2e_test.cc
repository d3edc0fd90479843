// Malformed archives, end to end: whatever the archive file holds, the launcher ends with the
// lines and status that its start-up sequence defines, and calls nothing in the runtime.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>

#include "archive/data_block_layout.h"
#include "archive/data_block_writer.h"
#include "testing/block_fixtures.h"
#include "testing/deployment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// The payload written ahead of every block here; its length without the terminating NUL, 9 bytes,
// goes into fileSize below.
const char kPayload[] = "out ok\\n\n";
// The whole standard error of every refused case, verbose or not.
const std::string kInvalid = "Error:Your application is not a valid Korvel compiled application.\n";
// Printed when no archive is found at all; $EXE is expanded against each deployment before
// comparing.
const std::string kCannotFind =
    "Error:Cannot find QPA archive $EXE.qpa\nError:Error initializing QPA Archive.\n";
// Verbose status lines printed before the sidecar's block is read; a refused case prints these and
// at most a listing, nothing more.
const std::string kSidecarStatus =
    "Status:Executable file full name=$EXE\nStatus:QPA is embedded=false\n"
    "Status:QPA file name=$EXE.qpa\n";

// Standard output of a verbose run of the default sidecar archive with kPayload.
std::string sidecarRunOut(const Deployment& d) {
  // Status lines, then the default block's listing, then the runtime library search under the
  // deployment's app directory, and the payload's own "ok" last.
  return expand(kSidecarStatus, d) + defaultBlockListing() +
         "build library name=libqxzekztvrt.so.7.14.1\n1. search " + d.appDir() +
         "/runtime/tzora64/libqxzekztvrt.so.7.14.1\nFind libqxzekztvrt.so.7.14.1 in " + d.appDir() +
         "/runtime/tzora64\nStatus:zekInitializeApplication completed\nok\n";
}

// One sidecar file's bytes and what the launcher must make of them.
struct SidecarCase {
  std::string name;
  std::string bytes;  // the whole sidecar file
  // True expects the payload to run and exit 0; false expects status 255 with kInvalid.
  bool accepted;
  // The verbose output after the status lines for a refused case; only the two version cases set
  // it.
  std::string listing = "";  // a malformed block has none
};

// The listing of a default block with one of its lines replaced.
std::string listingWith(const std::string& line, const std::string& replacement) {
  // text.find must locate line verbatim, or replace gets npos and throws std::out_of_range; the
  // default major line is "Major Version:7" padded with NULs to its four-byte field.
  std::string text = defaultBlockListing();
  return text.replace(text.find(line), line.size(), replacement);
}

std::vector<SidecarCase> malformedSidecars() {
  std::vector<SidecarCase> cases;
  // Four files of 0 to 3 space bytes, each too small to hold a block.
  for (size_t size = 0; size <= 3; ++size)
    cases.push_back({std::to_string(size) + " bytes", std::string(size, '\x20'), false});
  // Only the block's tail from the trailer field on, so the file is shorter than the block its
  // trailer describes.
  cases.push_back({"only a trailer of 8192", block().substr(layout::kTrailerField.offset), false});
  // No payload and the block without its first byte.
  cases.push_back({"block cut short by one byte", block().substr(1), false});
  // Payload plus one block, 9 + kBlockSize; one past it is a trailer pointing before the file's
  // start.
  const int32_t fileSize = static_cast<int32_t>(sizeof kPayload - 1 + layout::kBlockSize);
  // Zero, negatives, the int32 extremes, 8191 and 8193 on either side of 8192, and one past the
  // whole file: each trailer is refused.
  for (int32_t trailer : {0, -1, -8192, INT32_MIN, 8191, 8193, fileSize + 1, INT32_MAX}) {
    cases.push_back({"trailer " + std::to_string(trailer),
                     kPayload + withInt32(block(), layout::kTrailerField, trailer), false});
  }

  // Each slot alone, so that its end mark is the end of the text area.
  const int32_t textAreaEnd = static_cast<int32_t>(layout::kTextAreaEnd);
  const int32_t textAreaBegin = static_cast<int32_t>(layout::kTextAreaBegin);
  // Each slot alone gets seven refused offsets, each negative or outside the text area, and two
  // accepted ones at the area's ends.
  for (int slot = 0; slot < layout::kTextSlotCount; ++slot) {
    auto s = static_cast<layout::TextSlot>(slot);
    std::string name(layout::kTextSlotNames[slot]);
    for (int32_t offset : {-1, INT32_MIN, 1, textAreaBegin - 1, textAreaEnd + 1,
                           static_cast<int32_t>(layout::kBlockSize), INT32_MAX}) {
      cases.push_back(
          {name + " at " + std::to_string(offset), kPayload + withSlots({{s, offset}}), false});
    }
    // An offset equal to the end mark gives an empty text, which is accepted.
    cases.push_back(
        {name + " at the text area's end: empty", kPayload + withSlots({{s, textAreaEnd}}), true});
    // The slot's text then spans the whole text area, which is also accepted.
    cases.push_back(
        {name + " at the text area's start", kPayload + withSlots({{s, textAreaBegin}}), true});
  }
  // Later slots end where the previous present text begins.
  for (int slot = layout::kCompleteMessage; slot < layout::kTextSlotCount; ++slot) {
    auto s = static_cast<layout::TextSlot>(slot);
    std::string name(layout::kTextSlotNames[slot]);
    cases.push_back({name + " equal to the start message's offset: empty",
                     kPayload + withSlots({{layout::kStartMessage, 5000}, {s, 5000}}), true});
    cases.push_back({name + " above the start message's offset",
                     kPayload + withSlots({{layout::kStartMessage, 5000}, {s, 5001}}), false});
  }
  // The slots between the start message and kComponentParam are absent, yet the end mark stays at
  // 5000, so 5001 is still refused.
  cases.push_back(
      {"an absent slot leaves the end mark where it was",
       kPayload + withSlots({{layout::kStartMessage, 5000}, {layout::kComponentParam, 5001}}),
       false});

  // 32 'V' characters leave no NUL in the tag field.
  cases.push_back({"tag field without a NUL", kPayload + block(tag(std::string(32, 'V'))), false});
  // The right tag followed by 9 'x' characters runs to the field's end, so a correct prefix alone
  // is refused.
  cases.push_back({"tag with characters up to the field's end",
                   kPayload + block(tag(std::string(layout::kVersionTag) + std::string(9, 'x'))),
                   false});
  // Well-formed blocks of another version: listed, then refused.
  cases.push_back({"major without a NUL", kPayload + block(versions("7777", "14", "1")), false,
                   listingWith("Major Version:7\0\0\0"s, "Major Version:7777")});
  // The minor line is padded to four bytes like the major's, and 1444 fills it.
  cases.push_back({"minor without a NUL", kPayload + block(versions("7", "1444", "1")), false,
                   listingWith("Minor Version:14\0\0"s, "Minor Version:1444")});
  // Bytes after the major's NUL are ignored, so this block reads as major 7 and runs.
  cases.push_back(
      {"major 7 with bytes after its NUL", kPayload + block(versions("7\0x\0"s, "14", "1")), true});
  return cases;
}

TEST(MalformedSidecar, EachMalformedBlockIsNotAnApplication) {
  Deployment d;
  // One deployment serves every case; each iteration overwrites its sidecar.
  for (const SidecarCase& c : malformedSidecars()) {
    SCOPED_TRACE(c.name);
    writeFile(d.sidecarPath(), c.bytes);
    LauncherRun r = d.run();
    if (c.accepted) {
      EXPECT_EQ(0, r.status);
      EXPECT_EQ("ok\n", r.out);
      EXPECT_EQ("", r.err);
      continue;
    }
    // A refused case also leaves the trace empty, so nothing in the runtime was called.
    EXPECT_EQ(255, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(kInvalid, r.err);
    EXPECT_EQ("", r.trace);
    // QPAX_VERBOSE set, even to an empty value, adds the status lines and the block's listing, if
    // any, to standard output.
    r = d.run({}, {"QPAX_VERBOSE="});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(expand(kSidecarStatus, d) + c.listing, r.out);
    EXPECT_EQ(kInvalid, r.err);
    EXPECT_EQ("", r.trace);
  }
}

// The updater version is used up to the field's end, not beyond it.
TEST(MalformedSidecar, AnUpdaterWithoutANulNamesItsFourBytes) {
  Deployment d;
  // An updater of "1111" fills its four-byte field with no NUL.
  d.writeSidecar(kPayload, versions("7", "14", "1111"));
  LauncherRun r = d.run();
  EXPECT_EQ(255, r.status);
  EXPECT_EQ("", r.out);
  // The message names the version as 7.14.1, while the library name carries all four updater
  // bytes.
  EXPECT_EQ(
      "Error:Could not find version 7.14.1 of the ZTV.\n"
      "Attempting to load libqxzekztvrt.so.7.14.1111.\n"
      "Please install the correct version of the ZTV.\n"
      "Contact your vendor if you do not have an installer for the ZTV.\n",
      r.err);
  EXPECT_EQ("", r.trace);
}

TEST(MalformedSidecar, APathThatIsNoRegularFileIsNotAnApplication) {
  struct Case {
    const char* name;
    std::function<void(const Deployment&)> make;
    // -1 keeps the test's own user; kUnprivilegedUid is used only when the test runs as root.
    int uid;
    // Expected verbose output and error before $EXE expansion; an empty err marks the one case
    // that runs the payload.
    std::string out, err;
  } cases[] = {
      {"directory", [](const Deployment& d) { fs::create_directory(d.sidecarPath()); }, -1,
       kSidecarStatus, kInvalid},
      {"FIFO without a writer",
       [](const Deployment& d) { ASSERT_EQ(0, mkfifo(d.sidecarPath().c_str(), 0644)); }, -1,
       kSidecarStatus, kInvalid},
      {"link to a directory",
       [](const Deployment& d) { fs::create_directory_symlink(d.appDir(), d.sidecarPath()); }, -1,
       kSidecarStatus, kInvalid},
      {"link to an endless device",
       [](const Deployment& d) { fs::create_symlink("/dev/zero", d.sidecarPath()); }, -1,
       kSidecarStatus, kInvalid},
      {"unreadable file",
       [](const Deployment& d) {
         Deployment::writeArchive(d.sidecarPath(), kPayload);
         fs::permissions(d.sidecarPath(), fs::perms::none);
         // Under root the file is handed to kUnprivilegedUid, the uid the launcher runs as below,
         // for whom permissions none still bar reading.
         if (geteuid() == 0) giveRootTo(d, kUnprivilegedUid);
       },
       kUnprivilegedUid, kSidecarStatus, kInvalid},
      // Its status cannot be read, so no archive exists there at all.
      {"symbolic link loop",
       [](const Deployment& d) {
         // The two links point at each other, so resolving the sidecar path never ends; only the
         // embedded-status line is printed before kCannotFind.
         fs::create_symlink(d.executable() + ".loop", d.sidecarPath());
         fs::create_symlink(d.sidecarPath(), d.executable() + ".loop");
       },
       -1, "Status:Executable file full name=$EXE\nStatus:QPA is embedded=false\n", kCannotFind},
      {"link to a valid archive",
       [](const Deployment& d) {
         // The archive lives elsewhere and the sidecar path only links to it; the launcher follows
         // the link and runs it.
         Deployment::writeArchive(d.root() + "/real.qpa", kPayload);
         fs::create_symlink(d.root() + "/real.qpa", d.sidecarPath());
       },
       -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh deployment per case, since each leaves a directory, FIFO or link at the sidecar
    // path.
    Deployment d;
    c.make(d);
    ProcessLaunch launch;
    launch.program = d.executable();
    launch.argv = {d.executable()};
    launch.env = d.baseEnvironment();
    launch.env.push_back("QPAX_VERBOSE=");
    // Without root the test's own user cannot read the file either.
    if (geteuid() == 0) launch.uid = c.uid;
    // A launcher blocked on the FIFO or reading /dev/zero without end is stopped and reported as
    // timedOut, which fails the check below.
    launch.timeoutSeconds = 10;
    LauncherRun r = d.runWith(launch);
    EXPECT_FALSE(r.timedOut);
    if (c.err.empty()) {
      EXPECT_EQ(0, r.status);
      EXPECT_EQ(sidecarRunOut(d), r.out);
      EXPECT_EQ("", r.err);
      continue;
    }
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(expand(c.out, d), r.out);
    EXPECT_EQ(expand(c.err, d), r.err);
    EXPECT_EQ("", r.trace);
  }
}

// An executable that ends in 8192 over anything but a well-formed block of the right tag carries
// no archive: the sidecar is looked for, and used when it is there.
TEST(MalformedAppended, ATrailerOverAMalformedBlockIsNotEmbedded) {
  struct Case {
    const char* name;
    std::string appended;
  } cases[] = {
      {"garbage", withInt32(std::string(layout::kBlockSize, '\xa5'), layout::kTrailerField,
                            layout::kBlockSize)},
      {"tag field without a NUL", block(tag(std::string(32, 'V')))},
      {"negative offset", withSlots({{layout::kStartMessage, -1}})},
      {"offset above the text area", withSlots({{layout::kMainParam, 8189}})},
      {"offsets out of order",
       withSlots({{layout::kStartMessage, 4000}, {layout::kCompleteMessage, 6000}})},
  };
  const std::string notEmbedded =
      "Status:Executable file full name=$EXE\nStatus:QPA is embedded=false\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deployment d;
    // A payload line and the malformed block follow the executable, which must then be treated as
    // carrying no archive.
    d.appendToExecutable("out embedded\\n\n" + c.appended);
    LauncherRun r = d.run({}, {"QPAX_VERBOSE="});
    EXPECT_EQ(255, r.status);
    EXPECT_EQ(expand(notEmbedded, d), r.out);
    EXPECT_EQ(expand(kCannotFind, d), r.err);
    EXPECT_EQ("", r.trace);

    // With a sidecar added, the same executable runs from it, so the appended bytes do not stop
    // the sidecar search.
    d.writeSidecar(kPayload);
    r = d.run({}, {"QPAX_VERBOSE="});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(sidecarRunOut(d), r.out);
    EXPECT_EQ("", r.err);
  }
}

}  // namespace
