/*
 * Keeps filter states for a settings file, pairing each block's bytes with the text written for
 * it. readEntry fills the map from the file and keeps each value's exact text, store replaces an
 * entry with freshly encoded bytes, find hands back only bytes that decoded, and valuesToWrite
 * turns the map back into prefixed keys and texts.
 */
#include "views/FilterStateMap.h"

namespace
{
    bool isBase64Letter (juce::juce_wchar c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    }
}

bool FilterStateMap::decodeBase64 (const juce::String& text, juce::MemoryBlock& out)
{
    out.reset();
    const int length = text.length();
    // A 6-character text fails here even when every character is in the alphabet.
    if (length % 4 != 0)
        return false;

    // The toolkit's decoder lets padding through in the middle of the text;
    // only the last two characters may be '=', and a second-last '=' needs
    // a last one.
    for (int i = 0; i < length; ++i)
    {
        const juce::juce_wchar c = text[i];
        if (c == '=')
        {
            // With length 8, '=' at index 7 alone or at 6 and 7 passes; '=' at 6 followed by a
            // letter, or anywhere before 6, fails.
            if (i < length - 2 || (i == length - 2 && text[length - 1] != '='))
                return false;
        }
        else if (! isBase64Letter (c))
            return false;
    }

    juce::MemoryOutputStream decoded;
    if (! juce::Base64::convertFromBase64 (decoded, text))
        return false;
    out = decoded.getMemoryBlock();
    return true;
}

juce::String FilterStateMap::encodeBase64 (const juce::MemoryBlock& block)
{
    return juce::Base64::toBase64 (block.getData(), block.getSize());
}

std::vector<uint8_t> FilterStateMap::bytesOf (const juce::MemoryBlock& block)
{
    const auto* first = static_cast<const uint8_t*> (block.getData());
    // An empty block gives an empty vector without reading its data pointer.
    return block.getSize() > 0 ? std::vector<uint8_t> (first, first + block.getSize()) : std::vector<uint8_t>();
}

void FilterStateMap::store (const juce::String& id, const juce::MemoryBlock& block)
{
    Entry& entry = entries[id];
    entry.block = bytesOf (block);
    // The text is encoded anew from the stored bytes, so an entry whose text had not decoded
    // becomes decoded and is written in encoded form from then on.
    entry.text = encodeBase64 (block);
    entry.decoded = true;
}

bool FilterStateMap::readEntry (const juce::String& key, const juce::String& value, bool& decoded, juce::MemoryBlock& block)
{
    if (! key.startsWith (keyPrefix))
        return false;

    Entry entry;
    entry.text = value;
    juce::MemoryBlock bytes;
    entry.decoded = decodeBase64 (value, bytes);
    entry.block = bytesOf (bytes);
    decoded = entry.decoded;
    block = std::move (bytes);
    // The entry is stored even when decoding failed, keeping the original text for valuesToWrite;
    // key "Filter:abc" is kept under "abc".
    entries[key.substring (juce::String (keyPrefix).length())] = std::move (entry);
    return true;
}

bool FilterStateMap::find (const juce::String& id, juce::MemoryBlock& out) const
{
    const auto it = entries.find (id);
    if (it == entries.end() || ! it->second.decoded)
        return false;
    out = juce::MemoryBlock (it->second.block.data(), it->second.block.size());
    return true;
}

std::vector<std::pair<juce::String, juce::String>> FilterStateMap::valuesToWrite() const
{
    std::vector<std::pair<juce::String, juce::String>> out;
    for (const auto& [id, entry] : entries)
        if (! entry.decoded || ! entry.block.empty())
            out.emplace_back (keyPrefix + id, entry.text);
    return out;
}
