#include "annotations/AnnotationReader.h"

#include "annotations/AnnotationPath.h"
#include "annotations/AnnotationValues.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <string_view>
#include <unordered_set>
#include <unistd.h>

namespace annotation_reader
{
namespace
{
    namespace values = annotation_values;
    namespace geometry = region_geometry;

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
    // Checked a few megabytes at a time, so that a stop is heard.
    std::string checkCharacters (std::string_view text, size_t from, const std::atomic<bool>* stop, bool& stopped)
    {
        constexpr size_t stride = 4u << 20;
        for (size_t i = from; i < text.size();)
        {
            if (stop != nullptr && stop->load (std::memory_order_relaxed))
            {
                stopped = true;
                return {};
            }
            const size_t end = std::min (text.size(), i + stride);
            while (i < end)
            {
                const auto b = static_cast<unsigned char> (text[i]);
                if (b >= 0x20 && b < 0x80)
                {
                    ++i;
                    continue;
                }
                uint32_t c = 0;
                const size_t length = annotation_markup::decodeUtf8 (text, i, c);
                if (length == 0)
                    return atLine ("it is not UTF-8 text", text, i);
                if (! isXmlChar (c))
                    return atLine ("it holds a character that XML does not allow", text, i);
                i += length;
            }
        }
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
            const auto end = text.find (comment ? "-->" : "?>", at + 2);
            if (end == std::string_view::npos)
                return false;
            at = end + (comment ? 3 : 2);
        }
    }

    // The attribute names the viewer writes itself, not counted against
    // the limit of different names.
    constexpr std::array<std::string_view, 21> ownNames { "Analyze", "Area", "AreaMicrons", "ColumnWidth", "Id", "ImageFocus",
                                                          "ImageLocation", "Length", "LengthMicrons", "LineColor", "MicronsPerPixel",
                                                          "Name", "NegativeROA", "Selected", "Text", "Type", "Value", "Visible",
                                                          "X", "Y", "Zoom" };

    std::string tooManyNames()
    {
        return "it holds more than " + std::to_string (maxAttributeNames) + " different attribute names";
    }

    std::string tooMuchMemory (uint64_t memory)
    {
        return "reading it would take more than half of this computer's memory (" + std::to_string (memory >> 20) + " MiB)";
    }

    // Where a start tag holds more attributes than could all be among the
    // names allowed, or npos. The parser hands a start tag over only once it
    // has taken all of it in, keeping every new name on the way, so a tag of
    // millions of attributes is found here, from the markup alone. A start
    // tag ends before the next '<' (no attribute value holds one) and an
    // attribute takes 5 bytes at least, so only a tag that far from the
    // next '<' is counted, quote by quote; comments, sections of character
    // data and processing instructions, which may hold a '<', are passed
    // whole.
    size_t findCrowdedTag (std::string_view text, size_t from, size_t most, const std::atomic<bool>* stop, bool& stopped)
    {
        constexpr auto npos = std::string_view::npos;
        const char* const data = text.data();
        const size_t size = text.size();
        const auto nextMark = [&] (size_t at) {
            const void* found = at < size ? std::memchr (data + at, '<', size - at) : nullptr;
            return found == nullptr ? size : static_cast<size_t> (static_cast<const char*> (found) - data);
        };
        size_t heard = from;
        for (size_t tag = nextMark (from); tag < size;)
        {
            if (tag - heard > (4u << 20))
            {
                heard = tag;
                if (stop != nullptr && stop->load (std::memory_order_relaxed))
                {
                    stopped = true;
                    return npos;
                }
            }
            const auto passTo = [&] (std::string_view close) {
                const auto end = text.find (close, tag + 2);
                return end == npos ? size : nextMark (end + close.size());
            };
            if (text.compare (tag, 4, "<!--") == 0)
            {
                tag = passTo ("-->");
                continue;
            }
            if (text.compare (tag, 9, "<![CDATA[") == 0)
            {
                tag = passTo ("]]>");
                continue;
            }
            if (text.compare (tag, 2, "<?") == 0)
            {
                tag = passTo ("?>");
                continue;
            }
            const size_t next = nextMark (tag + 1);
            if (next - tag > 5 * most && tag + 1 < size && text[tag + 1] != '/' && text[tag + 1] != '!')
            {
                size_t attributes = 0;
                char quote = 0;
                for (size_t i = tag + 1; i < next; ++i)
                {
                    const char c = data[i];
                    if (quote != 0)
                    {
                        if (c == quote)
                            quote = 0;
                    }
                    else if (c == '"' || c == '\'')
                        quote = c;
                    else if (c == '=')
                        ++attributes;
                    else if (c == '>')
                        break;
                }
                if (attributes > most)
                    return tag;
            }
            tag = next;
        }
        return npos;
    }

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
        Parser (std::shared_ptr<const std::string> textToRead, const std::atomic<bool>* stopFlag, uint64_t memoryAllowed)
            : shared (std::move (textToRead)), text (*shared), stop (stopFlag), memory (memoryAllowed) {}

