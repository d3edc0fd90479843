/*
 * Builds data blocks for the tests by running DataBlockFields through buildDataBlock, and then
 * patches single 32-bit fields into the bytes with setBlockInt32. versions() and tag() return
 * default fields with one group changed, for passing to block(). defaultBlockListing() gives the
 * verbose text expected for a block built from those defaults.
 */
#include "testing/block_fixtures.h"

#include <stdexcept>

std::string block(const DataBlockFields& fields) {
  std::string bytes, err;
  // The writer's own message becomes the exception text, so a test fails with the reason the
  // fields were refused.
  if (!buildDataBlock(fields, &bytes, &err)) throw std::runtime_error(err);
  return bytes;
}

std::string withInt32(std::string bytes, const layout::Field& field, int32_t value) {
  setBlockInt32(&bytes, field, value);
  return bytes;
}

std::string withSlots(std::initializer_list<std::pair<layout::TextSlot, int32_t>> slots) {
  std::string bytes = block();
  // Each pair writes its offset into the field that kTextOffsetFields maps its slot to; a slot
  // given twice keeps the later value.
  for (auto [slot, offset] : slots) setBlockInt32(&bytes, layout::kTextOffsetFields[slot], offset);
  return bytes;
}

DataBlockFields versions(std::string major, std::string minor, std::string updater) {
  DataBlockFields f;
  f.majorVersion = std::move(major);
  f.minorVersion = std::move(minor);
  f.updaterVersion = std::move(updater);
  return f;
}

DataBlockFields tag(std::string text) {
  DataBlockFields f;
  f.versionTag = std::move(text);
  return f;
}

std::string defaultBlockListing(const std::string& start, const std::string& complete) {
  using namespace std::string_literals;
  // The s suffix applies to the whole run of adjacent literals, so the embedded NUL bytes stay in
  // the std::string instead of ending it.
  return "QPA_DataBlock:\nData block size = 8192 bytes\nversion str=V1DRN4000HBS1000ZTV1000\n"
         "ZTV Major Version:7\0\0\0\nZTV Minor Version:14\0\0\nZTV Updater Version:1\0\0\0\n"
         "UUID:"s +
         std::string(128, '\0') + "\nStart message:" + start + "\nComplete message:" + complete +
         "\n";
}
