#pragma once
// Replacing a file users care about (settings, annotations, exports) without
// ever leaving a half-written one: the new bytes go to a temporary file in
// the target's folder, which is synced and renamed over the target. A failed
// or short write leaves the old file as it was and no temporary file behind.

#include <cstddef>
#include <string>

// Writes size bytes as the new content of path. The new file keeps the mode
// of the file it replaces (a new one gets 0666 less the umask). False on any
// failure, with errno's text in *error when error is given.
bool qn_replaceFileContents (const std::string& path, const void* data, size_t size, std::string* error = nullptr);
