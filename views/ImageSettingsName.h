#pragma once
// The name of an image's own settings file: a 64-bit hash of the image's
// upper-cased path in lower-case hexadecimal, then a suffix for a channel
// view. Paths that differ only in letter case share one file, and a channel
// view keeps its settings apart from its source view.

#include <cstdint>
#include <string>

// The path's code points (decoded from UTF-8), each upper-cased by a fixed
// Unicode mapping that does not depend on the process locale. A byte that
// does not start a valid UTF-8 sequence stands for itself.
std::u32string upperCasedCodePoints (const std::string& utf8Path);

// h = h x 101 + code point, from 0, modulo 2^64.
uint64_t imageSettingsHash (const std::u32string& codePoints);

// "_red", "_green" or "_blue" for the channel views of 8- and 16-bit RGB
// images (DisplayChannel 0-2 and 7-9); nothing for every other channel.
const char* imageSettingsSuffix (int32_t channel);

// The file's base name, without ".xml": "0" for an empty path.
std::string imageSettingsBaseName (const std::string& utf8Path, int32_t channel);
