#include "qpa/elf_file.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "qpa/isa_level.h"
#include "runtime/proxy_calls.h"
#include "testing/qpa_test_support.h"

namespace {

namespace fs = std::filesystem;

// |bytes| with |value| written at |offset|.
std::string patched(const std::string& bytes, size_t offset, unsigned char value) {
  return bytes.substr(0, offset) + static_cast<char>(value) + bytes.substr(offset + 1);
}

TEST(ElfFile, TheLaunchersFactsAsItIsBuilt) {
  ElfFacts facts;
  std::string err;
  ASSERT_TRUE(readElfFacts(builtLauncherPath(), &facts, &err)) << err;
  EXPECT_TRUE(isX8664(facts));
  EXPECT_TRUE(facts.dynamic);
  EXPECT_EQ(facts.interpreter, "/lib64/ld-linux-x86-64.so.2");
  EXPECT_FALSE(facts.bindNow);
  EXPECT_TRUE(facts.pie);
  EXPECT_EQ(facts.runPath,
            "$ORIGIN/../../bin/tzora64:$ORIGIN:$ORIGIN/../../../../bin/tzora64:$ORIGIN/../../../../"
            "sys/os/tzora64");
  EXPECT_TRUE(facts.runPathIsRunPath);
  EXPECT_NE(std::find(facts.needed.begin(), facts.needed.end(), kProxyLibraryName),
            facts.needed.end());
  EXPECT_EQ(facts.extent, facts.fileSize);
  EXPECT_EQ(describeClassAndMachine(facts), "64-bit x86-64");
}

TEST(ElfFile, TheStandInExportsExactlyTheSixteenFunctions) {
  ElfFacts facts;
  std::string err;
  ASSERT_TRUE(readElfFacts(builtStandinPath(), &facts, &err)) << err;
  EXPECT_EQ(facts.type, ET_DYN);
  EXPECT_FALSE(facts.pie);
  std::vector<std::string> expected;
  for (const ProxyCall& call : kProxyCalls) expected.push_back(call.name);
  std::sort(expected.begin(), expected.end());
  std::sort(facts.exportedFunctions.begin(), facts.exportedFunctions.end());
  EXPECT_EQ(facts.exportedFunctions, expected);
}

TEST(ElfFile, ClassMachineAndAppendedBytes) {
  ScratchDirectory dir;
  const std::string launcher = readFile(builtLauncherPath());
  struct Case {
    const char* name;
    std::string bytes;
    std::string described;
    bool x8664;
    uint64_t appended;
  } cases[] = {
      {"as built", launcher, "64-bit x86-64", true, 0},
      {"archive appended", launcher + std::string(9000, 'A'), "64-bit x86-64", true, 9000},
      {"another machine", patched(launcher, 18, EM_AARCH64), "64-bit machine 183", false, 0},
      {"another class", patched(patched(launcher, EI_CLASS, ELFCLASS32), 18, EM_386),
       "32-bit machine 3", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("exe"), c.bytes);
    ElfFacts facts;
    std::string err;
    ASSERT_TRUE(readElfFacts(dir.file("exe"), &facts, &err)) << err;
    EXPECT_EQ(describeClassAndMachine(facts), c.described);
    EXPECT_EQ(isX8664(facts), c.x8664);
    if (c.x8664) {
      EXPECT_EQ(facts.fileSize - facts.extent, c.appended);
    }
  }
}

TEST(ElfFile, RefusesWhatIsNoElfFile) {
  ScratchDirectory dir;
  writeFile(dir.file("empty"), "");
  writeFile(dir.file("text"), "#!/bin/sh\nexit 0\n");
  writeFile(dir.file("magic only"),
            "\x7f"
            "ELF");
  fs::create_directory(dir.file("directory"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("empty"), dir.file("empty") + " is not an ELF file"},
      {dir.file("text"), dir.file("text") + " is not an ELF file"},
      {dir.file("magic only"), dir.file("magic only") + " is not an ELF file"},
      {dir.file("directory"), dir.file("directory") + " is not an ELF file"},
      {dir.file("fifo"), dir.file("fifo") + " is not an ELF file"},
      {dir.file("missing"), "cannot open " + dir.file("missing") + ": No such file or directory"},
  };
  for (const auto& [path, why] : cases) {
    ElfFacts facts;
    std::string err;
    EXPECT_FALSE(readElfFacts(path, &facts, &err)) << path;
    EXPECT_EQ(err, why);
  }
}

// The launcher's version needs with the chain of one library's versions led back from its
// second entry to its first: the 32-bit step wraps around to an offset before it, and the count
// claims 65535 entries. Read as offsets into the section, the chain runs past its end.
TEST(ElfFile, AVersionChainThatLoopsBackIsMalformed) {
  std::string bytes = readFile(builtLauncherPath());
  Elf64_Ehdr header;
  memcpy(&header, bytes.data(), sizeof header);
  Elf64_Shdr section{};
  for (size_t i = 0; i < header.e_shnum && section.sh_type != SHT_GNU_verneed; ++i) {
    memcpy(&section, bytes.data() + header.e_shoff + i * sizeof section, sizeof section);
  }
  ASSERT_EQ(section.sh_type, static_cast<uint32_t>(SHT_GNU_verneed));
  Elf64_Verneed need;
  size_t at = section.sh_offset;
  for (memcpy(&need, bytes.data() + at, sizeof need); need.vn_cnt < 2 && need.vn_next != 0;
       memcpy(&need, bytes.data() + at, sizeof need)) {
    at += need.vn_next;
  }
  ASSERT_GE(need.vn_cnt, 2);
  Elf64_Vernaux first, second;
  size_t firstAt = at + need.vn_aux;
  memcpy(&first, bytes.data() + firstAt, sizeof first);
  memcpy(&second, bytes.data() + firstAt + first.vna_next, sizeof second);
  need.vn_cnt = 0xffff;
  second.vna_next = 0u - first.vna_next;
  memcpy(bytes.data() + at, &need, sizeof need);
  memcpy(bytes.data() + firstAt + first.vna_next, &second, sizeof second);

  ScratchDirectory dir;
  writeFile(dir.file("looped"), bytes);
  ElfFacts facts;
  std::string err;
  EXPECT_FALSE(readElfFacts(dir.file("looped"), &facts, &err));
  EXPECT_EQ(err.rfind(dir.file("looped") + ": malformed ELF file", 0), 0u) << err;
}

// |bytes| (a 64-bit ELF file) with the type of each program header that |drop| selects set to
// PT_NULL, so that the loader, and the reader, pass over that segment.
std::string withoutSegments(std::string bytes, const std::function<bool(const Elf64_Phdr&)>& drop) {
  Elf64_Ehdr header;
  memcpy(&header, bytes.data(), sizeof header);
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    size_t at = header.e_phoff + i * sizeof segment;
    memcpy(&segment, bytes.data() + at, sizeof segment);
    if (!drop(segment)) continue;
    segment.p_type = PT_NULL;
    memcpy(bytes.data() + at, &segment, sizeof segment);
  }
  return bytes;
}