        Result run()
        {
            Result result;
            result.bytes = text.size();
            size_t start = 0;
            if (text.size() >= 3 && text.compare (0, 3, "\xef\xbb\xbf") == 0)
                start = 3;

            if (! charge (costPerFileByte * text.size()))
                return unreadable (std::move (result), tooMuchMemory (memory));

            bool stopped = false;
            if (auto bad = checkCharacters (text, start, stop, stopped); ! bad.empty() || stopped)
            {
                result.stopped = stopped;
                return unreadable (std::move (result), std::move (bad));
            }
            if (const auto crowded = findCrowdedTag (text, start, maxAttributeNames + ownNames.size(), stop, stopped);
                crowded != std::string_view::npos || stopped)
            {
                result.stopped = stopped;
                return unreadable (std::move (result), stopped ? std::string() : atLine (tooManyNames(), text, crowded));
            }

            // An XML declaration after blanks, which other readers refuse,
            // was always read here and is taken all the same; it is never
            // written back.
            size_t firstMark = start;
            while (firstMark < text.size() && isSpace (text[firstMark]))
                ++firstMark;
            if (text.compare (firstMark, 5, "<?xml") == 0 && firstMark + 5 < text.size()
                && (isSpace (text[firstMark + 5]) || text[firstMark + 5] == '?'))
                start = firstMark;
            base = start;
            afterDeclaration = start;

            // The encoding given here overrides the one the declaration names:
            // the bytes were found to be UTF-8 whatever it says.
            parser = XML_ParserCreate ("UTF-8");
            if (parser == nullptr)
                return unreadable (std::move (result), "there is not enough memory to read it");
            struct Free { XML_Parser p; ~Free() { XML_ParserFree (p); } } free { parser };
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, &Parser::onStart, &Parser::onEnd);
            XML_SetXmlDeclHandler (parser, &Parser::onDeclaration);
            XML_SetStartDoctypeDeclHandler (parser, &Parser::onDoctype);
            XML_SetEntityDeclHandler (parser, &Parser::onEntity);
            XML_SetCommentHandler (parser, &Parser::onComment);
            XML_SetProcessingInstructionHandler (parser, &Parser::onInstruction);
            XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

            // In large pieces: the parser copies what it is given, and a
            // token cut between two pieces is scanned again from its start
            // with every piece it spans: in pieces of 16 MiB, a token of
            // 64 MiB is scanned 4 times at most.
            constexpr size_t piece = 16u << 20;
            auto status = XML_STATUS_OK;
            for (size_t at = start; status == XML_STATUS_OK;)
            {
                const size_t length = std::min (piece, text.size() - at);
                const bool last = at + length == text.size();
                status = XML_Parse (parser, text.data() + at, static_cast<int> (length), last ? 1 : 0);
                at += length;
                if (last)
                    break;
                if (stop != nullptr && stop->load (std::memory_order_relaxed))
                {
                    stopped_ = true;
                    status = XML_STATUS_ERROR;
                }
            }
            if (status != XML_STATUS_OK)
            {
                if (stopped_)
                {
                    result.stopped = true;
                    return unreadable (std::move (result), {});
                }
                if (reason.empty())
                    reason = withLine (refusal (XML_GetErrorCode (parser), rootSeen, text, afterDeclaration, at()));
                return unreadable (std::move (result), std::move (reason));
            }

