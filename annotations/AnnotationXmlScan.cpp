/*
 * Scans the raw text for the limits in Limits (element nesting depth, different element and
 * attribute names, attributes of one element, and the work that references in attribute values
 * cause) with a small state machine that can be fed the text in pieces. Whatever a piece cuts off,
 * such as a name, a "<!" literal or the run of closers before a '>', is carried in the members
 * into the next feed. Markup it cannot follow ends the scan in the stopped state and leaves
 * refusing to the check. Passing a limit ends it in the broken state with a reason. limitBrokenIn
 * runs one scan over the whole text.
 */
#include "annotations/AnnotationXmlScan.h"

#include "annotations/AnnotationXmlChars.h"

#include <algorithm>
#include <cstring>

namespace annotation_xml_check
{
namespace
{
    // Names are told apart by their first bytes and a hash of the whole: no
    // annotation file has names this long, and a name of megabytes is not
    // copied. Two long names taken for one only make the count smaller, and
    // the check counts again.
    constexpr size_t keptNameBytes = 1024;

    // The 64-bit FNV-1a offset basis and prime; keepNameBytes xors each byte in and then
    // multiplies.
    constexpr uint64_t fnvOffset = 14695981039346656037ull;
    constexpr uint64_t fnvPrime = 1099511628211ull;

    // Returns end when c is not there, so callers test for p < end before reading *p.
    const char* find (const char* p, const char* end, char c)
    {
        const auto* found = static_cast<const char*> (std::memchr (p, c, static_cast<size_t> (end - p)));
        return found != nullptr ? found : end;
    }

