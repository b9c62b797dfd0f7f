/*
 * Converts between annotation XML markup and the toolkit's element trees. buildElement drives the
 * expat parser through TreeBuilder, which keeps a stack of open elements and buffers each one's
 * text and children until it closes. Comments and processing instructions become remarks holding
 * their exact source bytes. For writing, StartTag emits a tag and its attributes with wrapping.
 * writeElement recurses through a tree, writing text escaped, remarks verbatim and child elements
 * indented.
 */
#include "annotations/AnnotationXml.h"

#include "annotations/AnnotationMarkup.h"

#include <expat.h>

#include <climits>
#include <vector>

namespace annotation_xml
{
namespace
{
    const char* const remarkAttribute = "remark";
    constexpr int wrapAfter = 60;

    std::string_view utf8View (const juce::String& s)
    {
        // The view points into the string's own storage and is valid only while s lives unchanged.
        return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
    }

    // Characters, as the toolkit counts a tag's length.
    int characters (std::string_view utf8)
    {
        // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx), one per character:
        // "né" is three bytes and two characters.
        int n = 0;
        for (const char c : utf8)
            if ((static_cast<unsigned char> (c) & 0xC0) != 0x80)
                ++n;
        return n;
    }

}

std::unique_ptr<juce::XmlElement> createRemark (const juce::String& markup)
{
    // A text element with empty text; the markup lives in the attribute, which is what isRemark
    // tests for.
    std::unique_ptr<juce::XmlElement> remark (juce::XmlElement::createTextElement ({}));
    remark->setAttribute (remarkAttribute, markup);
    return remark;
}

bool isRemark (const juce::XmlElement& element)
{
    return element.isTextElement() && element.hasAttribute (remarkAttribute);
}

juce::String getRemark (const juce::XmlElement& element)
{
    return isRemark (element) ? element.getStringAttribute (remarkAttribute) : juce::String();
}

namespace
{
    // Builds the tree of one element's markup: elements, their attributes
    // and text, comments and processing instructions as remarks.
    class TreeBuilder
    {
    public:
        explicit TreeBuilder (std::string_view markupToRead) : markup (markupToRead) {}

        std::unique_ptr<juce::XmlElement> run()
        {
            // XML_Parse takes an int length, so markup longer than INT_MAX is refused rather than
            // cut short.
            if (markup.size() > static_cast<size_t> (INT_MAX))
                return nullptr;
            parser = XML_ParserCreate ("UTF-8");
            if (parser == nullptr)
                return nullptr;
            // The guard frees the parser on every return path, the failures below included.
            struct Free { XML_Parser p; ~Free() { XML_ParserFree (p); } } free { parser };
            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, &TreeBuilder::onStart, &TreeBuilder::onEnd);
            XML_SetCharacterDataHandler (parser, &TreeBuilder::onText);
            XML_SetCommentHandler (parser, &TreeBuilder::onComment);
            XML_SetProcessingInstructionHandler (parser, &TreeBuilder::onInstruction);
            // A doctype stops the parse, so XML_Parse reports failure and no tree is returned.
            XML_SetStartDoctypeDeclHandler (parser, &TreeBuilder::onDoctype);
            // The final 1 marks this buffer as the whole document. A parse that succeeds without a
            // root also gives null.
            if (XML_Parse (parser, markup.data(), static_cast<int> (markup.size()), 1) != XML_STATUS_OK || root == nullptr)
                return nullptr;
            return std::move (root);
        }

    private:
        std::string_view markup;
        XML_Parser parser = nullptr;
        std::unique_ptr<juce::XmlElement> root;
        // The open elements, each with its children so far: linked when it
        // ends (appending one by one walks the whole list each time).
        struct Open
        {
            juce::XmlElement* element;
            std::vector<juce::XmlElement*> children;
            std::string text;
        };
        std::vector<Open> open;

        void flushText()
        {
            auto& top = open.back();
            // Blanks between elements carry no meaning.
            if (top.text.find_first_not_of (" \t\r\n") != std::string::npos)
                top.children.push_back (juce::XmlElement::createTextElement (juce::String::fromUTF8 (top.text.data(), static_cast<int> (top.text.size()))));
            top.text.clear();
        }

        void addChild (juce::XmlElement* child)
        {
            // Before or after the root there is no parent to hold a remark, so it is deleted and
            // lost from the tree.
            if (open.empty())
            {
                delete child;
                return;
            }
            // Flushing first keeps document order: text pending before this child is queued ahead
            // of it.
            flushText();
            open.back().children.push_back (child);
        }

