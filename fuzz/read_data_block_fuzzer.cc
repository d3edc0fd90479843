// Writes the input to a file of exactly its length and reads the data block and its listing from
// it, as the launcher's probe for an embedded archive does. The file is a memory file, made once
// per process and rewritten for every input, and read through its /proc name as any path is, so
// that no input touches the disk. The parser's own invariants are the parse target's: this one
// holds the reader to the parser on the file's last 8192 bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/data_block.h"
#include "archive/data_block_layout.h"
#include "archive/data_block_reader.h"
#include "archive/little_endian.h"
#include "fuzz/block_invariants.h"

namespace {

std::string inputPath;
int inputFd = -1;
size_t inputFileSize = 0;

void die(const char* what) {
  fprintf(stderr, "%s %s: %s\n", what, inputPath.c_str(), strerror(errno));
  abort();
}

// Written over the last input, and cut to length only when shorter, so that the memory file keeps
// its pages and most inputs cost one write.
void writeInputFile(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(inputFd, data + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("cannot write");
    done += static_cast<size_t>(n);
  }
  if (size < inputFileSize && ftruncate(inputFd, static_cast<off_t>(size)) != 0) {
    die("cannot truncate");
  }
  inputFileSize = size;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  inputFd = memfd_create("read_data_block_fuzzer", MFD_CLOEXEC);
  // The process's own /proc name rather than self: one link fewer to resolve on every input.
  inputPath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(inputFd);
  if (inputFd < 0) die("cannot create");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeInputFile(data, size);

  // The block is the file's last 8192 bytes, and only a file that ends with the trailer 8192
  // can hold one; anything else leaves the record initial.
  bool blockAtEnd = size >= static_cast<size_t>(layout::kBlockSize) &&
                    static_cast<int32_t>(loadLE32(data + size - 4)) == layout::kBlockSize;
  DataBlock expected;
  bool expectedAccepted = false;
  if (blockAtEnd) {
    const uint8_t* tail = data + size - layout::kBlockSize;
    std::string parseErr;
    expectedAccepted = parseDataBlock(&expected, tail, layout::kBlockSize, &parseErr);
  }
  std::string expectedListing;
  if (expectedAccepted) appendDataBlockListing(expected, &expectedListing);

  DataBlock block = clutteredRecord();
  std::string err;
  std::string listing;
  bool accepted = readDataBlock(inputPath, &block, &err, &listing);
  fuzzCheck(accepted == block.valid, "the result differs from the record's valid flag");
  fuzzCheck(!block.valid || blockAtEnd,
            "a record is valid from a file without the trailer 8192 or shorter than a block");
  fuzzCheck(accepted == expectedAccepted && sameRecord(block, expected),
            "the record read differs from the file's last block parsed in memory");
  fuzzCheck(accepted || !err.empty(), "a block that is not accepted gives no reason");
  fuzzCheck(listing == expectedListing, "the listing differs from the record's");
  return 0;
}
