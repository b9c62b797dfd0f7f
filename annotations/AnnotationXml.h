#pragma once
// The annotation file's XML as the toolkit's element trees (a region drawn
// in this viewer, or one read whose tree is asked for): writing them and the
// rest of a document in the toolkit's layout, building one from the markup
// of an element read from a file, and finding children by their exact tag.
//
// Comments and processing instructions ride in a tree where they stood,
// each as a remark: a text element of no text that holds the markup as it
// was read ("<!-- ... -->", "<?target ...?>"). Code that reads the tree
// skips them as it skips text; copies carry them; the writer puts the
// markup back byte for byte.

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <string_view>

namespace annotation_xml
{
    // XML names are case sensitive; the toolkit's own lookups ignore case
    // (and assert on it in debug builds), so an element named "regions"
    // would pass for "Regions".
    inline bool isTag (const juce::XmlElement& element, const char* tag)
    {
        return element.getTagName() == tag;
    }

    // The first child with exactly that tag, or null.
    inline juce::XmlElement* firstChild (const juce::XmlElement& parent, const char* tag)
    {
        for (auto* child : parent.getChildIterator())
            if (isTag (*child, tag))
                return child;
        return nullptr;
    }

    // Calls fn for every child with exactly that tag, in order.
    template <typename Fn>
    void forEachChild (const juce::XmlElement& parent, const char* tag, Fn&& fn)
    {
        for (auto* child : parent.getChildIterator())
            if (isTag (*child, tag))
                fn (*child);
    }

    // A remark holding the markup of a comment or processing instruction.
    std::unique_ptr<juce::XmlElement> createRemark (const juce::String& markup);
    bool isRemark (const juce::XmlElement& element);
    // The markup of a remark; empty for anything else.
    juce::String getRemark (const juce::XmlElement& element);

    // A tree of the markup of one element read from a file (well-formed
    // UTF-8, as the reader left it); null when it is not one.
    std::unique_ptr<juce::XmlElement> buildElement (std::string_view markup);

    // --- Writing in the toolkit's layout: one element per line, two blanks
    // of indentation a level, attributes wrapped after 60 columns, CR LF
    // line ends, text escaped as the toolkit escapes it.

    constexpr const char* newLine = "\r\n";
    void writeSpaces (juce::OutputStream& out, int count);
    void writeEscaped (juce::OutputStream& out, std::string_view utf8, bool escapeLineBreaks);

    // A start tag written an attribute at a time; end it with close (the
    // element has children) or closeEmpty.
    class StartTag
    {
    public:
        StartTag (juce::OutputStream& out, std::string_view tag, int indent);
        void attribute (std::string_view name, std::string_view utf8Value);
        void attribute (std::string_view name, const juce::String& value);
        void close() { out.writeByte ('>'); }
        void closeEmpty() { out.write ("/>", 2); }

    private:
        juce::OutputStream& out;
        int attributeIndent;
        int64_t lineLength = 0;
    };

    // A stream into a string that grows by doubling: the toolkit's memory
    // stream grows by a megabyte at a time, copying everything written so
    // far each time, which makes a large document cost the square of its
    // size.
    class TextOutputStream : public juce::OutputStream
    {
    public:
        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return static_cast<juce::int64> (text.size()); }
        bool write (const void* data, size_t size) override
        {
            text.append (static_cast<const char*> (data), size);
            return true;
        }
        bool writeRepeatedByte (juce::uint8 byte, size_t count) override
        {
            text.append (count, static_cast<char> (byte));
            return true;
        }

        std::string text;
    };

    // One element and what it holds, its first line indented by indent.
    void writeElement (juce::OutputStream& out, const juce::XmlElement& element, int indent);
}
