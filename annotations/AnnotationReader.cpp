#include "annotations/AnnotationReader.h"

#include "annotations/AnnotationPath.h"
#include "annotations/AnnotationValues.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <new>
#include <string_view>
#include <unordered_set>
#include <unistd.h>

namespace annotation_reader
{
namespace
{
    namespace values = annotation_values;
    namespace geometry = region_geometry;
    using Contents = LayerData::Contents;

    // The file is read, checked and parsed a piece at a time, so that the
    // read of a file that is refused stops within a piece of where the
    // reason is.
    constexpr size_t readPiece = 1u << 20;

    bool isSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    bool isXmlChar (uint32_t c)
    {
        if (c < 0x20)
            return c == 0x09 || c == 0x0A || c == 0x0D;
        if (c >= 0xD800 && c <= 0xDFFF)
            return false;
        return c != 0xFFFE && c != 0xFFFF && c <= 0x10FFFF;
    }

    std::string atLine (std::string what, std::string_view text, size_t at)
    {
        const auto line = 1 + std::count (text.begin(), text.begin() + static_cast<std::ptrdiff_t> (std::min (at, text.size())), '\n');
        return what + " (line " + std::to_string (line) + ")";
    }

    // Every character valid UTF-8 and one XML allows; the reason when not.
    // Checks from `from` on, as far as the text goes, and leaves `from` where
    // it stopped: before a character whose bytes have not all come yet,
    // unless this is the last of the text.
    std::string checkCharacters (std::string_view text, size_t& from, bool last)
    {
        size_t i = from;
        while (i < text.size())
        {
            const auto b = static_cast<unsigned char> (text[i]);
            if (b >= 0x20 && b < 0x80)
            {
                ++i;
                continue;
            }
            const size_t needs = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
            if (! last && text.size() - i < needs)
                break;
            uint32_t c = 0;
            const size_t length = annotation_markup::decodeUtf8 (text, i, c);
            if (length == 0)
                return atLine ("it is not UTF-8 text", text, i);
            if (! isXmlChar (c))
                return atLine ("it holds a character that XML does not allow", text, i);
            i += length;
        }
        from = i;
        return {};
    }

    // "<?xml" in any case, then a blank or "?>".
    bool isDeclarationAt (std::string_view text, size_t at)
    {
        if (text.size() < at + 6 || text.compare (at, 2, "<?") != 0)
            return false;
        const auto lower = [&] (size_t k) { return static_cast<char> (text[k] | 0x20); };
        return lower (at + 2) == 'x' && lower (at + 3) == 'm' && lower (at + 4) == 'l' && (isSpace (text[at + 5]) || text[at + 5] == '?');
    }

    // Whether what stands first from a place of the text on, past blanks,
    // comments and processing instructions, is text rather than markup.
    bool textBeforeRoot (std::string_view text, size_t at)
    {
        for (;;)
        {
            while (at < text.size() && isSpace (text[at]))
                ++at;
            if (at >= text.size())
                return false;
            const bool comment = text.compare (at, 4, "<!--") == 0;
            if (! comment && text.compare (at, 2, "<?") != 0)
                return text[at] != '<';
            // "<!-->" opens a comment without closing it.
            const auto end = text.find (comment ? "-->" : "?>", at + (comment ? 4 : 2));
            if (end == std::string_view::npos)
                return false;
            at = end + (comment ? 3 : 2);
        }
    }

    // The attribute and element names the viewer writes itself, not counted
    // against the limits of different names.
    constexpr std::array<std::string_view, 21> ownNames { "Analyze", "Area", "AreaMicrons", "ColumnWidth", "Id", "ImageFocus",
                                                          "ImageLocation", "Length", "LengthMicrons", "LineColor", "MicronsPerPixel",
                                                          "Name", "NegativeROA", "Selected", "Text", "Type", "Value", "Visible",
                                                          "X", "Y", "Zoom" };
    constexpr std::array<std::string_view, 10> ownElements { "Annotation", "Annotations", "Attribute", "AttributeHeader",
                                                             "Attributes", "Region", "RegionAttributeHeaders", "Regions",
                                                             "Vertex", "Vertices" };

    std::string tooManyNames()
    {
        return "it holds more than " + std::to_string (maxAttributeNames) + " different attribute names";
    }

    std::string tooManyElementNames()
    {
        return "it holds more than " + std::to_string (maxElementNames) + " different element names";
    }

    std::string tooMuchMemory (const Budget& budget)
    {
        return "not enough memory: reading it would take more than " + qn_memory_limits::sizeText (budget.bytes)
               + (budget.of.empty() ? std::string (", the memory allowed") : ", half of " + budget.of);
    }

    std::string allocationFailed (const Budget& budget)
    {
        return "not enough memory: an allocation failed while it was read"
               + (budget.of.empty() ? std::string() : " within " + budget.of);
    }

