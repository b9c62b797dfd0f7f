/*
 * Reads and rewrites single start tags as raw text, without building a tree from them.
 * forEachAttribute, in the header, walks a tag's attributes. findAttribute and startTagEnd read
 * through it, and withAttribute splices a new or replaced value into a copy of the bytes, escaped
 * by appendEscaped. decodeValue undoes that escaping the way an XML reader does, and the UTF-8
 * helpers carry characters between the two. TagAttributes layers changed values over a tag read
 * from a file and over a table of defaults, and decides the order in which they are written.
 */
#include "annotations/AnnotationMarkup.h"

namespace annotation_markup
{
namespace
{
    // Letters, digits and the marks the toolkit's writer leaves as they are.
    bool standsAsItIs (uint32_t c)
    {
        // Only ASCII letters and digits pass here; c is a decoded code point, so a non-ASCII
        // letter such as U+00E9 fails and becomes a numeric reference.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            return true;
        switch (c)
        {
            case ' ': case '.': case ',': case ';': case ':': case '-': case '(': case ')': case '_': case '+':
            case '=': case '?': case '!': case '$': case '#': case '@': case '[': case ']': case '/': case '|':
            case '*': case '%': case '~': case '{': case '}': case '\'': case '\\':
                return true;
            default:
                return false;
        }
    }

