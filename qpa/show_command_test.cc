/*
 * Runs qpa as a separate process to check `show` end to end. A fixture packs a fixed payload into
 * archives with chosen pack options. The tests compare the full text output for every field and
 * the same values as one JSON document. They also cover where the payload lies after an ELF
 * executable, the reasons and status 2 for blocks the launcher refuses, escaping of quotes, and
 * one-line errors for bad input.
 */
#include "qpa/show_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "testing/qpa_test_support.h"

namespace {

using nlohmann::json;

class ShowTest : public testing::Test {
 protected:
  // "PAYLOAD" is 7 bytes, which is why every plain archive here shows a 7-byte payload at offset
  // 0.
  void SetUp() override { writeFile(payload_, "PAYLOAD"); }

  // The out path and options follow the payload argument. A failed pack stops the test with qpa's
  // stderr.
  void pack(const std::string& out, std::vector<std::string> options) {
    std::vector<std::string> args = {"pack", payload_, "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    ProcessOutcome run = runQpa(args);
    ASSERT_EQ(run.status, 0) << run.err;
  }

  ScratchDirectory dir_;
  std::string payload_ = dir_.file("app.payload");
  std::string archive_ = dir_.file("app.qpa");
};

// Sets every field. The block size of 4096 differs from the trailer, the list has an empty item
// and a trailing NUL, and the component param is given as the final empty argument.
const std::vector<std::string> kEveryField = {"--uuid=id-1",
                                              "--updater=0",
                                              "--start-message=Hi\\x00there",
                                              "--complete-message=Bye\\n",
                                              "--list=a,,b\\x00",
                                              "--main-param=m",
                                              "--main-int=-5",
                                              "--embedded-param=7",
                                              "--block-size=4096",
                                              "--component-param",
                                              ""};

TEST_F(ShowTest, ShowsEveryFieldAsTheReaderYieldsIt) {
  pack(archive_, kEveryField);
  ProcessOutcome run = runQpa({"show", archive_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // The file is 8199 bytes: 7 of payload and the 8192 of the block the trailer names. Texts are
  // packed downward from 8188: startMessage 8180 to 8188, completeMessage 8176 to 8180, the empty
  // componentParam at 8176, list 8171 to 8176, and mainParam 8170 to 8171. uuid is 4 characters
  // plus 124 NULs, 128 bytes.
  EXPECT_EQ(run.out, "file: " + archive_ +
                         "\n"
                         "size: 8199 bytes\n"
                         "trailer: 8192\n"
                         "launcher's probe: counts as an appended archive\n"
                         "data block: accepted\n"
                         "runtime version: accepted, 7.14\n"
                         "blockSize: 4096, unlike the trailer\n"
                         "embeddedArchiveParam: 7\n"
                         "versionTag: \"V1DRN4000HBS1000ZTV1000\"\n"
                         "majorVersion: \"7\" + 3 NUL\n"
                         "minorVersion: \"14\" + 2 NUL\n"
                         "updaterVersion: \"0\" + 3 NUL\n"
                         "uuid: \"id-1\" + 124 NUL\n"
                         "mainIntParam: -5\n"
                         "startMessage: 8 bytes from offset 8180 to 8188: \"Hi\\x00there\"\n"
                         "completeMessage: 4 bytes from offset 8176 to 8180: \"Bye\\n\"\n"
                         "componentParam: 0 bytes from offset 8176 to 8176: \"\"\n"
                         "list: 5 bytes from offset 8171 to 8176: \"a,,b\" + 1 NUL\n"
                         "mainParam: 1 byte from offset 8170 to 8171: \"m\"\n"
                         "listItems: \"a\", \"\", \"b\" + 1 NUL\n"
                         "payload: 7 bytes at offset 0\n");
}

TEST_F(ShowTest, JsonHoldsTheSameAsOneDocument) {
  pack(archive_, kEveryField);
  ProcessOutcome run = runQpa({"show", "--json", archive_});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Where the text form counts the NULs of fixed-width fields, the JSON spells them out as \x00
  // escapes. The lambda builds uuid's 124 of them.
  json expected = {
      {"file", archive_},
      {"size", 8199},
      {"trailer", 8192},
      {"appendedArchive", true},
      {"accepted", true},
      {"runtimeVersion", "accepted, 7.14"},
      {"block",
       {{"blockSize", 4096},
        {"blockSizeMatchesTrailer", false},
        {"embeddedArchiveParam", 7},
        {"versionTag", "V1DRN4000HBS1000ZTV1000"},
        {"majorVersion", "7\\x00\\x00\\x00"},
        {"minorVersion", "14\\x00\\x00"},
        {"updaterVersion", "0\\x00\\x00\\x00"},
        {"uuid", "id-1" +
                     [] {
                       std::string nuls;
                       for (int i = 0; i < 124; ++i) nuls += "\\x00";
                       return nuls;
                     }()},
        {"mainIntParam", -5},
        {"texts",
         {{"startMessage",
           {{"offset", 8180}, {"end", 8188}, {"size", 8}, {"text", "Hi\\x00there"}}},
          {"completeMessage", {{"offset", 8176}, {"end", 8180}, {"size", 4}, {"text", "Bye\\n"}}},
          {"componentParam", {{"offset", 8176}, {"end", 8176}, {"size", 0}, {"text", ""}}},
          {"list", {{"offset", 8171}, {"end", 8176}, {"size", 5}, {"text", "a,,b\\x00"}}},
          {"mainParam", {{"offset", 8170}, {"end", 8171}, {"size", 1}, {"text", "m"}}}}},
        {"listItems", {"a", "", "b\\x00"}}}},
      {"payload",
       {{"offset", 0}, {"size", 7}, {"afterExecutable", false}, {"executableSize", 0}, {"gap", 0}}},
  };
  // Compared as parsed JSON, so the key order does not matter here; the document must still end in
  // a newline.
  EXPECT_EQ(json::parse(run.out), expected);
  EXPECT_EQ(run.out.back(), '\n');
}

TEST_F(ShowTest, AnExecutablesPayloadFollowsTheExecutable) {
  pack(archive_, {});
  const std::string launcher = dir_.file("launcher"), exe = dir_.file("app");
  // The ELF magic plus 96 filler bytes make a 100-byte launcher, so embed records 100 and the
  // payload follows with no gap.
  writeFile(launcher,
            "\x7f"
            "ELF" +
                std::string(96, 'L'));
  ASSERT_EQ(runQpa({"embed", launcher, archive_, "-o", exe}).status, 0);
  ProcessOutcome run = runQpa({"show", exe});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("\nembeddedArchiveParam: 100\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\npayload: 7 bytes at offset 100, after an executable of 100 bytes\n"),
            std::string::npos)
      << run.out;
  json doc = json::parse(runQpa({"show", "--json", exe}).out);
  EXPECT_EQ(doc["payload"], json({{"offset", 100},
                                  {"size", 7},
                                  {"afterExecutable", true},
                                  {"executableSize", 100},
                                  {"gap", 0}}));

  // An ELF header in front of a block that says 0 is an archive whose payload begins with it;
  // one whose block points beyond the block has no payload to show.
  struct Case {
    // Prepending the 4-byte magic puts the block at 4 + 7 = 11. With 0, the payload is all 11
    // bytes from offset 0; with 12, it points past the block.
    std::string param, payload;
  } cases[] = {
      {"0", "\npayload: 11 bytes at offset 0\n"},
      {"12",
       "\npayload: not located: its embeddedArchiveParam 12 does not point between the "
       "executable's start and its data block at 11\n"},
  };
  for (const Case& c : cases) {
    pack(archive_, {"--embedded-param", c.param});
    // Prepending the magic gives the file an ELF header while leaving the packed block untouched.
    writeFile(exe,
              "\x7f"
              "ELF" +
                  readFile(archive_));
    run = runQpa({"show", exe});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(c.payload), std::string::npos) << run.out;
  }
}

TEST_F(ShowTest, ABlockTheLauncherDoesNotAcceptIsShownWithTheReason) {
  // Four refused files. The wrong tag is still read far enough to show its fields. The 5-byte and
  // 3-byte files are shorter than a block, and the 3-byte one is even shorter than the trailer.
  // The 9004-byte ELF file ends in a trailer that is not the block size.
  pack(dir_.file("other.qpa"), {"--tag", "OTHER", "--embedded-param", "9"});
  writeFile(dir_.file("short"), "12345");
  writeFile(dir_.file("tiny"), "123");
  writeFile(dir_.file("launcher"),
            "\x7f"
            "ELF" +
                std::string(9000, 'x'));
  struct Row {
    std::string file;
    std::string out;
  } rows[] = {
      {"other.qpa",
       "size: 8199 bytes\ntrailer: 8192\nlauncher's probe: does not count as an appended archive\n"
       "data block: not accepted: the version tag is \"OTHER\", not \"V1DRN4000HBS1000ZTV1000\"\n"
       "blockSize: 8192, as the trailer\nembeddedArchiveParam: 9\nversionTag: \"OTHER\"\n"},
      {"short",
       "size: 5 bytes\ntrailer: 892613426\nlauncher's probe: does not count as an appended "
       "archive\n"
       "data block: not accepted: $DIR/short is 5 bytes, shorter than 8192\n"},
      {"tiny",
       "size: 3 bytes\ntrailer: none: the file is shorter than 4 bytes\n"
       "launcher's probe: does not count as an appended archive\n"
       "data block: not accepted: $DIR/tiny is 3 bytes, shorter than 8192\n"},
      {"launcher",
       "size: 9004 bytes\ntrailer: 2021161080\nlauncher's probe: does not count as an appended "
       "archive\n"
       "data block: not accepted: the trailer holds 2021161080, not 8192\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::string expected = "file: " + dir_.file(row.file) + "\n" + row.out;
    // Each $DIR in the expected reason is replaced with the scratch directory's path.
    for (size_t at; (at = expected.find("$DIR")) != std::string::npos;)
      expected.replace(at, 4, dir_.path());
    ProcessOutcome run = runQpa({"show", dir_.file(row.file)});
    // Every refused file answers no with status 2 and writes nothing to stderr.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
  // A block the reader accepts, for a runtime the launcher does not serve.
  pack(dir_.file("v8.qpa"), {"--major", "8"});
  ProcessOutcome run = runQpa({"show", dir_.file("v8.qpa")});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.out.find("\ndata block: accepted\nruntime version: refused: the launcher accepts "
                         "7.14 only\n"),
            std::string::npos)
      << run.out;

  json doc = json::parse(runQpa({"show", "--json", dir_.file("other.qpa")}).out);
  // The refused block has no payload key. Its block holds the three fields read before the
  // refusal, plus the trailer comparison.
  EXPECT_EQ(doc, json({{"file", dir_.file("other.qpa")},
                       {"size", 8199},
                       {"trailer", 8192},
                       {"appendedArchive", false},
                       {"accepted", false},
                       {"reason", "the version tag is \"OTHER\", not \"V1DRN4000HBS1000ZTV1000\""},
                       {"block",
                        {{"blockSize", 8192},
                         {"blockSizeMatchesTrailer", true},
                         {"embeddedArchiveParam", 9},
                         {"versionTag", "OTHER"}}}}));
  doc = json::parse(runQpa({"show", "--json", dir_.file("short")}).out);
  // The file is too short for a block to be read, so block is null.
  EXPECT_EQ(doc["block"], nullptr);
  EXPECT_EQ(doc["accepted"], false);
}

// A quote inside a text is escaped, so that the quoted text's end stays unambiguous.
TEST_F(ShowTest, QuotesInTextsAreEscaped) {
  // A quote and a comma inside a text must come out escaped within the quoted text.
  pack(archive_, {"--main-param=say \"hi\", then"});
  ProcessOutcome run = runQpa({"show", archive_});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(": \"say \\\"hi\\\", then\"\n"), std::string::npos) << run.out;
}

TEST_F(ShowTest, BadInputGivesOneLine) {
  // The path exists but is a directory, which show refuses as not a regular file.
  mkdir(dir_.file("dir").c_str(), 0755);
  // Each argument list is paired with the one stderr line that qpa is expected to write.
  expectRefused(
      dir_,
      {
          {{"show", dir_.file("missing")},
           "qpa: cannot open " + dir_.file("missing") + ": No such file or directory\n"},
          {{"show", dir_.file("dir")}, "qpa: " + dir_.file("dir") + " is not a regular file\n"},
          {{"show"}, "qpa: FILE is required\n"},
          {{"show", archive_, "--bogus"},
           "qpa: The following argument was not expected: --bogus\n"},
      });
}

}  // namespace