    // Finds a start tag that holds more attributes than could all be among
    // the names allowed, over the text as it comes. The parser hands a start
    // tag over only once it has taken all of it in, keeping every new name
    // on the way, so a tag of millions of attributes is found here, from the
    // markup alone, before the parser is given the bytes that complete it. A
    // start tag ends before the next '<' (no attribute value holds one) and
    // an attribute takes 5 bytes at least, so only a tag that far from the
    // next '<' is counted, quote by quote; comments, sections of character
    // data and processing instructions, which may hold a '<', are passed
    // whole.
    class CrowdedTagScan
    {
    public:
        CrowdedTagScan (size_t mostAttributes, size_t from) : most (mostAttributes), at (from) {}

        // Looks at the text as far as it goes (a tag cut at its end is looked
        // at again once more has come): where a crowded tag begins, or npos.
        size_t scan (std::string_view text, bool last)
        {
            constexpr auto npos = std::string_view::npos;
            const char* const data = text.data();
            const size_t size = text.size();
            const auto nextMark = [&] (size_t from) {
                const void* found = from < size ? std::memchr (data + from, '<', size - from) : nullptr;
                return found == nullptr ? npos : static_cast<size_t> (static_cast<const char*> (found) - data);
            };
            for (;;)
            {
                switch (state)
                {
                    case State::outside:
                    {
                        const size_t mark = nextMark (at);
                        if (mark == npos)
                        {
                            at = size;
                            return npos;
                        }
                        tag = at = mark;
                        state = State::markup;
                        break;
                    }

                    case State::markup:
                    {
                        // Its first nine bytes tell what markup it is.
                        if (! last && size - tag < 9)
                            return npos;
                        const auto pass = [&] (std::string_view opening, std::string_view closing) {
                            if (text.compare (tag, opening.size(), opening) != 0)
                                return false;
                            // "<!-->" opens a comment without closing it: the
                            // close is looked for past the opening.
                            closer = closing;
                            at = tag + opening.size();
                            state = State::passing;
                            return true;
                        };
                        if (pass ("<!--", "-->") || pass ("<![CDATA[", "]]>") || pass ("<?", "?>"))
                            break;
                        if (tag + 1 >= size || data[tag + 1] == '/' || data[tag + 1] == '!')
                        {
                            at = tag + 1;
                            state = State::outside;
                            break;
                        }
                        // A tag whose next '<' has not come yet is counted once
                        // it is too long to be sure of.
                        const size_t mark = nextMark (std::max (at, tag + 1));
                        const size_t end = mark == npos ? size : mark;
                        if (end - tag > 5 * most)
                        {
                            state = State::counting;
                            at = tag + 1;
                            quote = 0;
                            attributes = 0;
                            break;
                        }
                        if (mark == npos)
                        {
                            at = size;
                            return npos;
                        }
                        tag = at = mark;
                        break;
                    }

                    case State::passing:
                    {
                        const size_t found = text.find (closer, at);
                        if (found == npos)
                        {
                            at = std::max (at, size - std::min (size, closer.size() - 1));
                            return npos;
                        }
                        at = found + closer.size();
                        state = State::outside;
                        break;
                    }

                    case State::counting:
                    {
                        size_t i = at;
                        for (; i < size; ++i)
                        {
                            const char c = data[i];
                            if (c == '<')
                                break;
                            if (quote != 0)
                            {
                                if (c == quote)
                                    quote = 0;
                            }
                            else if (c == '"' || c == '\'')
                                quote = c;
                            else if (c == '=')
                            {
                                if (++attributes > most)
                                    return tag;
                            }
                            else if (c == '>')
                                break;
                        }
                        if (i == size)
                        {
                            at = size;
                            return npos;
                        }
                        at = i;
                        state = State::outside;
                        break;
                    }
                }
            }
        }

    private:
        enum class State { outside, markup, passing, counting };
        size_t most;
        size_t at;                 // where the scan goes on
        State state = State::outside;
        size_t tag = 0;            // the '<' of the markup looked at
        std::string_view closer;   // what ends the markup passed
        char quote = 0;
        size_t attributes = 0;
    };

