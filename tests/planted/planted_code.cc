// Code that a deployment under check must never get to run: each variant creates the file
// "planted-code-ran" in the working directory from one of the places where a loader runs a
// library's or an executable's code. Built into the stand-in proxy library, as an audit library
// and as a program interpreter by tests/CMakeLists.txt.
#include <fcntl.h>
#include <sys/syscall.h>

namespace {

constexpr char kMarker[] = "planted-code-ran";

// Raw system calls: an IFUNC resolver and a program interpreter run before any C library is ready.
long rawSyscall3(long number, long a, long b, long c) {
  long result;
  asm volatile("syscall"
               : "=a"(result)
               : "0"(number), "D"(a), "S"(b), "d"(c)
               : "rcx", "r11", "memory");
  return result;
}

void plantMarker() {
  long fd = rawSyscall3(SYS_open, reinterpret_cast<long>(kMarker), O_CREAT | O_WRONLY, 0644);
  if (fd >= 0) rawSyscall3(SYS_close, fd, 0, 0);
}

}  // namespace

#if defined(PLANTED_CONSTRUCTOR)
__attribute__((constructor)) void plantedConstructor() { plantMarker(); }
#elif defined(PLANTED_INIT)
// DT_INIT names this through the link option -init; DT_INIT_ARRAY holds the pointer below.
extern "C" void plantedInit() { plantMarker(); }
extern "C" void plantedInitArrayEntry() { plantMarker(); }
__attribute__((section(".init_array"),
               used)) void (*const plantedInitArray)() = plantedInitArrayEntry;
#elif defined(PLANTED_IFUNC)
extern "C" int plantedChosen() { return 1; }
using Chosen = int (*)();
extern "C" Chosen plantedResolver() {
  plantMarker();
  return plantedChosen;
}
// Exported and called from the library itself, so that linked with -z now its relocation is bound,
// and its resolver run, when the library is loaded.
extern "C" __attribute__((ifunc("plantedResolver"))) int plantedIndirect();
extern "C" __attribute__((visibility("default"))) int plantedCaller() { return plantedIndirect(); }
#elif defined(PLANTED_AUDIT)
// An audit library, which the loader loads and calls first for an executable that names it in
// DT_AUDIT or DT_DEPAUDIT, in its list mode too.
extern "C" __attribute__((visibility("default"))) unsigned la_version(unsigned version) {
  plantMarker();
  return version;
}
#elif defined(PLANTED_INTERPRETER)
// The whole program: what the kernel starts instead of the dynamic loader.
extern "C" [[noreturn]] void _start() {
  plantMarker();
  rawSyscall3(SYS_exit_group, 0, 0, 0);
  __builtin_unreachable();
}
#else
#error "define the variant to build"
#endif
