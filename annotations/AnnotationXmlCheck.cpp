/*
 * Validates an annotation file's bytes as XML in one hand-written pass before they are parsed.
 * checkText skips a UTF-8 byte order mark. Checker then confirms that every byte decodes as UTF-8
 * into a character XML allows. After that it walks the prolog, the single root element and what
 * follows, keeping a stack of open tags instead of recursing. Along the way it enforces the
 * caller's limits on distinct names, attributes per element, nesting depth and escaped work in
 * attribute values. It records comment and instruction byte ranges as remarks and collects names
 * to offer an unused one. A failure becomes a Verdict whose reason gives the problem and its line.
 */
#include "annotations/AnnotationXmlCheck.h"

#include "annotations/AnnotationXmlChars.h"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

namespace annotation_xml_check
{
namespace
{
    // XML 1.0 characters: of the controls only tab, line feed and carriage return; no surrogates,
    // no U+FFFE or U+FFFF, nothing past U+10FFFF.
    bool isXmlChar (uint32_t c)
    {
        if (c < 0x20)
            return c == 0x09 || c == 0x0A || c == 0x0D;
        if (c >= 0xD800 && c <= 0xDFFF)
            return false;
        if (c == 0xFFFE || c == 0xFFFF)
            return false;
        return c <= 0x10FFFF;
    }

