#include "qpa/elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Closes the descriptor and ends the libelf handle however the read ends.
class ElfHandle {
 public:
  explicit ElfHandle(int fd) : fd_(fd) {}
  ~ElfHandle() {
    if (elf_) elf_end(elf_);
    if (fd_ >= 0) close(fd_);
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  Elf** elf() { return &elf_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  Elf* elf_ = nullptr;
};

std::string elfError() { return elf_errmsg(-1); }

bool readDynamic(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ElfFacts* facts) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (!data || header.sh_entsize == 0) return false;
  std::optional<std::string> rpath, runpath;
  for (size_t i = 0; i < header.sh_size / header.sh_entsize; ++i) {
    GElf_Dyn entry;
    if (!gelf_getdyn(data, static_cast<int>(i), &entry)) return false;
    if (entry.d_tag == DT_NULL) break;
    if ((entry.d_tag == DT_FLAGS && (entry.d_un.d_val & DF_BIND_NOW)) ||
        (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_NOW))) {
      facts->bindNow = true;
    }
    if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE)) facts->pie = true;
    if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_RPATH && entry.d_tag != DT_RUNPATH) continue;
    const char* text = elf_strptr(elf, header.sh_link, entry.d_un.d_val);
    if (!text) return false;
    if (entry.d_tag == DT_NEEDED) facts->needed.push_back(text);
    if (entry.d_tag == DT_RPATH) rpath = text;
    if (entry.d_tag == DT_RUNPATH) runpath = text;
  }
  facts->runPathIsRunPath = runpath.has_value();
  facts->runPath = runpath ? runpath : rpath;
  return true;
}

bool readDynamicSymbols(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ElfFacts* facts) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (!data || header.sh_entsize == 0) return false;
  for (size_t i = 0; i < header.sh_size / header.sh_entsize; ++i) {
    GElf_Sym symbol;
    if (!gelf_getsym(data, static_cast<int>(i), &symbol)) return false;
    int type = GELF_ST_TYPE(symbol.st_info);
    int bind = GELF_ST_BIND(symbol.st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbol.st_shndx == SHN_UNDEF ||
        (bind != STB_GLOBAL && bind != STB_WEAK) ||
        GELF_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT) {
      continue;
    }
    const char* name = elf_strptr(elf, header.sh_link, symbol.st_name);
    if (!name) return false;
    facts->exportedFunctions.push_back(name);
  }
  return true;
}

// The bytes that the headers, sections and segments of |elf| cover, from the file's start.
uint64_t imageExtent(Elf* elf, const GElf_Ehdr& header) {
  uint64_t extent = std::max<uint64_t>(
      header.e_ehsize, header.e_shoff + uint64_t{header.e_shnum} * header.e_shentsize);
  extent =
      std::max<uint64_t>(extent, header.e_phoff + uint64_t{header.e_phnum} * header.e_phentsize);
  size_t segments = 0;
  if (elf_getphdrnum(elf, &segments) == 0) {
    for (size_t i = 0; i < segments; ++i) {
      GElf_Phdr segment;
      if (gelf_getphdr(elf, static_cast<int>(i), &segment)) {
        extent = std::max<uint64_t>(extent, segment.p_offset + segment.p_filesz);
      }
    }
  }
  for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf, section));) {
    GElf_Shdr sectionHeader;
    if (gelf_getshdr(section, &sectionHeader) && sectionHeader.sh_type != SHT_NOBITS) {
      extent = std::max<uint64_t>(extent, sectionHeader.sh_offset + sectionHeader.sh_size);
    }
  }
  return extent;
}

bool readVersionDefinitions(Elf* elf, Elf_Scn* section, const GElf_Shdr& header,
                            ElfFacts* facts) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (!data) return false;
  size_t offset = 0;
  for (size_t i = 0; i < header.sh_info; ++i) {
    GElf_Verdef definition;
    GElf_Verdaux name;
    if (!gelf_getverdef(data, static_cast<int>(offset), &definition) ||
        !gelf_getverdaux(data, static_cast<int>(offset + definition.vd_aux), &name)) {
      return false;
    }
    const char* text = elf_strptr(elf, header.sh_link, name.vda_name);
    if (!text) return false;
    if (!(definition.vd_flags & VER_FLG_BASE)) facts->versionDefinitions.push_back(text);
    if (definition.vd_next == 0) break;
    offset += definition.vd_next;
  }
  return true;
}

