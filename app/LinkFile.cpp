/*
 * Reads a link file and decodes its link. readLink checks the file's size and content before
 * parsing it as XML, and findLink takes a URL element at the top or inside an Image element.
 * decodeLinkUrl percent-decodes the text and puts http: in front, leaving any part between (( and
 * )) as it is.
 */
#include "app/LinkFile.h"

#include <vector>

namespace LinkFile
{
bool findLink (const juce::XmlElement& root, juce::String& link)
{
    bool found = false;
    // A top-level URL wins at once; an Image's URL counts only when none does, and a later Image's
    // replaces an earlier one.
    for (auto* child : root.getChildIterator())
    {
        if (child->hasTagName ("URL"))
        {
            link = child->getAllSubText();
            return true;
        }
        if (child->hasTagName ("Image"))
            if (auto* url = child->getChildByName ("URL"))
            {
                link = url->getAllSubText();
                found = true;
            }
    }
    return found;
}

bool readLink (const juce::File& file, juce::String& link)
{
    // The size is checked on the open file, and the read is bounded by it,
    // so a file that grows meanwhile is still read no further than the cap.
    juce::FileInputStream stream (file);
    if (! stream.openedOk())
        return false;
    const juce::int64 size = stream.getTotalLength();
    // Empty files and files over maxFileBytes are refused before any read.
    if (size <= 0 || size > maxFileBytes)
        return false;

    juce::MemoryBlock bytes;
    if (stream.readIntoMemoryBlock (bytes, static_cast<ssize_t> (size)) != static_cast<size_t> (size))
        return false;

    const auto text = juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize()));
    if (text.trim().isEmpty())
        return false;
    // A link file has no use for a document type, and the toolkit's parser
    // expands the entities one declares recursively.
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return false;

    const auto root = juce::XmlDocument::parse (text);
    if (root == nullptr)
        return false;
    return findLink (*root, link);
}

namespace
{
    int hexValue (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
}

bool unescape (const juce::String& text, juce::String& out)
{
    const char* utf8 = text.toRawUTF8();
    const size_t length = text.getNumBytesAsUTF8();
    std::vector<char> bytes;
    bytes.reserve (length);
    for (size_t i = 0; i < length; ++i)
    {
        const char c = utf8[i];
        if (c == '+')
        {
            bytes.push_back (' ');
            continue;
        }
        // A percent sign needs two bytes after it; when they are not both hex digits it is kept as
        // it is, so %zz stays literal while %41 becomes A.
        if (c == '%' && i + 2 < length)
        {
            const int high = hexValue (utf8[i + 1]);
            const int low = hexValue (utf8[i + 2]);
            if (high >= 0 && low >= 0)
            {
                bytes.push_back (static_cast<char> ((high << 4) | low));
                i += 2;
                continue;
            }
        }
        bytes.push_back (c);
    }

    // A decoded zero byte is refused, as is a byte sequence that is not valid UTF-8.
    for (const char b : bytes)
        if (b == '\0')
            return false;
    if (! bytes.empty() && ! juce::CharPointer_UTF8::isValidString (bytes.data(), static_cast<int> (bytes.size())))
        return false;

    out = bytes.empty() ? juce::String()
                        : juce::String (juce::CharPointer_UTF8 (bytes.data()), juce::CharPointer_UTF8 (bytes.data() + bytes.size()));
    return true;
}

bool decodeLinkUrl (const juce::String& text, juce::String& out)
{
    const int open = text.indexOf ("((");
    const int close = text.indexOf ("))");

    juce::String head, tail;
    // Without a (( before a )), the whole text is decoded.
    if (open < 0 || close < 0 || open >= close)
    {
        if (! unescape (text, head))
            return false;
        out = "http:" + head;
        return true;
    }

    if (! unescape (text.substring (0, open), head) || ! unescape (text.substring (close), tail))
        return false;
    // The part from (( up to the )) stays undecoded, while the )) is decoded with the tail, so
    // a%20((b%20))c becomes http:a ((b%20))c.
    out = "http:" + head + text.substring (open, close) + tail;
    return true;
}
}
