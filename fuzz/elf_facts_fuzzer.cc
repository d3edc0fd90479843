// Reads the ELF facts that check, embed and strip take from an untrusted file, from the input held
// in memory through libelf: class, machine, needed libraries, run path, interpreter, exports,
// audit libraries, the ISA levels that its GNU property note needs and where the ELF data ends.
// libFuzzer's buffer is exactly the input's size, so AddressSanitizer reports any read beyond it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qpa/elf_file.h"

namespace {

void fuzzCheck(bool holds, const char* what) {
  if (holds) return;
  fprintf(stderr, "broken invariant: %s\n", what);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  ElfFacts facts;
  std::string err;
  bool read = parseElfFacts(bytes, size, "input", &facts, &err);
  fuzzCheck(read == err.empty(), "the result and the reason disagree");
  fuzzCheck(facts.fileSize == size, "the file size is not the input's");
  describeClassAndMachine(facts);
  if (facts.isaNeeded) {
    fuzzCheck(isX8664(facts), "ISA levels for a file other than 64-bit x86-64");
    // The property as the file holds it: its type, its length 4 and the mask, little-endian.
    unsigned char property[12] = {0x02, 0x80, 0x00, 0xc0, 4, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
      property[8 + i] = static_cast<unsigned char>(*facts.isaNeeded >> 8 * i);
    }
    fuzzCheck(memmem(data, size, property, sizeof property) != nullptr,
              "ISA levels that no property in the file holds");
  }
  if (!read) return 0;
  fuzzCheck(size >= 4 && std::string(bytes, 4) ==
                             "\x7f"
                             "ELF",
            "an ELF file without the magic");
  fuzzCheck(facts.elfClass == 1 || facts.elfClass == 2, "an ELF file of no class");
  fuzzCheck(facts.dynamic || facts.interpreter.empty(), "an interpreter without PT_INTERP");
  fuzzCheck(facts.interpreter.find('\0') == std::string::npos, "an interpreter holding a NUL");
  fuzzCheck(facts.runPath.has_value() || !facts.runPathIsRunPath, "DT_RUNPATH without a path");
  return 0;
}
