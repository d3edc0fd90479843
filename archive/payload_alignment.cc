/*
 * Places payloads: rounds up to kPayloadAlignment, chooses aligned or packed placement, and tells
 * a zero-byte gap from launcher bytes.
 */
#include "archive/payload_alignment.h"

uint64_t alignedPayloadOffset(uint64_t launcherSize) {
  // Rounds up: 4097 gives (4097 + 4095) / 4096 * 4096 = 8192, while 4096 stays 4096.
  return (launcherSize + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment;
}

uint64_t payloadOffsetAfter(uint64_t launcherSize, uint64_t imageEnd) {
  return imageEnd == launcherSize ? alignedPayloadOffset(launcherSize) : launcherSize;
}

uint64_t gapCandidateStart(uint64_t payloadOffset, uint64_t imageEnd) {
  if (imageEnd >= payloadOffset || alignedPayloadOffset(imageEnd) != payloadOffset) {
    return payloadOffset;
  }
  return imageEnd;
}

uint64_t launcherSizeBefore(uint64_t payloadOffset, std::string_view gap) {
  if (gap.size() > payloadOffset || gap.find_first_not_of('\0') != std::string_view::npos) {
    return payloadOffset;
  }
  return payloadOffset - gap.size();
}
