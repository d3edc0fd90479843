/*
 * Checks the alignment helpers with multiples of kPayloadAlignment plus small remainders, covering
 * the aligned layout, the unaligned layout, and images that do not match the payload's position.
 */
#include "archive/payload_alignment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PayloadAlignment, AlignsAfterTheLauncherAndFindsTheGapOnlyWhereAlignmentPutOne) {
  constexpr uint64_t A = kPayloadAlignment;
  EXPECT_EQ(0u, alignedPayloadOffset(0));
  EXPECT_EQ(A, alignedPayloadOffset(1));
  EXPECT_EQ(A, alignedPayloadOffset(A));
  EXPECT_EQ(2 * A, alignedPayloadOffset(A + 1));
  EXPECT_EQ(3 * A, alignedPayloadOffset(3 * A - 1));
  EXPECT_EQ(2 * A, payloadOffsetAfter(A + 1, A + 1));
  // Launcher bytes beyond the image end turn alignment off, so the payload goes right after them.
  EXPECT_EQ(A + 1, payloadOffsetAfter(A + 1, A));
  EXPECT_EQ(A + 1, payloadOffsetAfter(A + 1, 0));

  // A gap is found only when rounding imageEnd up lands exactly on the payload; an image ending at
  // 3A minus 1 rounds up to 3A, not 4A, so there is no gap.
  struct Case {
    const char* name;
    uint64_t payloadOffset, imageEnd;
    uint64_t gapStart;
  } cases[] = {
      {"aligned after a shorter image", 4 * A, 3 * A + 100, 3 * A + 100},
      {"aligned right after its last byte", 4 * A, 4 * A - 1, 4 * A - 1},
      {"an image of a whole number of pages needs no gap", 4 * A, 4 * A, 4 * A},
      {"unaligned: the old layout", 3 * A + 100, 3 * A + 100, 3 * A + 100},
      {"unaligned, with bytes after the image", 3 * A + 200, 3 * A + 100, 3 * A + 200},
      {"more than one alignment after the image", 4 * A, 3 * A - 1, 4 * A},
      {"an image reaching past the payload", 4 * A, 5 * A, 4 * A},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.gapStart, gapCandidateStart(c.payloadOffset, c.imageEnd));
  }
}

TEST(PayloadAlignment, TheGapIsOnlyZeroBytes) {
  const uint64_t at = 2 * kPayloadAlignment;
  EXPECT_EQ(at - 100, launcherSizeBefore(at, std::string(100, '\0')));
  EXPECT_EQ(at, launcherSizeBefore(at, ""));
  // A launcher's own bytes after its image are kept whole, not cut at the zeros before the payload.
  EXPECT_EQ(at, launcherSizeBefore(at, std::string(99, '\0') + "x"));
  EXPECT_EQ(at, launcherSizeBefore(at, "x" + std::string(99, '\0')));
  // A gap longer than the payload offset is refused.
  EXPECT_EQ(uint64_t{3}, launcherSizeBefore(3, std::string(4, '\0')));
}

}  // namespace
