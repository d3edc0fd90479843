// Expected texts written once for any scratch directory: keys such as $ROOT stand for its paths.
#pragma once

#include <string>
#include <utility>
#include <vector>

// |text| with every occurrence of each key replaced by its value, key by key in the order given.
// A value put in is searched only for the keys after its own.
std::string expandKeys(std::string text,
                       const std::vector<std::pair<std::string, std::string>>& values);