    // The reason for what the parser refused at a place of the text, in the
    // words the user reads.
    std::string refusal (XML_Error error, bool rootSeen, std::string_view text, size_t from, size_t at)
    {
        if (error == XML_ERROR_INVALID_TOKEN || error == XML_ERROR_SYNTAX)
        {
            const auto markup = text.rfind ('<', std::min (at, text.size() - 1));
            if (markup != std::string_view::npos && isDeclarationAt (text, markup))
                return "it is not well-formed XML: an XML declaration that is not at the start";
            if (! rootSeen && textBeforeRoot (text, from))
                return "it holds text before its root element";
        }
        switch (error)
        {
            case XML_ERROR_NO_ELEMENTS:
                return rootSeen ? "it ends before its elements are closed" : "it holds no XML element";
            case XML_ERROR_UNCLOSED_TOKEN:
            case XML_ERROR_PARTIAL_CHAR:
                return "it ends before its elements are closed";
            case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
                return "it holds something after its root element";
            case XML_ERROR_UNDEFINED_ENTITY:
                return "it refers to an entity that is not defined";
            case XML_ERROR_BAD_CHAR_REF:
                return "it holds a character reference that XML does not allow";
            case XML_ERROR_TAG_MISMATCH:
                return "it is not well-formed XML: an end tag does not match its start tag";
            case XML_ERROR_DUPLICATE_ATTRIBUTE:
                return "it is not well-formed XML: an attribute given twice";
            case XML_ERROR_MISPLACED_XML_PI:
                return "it is not well-formed XML: an XML declaration that is not at the start";
            default:
                return std::string ("it is not well-formed XML: ") + XML_ErrorString (error);
        }
    }

    // One level of elements whose children the reader sorts into parts it
    // uses and runs it keeps: where the run after the last used part began,
    // and how many elements stand in it.
    struct Level
    {
        size_t runFrom = 0;
        int elements = 0;
    };

    class Parser
    {
    public:
        Parser (std::shared_ptr<std::string> bytes, const std::atomic<bool>* stopFlag, const Budget& budget)
            : shared (bytes), text (*bytes), stop (stopFlag), memory (budget) {}

        ~Parser()
        {
            if (parser != nullptr)
                XML_ParserFree (parser);
        }

        Parser (const Parser&) = delete;
        Parser& operator= (const Parser&) = delete;

        // Counts what the read takes of the memory allowed; false, once
        // refused, when that passes it.
        bool charge (uint64_t bytes)
        {
            charged += bytes;
            if (charged <= memory.bytes)
                return true;
            refuse (tooMuchMemory (memory));
            return false;
        }

        // Takes what was appended to the bytes since the last call (the last
        // of them when last is true): checks its characters, looks for
        // crowded tags in it and hands it to the parser. False once the read
        // is over before its end: refused or stopped.
        bool take (bool last)
        {
            if (over)
                return false;
            if (stop != nullptr && stop->load (std::memory_order_relaxed))
            {
                stopped_ = over = true;
                return false;
            }
            if (parser == nullptr && ! begin (last))
                return ! over;

            if (auto bad = checkCharacters (text, checkedTo, last); ! bad.empty())
                return refuseNow (std::move (bad));
            if (const auto crowded = crowd.scan (text, last); crowded != std::string_view::npos)
                return refuseNow (atLine (tooManyNames(), text, crowded));

            // A token cut between two pieces is scanned again from its start
            // with every piece after it: the parser is given more only once
            // as much has come as it already holds of the token, so that a
            // token of any length is scanned twice at most.
            const size_t ready = checkedTo;
            if (! last && ready - handedTo < std::max (pieceSize, handedTo - heldFrom))
                return true;
            // The parser copies what it holds of a token and what it is given
            // after it into a buffer of its own, which only grows, and keeps
            // the values of a tag it completes beside it.
            if (ready - heldFrom > largestHeld)
            {
                if (! charge (costPerHeldByte * (ready - heldFrom - largestHeld)))
                    return false;
                largestHeld = ready - heldFrom;
            }
            while (handedTo < ready || last)
            {
                const size_t length = std::min<size_t> (ready - handedTo, 1u << 30);
                const bool final = last && handedTo + length == ready;
                const auto status = XML_Parse (parser, text.data() + handedTo, static_cast<int> (length), final ? 1 : 0);
                handedTo += length;
                if (status != XML_STATUS_OK)
                {
                    parsedOk = false;
                    over = true;
                    return false;
                }
                if (final)
                    break;
            }
            const auto held = XML_GetCurrentByteIndex (parser);
            heldFrom = held >= 0 ? std::min (handedTo, base + static_cast<size_t> (held)) : handedTo;
            return true;
        }

        // What was read, once the last bytes were taken or the read is over.
        Result finish (Result result)
        {
            result.parsed = handedTo > base ? handedTo - base : 0;
            result.charged = charged;
            if (outOfMemory)
                return unreadable (std::move (result), allocationFailed (memory));
            if (stopped_)
            {
                result.stopped = true;
                return unreadable (std::move (result), {});
            }
            if (! reason.empty())
                return unreadable (std::move (result), std::move (reason));
            if (parser == nullptr)
                return unreadable (std::move (result), "it holds no XML element");
            if (! parsedOk)
            {
                const auto error = XML_GetErrorCode (parser);
                if (error == XML_ERROR_NO_MEMORY)
                    return unreadable (std::move (result), allocationFailed (memory));
                return unreadable (std::move (result), withLine (refusal (error, rootSeen, text, afterDeclaration, at())));
            }

            document.beforeRoot = trimmed (afterDeclaration, rootBegin);
            document.afterRoot = trimmed (rootEnd, text.size());
            result.state = annotation_file::State::readable;
            result.document = std::move (document);
            return result;
        }

