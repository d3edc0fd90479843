#include "qpa/elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

// Ends the libelf handle however the read ends.
class ElfHandle {
 public:
  explicit ElfHandle(Elf* elf) : elf_(elf) {}
  ~ElfHandle() {
    if (elf_) elf_end(elf_);
  }
  ElfHandle(const ElfHandle&) = delete;
  ElfHandle& operator=(const ElfHandle&) = delete;
  Elf* get() const { return elf_; }

 private:
  Elf* elf_;
};

// The file's bytes, mapped read-only for as long as the object lives.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile() {
    if (bytes_ != nullptr) munmap(bytes_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Fails, leaving errno, when |fd| is not a regular file or cannot be mapped; an empty file maps
  // to no bytes.
  bool map(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return false;
    if (!S_ISREG(status.st_mode)) {
      errno = EINVAL;
      return false;
    }
    size_ = static_cast<size_t>(status.st_size);
    if (size_ == 0) return true;
    void* bytes = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (bytes == MAP_FAILED) return false;
    bytes_ = static_cast<char*>(bytes);
    return true;
  }
  char* bytes() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  char* bytes_ = nullptr;
  size_t size_ = 0;
};

std::string elfError() { return elf_errmsg(-1); }

// Older elf.h files lack these, or give the ISA property the number it had before binutils 2.36,
// which the loader ignores.
constexpr uint32_t kPtGnuProperty = 0x6474e553;
constexpr uint32_t kNtGnuPropertyType0 = 5;
constexpr uint32_t kGnuPropertyX86IsaNeeded = 0xc0008002;

