// The x86-64 ISA levels (x86-64-baseline, -v2, -v3, -v4): the bits that an object's GNU property
// note sets for the levels its code needs, their names, and the levels of this CPU as the dynamic
// loader tells them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bits of GNU_PROPERTY_X86_ISA_1_NEEDED; an object built for a level sets it and those below.
inline constexpr uint32_t kIsaBaseline = 1u << 0;
inline constexpr uint32_t kIsaV2 = 1u << 1;
inline constexpr uint32_t kIsaV3 = 1u << 2;
inline constexpr uint32_t kIsaV4 = 1u << 3;

// "x86-64-baseline", "x86-64-v2", ..., or "ISA bit N" for a bit that names no level, lowest first.
std::vector<std::string> isaLevelNames(uint32_t mask);

// The levels of a CPU that has the level named |name| ("x86-64-v3": baseline, v2 and v3). Fails,
// saying why, for any other name.
bool parseIsaLevel(const std::string& name, uint32_t* mask, std::string* err);

// What this system's dynamic loader makes of an object's ISA-needed note on this CPU.
struct CpuLevels {
  // The loader refuses to load an object that needs a level the CPU lacks (glibc 2.33 and later,
  // which also list the levels); an older loader starts it, and it crashes at the first such
  // instruction.
  bool loaderChecks = false;
  // The levels of the CPU; absent when nothing tells them (an older loader does not).
  std::optional<uint32_t> supported;
};

// Reads the levels from the loader's `--help` text, whose list of glibc-hwcaps subdirectories
// marks each level that the CPU supports; a text without that list comes from a loader before
// glibc 2.33.
CpuLevels parseLoaderHelp(const std::string& text);

// Asks the system's loader for this CPU's levels (`ld.so --help`).
CpuLevels readCpuLevels();