        static void XMLCALL onStart (void* self, const XML_Char* name, const XML_Char** attributes)
        {
            auto& b = *static_cast<TreeBuilder*> (self);
            // expat passes attributes as a null-ended array of name and value pairs, hence the
            // step of 2.
            auto* element = new juce::XmlElement (juce::String::fromUTF8 (name));
            for (int i = 0; attributes[i] != nullptr; i += 2)
                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (attributes[i])), juce::String::fromUTF8 (attributes[i + 1]));
            if (b.open.empty())
                b.root.reset (element);
            else
                b.addChild (element);
            b.open.push_back ({ element, {}, {} });
        }

        static void XMLCALL onEnd (void* self, const XML_Char*)
        {
            auto& b = *static_cast<TreeBuilder*> (self);
            b.flushText();
            auto& top = b.open.back();
            // Prepending in reverse restores the original order while each insert stays at the
            // head of the list.
            for (auto it = top.children.rbegin(); it != top.children.rend(); ++it)
                top.element->prependChildElement (*it);
            // Popping the root leaves open empty, so later text is ignored and later remarks are
            // deleted.
            b.open.pop_back();
        }

        static void XMLCALL onText (void* self, const XML_Char* text, int length)
        {
            auto& b = *static_cast<TreeBuilder*> (self);
            if (! b.open.empty())
                b.open.back().text.append (text, static_cast<size_t> (length));
        }

        void addRemark()
        {
            // The byte index and count of the current event locate the comment or instruction in
            // the original markup, delimiters included, so the remark keeps it exactly as written.
            const auto at = static_cast<size_t> (XML_GetCurrentByteIndex (parser));
            const auto count = static_cast<size_t> (XML_GetCurrentByteCount (parser));
            const auto bytes = markup.substr (at, count);
            addChild (createRemark (juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()))).release());
        }

        static void XMLCALL onComment (void* self, const XML_Char*)
        {
            static_cast<TreeBuilder*> (self)->addRemark();
        }

        static void XMLCALL onInstruction (void* self, const XML_Char*, const XML_Char*)
        {
            static_cast<TreeBuilder*> (self)->addRemark();
        }

        static void XMLCALL onDoctype (void* self, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            XML_StopParser (static_cast<TreeBuilder*> (self)->parser, XML_FALSE);
        }
    };
}

std::unique_ptr<juce::XmlElement> buildElement (std::string_view markup)
{
    return TreeBuilder (markup).run();
}

void writeSpaces (juce::OutputStream& out, int count)
{
    out.writeRepeatedByte (' ', static_cast<size_t> (count));
}

void writeEscaped (juce::OutputStream& out, std::string_view utf8, bool escapeLineBreaks)
{
    std::string escaped;
    escaped.reserve (utf8.size());
    annotation_markup::appendEscaped (escaped, utf8, escapeLineBreaks);
    out.write (escaped.data(), escaped.size());
}

StartTag::StartTag (juce::OutputStream& stream, std::string_view tag, int indent)
    : out (stream), attributeIndent (indent + characters (tag) + 1)
{
    writeSpaces (out, indent);
    out.writeByte ('<');
    out.write (tag.data(), tag.size());
}

void StartTag::attribute (std::string_view name, std::string_view utf8Value)
{
    // The check runs before writing, so the first attribute never wraps and a line can pass 60 by
    // the length of one attribute.
    if (lineLength > wrapAfter)
    {
        out << newLine;
        writeSpaces (out, attributeIndent);
        lineLength = 0;
    }
    const auto start = out.getPosition();
    out.writeByte (' ');
    out.write (name.data(), name.size());
    out.write ("=\"", 2);
    // Line breaks are escaped inside attribute values, where a raw one would read back as a blank.
    writeEscaped (out, utf8Value, true);
    out.writeByte ('"');
    // lineLength counts bytes written, taken from the stream position, not characters.
    lineLength += out.getPosition() - start;
}

void StartTag::attribute (std::string_view name, const juce::String& value)
{
    attribute (name, utf8View (value));
}

void writeElement (juce::OutputStream& out, const juce::XmlElement& element, int indent)
{
    const auto& tag = element.getTagName();
    StartTag start (out, utf8View (tag), indent);
    const int count = element.getNumAttributes();
    for (int i = 0; i < count; ++i)
        start.attribute (utf8View (element.getAttributeName (i)), element.getAttributeValue (i));

    auto* child = element.getFirstChildElement();
    // An element without children closes as "<Tag .../>" on its own line.
    if (child == nullptr)
    {
        start.closeEmpty();
        return;
    }

    start.close();
    // afterText records whether the last thing written was text. That decides whether the next
    // child starts a new line.
    bool afterText = false;
    for (; child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement() && ! isRemark (*child))
        {
            writeEscaped (out, utf8View (child->getText()), false);
            afterText = true;
            continue;
        }
        // What follows text goes on its line: a line break there would
        // be text of the element.
        if (! afterText)
            out << newLine;
        // A child right after text continues the same line with no indentation.
        const int childIndent = afterText ? 0 : indent + 2;
        if (isRemark (*child))
        {
            writeSpaces (out, childIndent);
            // The remark's markup goes out unescaped, byte for byte as it was read.
            out << getRemark (*child);
        }
        else
            writeElement (out, *child, childIndent);
        afterText = false;
    }
    // An element ending in text puts its end tag right after the text; otherwise the end tag goes
    // on its own line at the element's indent.
    if (! afterText)
    {
        out << newLine;
        writeSpaces (out, indent);
    }
    out.write ("</", 2);
    out << tag;
    out.writeByte ('>');
}
}