bool readVersionNeeds(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ElfFacts* facts) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (!data) return false;
  size_t offset = 0;
  for (size_t i = 0; i < header.sh_info; ++i) {
    GElf_Verneed need;
    if (!gelf_getverneed(data, static_cast<int>(offset), &need)) return false;
    const char* library = elf_strptr(elf, header.sh_link, need.vn_file);
    if (!library) return false;
    size_t auxOffset = offset + need.vn_aux;
    for (size_t j = 0; j < need.vn_cnt; ++j) {
      GElf_Vernaux version;
      if (!gelf_getvernaux(data, static_cast<int>(auxOffset), &version)) return false;
      const char* name = elf_strptr(elf, header.sh_link, version.vna_name);
      if (!name) return false;
      facts->versionNeeds.push_back({library, name});
      if (version.vna_next == 0) break;
      auxOffset += version.vna_next;
    }
    if (need.vn_next == 0) break;
    offset += need.vn_next;
  }
  return true;
}

}  // namespace

bool readElfFacts(const std::string& path, ElfFacts* facts, std::string* err) {
  *facts = ElfFacts();
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *err = "libelf: " + elfError();
    return false;
  }
  // Non-blocking, so that a FIFO never stalls the read; a regular file is unaffected.
  ElfHandle handle(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (handle.fd() < 0) {
    *err = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  // Mapped rather than read, so that an executable with a large archive appended costs no more.
  *handle.elf() = elf_begin(handle.fd(), ELF_C_READ_MMAP, nullptr);
  Elf* elf = *handle.elf();
  GElf_Ehdr header;
  if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &header)) {
    *err = path + " is not an ELF file";
    return false;
  }
  facts->elfClass = header.e_ident[EI_CLASS];
  facts->machine = header.e_machine;
  facts->type = header.e_type;
  struct stat status;
  if (fstat(handle.fd(), &status) == 0) facts->fileSize = static_cast<uint64_t>(status.st_size);
  facts->extent = imageExtent(elf, header);
  size_t segments = 0;
  if (elf_getphdrnum(elf, &segments) == 0) {
    for (size_t i = 0; i < segments; ++i) {
      GElf_Phdr segment;
      if (!gelf_getphdr(elf, static_cast<int>(i), &segment)) continue;
      if (segment.p_type != PT_INTERP) continue;
      facts->dynamic = true;
      size_t size = 0;
      const char* image = elf_rawfile(elf, &size);
      if (image && segment.p_offset < size) {
        size_t length = std::min<uint64_t>(segment.p_filesz, size - segment.p_offset);
        facts->interpreter = std::string(image + segment.p_offset, length).c_str();
      }
    }
  }
  for (Elf_Scn* section = nullptr; (section = elf_nextscn(elf, section));) {
    GElf_Shdr sectionHeader;
    if (!gelf_getshdr(section, &sectionHeader)) continue;
    bool ok = true;
    if (sectionHeader.sh_type == SHT_DYNAMIC) {
      ok = readDynamic(elf, section, sectionHeader, facts);
    } else if (sectionHeader.sh_type == SHT_DYNSYM) {
      ok = readDynamicSymbols(elf, section, sectionHeader, facts);
    } else if (sectionHeader.sh_type == SHT_GNU_verdef) {
      ok = readVersionDefinitions(elf, section, sectionHeader, facts);
    } else if (sectionHeader.sh_type == SHT_GNU_verneed) {
      ok = readVersionNeeds(elf, section, sectionHeader, facts);
    }
    if (!ok) {
      *err = path + ": malformed ELF file: " + elfError();
      return false;
    }
  }
  return true;
}

bool readElfImageEnd(int fd, uint64_t* end, std::string* err) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *err = "libelf: " + elfError();
    return false;
  }
  ElfHandle handle(-1);
  // Mapped rather than read, so that an executable with a large archive appended costs no more.
  *handle.elf() = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
  GElf_Ehdr header;
  if (!*handle.elf() || elf_kind(*handle.elf()) != ELF_K_ELF ||
      !gelf_getehdr(*handle.elf(), &header)) {
    *err = "not an ELF file";
    return false;
  }
  *end = imageExtent(*handle.elf(), header);
  return true;
}

bool isX8664(const ElfFacts& facts) {
  return facts.elfClass == ELFCLASS64 && facts.machine == EM_X86_64;
}

std::string describeClassAndMachine(const ElfFacts& facts) {
  std::string bits = facts.elfClass == ELFCLASS64   ? "64-bit"
                     : facts.elfClass == ELFCLASS32 ? "32-bit"
                                                    : "class " + std::to_string(facts.elfClass);
  std::string machine =
      facts.machine == EM_X86_64 ? "x86-64" : "machine " + std::to_string(facts.machine);
  return bits + " " + machine;
}
