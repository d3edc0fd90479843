// The facts of an ELF file that decide whether and how the dynamic loader can load it, read
// through libelf: class, machine and type, the needed libraries, the run path, the x86-64 levels
// its code needs, and the functions that a shared object exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A symbol version that a file needs from one of its needed libraries: GLIBC_2.34 of libc.so.6.
struct VersionNeed {
  std::string library;
  std::string version;
};

struct ElfFacts {
  unsigned char elfClass = 0;  // ELFCLASS32 or ELFCLASS64
  uint16_t machine = 0;        // EM_*
  uint16_t type = 0;           // ET_EXEC, ET_DYN, ...
  std::vector<std::string> needed;
  // DT_AUDIT and DT_DEPAUDIT: libraries whose code the loader runs before any other, in its list
  // mode too, when an executable names them.
  std::vector<std::string> auditLibraries;
  // DT_RUNPATH when there is one, else DT_RPATH: the loader ignores DT_RPATH beside DT_RUNPATH.
  std::optional<std::string> runPath;
  bool runPathIsRunPath = false;  // true for DT_RUNPATH, false for DT_RPATH
  // Names an interpreter: the kernel hands the start to the dynamic loader. A static executable,
  // position-independent or not, names none.
  bool dynamic = false;
  std::string interpreter;  // the path that PT_INTERP names, which the kernel starts
  bool bindNow = false;     // DF_BIND_NOW or DF_1_NOW: every symbol is bound at load
  bool pie = false;         // DF_1_PIE: an executable of type ET_DYN, which dlopen refuses to load
  // The bytes that the headers, sections and segments cover, and the file's size: anything
  // beyond the former was appended to the file.
  uint64_t extent = 0;
  uint64_t fileSize = 0;
  // Defined global and weak functions of default visibility in the dynamic symbol table.
  std::vector<std::string> exportedFunctions;
  // The x86-64 ISA levels that the GNU property note says the code needs
  // (GNU_PROPERTY_X86_ISA_1_NEEDED, a mask of kIsaLevel* bits), absent when the file has none.
  std::optional<uint32_t> isaNeeded;
  // The symbol versions that the file defines (its own base name left out) and those that it
  // needs, each with the library it needs it from, in the file's order.
  std::vector<std::string> versionDefinitions;
  std::vector<VersionNeed> versionNeeds;
};

// Reads the facts of the ELF image |bytes| of |size| bytes, which |name| names in |err|. Fails,
// saying why, when it is not an ELF file or its dynamic section or symbols cannot be read.
bool parseElfFacts(const char* bytes, size_t size, const std::string& name, ElfFacts* facts,
                   std::string* err);

// Reads the facts of the file at |path|, mapped. Fails, saying why, when the file cannot be read,
// is not a regular file or is not an ELF file.
bool readElfFacts(const std::string& path, ElfFacts* facts, std::string* err);

// The end of the ELF image in the open file |fd|: the bytes that its headers, sections and
// segments cover, anything after them having been appended. Fails when it is not an ELF file.
bool readElfImageEnd(int fd, uint64_t* end, std::string* err);

// True for a 64-bit x86-64 file, the only kind this system's loader and launcher take.
bool isX8664(const ElfFacts& facts);

// "64-bit x86-64", "32-bit machine 3", ...: the class and machine of |facts| for messages.
std::string describeClassAndMachine(const ElfFacts& facts);
