// Parses the input as a data block held in memory, whatever its length. libFuzzer hands over a
// buffer of exactly the input's size, so AddressSanitizer reports any read beyond the block.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/data_block.h"
#include "fuzz/block_invariants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Into a used record: the invariants fix every field from the bytes, so anything left from
  // before the parse breaks one.
  DataBlock block = clutteredRecord();
  std::string err;
  bool accepted = parseDataBlock(&block, data, size, &err);
  checkParsedBlock(data, size, accepted, block, err);
  return 0;
}
