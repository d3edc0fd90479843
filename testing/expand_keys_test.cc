#include "testing/expand_keys.h"

#include <gtest/gtest.h>

TEST(ExpandKeys, ReplacesEachKeyEverywhereInOrder) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> values;
    std::string expanded;
  } cases[] = {
      {"$ROOT/app:$ROOT/lib", {{"$ROOT", "/opt/hello"}}, "/opt/hello/app:/opt/hello/lib"},
      {"@/a::@/b", {{"@", "/tmp/x"}}, "/tmp/x/a::/tmp/x/b"},
      {"no keys", {{"$ROOT", "/r"}}, "no keys"},
      // A value that holds its own key, or a key already done, is taken as it is.
      {"$DIR", {{"$DIR", "/d/$DIR"}}, "/d/$DIR"},
      {"$EXE $ROOT", {{"$ROOT", "/r"}, {"$EXE", "$ROOT/tool"}}, "$ROOT/tool /r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expandKeys(c.text, c.values), c.expanded);
  }
}