    private:
        // Once the first markup has come: where the text starts (past a
        // byte-order mark and, before a declaration, blanks) and the parser.
        // False while only blanks have come.
        bool begin (bool last)
        {
            if (! last && text.size() < 3)
                return false;
            size_t start = 0;
            if (text.size() >= 3 && text.compare (0, 3, "\xef\xbb\xbf") == 0)
                start = 3;
            // An XML declaration after blanks, which other readers refuse,
            // was always read here and is taken all the same; it is never
            // written back.
            size_t firstMark = start;
            while (firstMark < text.size() && isSpace (text[firstMark]))
                ++firstMark;
            if (! last && firstMark + 6 > text.size())
                return false;
            checkedTo = start;
            crowd = CrowdedTagScan (maxAttributeNames + ownNames.size(), start);
            if (text.compare (firstMark, 5, "<?xml") == 0 && firstMark + 5 < text.size()
                && (isSpace (text[firstMark + 5]) || text[firstMark + 5] == '?'))
                start = firstMark;
            base = handedTo = heldFrom = afterDeclaration = start;

            // The encoding given here overrides the one the declaration names:
            // the bytes were found to be UTF-8 whatever it says.
            parser = XML_ParserCreate ("UTF-8");
            if (parser == nullptr)
            {
                outOfMemory = over = true;
                return false;
            }
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, &Parser::onStart, &Parser::onEnd);
            XML_SetXmlDeclHandler (parser, &Parser::onDeclaration);
            XML_SetStartDoctypeDeclHandler (parser, &Parser::onDoctype);
            XML_SetEntityDeclHandler (parser, &Parser::onEntity);
            // No handler of comments: the parser would copy each one to hand
            // it over (a comment of 64 MiB, 64 MiB more), and they are kept
            // as the bytes they are; a stop is heard between pieces.
            XML_SetProcessingInstructionHandler (parser, &Parser::onInstruction);
            XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);
            return true;
        }

        bool refuseNow (std::string why)
        {
            reason = std::move (why);
            over = true;
            return false;
        }

        // What the parser is handed at least at a time.
        static constexpr size_t pieceSize = readPiece;

        std::shared_ptr<const std::string> shared;
        const std::string& text;
        const std::atomic<bool>* stop;
        const Budget memory;
        uint64_t charged = 0;

        CrowdedTagScan crowd { 0, 0 };
        size_t checkedTo = 0;    // the characters before are checked
        size_t handedTo = 0;     // the bytes before were given to the parser
        size_t heldFrom = 0;     // where the token the parser holds began
        size_t largestHeld = 0;  // the most the parser was given to hold at once
        bool over = false, parsedOk = true, outOfMemory = false;

        // The different attribute and element names met, but for the
        // viewer's own, and the last attribute name met at each of a number
        // of places, four for every name: the parser gives the same
        // attribute name at the same address, so a name met before is mostly
        // found there without being looked up. The element names met last
        // are kept by their hash in the same way.
        std::deque<std::string> nameTexts;
        std::unordered_set<std::string_view> names;
        std::unordered_set<size_t> elementNames;
        std::vector<const char*> recentNames = std::vector<const char*> (1024);
        std::array<size_t, 64> recentElements {};
        XML_Parser parser = nullptr;
        size_t base = 0;
        std::string reason;
        bool stopped_ = false;
        uint32_t events = 0;

        Document document;
        int depth = 0;
        bool rootSeen = false;
        size_t afterDeclaration = 0, rootBegin = 0, rootEnd = 0;
        Level rootLevel, layerLevel, regionsLevel;

        // Where the reader is among the parts it uses.
        LayerData* layer = nullptr;        // inside a layer's <Annotation>
        bool inRegions = false;            // inside its first <Regions>
        bool layerHasAttributes = false, layerHasRegions = false, layerHasHeaders = false;
        size_t partBegin = 0;              // of the <Attributes> or headers being passed
        enum class Passing { nothing, attributes, headers } passing = Passing::nothing;

        // The <Region> being read.
        bool inRegion = false;
        size_t regionBegin = 0;
        bool regionHasId = false, regionHasType = false, regionHasZoom = false;
        std::string regionIdText;
        uint64_t labelCharge = 0;
        RegionRecord region;
        bool verticesSeen = false, inVertices = false;

        static Result unreadable (Result result, std::string why)
        {
            result.state = annotation_file::State::unreadable;
            result.reason = std::move (why);
            result.document = {};
            return result;
        }

        size_t at() const
        {
            return base + static_cast<size_t> (XML_GetCurrentByteIndex (parser));
        }