uint32_t littleEndian32(const unsigned char* bytes) {
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The ISA-needed property of the NT_GNU_PROPERTY_TYPE_0 notes in |size| bytes at |offset|, as the
// loader takes it from the program headers, so that a file without section headers has it too.
void readIsaNote(Elf* elf, uint64_t offset, uint64_t size, uint64_t align, ElfFacts* facts) {
  // The loader reads only notes of the class's own alignment: 8 bytes for 64-bit files.
  if (facts->elfClass != ELFCLASS64 || align != 8) return;
  Elf_Data* data = elf_getdata_rawchunk(elf, static_cast<int64_t>(offset), size, ELF_T_NHDR8);
  if (!data) return;
  const auto* bytes = static_cast<const unsigned char*>(data->d_buf);
  GElf_Nhdr note;
  size_t next = 0, nameAt = 0, descAt = 0;
  for (size_t at = 0; (next = gelf_getnote(data, at, &note, &nameAt, &descAt)) > 0; at = next) {
    if (note.n_type != kNtGnuPropertyType0 || note.n_namesz != 4 ||
        memcmp(bytes + nameAt, "GNU", 4) != 0) {
      continue;
    }
    // Each property: its type, its data size, its data, padded to 8 bytes.
    for (size_t p = 0; p + 8 <= note.n_descsz;) {
      uint32_t type = littleEndian32(bytes + descAt + p);
      uint32_t length = littleEndian32(bytes + descAt + p + 4);
      if (length > note.n_descsz - p - 8) break;
      if (type == kGnuPropertyX86IsaNeeded && length == 4)
        facts->isaNeeded = littleEndian32(bytes + descAt + p + 8);
      p += 8 + ((length + 7) & ~size_t{7});
    }
    return;
  }
}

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
    if (entry.d_tag != DT_NEEDED && entry.d_tag != DT_RPATH && entry.d_tag != DT_RUNPATH &&
        entry.d_tag != DT_AUDIT && entry.d_tag != DT_DEPAUDIT) {
      continue;
    }
    const char* text = elf_strptr(elf, header.sh_link, entry.d_un.d_val);
    if (!text) return false;
    if (entry.d_tag == DT_NEEDED) facts->needed.push_back(text);
    if (entry.d_tag == DT_AUDIT || entry.d_tag == DT_DEPAUDIT)
      facts->auditLibraries.push_back(text);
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

// Whether |offset| lies inside |data| and fits the int that libelf's readers take it as: the
// chains below only move forward, so a file cannot lead them around in a loop.
bool insideData(const Elf_Data* data, size_t offset) {
  return offset < data->d_size && offset <= static_cast<size_t>(std::numeric_limits<int>::max());
}

bool readVersionDefinitions(Elf* elf, Elf_Scn* section, const GElf_Shdr& header, ElfFacts* facts) {
  Elf_Data* data = elf_getdata(section, nullptr);
  if (!data) return false;
  size_t offset = 0;
  for (size_t i = 0; i < header.sh_info; ++i) {
    GElf_Verdef definition;
    GElf_Verdaux name;
    if (!insideData(data, offset) || !gelf_getverdef(data, static_cast<int>(offset), &definition) ||
        !insideData(data, offset + definition.vd_aux) ||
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
  // Each version needed has an entry of its own; chains that share entries would multiply them.
  const size_t mostNeeds = data->d_size / sizeof(Elf64_Vernaux);
  size_t needs = 0;
  size_t offset = 0;
  for (size_t i = 0; i < header.sh_info; ++i) {
    GElf_Verneed need;
    if (!insideData(data, offset) || !gelf_getverneed(data, static_cast<int>(offset), &need)) {
      return false;
    }
    const char* library = elf_strptr(elf, header.sh_link, need.vn_file);
    if (!library) return false;
    size_t auxOffset = offset + need.vn_aux;
    for (size_t j = 0; j < need.vn_cnt; ++j) {
      GElf_Vernaux version;
      if (!insideData(data, auxOffset) || ++needs > mostNeeds ||
          !gelf_getvernaux(data, static_cast<int>(auxOffset), &version)) {
        return false;
      }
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

bool parseElfFacts(const char* bytes, size_t size, const std::string& name, ElfFacts* facts,
                   std::string* err) {
  *facts = ElfFacts();
  facts->fileSize = size;
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *err = "libelf: " + elfError();
    return false;
  }
  // libelf reads a memory image in place and never writes to it.
  ElfHandle handle(size == 0 ? nullptr : elf_memory(const_cast<char*>(bytes), size));
  Elf* elf = handle.get();
  GElf_Ehdr header;
  if (!elf || elf_kind(elf) != ELF_K_ELF || !gelf_getehdr(elf, &header)) {
    *err = name + " is not an ELF file";
    return false;
  }
  facts->elfClass = header.e_ident[EI_CLASS];
  facts->machine = header.e_machine;
  facts->type = header.e_type;
  facts->extent = imageExtent(elf, header);
  size_t segments = 0;
  std::vector<GElf_Phdr> notes;
  if (elf_getphdrnum(elf, &segments) == 0) {
    for (size_t i = 0; i < segments; ++i) {
      GElf_Phdr segment;
      if (!gelf_getphdr(elf, static_cast<int>(i), &segment)) continue;
      if (segment.p_type == kPtGnuProperty || segment.p_type == PT_NOTE) notes.push_back(segment);
      if (segment.p_type != PT_INTERP) continue;
      facts->dynamic = true;
      if (segment.p_offset < size) {
        size_t length = std::min<uint64_t>(segment.p_filesz, size - segment.p_offset);
        facts->interpreter = std::string(bytes + segment.p_offset, length).c_str();
      }
    }
  }
  // The loader reads the PT_NOTE segments only when there is no PT_GNU_PROPERTY segment.
  bool propertySegment = std::any_of(notes.begin(), notes.end(), [](const GElf_Phdr& segment) {
    return segment.p_type == kPtGnuProperty;
  });
  for (const GElf_Phdr& segment : notes) {
    if (isX8664(*facts) && (segment.p_type == kPtGnuProperty) == propertySegment)
      readIsaNote(elf, segment.p_offset, segment.p_filesz, segment.p_align, facts);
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
      *err = name + ": malformed ELF file: " + elfError();
      return false;
    }
  }
  return true;
}

bool readElfFacts(const std::string& path, ElfFacts* facts, std::string* err) {
  *facts = ElfFacts();
  // Non-blocking, so that a FIFO never stalls the open; only a regular file is mapped.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *err = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  // Mapped rather than read, so that an executable with a large archive appended costs no more.
  MappedFile file;
  bool mapped = file.map(fd);
  close(fd);
  if (!mapped) {
    *err = path + " is not an ELF file";
    return false;
  }
  return parseElfFacts(file.bytes(), file.size(), path, facts, err);
}

bool readElfImageEnd(int fd, uint64_t* end, std::string* err) {
  if (elf_version(EV_CURRENT) == EV_NONE) {
    *err = "libelf: " + elfError();
    return false;
  }
  // Mapped rather than read, so that an executable with a large archive appended costs no more.
  ElfHandle handle(elf_begin(fd, ELF_C_READ_MMAP, nullptr));
  GElf_Ehdr header;
  if (!handle.get() || elf_kind(handle.get()) != ELF_K_ELF ||
      !gelf_getehdr(handle.get(), &header)) {
    *err = "not an ELF file";
    return false;
  }
  *end = imageExtent(handle.get(), header);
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
