#include "archive/split_text.h"

#include <algorithm>

namespace {

template <typename Piece>
std::vector<Piece> splitInto(std::string_view text, char separator) {
  std::vector<Piece> pieces;
  // Sized once: a list of thousands of short items would otherwise move them all several times.
  pieces.reserve(static_cast<size_t>(std::count(text.begin(), text.end(), separator)) + 1);
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    // Not substr: its range check needs GLIBCXX_3.4.20, above the launcher's C++ library floor.
    size_t stop = end == std::string_view::npos ? text.size() : end;
    pieces.emplace_back(text.data() + start, stop - start);
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

}  // namespace

std::vector<std::string> splitText(std::string_view text, char separator) {
  return splitInto<std::string>(text, separator);
}

std::vector<std::string_view> splitTextViews(std::string_view text, char separator) {
  return splitInto<std::string_view>(text, separator);
}
