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

void FilterStateMap::store (const juce::String& id, const juce::MemoryBlock& block)
{
    Entry& entry = entries[id];
    entry.block = block;
    entry.text = encodeBase64 (block);
    entry.decoded = true;
}

bool FilterStateMap::readEntry (const juce::String& key, const juce::String& value, bool& decoded, juce::MemoryBlock& block)
{
    if (! key.startsWith (keyPrefix))
        return false;

    Entry entry;
    entry.text = value;
    entry.decoded = decodeBase64 (value, entry.block);
    decoded = entry.decoded;
    block = entry.block;
    entries[key.substring (juce::String (keyPrefix).length())] = std::move (entry);
    return true;
}

const juce::MemoryBlock* FilterStateMap::find (const juce::String& id) const
{
    const auto it = entries.find (id);
    return it != entries.end() && it->second.decoded ? &it->second.block : nullptr;
}

std::vector<std::pair<juce::String, juce::String>> FilterStateMap::valuesToWrite() const
{
    std::vector<std::pair<juce::String, juce::String>> out;
    for (const auto& [id, entry] : entries)
        if (! entry.decoded || entry.block.getSize() > 0)
            out.emplace_back (keyPrefix + id, entry.text);
    return out;
}
