// Where an appended archive's payload starts in an executable: at a fixed alignment after the
// launcher, so that the file system can share the payload's blocks with the archive it came from,
// with a gap of zero bytes between them that is not part of the launcher.
#pragma once

#include <cstdint>
#include <string_view>

// The same on every machine, so that an executable's bytes do not depend on where it was made.
inline constexpr uint64_t kPayloadAlignment = 4096;

// The first offset at or after |launcherSize| that is a multiple of kPayloadAlignment.
uint64_t alignedPayloadOffset(uint64_t launcherSize);

// Where embed puts the payload after a launcher of |launcherSize| bytes whose ELF image ends at
// |imageEnd|: aligned, unless the launcher carries bytes after its image, which a reader could not
// tell from the gap; then right after it.
uint64_t payloadOffsetAfter(uint64_t launcherSize, uint64_t imageEnd);

// Where the gap before an executable's payload at |payloadOffset| would start, given that the
// launcher's ELF image ends at |imageEnd|: |imageEnd| when the payload could have been aligned
// after an image of that size, else |payloadOffset| (no gap: the payload right after the
// launcher, as older executables have it).
uint64_t gapCandidateStart(uint64_t payloadOffset, uint64_t imageEnd);

// The launcher's size in an executable whose payload starts at |payloadOffset|, given the bytes
// |gap| from gapCandidateStart(payloadOffset, imageEnd) up to |payloadOffset|: the gap is only one
// when it holds nothing but zero bytes, otherwise those bytes belong to the launcher.
uint64_t launcherSizeBefore(uint64_t payloadOffset, std::string_view gap);
