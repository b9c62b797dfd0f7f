#pragma once
// The annotation file's XML as the toolkit's element tree: reading a text
// that passed the raw-text check, writing the tree back, and finding
// children by their exact tag.
//
// The toolkit's parser drops comments and processing instructions, and its
// writer knows none; other tools keep metadata there. Here they ride in the
// tree where they stood, each as a remark: a text element of no text that
// holds the markup as it was read ("<!-- ... -->", "<?target ...?>"). Code
// that reads the tree skips them as it skips text; copies carry them; the
// writer puts the markup back byte for byte. Those before and after the root
// element are kept beside it.

#include "annotations/AnnotationXmlCheck.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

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

    struct Document
    {
        std::unique_ptr<juce::XmlElement> root;    // null when the text did not parse
        std::vector<juce::String> beforeRoot;      // remarks' markup, in order
        std::vector<juce::String> afterRoot;
    };

    // Parses a text that passed the raw-text check, given what the check
    // found in it (offsets into text). The text is consumed.
    Document parse (std::string text, const std::vector<annotation_xml_check::Remark>& remarks,
                    const std::string& unusedName);

    // The toolkit's layout without a declaration line: one element per line,
    // two blanks of indentation a level, attributes wrapped after 60
    // columns, CR LF line ends, text escaped as the toolkit escapes it.
    // Remarks stand on lines of their own like elements (inline after text).
    void write (juce::OutputStream& out, const juce::XmlElement& root, const std::vector<juce::String>& beforeRoot = {},
                const std::vector<juce::String>& afterRoot = {});
}