        size_t count() const
        {
            return static_cast<size_t> (XML_GetCurrentByteCount (parser));
        }

        Markup span (size_t begin, size_t end) const
        {
            return Markup (shared, begin, end - begin);
        }

        // The bytes between two parts without the blanks at either end.
        Markup trimmed (size_t begin, size_t end) const
        {
            while (begin < end && isSpace (text[begin]))
                ++begin;
            while (end > begin && isSpace (text[end - 1]))
                --end;
            return begin < end ? span (begin, end) : Markup();
        }

        // What the level kept since its last used part, up to end.
        Kept takeRun (Level& level, size_t end)
        {
            Kept kept { trimmed (level.runFrom, end), level.elements };
            level.elements = 0;
            return kept;
        }

        // The reason and the line the parser is at.
        std::string withLine (std::string why) const
        {
            const auto skippedLines = std::count (text.begin(), text.begin() + static_cast<std::ptrdiff_t> (base), '\n');
            const auto line = static_cast<uint64_t> (XML_GetCurrentLineNumber (parser)) + static_cast<uint64_t> (skippedLines);
            return why + " (line " + std::to_string (line) + ")";
        }

        // Refuses the file, at the line the parser is at when it runs.
        void refuse (std::string why)
        {
            over = true;
            if (parser == nullptr)
            {
                reason = std::move (why);
                return;
            }
            reason = withLine (std::move (why));
            XML_StopParser (parser, XML_FALSE);
        }

        // Counts the element's attribute names; false, once refused, when
        // the different ones pass the limit.
        bool countNames (const XML_Char** attributes)
        {
            for (int i = 0; attributes[i] != nullptr; i += 2)
            {
                const char* name = attributes[i];
                auto& recent = recentNames[(reinterpret_cast<uintptr_t> (name) >> 2) & (recentNames.size() - 1)];
                if (recent == name)
                    continue;
                recent = name;
                const std::string_view view (name);
                if (names.count (view) != 0 || std::find (ownNames.begin(), ownNames.end(), view) != ownNames.end())
                    continue;
                names.insert (nameTexts.emplace_back (view));
                if (names.size() > maxAttributeNames)
                {
                    refuse (tooManyNames());
                    return false;
                }
                if (! charge (costPerName + costPerNameByte * view.size()))
                    return false;
                if (names.size() * 4 > recentNames.size())
                    recentNames.assign (recentNames.size() * 4, nullptr);
            }
            return true;
        }

        // Counts the element's name; false, once refused, when the different
        // ones pass the limit. Element names are known by their hash: a name
        // comes in a buffer of its own each time, and a copy of each would
        // double what the parser keeps of them.
        bool countElementName (const char* name)
        {
            const std::string_view view (name);
            const size_t hash = std::hash<std::string_view>() (view);
            auto& recent = recentElements[hash & (recentElements.size() - 1)];
            if (recent == hash)
                return true;
            recent = hash;
            if (elementNames.count (hash) != 0 || std::find (ownElements.begin(), ownElements.end(), view) != ownElements.end())
                return true;
            elementNames.insert (hash);
            if (elementNames.size() > maxElementNames)
            {
                refuse (tooManyElementNames());
                return false;
            }
            return charge (costPerName + costPerNameByte * view.size());
        }

        // An allocation failed in a handler: the read ends, refused for want
        // of memory (nothing thrown may cross the parser).
        void ranOutOfMemory()
        {
            outOfMemory = over = true;
            XML_StopParser (parser, XML_FALSE);
        }

        // Heard every so many events: a stop ends the read soon.
        void tick()
        {
            if ((++events & 1023u) == 0 && stop != nullptr && stop->load (std::memory_order_relaxed))
            {
                stopped_ = true;
                XML_StopParser (parser, XML_FALSE);
            }
        }

        static const char* attributeOf (const XML_Char** attributes, const char* name)
        {
            for (int i = 0; attributes[i] != nullptr; i += 2)
                if (std::strcmp (attributes[i], name) == 0)
                    return attributes[i + 1];
            return nullptr;
        }

        static std::optional<std::string> optionalAttribute (const XML_Char** attributes, const char* name)
        {
            if (const char* value = attributeOf (attributes, name))
                return std::string (value);
            return std::nullopt;
        }

        //==============================================================================
        static void XMLCALL onDeclaration (void* self, const XML_Char*, const XML_Char*, int)
        {
            auto& p = *static_cast<Parser*> (self);
            p.afterDeclaration = p.at() + p.count();
        }

        // Runs a handler's work: nothing thrown may cross the parser, and an
        // allocation that fails ends the read for want of memory.
        template <typename Work>
        static void guarded (void* self, Work&& work)
        {
            auto& p = *static_cast<Parser*> (self);
            try
            {
                work (p);
            }
            catch (const std::bad_alloc&)
            {
                p.ranOutOfMemory();
            }
        }