// The levels that the GNU property note needs, as the loader reads them from the program headers
// (PT_GNU_PROPERTY, or else the PT_NOTE segments of 8-byte alignment): the launcher's C runtime
// objects need the baseline, the fixture built with -march=x86-64-v4 -mneeded every level up to
// v4, and a file without such a segment none.
TEST(ElfFile, IsaLevelsNeeded) {
  ScratchDirectory dir;
  const std::string launcher = readFile(builtLauncherPath());
  writeFile(dir.file("notes only"), withoutSegments(launcher, [](const Elf64_Phdr& segment) {
              return segment.p_type == PT_GNU_PROPERTY;
            }));
  writeFile(dir.file("none"), withoutSegments(launcher, [](const Elf64_Phdr& segment) {
              return segment.p_type == PT_GNU_PROPERTY || segment.p_type == PT_NOTE;
            }));
  const std::pair<std::string, std::optional<uint32_t>> cases[] = {
      {builtLauncherPath(), kIsaBaseline},
      {buildTreePath("tests/fixtures/libisa_v4.so"), kIsaBaseline | kIsaV2 | kIsaV3 | kIsaV4},
      {dir.file("notes only"), kIsaBaseline},
      {dir.file("none"), std::nullopt},
  };
  for (const auto& [path, needed] : cases) {
    SCOPED_TRACE(path);
    ElfFacts facts;
    std::string err;
    ASSERT_TRUE(readElfFacts(path, &facts, &err)) << err;
    EXPECT_EQ(facts.isaNeeded, needed);
  }
}

}  // namespace