            document.beforeRoot = trimmed (afterDeclaration, rootBegin);
            document.afterRoot = trimmed (rootEnd, text.size());
            result.state = annotation_file::State::readable;
            result.document = std::move (document);
            return result;
        }

    private:
        std::shared_ptr<const std::string> shared;
        const std::string& text;
        const std::atomic<bool>* stop;
        const uint64_t memory;
        uint64_t charged = 0;

        // The different attribute names met, but for the viewer's own, and
        // the last name met at each of a number of places, four for every
        // name: the parser gives the same name at the same address, so a
        // name met before is mostly found there without being looked up.
        std::deque<std::string> nameTexts;
        std::unordered_set<std::string_view> names;
        std::vector<const char*> recentNames = std::vector<const char*> (1024);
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

        void refuse (std::string why)
        {
            reason = withLine (std::move (why));
            XML_StopParser (parser, XML_FALSE);
        }

        // Counts what the read takes of the memory allowed; false, once
        // refused, when that passes it.
        bool charge (uint64_t bytes)
        {
            charged += bytes;
            if (charged <= memory)
                return true;
            if (parser != nullptr)
                refuse (tooMuchMemory (memory));
            return false;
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
                if (names.size() * 4 > recentNames.size())
                    recentNames.assign (recentNames.size() * 4, nullptr);
            }
            return true;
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

        static void XMLCALL onDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            static_cast<Parser*> (self)->refuse ("it holds a document type declaration");
        }

        static void XMLCALL onEntity (void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                      const XML_Char*, const XML_Char*, const XML_Char*)
        {
            static_cast<Parser*> (self)->refuse ("it holds a document type declaration");
        }

        static void XMLCALL onComment (void* self, const XML_Char*)
        {
            static_cast<Parser*> (self)->tick();
        }

        static void XMLCALL onInstruction (void* self, const XML_Char* target, const XML_Char*)
        {
            auto& p = *static_cast<Parser*> (self);
            // "xml" in any case is reserved for the declaration.
            if (std::strlen (target) == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            {
                p.refuse ("it is not well-formed XML: an XML declaration that is not at the start");
                return;
            }
            p.tick();
        }

        static void XMLCALL onStart (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            static_cast<Parser*> (self)->start (name, attributes);
        }

        static void XMLCALL onEnd (void* self, const XML_Char*)
        {
            static_cast<Parser*> (self)->end();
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
            if (! countNames (attributes))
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
                        startLayer (begin, tagEnd, attributes);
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
                        layer->children.push_back ({ LayerData::Child::Kind::regions, {} });
                        layer->regionsStartTag = span (begin, tagEnd);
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
                        document.rootChildren.push_back ({ false, 0, kept });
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
                        layer->children.push_back ({ LayerData::Child::Kind::attributes, { span (partBegin, finish), 0 } });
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
                        layer->regionsChildren.push_back ({ LayerData::RegionsChild::Kind::headers, { span (partBegin, finish), 0 }, 0 });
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

        void startLayer (size_t begin, size_t tagEnd, const XML_Char** attributes)
        {
            if (document.layers.size() == maxLayers)
            {
                refuse ("it holds more than " + std::to_string (maxLayers) + " layers");
                return;
            }
            if (! charge (costPerLayer))
                return;
            if (const auto kept = takeRun (rootLevel, begin); ! kept.markup.empty())
                document.rootChildren.push_back ({ false, 0, kept });
            document.rootChildren.push_back ({ true, document.layers.size(), {} });
            document.layers.emplace_back();
            layer = &document.layers.back();
            layer->startTag = span (begin, tagEnd);
            layer->lineColor = optionalAttribute (attributes, "LineColor");
            layer->id = optionalAttribute (attributes, "Id");
            layer->name = optionalAttribute (attributes, "Name");
            layer->visible = optionalAttribute (attributes, "Visible");
            layer->selected = optionalAttribute (attributes, "Selected");
            layerLevel = { tagEnd, 0 };
            layerHasAttributes = layerHasRegions = layerHasHeaders = false;
        }

        void keepLayerRun (size_t end)
        {
            if (auto kept = takeRun (layerLevel, end); ! kept.markup.empty())
                layer->children.push_back ({ LayerData::Child::Kind::kept, std::move (kept) });
        }

        void keepRegionsRun (size_t end)
        {
            if (auto kept = takeRun (regionsLevel, end); ! kept.markup.empty())
                layer->regionsChildren.push_back ({ LayerData::RegionsChild::Kind::kept, std::move (kept), 0 });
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
            if (const char* label = attributeOf (attributes, "Text"))
                region.text = juce::String::fromUTF8 (label);
        }

        void endRegion (size_t finish)
        {
            inRegion = false;
            // Without "Id", "Type", "Zoom" or a usable vertex it cannot be
            // shown, but it is somebody's annotation all the same: kept.
            if (! regionHasId || ! regionHasType || ! regionHasZoom || region.vertices.empty())
            {
                ++regionsLevel.elements;
                layer->keptRegionNumbers.push_back (values::parseInt (regionIdText).value_or (0));
                return;
            }

            if (! charge (costPerRegion))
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

            layer->regionsChildren.push_back ({ LayerData::RegionsChild::Kind::region, {}, layer->regions.size() });
            layer->regions.push_back (std::move (read));
            ++document.regionCount;
            regionsLevel.runFrom = finish;
        }
    };

    Result parse (std::string text, const std::atomic<bool>* stop, uint64_t memory)
    {
        return Parser (std::make_shared<const std::string> (std::move (text)), stop, memory).run();
    }
}

uint64_t memoryBudget()
{
    const long pages = ::sysconf (_SC_PHYS_PAGES);
    const long pageSize = ::sysconf (_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return uint64_t { 1 } << 30;
    return static_cast<uint64_t> (pages) * static_cast<uint64_t> (pageSize) / 2;
}

Result readText (std::string text, const std::atomic<bool>* stop, uint64_t memory)
{
    if (text.empty())
        return {};
    return parse (std::move (text), stop, memory);
}

Result readFile (const std::string& path, const std::atomic<bool>* stop, uint64_t memory)
{
    using qn_safe_file::ReadStatus;
    Result result;

    auto read = qn_safe_file::readRegularFile (path, largestFile (memory), stop);
    result.identity = read.identity;
    switch (read.status)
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
            result.reason = "it may not be read (" + read.reason + ")";
            return result;
        case ReadStatus::tooLarge:
            result.state = annotation_file::State::unreadable;
            result.reason = tooMuchMemory (memory);
            return result;
        case ReadStatus::notRegular:
        case ReadStatus::failed:
            result.state = annotation_file::State::unreadable;
            result.reason = read.reason;
            return result;
    }

    if (read.bytes.empty())
        return result;
    auto parsed = parse (std::move (read.bytes), stop, memory);
    parsed.identity = result.identity;
    return parsed;
}
}