    // The character a reference names (the text after '&' up to ';').
    uint32_t referenced (std::string_view name)
    {
        // The five named entities are checked first. Any other name that does not start with '#'
        // gives 0.
        if (name == "lt") return '<';
        if (name == "gt") return '>';
        if (name == "amp") return '&';
        if (name == "apos") return '\'';
        if (name == "quot") return '"';
        uint32_t value = 0;
        if (name.size() > 1 && name[0] == '#')
        {
            // Only a lowercase 'x' marks hexadecimal: "#65" gives 65 and "#x41" gives 0x41.
            const bool hex = name[1] == 'x';
            for (size_t k = hex ? 2 : 1; k < name.size(); ++k)
            {
                const char c = name[k];
                const uint32_t digit = (c >= '0' && c <= '9') ? uint32_t (c - '0')
                                     : (c >= 'a' && c <= 'f') ? uint32_t (c - 'a' + 10)
                                                              : uint32_t (c - 'A' + 10);
                value = value * (hex ? 16u : 10u) + digit;
                // The check runs after every digit, so value is at most 0x10FFFF before it is
                // multiplied. It therefore peaks at 0x10FFFF*16+15 and cannot wrap a 32-bit
                // integer.
                if (value > 0x10FFFF)
                    return 0xFFFD;
            }
        }
        return value;
    }
}

size_t decodeUtf8 (std::string_view s, size_t i, uint32_t& c)
{
    // The caller must pass i < s.size(); s[i] is read unchecked.
    const auto b0 = static_cast<unsigned char> (s[i]);
    if (b0 < 0x80)
    {
        c = b0;
        return 1;
    }
    size_t length = 0;
    uint32_t minimum = 0;
    // The lead byte's high bits give the length, and its low bits start c. Example: C3 A9 matches
    // 110xxxxx, so length is 2 and c is 0x03; the loop makes (0x03<<6)|0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0)      { length = 2; c = b0 & 0x1Fu; minimum = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { length = 3; c = b0 & 0x0Fu; minimum = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { length = 4; c = b0 & 0x07u; minimum = 0x10000; }
    else
        return 0;
    // A sequence cut off by the end of s gives 0 rather than reading past it.
    if (i + length > s.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
    {
        const auto b = static_cast<unsigned char> (s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (b & 0x3Fu);
    }
    // minimum rejects overlong forms. Example: C0 80 decodes to 0, which is below 0x80, so it
    // gives 0. UTF-16 surrogate values are refused as well.
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    return length;
}

void appendUtf8 (std::string& out, uint32_t c)
{
    // The ranges mirror decodeUtf8: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, else 4. For
    // example, 0xE9 gives C3 A9.
    if (c < 0x80)
        out += static_cast<char> (c);
    else if (c < 0x800)
    {
        out += static_cast<char> (0xC0 | (c >> 6));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char> (0xE0 | (c >> 12));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char> (0xF0 | (c >> 18));
        out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
}

std::string decodeValue (std::string_view raw)
{
    std::string out;
    out.reserve (raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
    {
        const char c = raw[i];
        if (c == '&')
        {
            // A reference runs to the next ';'. In "a&amp;b" the name "amp" appends '&', i lands
            // on the ';', and the loop's ++i steps past it, giving "a&b".
            const auto end = raw.find (';', i);
            if (end == std::string_view::npos)
                break;
            appendUtf8 (out, referenced (raw.substr (i + 1, end - i - 1)));
            i = end;
        }
        else if (c == '\r')
        {
            // A line end is one blank, CR LF included.
            out += ' ';
            // "\r\n" becomes one blank, not two, and a lone '\r' also becomes one blank.
            if (i + 1 < raw.size() && raw[i + 1] == '\n')
                ++i;
        }
        else if (c == '\n' || c == '\t')
            out += ' ';
        else
            out += c;
    }
    return out;
}

std::optional<std::string> findAttribute (std::string_view markup, std::string_view name)
{
    std::optional<std::string> found;
    // The walk stops at the first match, so with a duplicated name the first one wins.
    forEachAttribute (markup, [&] (const Attribute& a) {
        if (a.name != name)
            return true;
        found = decodeValue (a.raw);
        return false;
    });
    return found;
}

size_t startTagEnd (std::string_view markup)
{
    // Past the last attribute's closing quote, the tag ends at the next '>'.
    size_t after = 1;
    forEachAttribute (markup, [&] (const Attribute& a) {
        // After the walk, after is one past the last closing quote. With no attributes it stays 1,
        // so the '>' search starts inside the tag name.
        after = a.valueEnd + 1;
        return true;
    });
    const auto close = markup.find ('>', after);
    // With no '>' at all, the whole markup counts as the tag.
    return close == std::string_view::npos ? markup.size() : close + 1;
}

std::string withAttribute (std::string_view markup, std::string_view name, std::string_view value)
{
    std::string escaped;
    // Line breaks are escaped as references, because a raw one would read back as a blank through
    // decodeValue.
    appendEscaped (escaped, value, true);

    std::optional<Attribute> found;
    size_t afterLast = 1;
    // afterLast ends one past the last attribute only when no attribute matches. On a match the
    // walk stops early and afterLast is not used.
    forEachAttribute (markup, [&] (const Attribute& a) {
        afterLast = a.valueEnd + 1;
        if (a.name == name)
        {
            found = a;
            return false;
        }
        return true;
    });

    std::string out;
    out.reserve (markup.size() + escaped.size() + name.size() + 4);
    if (found)
    {
        // The value is given new quotes of its own: the escaping is for
        // double quotes.
        out.append (markup.substr (0, found->valueBegin - 1));
        out += '"';
        out += escaped;
        out += '"';
        out.append (markup.substr (found->valueEnd + 1));
        return out;
    }
    // afterLast still 1 means the tag has no attributes, so the walk goes to the end of the name.
    // Example: for "<Region>" it stops at 7, giving "<Region name=\"v\">".
    if (afterLast == 1)
    {
        // No attribute yet: after the name.
        while (afterLast < markup.size() && ! detail::isSpace (markup[afterLast]) && markup[afterLast] != '>'
               && markup[afterLast] != '/')
            ++afterLast;
    }
    // The new attribute goes straight after the last closing quote, before any blanks, '>' or "/>"
    // that follow, so those stay as they were.
    out.append (markup.substr (0, afterLast));
    out += ' ';
    out.append (name);
    out += "=\"";
    out += escaped;
    out += '"';
    out.append (markup.substr (afterLast));
    return out;
}

void appendEscaped (std::string& out, std::string_view utf8, bool escapeLineBreaks)
{
    // i advances by the sequence length, or by a single byte when the byte is not UTF-8.
    for (size_t i = 0; i < utf8.size();)
    {
        uint32_t c = 0;
        size_t length = decodeUtf8 (utf8, i, c);
        if (length == 0)
        {
            // Not UTF-8: what the toolkit's strings make of such a byte.
            c = 0xFFFD;
            length = 1;
        }
        if (standsAsItIs (c))
        {
            // Only ASCII reaches here, so the cast keeps the same byte.
            out += static_cast<char> (c);
            i += length;
            continue;
        }
        switch (c)
        {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '>': out += "&gt;"; break;
            case '<': out += "&lt;"; break;
            // When escapeLineBreaks is false, a raw '\n' or '\r' is kept; when true, '\n' becomes
            // "&#10;".
            case '\n':
            case '\r':
                if (! escapeLineBreaks)
                {
                    out += static_cast<char> (c);
                    break;
                }
                [[fallthrough]];
            default:
                // The decimal code point is written: U+00E9 becomes "&#233;", a tab "&#9;", and an
                // invalid byte "&#65533;".
                out += "&#";
                out += std::to_string (c);
                out += ';';
                break;
        }
        i += length;
    }
}

//==============================================================================
const TagAttributes::Own* TagAttributes::findOwn (std::string_view name) const
{
    // Linear scan in table order; the first entry with the name is returned.
    for (size_t i = 0; i < ownCount; ++i)
        if (name == ownTable[i].name)
            return &ownTable[i];
    return nullptr;
}

const TagAttributes::Change* TagAttributes::findChange (std::string_view name) const
{
    // set keeps at most one change per name, so the first match is the only one.
    for (const auto& change : changes)
        if (change.name == name)
            return &change;
    return nullptr;
}

juce::String TagAttributes::decoded (std::string_view raw)
{
    const auto value = decodeValue (raw);
    return juce::String::fromUTF8 (value.data(), static_cast<int> (value.size()));
}

bool TagAttributes::has (std::string_view name) const
{
    // An entry in the own table is enough, even when neither the file nor a change gives the name
    // a value.
    return findOwn (name) != nullptr || findChange (name) != nullptr || findAttribute (fileTag.view(), name).has_value();
}

juce::String TagAttributes::get (std::string_view name) const
{
    // Precedence is a change, then the file's tag, then the table's default. A name in none of
    // them gives an empty string.
    if (const auto* change = findChange (name))
        return change->value;
    if (const auto value = findAttribute (fileTag.view(), name))
        return juce::String::fromUTF8 (value->data(), static_cast<int> (value->size()));
    if (const auto* own = findOwn (name))
        return juce::String::fromUTF8 (own->value);
    return {};
}

void TagAttributes::set (std::string_view name, const juce::String& value)
{
    // A repeated set overwrites the existing change instead of adding a second one.
    for (auto& change : changes)
    {
        if (change.name == name)
        {
            change.value = value;
            return;
        }
    }
    // inFileTag is fixed at the first set. forEach then writes the name in the file's position
    // instead of appending it after the file's attributes.
    changes.push_back ({ std::string (name), value, findAttribute (fileTag.view(), name).has_value() });
}
}
