/*
 * Locates the parts of a file that ends with a data block: it reads the file's first bytes and
 * last block, takes the block with the launcher's reader, then decides whether the file is an
 * executable with an appended archive or a plain archive and where its payload lies. For an
 * executable, the gap before the payload is read as well, to tell the launcher's own bytes from
 * padding. openArchiveFile takes these steps in order and stops at the first failure, prefixing
 * the reason with the path.
 */
#include "qpa/archive_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "archive/data_block_layout.h"
#include "archive/data_block_reader.h"
#include "archive/file_tail.h"
#include "archive/payload_alignment.h"
#include "qpa/elf_file.h"

namespace {

// Split so the hex escape ends at 7f instead of taking "E" as a digit.
constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";
static_assert(kElfMagic.size() == kElfMagicBytes);

}  // namespace

bool startsWithElfHeader(std::string_view bytes) {
  // A shorter input never matches, since substr returns all of it and it is then shorter than the
  // magic.
  return bytes.substr(0, kElfMagic.size()) == kElfMagic;
}

bool dataBlockAtEnd(const std::string& path, uint64_t size, std::string_view tail, DataBlock* block,
                    std::string* err) {
  // A tail shorter than a block means the whole file is, so the reason gives the file's size.
  if (tail.size() < static_cast<size_t>(layout::kBlockSize)) {
    *block = DataBlock();
    *err = tooShortReason(path, size, layout::kBlockSize);
    return false;
  }
  // The block is the last kBlockSize bytes of the tail.
  return dataBlockFromTail(
      reinterpret_cast<const unsigned char*>(tail.data()) + tail.size() - layout::kBlockSize, block,
      err);
}

bool locateArchiveParts(uint64_t size, std::string_view head, const DataBlock& block,
                        ArchiveParts* parts, std::string* err) {
  if (size < static_cast<uint64_t>(layout::kBlockSize)) {
    *err = "the file is " + std::to_string(size) + " bytes, shorter than a data block";
    return false;
  }
  ArchiveParts located;
  // For example, 100 bytes followed by an 8192-byte block give blockOffset 100.
  located.blockOffset = size - layout::kBlockSize;
  int64_t start = block.embeddedArchiveParam;
  // A zero embeddedArchiveParam marks a plain archive even when its payload begins with an ELF
  // header.
  located.executable = startsWithElfHeader(head) && start != 0;
  if (located.executable) {
    // The parameter may equal blockOffset, which leaves an empty payload.
    if (start < 0 || static_cast<uint64_t>(start) > located.blockOffset) {
      *err = "its embeddedArchiveParam " + std::to_string(start) +
             " does not point between the executable's start and its data block at " +
             std::to_string(located.blockOffset);
      return false;
    }
    located.payloadOffset = static_cast<uint64_t>(start);
  }
  // With a parameter of 60 and blockOffset 100, the payload is 40 bytes; in a plain archive it
  // runs from 0, so here it is 100.
  located.payloadSize = located.blockOffset - located.payloadOffset;
  *parts = located;
  return true;
}

bool locateLauncher(const RegularFile& file, ArchiveParts* parts, std::string* err) {
  // Both are cleared first, so a plain archive reports zeros and returns at once.
  parts->launcherSize = 0;
  parts->imageEnd = 0;
  if (!parts->executable) return true;
  const uint64_t payloadOffset = parts->payloadOffset;
  std::string why;
  // Without a readable image, nothing can be told apart from the launcher's bytes.
  if (!readElfImageEnd(file.fd(), &parts->imageEnd, &why)) parts->imageEnd = 0;
  const uint64_t gapStart = gapCandidateStart(payloadOffset, parts->imageEnd);
  // Only the bytes from the gap's candidate start up to the payload are read, not the whole
  // launcher.
  std::string gap(payloadOffset - gapStart, '\0');
  for (size_t done = 0; done < gap.size();) {
    ssize_t n =
        pread(file.fd(), gap.data() + done, gap.size() - done, static_cast<off_t>(gapStart + done));
    // An interrupted read is retried; end of file before the gap is full is reported as a short
    // read.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *err = "cannot read " + file.path() + ": " + (n < 0 ? strerror(errno) : "short read");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  parts->launcherSize = launcherSizeBefore(payloadOffset, gap);
  return true;
}

bool openArchiveFile(const std::string& path, ArchiveFile* archive, std::string* err) {
  if (!archive->file.open(path, err) ||
      !readFileEnds(archive->file, kElfMagicBytes, layout::kBlockSize, &archive->ends, err)) {
    return false;
  }
  std::string why;
  const FileEnds& ends = archive->ends;
  if (!dataBlockAtEnd(path, ends.size, ends.tail, &archive->block, &why)) {
    *err = path + " holds no accepted data block: " + why;
    return false;
  }
  if (!locateArchiveParts(ends.size, ends.head, archive->block, &archive->parts, &why)) {
    *err = path + ": " + why;
    return false;
  }
  // Only an executable needs the launcher located; the others return from there with zero sizes.
  return locateLauncher(archive->file, &archive->parts, err);
}

bool executableBeforeArchive(const std::string& path, const ArchiveFile& archive,
                             uint64_t* executableSize, std::string* err) {
  // The reason tells apart a file that is no ELF at all from one whose block marks it as a plain
  // archive.
  if (!archive.parts.executable) {
    *err = path + " is no executable with an archive appended: " +
           (startsWithElfHeader(archive.ends.head) ? "its embeddedArchiveParam is 0"
                                                   : "it does not start with an ELF header");
    return false;
  }
  *executableSize = archive.parts.launcherSize;
  return true;
}