        static void XMLCALL onDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            guarded (self, [] (Parser& p) { p.refuse ("it holds a document type declaration"); });
        }

        static void XMLCALL onEntity (void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                      const XML_Char*, const XML_Char*, const XML_Char*)
        {
            guarded (self, [] (Parser& p) { p.refuse ("it holds a document type declaration"); });
        }

        static void XMLCALL onInstruction (void* self, const XML_Char* target, const XML_Char*)
        {
            // "xml" in any case is reserved for the declaration.
            if (std::strlen (target) == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            {
                guarded (self, [] (Parser& p) { p.refuse ("it is not well-formed XML: an XML declaration that is not at the start"); });
                return;
            }
            static_cast<Parser*> (self)->tick();
        }

        static void XMLCALL onStart (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            guarded (self, [&] (Parser& p) { p.start (name, attributes); });
        }

        static void XMLCALL onEnd (void* self, const XML_Char*)
        {
            guarded (self, [] (Parser& p) { p.end(); });
        }

        //==============================================================================
        void start (const char* name, const XML_Char** attributes)
        {
            tick();
            const size_t begin = at();
            const size_t tagEnd = begin + count();
            if (++depth > maxDepth)
            {
                refuse ("its elements are nested deeper than " + std::to_string (maxDepth) + " levels");
                return;
            }
            if (! countElementName (name) || ! countNames (attributes))
                return;
            switch (depth)
            {
                case 1:
                    rootSeen = true;
                    if (std::strcmp (name, "Annotations") != 0)
                    {
                        refuse (std::string ("its root element is <") + name + ">, not <Annotations>");
                        return;
                    }
                    rootBegin = begin;
                    document.rootStartTag = span (begin, tagEnd);
                    document.micronsPerPixel = optionalAttribute (attributes, "MicronsPerPixel");
                    rootLevel.runFrom = tagEnd;
                    return;

                case 2:
                    if (std::strcmp (name, "Annotation") == 0 && attributeOf (attributes, "Id") != nullptr)
                        startLayer (begin, tagEnd);
                    else
                        ++rootLevel.elements;
                    return;

                case 3:
                    if (layer == nullptr)
                        return;
                    if (! layerHasAttributes && std::strcmp (name, "Attributes") == 0)
                    {
                        layerHasAttributes = true;
                        keepLayerRun (begin);
                        passing = Passing::attributes;
                        partBegin = begin;
                    }
                    else if (! layerHasRegions && std::strcmp (name, "Regions") == 0)
                    {
                        layerHasRegions = true;
                        keepLayerRun (begin);
                        auto& contents = layer->made();
                        contents.children.push_back ({ Contents::Child::Kind::regions, {} });
                        contents.regionsStartTag = span (begin, tagEnd);
                        inRegions = true;
                        regionsLevel = { tagEnd, 0 };
                    }
                    else
                        ++layerLevel.elements;
                    return;

                case 4:
                    if (! inRegions)
                        return;
                    if (! layerHasHeaders && std::strcmp (name, "RegionAttributeHeaders") == 0)
                    {
                        layerHasHeaders = true;
                        keepRegionsRun (begin);
                        passing = Passing::headers;
                        partBegin = begin;
                    }
                    else if (std::strcmp (name, "Region") == 0)
                        startRegion (begin, attributes);
                    else
                        ++regionsLevel.elements;
                    return;

                case 5:
                    if (inRegion && ! verticesSeen && std::strcmp (name, "Vertices") == 0)
                    {
                        verticesSeen = true;
                        inVertices = true;
                        region.verticesBegin = begin - regionBegin;
                    }
                    return;

                case 6:
                    if (inVertices && std::strcmp (name, "Vertex") == 0)
                    {
                        const char* x = attributeOf (attributes, "X");
                        const char* y = attributeOf (attributes, "Y");
                        if (x == nullptr || y == nullptr)
                            return;
                        const auto px = values::parseCoordinate (x);
                        const auto py = values::parseCoordinate (y);
                        if (px && py)
                            region.vertices.push_back ({ *px, *py });
                    }
                    return;

                default:
                    return;
            }
        }

        void end()
        {
            // An empty element's end is told where its tag ends, with no
            // bytes of its own.
            const size_t endTag = at();
            const size_t finish = endTag + count();
            switch (depth)
            {
                case 1:
                    if (const auto kept = takeRun (rootLevel, endTag); ! kept.markup.empty())
                        document.rootKept.push_back ({ kept, document.layers.size() });
                    rootEnd = finish;
                    break;

                case 2:
                    if (layer != nullptr)
                    {
                        keepLayerRun (endTag);
                        layer = nullptr;
                        rootLevel.runFrom = finish;
                    }
                    break;

                case 3:
                    if (passing == Passing::attributes)
                    {
                        layer->made().children.push_back ({ Contents::Child::Kind::attributes, { span (partBegin, finish), 0 } });
                        layerLevel.runFrom = finish;
                        passing = Passing::nothing;
                    }
                    else if (inRegions)
                    {
                        keepRegionsRun (endTag);
                        inRegions = false;
                        layerLevel.runFrom = finish;
                    }
                    break;

                case 4:
                    if (passing == Passing::headers)
                    {
                        auto& contents = layer->made();
                        contents.regionsParts.push_back ({ true, { { span (partBegin, finish), 0 }, contents.regions.size() } });
                        regionsLevel.runFrom = finish;
                        passing = Passing::nothing;
                    }
                    else if (inRegion)
                        endRegion (finish);
                    break;

                case 5:
                    if (inVertices)
                    {
                        inVertices = false;
                        region.verticesEnd = finish - regionBegin;
                    }
                    break;

                default:
                    break;
            }
            --depth;
        }

        void startLayer (size_t begin, size_t tagEnd)
        {
            if (! charge (costPerLayer))
                return;
            if (const auto kept = takeRun (rootLevel, begin); ! kept.markup.empty())
                document.rootKept.push_back ({ kept, document.layers.size() });
            document.layers.emplace_back();
            layer = &document.layers.back();
            layer->startTag = span (begin, tagEnd);
            layerLevel = { tagEnd, 0 };
            layerHasAttributes = layerHasRegions = layerHasHeaders = false;
        }

        void keepLayerRun (size_t end)
        {
            if (auto kept = takeRun (layerLevel, end); ! kept.markup.empty())
                layer->made().children.push_back ({ Contents::Child::Kind::kept, std::move (kept) });
        }

        void keepRegionsRun (size_t end)
        {
            if (auto kept = takeRun (regionsLevel, end); ! kept.markup.empty())
            {
                auto& contents = layer->made();
                contents.regionsParts.push_back ({ false, { std::move (kept), contents.regions.size() } });
            }
        }

        void startRegion (size_t begin, const XML_Char** attributes)
        {
            inRegion = true;
            regionBegin = begin;
            verticesSeen = inVertices = false;
            region = {};
            const char* id = attributeOf (attributes, "Id");
            const char* type = attributeOf (attributes, "Type");
            regionHasId = id != nullptr;
            regionHasType = type != nullptr;
            regionHasZoom = attributeOf (attributes, "Zoom") != nullptr;
            regionIdText = id != nullptr ? id : "";
            region.id = values::parseInt (regionIdText).value_or (0);
            region.type = type != nullptr ? values::parseInt (type).value_or (-1) : -1;
            if (const char* selected = attributeOf (attributes, "Selected"))
                region.selected = values::parseBool (selected);
            if (const char* negative = attributeOf (attributes, "NegativeROA"))
                region.negative = values::parseBool (negative);
            if (const char* length = attributeOf (attributes, "LengthMicrons"))
                region.lengthMicrons = values::parseNumber (length).value_or (0.0);
            labelCharge = 0;
            if (const char* label = attributeOf (attributes, "Text"))
            {
                // A label is held as its text and drawn from it, whatever
                // its length: it costs what its bytes cost.
                labelCharge = costPerLabelByte * std::strlen (label);
                if (! charge (labelCharge))
                    return;
                region.text = juce::String::fromUTF8 (label);
            }
        }

        void endRegion (size_t finish)
        {
            inRegion = false;
            // Without "Id", "Type", "Zoom" or a usable vertex it cannot be
            // shown, but it is somebody's annotation all the same: kept.
            if (! regionHasId || ! regionHasType || ! regionHasZoom || region.vertices.empty())
            {
                ++regionsLevel.elements;
                charged -= labelCharge;
                region = {};
                if (! charge (costPerKeptRegion))
                    return;
                layer->made().keptRegionNumbers.push_back (values::parseInt (regionIdText).value_or (0));
                return;
            }

            if (! charge (costPerRegion + costPerVertex * region.vertices.size()))
                return;
            keepRegionsRun (regionBegin);
            region.markup = span (regionBegin, finish);

            ReadRegion read;
            read.outline = AnnotationPath::makePath (geometry::outlineWhenRead (region.type, region.vertices));
            const auto anchors = geometry::anchorsWhenRead (region.type, region.vertices);
            read.anchorA = anchors.a;
            read.anchorB = anchors.b;
            // The outline is what is drawn: the vertices stay in the markup,
            // read again only when the region is edited.
            region.vertices.clear();
            region.vertices.shrink_to_fit();
            read.record = std::move (region);
            region = {};

            layer->made().regions.push_back (std::move (read));
            ++document.regionCount;
            regionsLevel.runFrom = finish;
        }
    };

    // Reads from a source of pieces: each call of next appends the next
    // piece to the bytes and answers whether the read goes on (false at the
    // end, with why empty, or on a failure, with why set).
    template <typename NextPiece>
    Result readPieces (Result result, uint64_t expected, const std::atomic<bool>* stop, const Budget& budget, NextPiece&& next)
    {
        auto bytes = std::make_shared<std::string>();
        Parser parser (bytes, stop, budget);
        if (! parser.charge (costPerFileByte * expected))
            return parser.finish (std::move (result));
        // A byte more than expected shows the end without the bytes moving.
        bytes->reserve (static_cast<size_t> (expected) + 1);
        for (;;)
        {
            std::string why;
            const size_t before = bytes->size();
            const bool more = next (*bytes, why);
            if (! why.empty())
            {
                result.bytes = bytes->size();
                result.state = annotation_file::State::unreadable;
                result.reason = std::move (why);
                return result;
            }
            // What came past the size the file had is counted as it comes.
            if (bytes->size() > expected && ! parser.charge (costPerFileByte * (bytes->size() - std::max<size_t> (before, expected))))
                break;
            if (! more && bytes->empty())
                return result;   // an empty file: nothing to read
            if (! parser.take (! more) || ! more)
                break;
        }
        result.bytes = bytes->size();
        return parser.finish (std::move (result));
    }

    // The same result, refused for want of memory, when reading ran out of
    // it outside the parser (the bytes, the records).
    Result outOfMemory (Result result, const Budget& budget)
    {
        result.state = annotation_file::State::unreadable;
        result.document = {};
        try
        {
            result.reason = allocationFailed (budget);
        }
        catch (const std::bad_alloc&)
        {
            result.reason.clear();
        }
        return result;
    }
}