    uint64_t newLines (const char* from, const char* to)
    {
        return static_cast<uint64_t> (std::count (from, to, '\n'));
    }
}

LimitScan::LimitScan (const Limits& given) : limits (given) {}

// Each state reads what it can of the piece in one go and leaves the byte
// that ends it to the next state; line ends can only stand in what is passed
// over (text, comments, values, blanks), and are counted there.
void LimitScan::feed (std::string_view bytes)
{
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (p < end)
    {
        switch (state)
        {
            case State::text:
            {
                const char* const at = find (p, end, '<');
                lines += newLines (p, at);
                p = at;
                if (p < end)
                {
                    // The '<' is consumed here; markup reads the byte after it.
                    ++p;
                    state = State::markup;
                }
                break;
            }

            case State::markup:
                if (*p == '/')
                    state = State::endTag;
                else if (*p == '?')
                {
                    state = State::instruction;
                    closing = 0;
                }
                else if (*p == '!')
                {
                    state = State::declaration;
                    literal = {};
                }
                else if (isNameStart (*p))
                {
                    startName();
                    attributes = 0;
                    state = State::tagName;
                    // Breaks before the ++p below so that tagName reads the name from its first
                    // byte.
                    break;
                }
                else
                {
                    // Anything else after '<' is not followed: no further piece is read.
                    state = State::stopped;
                    break;
                }
                ++p;
                break;

            // A comment or a CDATA section; a document type declaration is
            // for the check to refuse.
            case State::declaration:
            {
                // literal holds the bytes still expected one by one, so "<!" and "CDATA[" may be
                // split over pieces. For "<![CDATA[", '[' sets literal to "CDATA[", whose six
                // bytes are then matched before cdata starts. Any other byte after "<!", as in a
                // document type declaration, stops the scan.
                const char c = *p++;
                if (literal.empty())
                {
                    if (c == '-')
                    {
                        literal = "-";
                        afterLiteral = State::comment;
                    }
                    else if (c == '[')
                    {
                        literal = "CDATA[";
                        afterLiteral = State::cdata;
                    }
                    else
                        state = State::stopped;
                }
                else if (c != literal.front())
                    state = State::stopped;
                else
                {
                    literal.remove_prefix (1);
                    if (literal.empty())
                    {
                        state = afterLiteral;
                        closing = 0;
                    }
                }
                break;
            }

            // "-->", "]]>" and "?>" end them (the check refuses "--"
            // elsewhere in a comment): how many '-', ']' or '?' stand just
            // before a '>' tells.
            case State::comment:
            case State::cdata:
            case State::instruction:
            {
                // closing carries the closers already seen at the end of the last piece. For a
                // comment fed as "...-" and then "->", the first piece leaves closing at 1 because
                // the run reached back to p, and the second adds 1 to reach 2, ending the comment
                // at its '>'.
                const char* const at = find (p, end, '>');
                lines += newLines (p, at);
                const char closer = state == State::comment ? '-' : state == State::cdata ? ']' : '?';
                const char* run = at;
                while (run > p && run[-1] == closer)
                    --run;
                // Other bytes before this '>', with no closers just before it, reset the count.
                // When the '>' is the first byte here, the count carried over stands.
                if (run < at)
                    closing = std::min (2, (run == p ? closing : 0) + static_cast<int> (at - run));
                else if (at > p)
                    closing = 0;
                p = at;
                if (p < end)
                {
                    ++p;
                    // An instruction needs one '?' before its '>'; a comment or CDATA section
                    // needs two. A '>' with too few closers stays inside and the scan goes on in
                    // the same state.
                    if (closing >= (state == State::instruction ? 1 : 2))
                        state = State::text;
                    closing = 0;
                }
                break;
            }

            case State::endTag:
            {
                const char* at = p;
                // End tag names are not counted. A '<' before the '>' is not followed.
                while (at < end && *at != '>' && *at != '<')
                    ++at;
                lines += newLines (p, at);
                p = at;
                if (p < end)
                {
                    if (*p == '<')
                        state = State::stopped;
                    else
                    {
                        ++p;
                        // Clamped at 0, so stray end tags cannot lower the depth below zero for
                        // the start tags that follow.
                        depth = std::max (0, depth - 1);
                        state = State::text;
                    }
                }
                break;
            }

            case State::tagName:
            case State::attributeName:
            {
                const char* at = p;
                while (at < end && isNameChar (*at))
                    ++at;
                // The piece ended inside the name: its bytes are kept in pending and the state
                // stays, so the next feed goes on with the same name.
                if (at == end)
                {
                    keepNameBytes (p, at);
                    p = at;
                    break;
                }
                // The name loop stopped at a byte of 0x80 or more; the scan stops instead of
                // splitting the name there.
                if (static_cast<unsigned char> (*at) >= 0x80)
                {
                    state = State::stopped;
                    break;
                }
                // Attributes given twice the check refuses before it counts.
                if (state == State::attributeName && ++attributes > limits.attributes)
                {
                    breakLimit ("an element has more than " + std::to_string (limits.attributes) + " attributes");
                    break;
                }
                // On a limit countName has already set the broken state, so the loop ends.
                if (! countName (p, at))
                    break;
                p = at;
                state = state == State::tagName ? State::inTag : State::afterAttributeName;
                break;
            }

            case State::inTag:
                p = skipSpaces (p, end);
                if (p == end)
                    break;
                if (*p == '>')
                {
                    ++p;
                    // Only a '>' that opens content deepens; "/>" leaves depth as it is. With the
                    // default of 32, the 33rd nested open element breaks the limit.
                    if (++depth > limits.depth)
                        breakLimit ("its elements are nested deeper than " + std::to_string (limits.depth) + " levels");
                    else
                        state = State::text;
                }
                else if (*p == '/')
                {
                    ++p;
                    state = State::emptyTagEnd;
                }
                else if (isNameStart (*p))
                {
                    startName();
                    state = State::attributeName;
                }
                else
                    state = State::stopped;
                break;

            case State::emptyTagEnd:
                state = *p++ == '>' ? State::text : State::stopped;
                break;

            case State::afterAttributeName:
                p = skipSpaces (p, end);
                if (p < end)
                    state = *p++ == '=' ? State::beforeValue : State::stopped;
                break;

            case State::beforeValue:
                p = skipSpaces (p, end);
                if (p == end)
                    break;
                if (*p == '"' || *p == '\'')
                {
                    quote = *p++;
                    valueBytes = 0;
                    state = State::value;
                }
                else
                    state = State::stopped;
                break;

            // The parser copies the value again at each reference: the bytes
            // of the value before it.
            case State::value:
            {
                const char* at = p;
                // valueBytes counts the bytes of this value so far, with each '&' counted as one
                // byte.
                while (at < end && *at != quote && *at != '&' && *at != '<')
                    ++at;
                lines += newLines (p, at);
                valueBytes += static_cast<uint64_t> (at - p);
                p = at;
                if (p == end)
                    break;
                if (*p == quote)
                {
                    ++p;
                    state = State::inTag;
                }
                else if (*p == '<')
                    state = State::stopped;
                else
                {
                    // referenceWork adds up over every value in the text. For "a&amp;b&amp;", the
                    // first '&' adds 1 and the second adds 7. A value of N bytes of "&amp;" adds
                    // about N*N/10, so one near 100,000 bytes comes close to the default limit.
                    referenceWork += valueBytes;
                    if (referenceWork > limits.referenceWork)
                    {
                        breakLimit ("its attribute values hold too many escaped characters");
                        break;
                    }
                    ++p;
                    ++valueBytes;
                }
                break;
            }

            case State::broken:
            case State::stopped:
                // Both states are final: later feeds return at once as well.
                return;
        }
    }
}

const char* LimitScan::skipSpaces (const char* p, const char* end)
{
    // Line ends in blanks inside tags are counted here, since inTag and the other tag states count
    // none themselves.
    for (; p < end && isSpace (*p); ++p)
        if (*p == '\n')
            ++lines;
    return p;
}

void LimitScan::startName()
{
    pending.clear();
    nameTooLong = false;
    nameHash = fnvOffset;
}

void LimitScan::keepNameBytes (const char* from, const char* to)
{
    for (const char* b = from; b < to; ++b)
        nameHash = (nameHash ^ static_cast<unsigned char> (*b)) * fnvPrime;
    // At most keptNameBytes bytes are kept; nameTooLong records that some were dropped, while the
    // hash still takes in every byte.
    const auto room = keptNameBytes - std::min (pending.size(), keptNameBytes);
    const auto given = static_cast<size_t> (to - from);
    pending.append (from, std::min (room, given));
    nameTooLong = nameTooLong || given > room;
}

// The name is what pending holds and the bytes from..to.
bool LimitScan::countName (const char* from, const char* to)
{
    std::string_view name (from, static_cast<size_t> (to - from));
    // The name is built in pending when an earlier piece began it or when it is longer than the
    // bytes kept. Otherwise the view into the text is used without a copy.
    if (! pending.empty() || name.size() > keptNameBytes)
    {
        keepNameBytes (from, to);
        if (nameTooLong)
        {
            // A cut name becomes its first 1024 bytes, a NUL and the 8 bytes of its hash.
            pending += '\0';
            pending.append (reinterpret_cast<const char*> (&nameHash), sizeof (nameHash));
        }
        name = pending;
    }

    // Most names are met again and again: those met last are known at once.
    auto& known = recentNames[(name.size() * 31 + static_cast<unsigned char> (name.front()) * 7
                               + static_cast<unsigned char> (name.back()))
                              % recentNames.size()];
    if (known == name)
        return true;
    known.assign (name);
    // Only a name not yet in the set can pass the limit; the slot is overwritten either way.
    if (names.emplace (name).second && names.size() > limits.names)
    {
        breakLimit ("it uses more than " + std::to_string (limits.names) + " different element and attribute names");
        return false;
    }
    return true;
}

void LimitScan::breakLimit (std::string what)
{
    // lines holds the line ends the scan has passed so far.
    reason = std::move (what) + " (line " + std::to_string (lines) + ")";
    state = State::broken;
}

std::string limitBrokenIn (std::string_view text, const Limits& limits)
{
    LimitScan scan (limits);
    // The whole text goes in one feed.
    scan.feed (text);
    return scan.brokenLimit();
}
}
