// A file system of a given kind made in an image file and mounted through a loop device, for the
// tests and the benchmark that need one the machine may not have (XFS, which shares blocks between
// files). Mounted in a mount namespace of the process's own, so that nothing outlives it; the
// kernel frees the loop device at the unmount.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LoopFileSystem {
 public:
  LoopFileSystem() = default;
  LoopFileSystem(const LoopFileSystem&) = delete;
  LoopFileSystem& operator=(const LoopFileSystem&) = delete;
  ~LoopFileSystem();

  // Makes |image| a sparse file of |bytes|, formats it with |mkfs| (a program and its options;
  // the image's path is added), and mounts it as |type| at |dir|, made when missing. Fails, saying
  // why in one line, where the machine cannot: no root, no such program, no loop device.
  bool make(const std::string& image, const std::string& dir, uint64_t bytes,
            const std::vector<std::string>& mkfs, const std::string& type, std::string* err);
  // Unmounts and removes the image; also done when the object goes.
  void remove();

 private:
  std::string image_, dir_;
  bool mounted_ = false;
};