    // Decodes one UTF-8 sequence at s[i]; returns its length, 0 when invalid
    // (overlong forms, surrogates and values past U+10FFFF included).
    size_t decodeUtf8 (std::string_view s, size_t i, uint32_t& c)
    {
        const auto b0 = static_cast<unsigned char> (s[i]);
        if (b0 < 0x80)
        {
            c = b0;
            return 1;
        }
        size_t length = 0;
        uint32_t minimum = 0;
        // The lead byte gives the length and its payload bits. minimum is the smallest value
        // needing that length, so overlong forms are refused. Example: C3 A9 gives (0x03 << 6) |
        // 0x29 = 0xE9, length 2, which is at least 0x80. C0 80 gives 0, below 0x80, and fails.
        if ((b0 & 0xE0) == 0xC0)      { length = 2; c = b0 & 0x1Fu; minimum = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { length = 3; c = b0 & 0x0Fu; minimum = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { length = 4; c = b0 & 0x07u; minimum = 0x10000; }
        else
            return 0;
        // A sequence cut off by the end of the text is invalid.
        if (i + length > s.size())
            return 0;
        for (size_t k = 1; k < length; ++k)
        {
            const auto b = static_cast<unsigned char> (s[i + k]);
            if ((b & 0xC0) != 0x80)
                return 0;
            c = (c << 6) | (b & 0x3Fu);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return 0;
        return length;
    }

    bool isXmlTarget (std::string_view target)
    {
        // Compares with "xml" ignoring ASCII case, so "XmL" matches; the length test keeps longer
        // targets such as "xml-stylesheet" out.
        const auto lower = [] (char c) { return static_cast<char> (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
        return target.size() == 3 && lower (target[0]) == 'x' && lower (target[1]) == 'm' && lower (target[2]) == 'l';
    }

    class Checker
    {
    public:
        // i is the scan position. Starting past a byte order mark keeps all positions and remark
        // offsets relative to the whole text.
        Checker (std::string_view text, size_t start, const Limits& given) : s (text), i (start), limits (given) {}

        Verdict run()
        {
            // The whole text's characters are checked first, so the structural scan below can step
            // byte by byte on ASCII delimiters.
            if (! checkCharacters())
                return fail();

            // The XML declaration stands first. One after blanks, which other
            // readers refuse, was always read here (as the toolkit's parser
            // reads it) and is taken all the same: it is never written back.
            skipSpaces();
            // The byte after "<?xml" must be a blank or '?', so "<?xmlfoo ...?>" is treated as an
            // instruction instead. Only the declaration's end is sought; its contents are not
            // checked.
            if (startsWith ("<?xml") && i + 5 < s.size() && (isSpace (s[i + 5]) || s[i + 5] == '?'))
            {
                if (! skipPast ("?>", "an unterminated XML declaration"))
                    return fail();
            }

            bool haveRoot = false;
            for (;;)
            {
                skipSpaces();
                if (i >= s.size())
                    break;
                // Comments and instructions are tagged with whether they stand before or after the
                // root, and the remarks carry that place.
                const auto place = haveRoot ? Remark::Place::afterRoot : Remark::Place::beforeRoot;
                if (startsWith ("<!--"))
                {
                    if (! comment (place))
                        return fail();
                }
                else if (startsWith ("<!DOCTYPE") || startsWith ("<!doctype"))
                {
                    error = "it holds a document type declaration";
                    return fail();
                }
                else if (startsWith ("<?"))
                {
                    if (! processingInstruction (place))
                        return fail();
                }
                else if (s[i] == '<' && ! haveRoot)
                {
                    if (! element())
                        return fail();
                    haveRoot = true;
                }
                else
                {
                    error = haveRoot ? "it holds something after its root element" : "it holds text before its root element";
                    return fail();
                }
            }

            if (! haveRoot)
            {
                error = "it holds no XML element";
                return fail();
            }

            Verdict verdict;
            verdict.ok = true;
            verdict.remarks = std::move (remarks);
            // unusedName sees every element and attribute name counted while scanning.
            verdict.unusedName = unusedName();
            return verdict;
        }

    private:
        std::string_view s;
        size_t i;
        Limits limits;
        std::string error;
        std::vector<std::string_view> open;
        std::unordered_set<std::string_view> attributeNames;
        std::unordered_set<std::string_view> names;
        uint64_t referenceWork = 0;
        std::vector<Remark> remarks;

        Verdict fail() const
        {
            Verdict verdict;
            // Lines count line feeds before the failing position, starting at 1. i is clamped
            // because a failing step may leave it at or past the end.
            const auto line = 1 + std::count (s.begin(), s.begin() + static_cast<std::ptrdiff_t> (std::min (i, s.size())), '\n');
            verdict.reason = error + " (line " + std::to_string (line) + ")";
            return verdict;
        }

        bool startsWith (std::string_view prefix) const
        {
            // substr stops at the end, so near the end a shorter piece never equals the prefix.
            return s.substr (i, prefix.size()) == prefix;
        }

        void skipSpaces()
        {
            while (i < s.size() && isSpace (s[i]))
                ++i;
        }

        bool skipPast (std::string_view end, const char* what)
        {
            const auto found = s.find (end, i);
            if (found == std::string_view::npos)
            {
                error = std::string ("it is not well-formed XML: ") + what;
                return false;
            }
            i = found + end.size();
            return true;
        }

        bool checkCharacters()
        {
            const size_t start = i;
            // Stepping by whole sequences means a multi-byte character is never read from its
            // middle.
            for (size_t k = start; k < s.size();)
            {
                uint32_t c = 0;
                const size_t length = decodeUtf8 (s, k, c);
                if (length == 0)
                {
                    // i moves to the bad byte so fail() reports its line; on success i returns to
                    // where the scan began.
                    i = k;
                    error = "it is not UTF-8 text";
                    return false;
                }
                if (! isXmlChar (c))
                {
                    i = k;
                    error = "it holds a character that XML does not allow";
                    return false;
                }
                k += length;
            }
            i = start;
            return true;
        }

        bool comment (Remark::Place place)
        {
            const size_t begin = i;
            i += 4;
            // The first "--" after the opening must begin the end, since "--" inside a comment is
            // not well-formed. Example: "<!-- a -- b -->" fails at the first "--", while "<!---->"
            // passes.
            const auto end = s.find ("--", i);
            if (end == std::string_view::npos || end + 2 >= s.size() || s[end + 2] != '>')
            {
                if (end != std::string_view::npos)
                    i = end;
                error = "it is not well-formed XML: a bad comment";
                return false;
            }
            i = end + 3;
            // The remark spans from '<' to just past '>', as offsets into the whole text.
            remarks.push_back ({ place, begin, i });
            return true;
        }

        // At "<?" (not the XML declaration): a target name other than "xml"
        // in any case, then blanks and anything up to "?>", or "?>" at once.
        bool processingInstruction (Remark::Place place)
        {
            const size_t begin = i;
            i += 2;
            std::string_view target;
            if (! name (target))
                return false;
            if (isXmlTarget (target))
            {
                error = "it is not well-formed XML: an XML declaration that is not at the start";
                return false;
            }
            // The target must be followed by "?>" at once or by a blank: "<?pi?>" and "<?pi
            // data?>" pass, "<?pi/x?>" fails.
            if (! startsWith ("?>") && (i >= s.size() || ! isSpace (s[i])))
            {
                error = "it is not well-formed XML: a bad processing instruction";
                return false;
            }
            if (! skipPast ("?>", "an unterminated processing instruction"))
                return false;
            remarks.push_back ({ place, begin, i });
            return true;
        }

        // Every name goes into the toolkit's pool of names.
        bool countName (std::string_view given)
        {
            // Only a name not seen before counts toward the limit; repeated names cost nothing.
            if (names.insert (given).second && names.size() > limits.names)
            {
                error = "it uses more than " + std::to_string (limits.names) + " different element and attribute names";
                return false;
            }
            return true;
        }

        // An element name the text does not use: the first free one of
        // "remark", "remark1", "remark2"...
        std::string unusedName() const
        {
            std::string candidate = "remark";
            // Example: with "remark" and "remark1" in use, the result is "remark2".
            for (size_t n = 1; names.count (candidate) > 0; ++n)
                candidate = "remark" + std::to_string (n);
            return candidate;
        }

        bool name (std::string_view& out)
        {
            const size_t start = i;
            // A non-ASCII byte where a name starts gets its own message, since such letters are
            // refused by rule rather than as malformed XML.
            if (i >= s.size() || ! isNameStart (s[i]))
            {
                error = (i < s.size() && static_cast<unsigned char> (s[i]) >= 0x80)
                          ? "it uses a name with characters other than ASCII letters"
                          : "it is not well-formed XML: a name is missing";
                return false;
            }
            while (i < s.size() && isNameChar (s[i]))
                ++i;
            // A name stops at the first byte that is not a name character; if that byte is
            // non-ASCII, the name is refused rather than cut short.
            if (i < s.size() && static_cast<unsigned char> (s[i]) >= 0x80)
            {
                error = "it uses a name with characters other than ASCII letters";
                return false;
            }
            out = s.substr (start, i - start);
            return true;
        }

        // At '&': a character reference to an XML character, or one of the
        // five predefined entities. Nothing else exists without a DTD.
        bool reference()
        {
            const size_t start = i++;
            if (i < s.size() && s[i] == '#')
            {
                ++i;
                // Only a lowercase 'x' marks a hexadecimal reference.
                const bool hex = i < s.size() && s[i] == 'x';
                if (hex)
                    ++i;
                uint32_t value = 0;
                size_t digits = 0;
                for (; i < s.size() && s[i] != ';'; ++i, ++digits)
                {
                    const char c = s[i];
                    int digit = -1;
                    if (c >= '0' && c <= '9')
                        digit = c - '0';
                    else if (hex && c >= 'a' && c <= 'f')
                        digit = c - 'a' + 10;
                    else if (hex && c >= 'A' && c <= 'F')
                        digit = c - 'A' + 10;
                    if (digit < 0)
                        break;
                    value = value * (hex ? 16u : 10u) + static_cast<uint32_t> (digit);
                    // Stopping past U+10FFFF keeps value from overflowing on long runs of digits;
                    // the ';' test below then fails, because i stands on a digit.
                    if (value > 0x10FFFF)
                        break;
                }
                // Example: "&#65;" and "&#x41;" pass; "&#;", "&#0;" (a character XML forbids) and
                // "&#65" without ';' fail.
                if (digits == 0 || i >= s.size() || s[i] != ';' || ! isXmlChar (value))
                {
                    // i goes back to the '&' so the reported line is the reference's own.
                    i = start;
                    error = "it holds a character reference that XML does not allow";
                    return false;
                }
                ++i;
                return true;
            }

            // Without a DTD only these five names exist. The match is case sensitive and needs the
            // ';'.
            for (std::string_view entity : { "lt;", "gt;", "amp;", "apos;", "quot;" })
            {
                if (s.substr (i, entity.size()) == entity)
                {
                    i += entity.size();
                    return true;
                }
            }
            i = start;
            error = "it refers to an entity that is not defined";
            return false;
        }

        bool attributeValue()
        {
            const char quote = s[i++];
            const size_t start = i;
            for (;;)
            {
                if (i >= s.size())
                {
                    error = "it is not well-formed XML: an unterminated attribute value";
                    return false;
                }
                const char c = s[i];
                if (c == quote)
                {
                    ++i;
                    return true;
                }
                if (c == '<')
                {
                    error = "it is not well-formed XML: '<' in an attribute value";
                    return false;
                }
                if (c == '&')
                {
                    // Each '&' adds its distance from the value's start, so a value full of
                    // references costs roughly the square of its length. Example: '&' at offsets
                    // 0, 5 and 10 adds 0 + 5 + 10 = 15. referenceWork is never reset, so the limit
                    // covers the whole document.
                    referenceWork += i - start;
                    if (referenceWork > limits.referenceWork)
                    {
                        error = "its attribute values hold too many escaped characters";
                                return false;
                    }
                    if (! reference())
                        return false;
                    continue;
                }
                ++i;
            }
        }

        // At '<' of a start tag. Returns with empty == true for "/>".
        bool startTag (bool& empty)
        {
            ++i;
            std::string_view tag;
            if (! name (tag) || ! countName (tag))
                return false;

            // Duplicates are found per element, so the set is cleared at each start tag; its views
            // point into the text.
            attributeNames.clear();
            for (;;)
            {
                const size_t before = i;
                // before marks where the blanks began. If skipSpaces moves nothing, i == before
                // catches an attribute glued to the previous value, as in "a='1'b='2'".
                skipSpaces();
                if (i >= s.size())
                {
                    error = "it is not well-formed XML: an unterminated tag";
                    return false;
                }
                if (s[i] == '>')
                {
                    ++i;
                    empty = false;
                    break;
                }
                if (s[i] == '/' && i + 1 < s.size() && s[i + 1] == '>')
                {
                    i += 2;
                    empty = true;
                    break;
                }
                if (i == before)
                {
                    error = "it is not well-formed XML: attributes must be separated by blanks";
                    return false;
                }
                std::string_view attribute;
                if (! name (attribute))
                    return false;
                if (! attributeNames.insert (attribute).second)
                {
                    error = "it is not well-formed XML: an attribute given twice";
                    return false;
                }
                // The size is tested after the insert, so limits.attributes is the largest count
                // allowed.
                if (attributeNames.size() > limits.attributes)
                {
                    error = "an element has more than " + std::to_string (limits.attributes) + " attributes";
                        return false;
                }
                if (! countName (attribute))
                    return false;
                skipSpaces();
                if (i >= s.size() || s[i] != '=')
                {
                    error = "it is not well-formed XML: '=' missing after an attribute name";
                    return false;
                }
                ++i;
                skipSpaces();
                if (i >= s.size() || (s[i] != '"' && s[i] != '\''))
                {
                    error = "it is not well-formed XML: an attribute value without quotes";
                    return false;
                }
                if (! attributeValue())
                    return false;
            }

            // Only a tag that stays open is pushed, so "/>" elements never count toward depth.
            // Example: with a depth limit of 2, "<a><b><c>" fails at c.
            if (! empty)
            {
                open.push_back (tag);
                if (static_cast<int> (open.size()) > limits.depth)
                {
                    error = "its elements are nested deeper than " + std::to_string (limits.depth) + " levels";
                        return false;
                }
            }
            return true;
        }

        bool endTag()
        {
            i += 2;
            std::string_view tag;
            if (! name (tag))
                return false;
            skipSpaces();
            if (i >= s.size() || s[i] != '>')
            {
                error = "it is not well-formed XML: an unterminated end tag";
                return false;
            }
            ++i;
            // open cannot be empty here, because element() looks for end tags only while a tag is
            // open.
            if (tag != open.back())
            {
                error = "it is not well-formed XML: an end tag does not match its start tag";
                return false;
            }
            open.pop_back();
            return true;
        }

        // The root element and everything inside it, without recursion.
        bool element()
        {
            bool empty = false;
            if (! startTag (empty))
                return false;
            if (empty)
                return true;

            // The loop ends when the root's end tag pops the last open tag. Deep nesting grows
            // open, not the call stack.
            while (! open.empty())
            {
                if (i >= s.size())
                {
                    error = "it ends before its elements are closed";
                    return false;
                }
                const char c = s[i];
                if (c == '<')
                {
                    if (startsWith ("</"))
                    {
                        if (! endTag())
                            return false;
                    }
                    else if (startsWith ("<!--"))
                    {
                        if (! comment (Remark::Place::inRoot))
                            return false;
                    }
                    else if (startsWith ("<![CDATA["))
                    {
                        // CDATA content is skipped whole; its characters were already checked and
                        // it holds no references.
                        i += 9;
                        if (! skipPast ("]]>", "an unterminated CDATA section"))
                            return false;
                    }
                    else if (startsWith ("<?"))
                    {
                        if (! processingInstruction (Remark::Place::inRoot))
                            return false;
                    }
                    else if (startsWith ("<!"))
                    {
                        error = startsWith ("<!DOCTYPE") ? "it holds a document type declaration"
                                                        : "it is not well-formed XML: unexpected '<!'";
                        return false;
                    }
                    else if (! startTag (empty))
                    {
                        return false;
                    }
                }
                else if (c == '&')
                {
                    if (! reference())
                        return false;
                }
                else if (c == ']' && startsWith ("]]>"))
                {
                    error = "it is not well-formed XML: ']]>' in text";
                    return false;
                }
                else
                {
                    // Other bytes are plain text, already settled by checkCharacters.
                    ++i;
                }
            }
            return true;
        }
    };
}

Verdict checkText (std::string_view bytes, const Limits& limits)
{
    size_t start = 0;
    // A UTF-8 byte order mark is skipped; bodyOffset tells the caller where the XML begins.
    if (bytes.size() >= 3 && static_cast<unsigned char> (bytes[0]) == 0xEF
        && static_cast<unsigned char> (bytes[1]) == 0xBB && static_cast<unsigned char> (bytes[2]) == 0xBF)
        start = 3;

    Verdict verdict = Checker (bytes, start, limits).run();
    verdict.bodyOffset = start;
    return verdict;
}
}
