/*
 * Replaces keys in the order given, one key at a time.
 */
#include "testing/expand_keys.h"

std::string expandKeys(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    // Stepping past the inserted value means it is never searched for this key again.
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size())
      text.replace(at, key.size(), value);
  }
  return text;
}
