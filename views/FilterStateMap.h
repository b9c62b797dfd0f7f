#pragma once
// The filter settings a view keeps for its image's settings file: one block
// of bytes per filter identifier, as the filter's saveState wrote it. In the
// file each block is the value of "Filter:" + identifier in standard Base64
// (RFC 4648 alphabet, with padding).
//
// Entries of filters this program does not know, and values that are not
// Base64 at all, are kept as the text that was read and written back exactly
// so; only a block stored anew is encoded again.

#include <juce_core/juce_core.h>

#include <map>
#include <utility>
#include <vector>

class FilterStateMap
{
public:
    static constexpr const char* keyPrefix = "Filter:";

    // Strict RFC 4648 decoding: a length that is a multiple of 4, the
    // standard alphabet, padding only at the end. False (out left empty)
    // for anything else.
    static bool decodeBase64 (const juce::String& text, juce::MemoryBlock& out);
    static juce::String encodeBase64 (const juce::MemoryBlock& block);

    // Inserts or replaces the block of an identifier.
    void store (const juce::String& id, const juce::MemoryBlock& block);

    // Takes one key of the settings file. A key that does not begin with
    // "Filter:" is not taken (false). Otherwise the entry is kept under the
    // key less its prefix, with the value's text; decoded is set when the
    // value is valid Base64, and block then holds its bytes.
    bool readEntry (const juce::String& key, const juce::String& value, bool& decoded, juce::MemoryBlock& block);

    // The block of an identifier; false when there is none or its text did
    // not decode.
    bool find (const juce::String& id, juce::MemoryBlock& out) const;
    bool contains (const juce::String& id) const { return entries.count (id) != 0; }
    bool isEmpty() const { return entries.empty(); }
    int size() const { return int (entries.size()); }

    // The keys and values to write, in identifier order: every entry whose
    // block is not empty, and every text that did not decode, as it came.
    std::vector<std::pair<juce::String, juce::String>> valuesToWrite() const;

private:
    // Blocks are kept as plain bytes: the toolkit's block copies an empty
    // block through a null pointer.
    struct Entry
    {
        std::vector<uint8_t> block;
        juce::String text;        // as read or as encoded from block
        bool decoded = true;
    };

    static std::vector<uint8_t> bytesOf (const juce::MemoryBlock& block);

    std::map<juce::String, Entry> entries;
};