void ReadRegions::push_back (ReadRegion&& region)
{
    if (blocks.empty() || blocks.back().size() == blocks.back().capacity())
    {
        blocks.emplace_back();
        blocks.back().reserve (std::clamp<size_t> (count, 1, mostABlock));
    }
    blocks.back().push_back (std::move (region));
    ++count;
}

const ReadRegion& ReadRegions::operator[] (size_t i) const
{
    for (const auto& block : blocks)
    {
        if (i < block.size())
            return block[i];
        i -= block.size();
    }
    return blocks.back().back();
}

ReadRegion ReadRegions::take()
{
    auto& block = blocks[firstBlock];
    ReadRegion region = std::move (block[inFirst]);
    ++taken;
    if (++inFirst == block.size())
    {
        std::vector<ReadRegion>().swap (block);
        ++firstBlock;
        inFirst = 0;
    }
    return region;
}

Budget memoryBudget (const qn_memory_limits::Sources& sources)
{
    const auto room = qn_memory_limits::roomLeft (sources);
    return { room.bytes / 2, qn_memory_limits::describe (room) };
}

Result readText (std::string text, const std::atomic<bool>* stop, const Budget& memory)
{
    Result result;
    try
    {
        size_t at = 0;
        return readPieces (std::move (result), text.size(), stop, memory, [&] (std::string& bytes, std::string&) {
            const size_t length = std::min (readPiece, text.size() - at);
            bytes.append (text, at, length);
            at += length;
            return at < text.size();
        });
    }
    catch (const std::bad_alloc&)
    {
        return outOfMemory (std::move (result), memory);
    }
}

