/*
 * Checks that both splitters keep empty pieces at the ends and between adjacent separators, and
 * keep NUL bytes. The views are copied into strings to show that both splitters agree.
 */
#include "archive/split_text.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

TEST(SplitText, KeepsEveryPieceBetweenSeparators) {
  struct Case {
    std::string text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {""}},
      {":", {"", ""}},
      {"a", {"a"}},
      {"/a::/b", {"/a", "", "/b"}},
      {":a:", {"", "a", ""}},
      {"a\0:b\0"s, {"a\0"s, "b\0"s}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pieces, splitText(c.text, ':')) << c.text;
    std::vector<std::string_view> views = splitTextViews(c.text, ':');
    EXPECT_EQ(c.pieces, std::vector<std::string>(views.begin(), views.end())) << c.text;
  }
}
