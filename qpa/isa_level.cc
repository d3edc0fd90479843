/*
 * Converts between x86-64 CPU level names and bit masks, where bit i stands for kLevelNames[i]. It
 * also reads the levels the system loader reports as supported, by parsing the loader's --help
 * output.
 */
#include "qpa/isa_level.h"

#include <sstream>

#include "qpa/loader_listing.h"

namespace {

const char* const kLevelNames[] = {"x86-64-baseline", "x86-64-v2", "x86-64-v3", "x86-64-v4"};
constexpr uint32_t kLevelCount = sizeof kLevelNames / sizeof kLevelNames[0];

}  // namespace

std::vector<std::string> isaLevelNames(uint32_t mask) {
  std::vector<std::string> names;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    if (!(mask & (1u << bit))) continue;
    // Bits beyond the four named levels are still reported, by number.
    names.push_back(bit < kLevelCount ? kLevelNames[bit] : "ISA bit " + std::to_string(bit));
  }
  return names;
}

bool parseIsaLevel(const std::string& name, uint32_t* mask, std::string* err) {
  for (uint32_t bit = 0; bit < kLevelCount; ++bit) {
    // A level includes every level below it: x86-64-v3 is bit 2, so its mask is 8 - 1 = 0b111.
    if (name != kLevelNames[bit]) continue;
    *mask = (2u << bit) - 1;
    return true;
  }
  *err = "unknown CPU level " + name +
         "; the levels are x86-64-baseline, x86-64-v2, x86-64-v3 and x86-64-v4";
  return false;
}

CpuLevels parseLoaderHelp(const std::string& text) {
  CpuLevels levels;
  std::istringstream in(text);
  bool inList = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "Subdirectories of glibc-hwcaps directories, in priority order:") {
      inList = true;
      // Every x86-64 CPU has the baseline, which the list leaves out.
      levels.loaderChecks = true;
      levels.supported = kIsaBaseline;
      continue;
    }
    if (!inList) continue;
    // The list ends at the first line not indented by two spaces.
    if (line.compare(0, 2, "  ") != 0) break;
    std::string name = line.substr(2, line.find(' ', 2) - 2);
    uint32_t mask = 0;
    std::string unknown;
    // Only the level's own, highest bit is kept: for x86-64-v3, 7 & ~3 = 4. Unknown names are
    // skipped.
    if (line.find("(supported") != std::string::npos && parseIsaLevel(name, &mask, &unknown))
      *levels.supported |= mask & ~(mask >> 1);
  }
  return levels;
}

CpuLevels readCpuLevels() {
  LoaderRun run;
  std::string err;
  // A loader before glibc 2.33 takes --help for a program to load; in list mode it runs none.
  if (!runLoader(kSystemLoader, {"--help"}, {"LD_TRACE_LOADED_OBJECTS=1"}, &run, &err))
    return CpuLevels();
  return parseLoaderHelp(run.out);
}