Result readFile (const std::string& path, const std::atomic<bool>* stop, const Budget& memory)
{
    using qn_safe_file::ReadStatus;
    Result result;
    try
    {
        qn_safe_file::PieceReader file;
        const auto opened = file.open (path, largestFile (memory.bytes));
        result.identity = opened.identity;
        switch (opened.status)
        {
            case ReadStatus::missing:
                result.state = annotation_file::State::absent;
                return result;
            case ReadStatus::ok:
                break;
            case ReadStatus::stopped:
                result.stopped = true;
                result.state = annotation_file::State::unreadable;
                return result;
            case ReadStatus::noPermission:
                result.state = annotation_file::State::unreadable;
                result.reason = "it may not be read (" + opened.reason + ")";
                return result;
            case ReadStatus::tooLarge:
                result.state = annotation_file::State::unreadable;
                result.reason = tooMuchMemory (memory);
                return result;
            case ReadStatus::notRegular:
            case ReadStatus::failed:
                result.state = annotation_file::State::unreadable;
                result.reason = opened.reason;
                return result;
        }

        return readPieces (std::move (result), file.size(), stop, memory, [&] (std::string& bytes, std::string& why) {
            const size_t before = bytes.size();
            std::string reason;
            switch (file.next (bytes, readPiece, reason))
            {
                case ReadStatus::ok:
                    return bytes.size() > before;
                case ReadStatus::tooLarge:
                    why = tooMuchMemory (memory);
                    return false;
                default:
                    why = "it could not be read (" + reason + ")";
                    return false;
            }
        });
    }
    catch (const std::bad_alloc&)
    {
        return outOfMemory (std::move (result), memory);
    }
}
}
