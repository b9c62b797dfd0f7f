#include "annotations/AnnotationXml.h"

namespace annotation_xml
{
namespace
{
    const char* const remarkAttribute = "remark";
    const char* const newLine = "\r\n";
    constexpr int wrapAfter = 60;

    // Links the children of a parent that holds placeholders anew, each
    // placeholder replaced by its remark; linear in the children.
    void replacePlaceholders (juce::XmlElement& parent,
                              const std::vector<std::pair<juce::XmlElement*, size_t>>& placeholders,
                              const std::vector<juce::String>& markups)
    {
        std::vector<juce::XmlElement*> children;
        while (auto* child = parent.getFirstChildElement())
        {
            parent.removeChildElement (child, false);
            children.push_back (child);
        }
        size_t next = 0;
        for (auto& child : children)
        {
            if (next < placeholders.size() && child == placeholders[next].first)
            {
                const size_t index = placeholders[next].second;
                delete child;
                child = createRemark (index < markups.size() ? markups[index] : juce::String()).release();
                ++next;
            }
        }
        // Appending walks the whole list each time; prepending in reverse
        // does not.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            parent.prependChildElement (*it);
    }

    // Gives every placeholder below parent its remark, numbering them in
    // text order (before the element's children, what its children hold).
    void placeRemarks (juce::XmlElement& parent, const juce::String& placeholderTag,
                       const std::vector<juce::String>& markups, size_t& next)
    {
        std::vector<std::pair<juce::XmlElement*, size_t>> placeholders;
        for (auto* child : parent.getChildIterator())
        {
            if (child->isTextElement())
                continue;
            if (child->getTagName() == placeholderTag)
                placeholders.emplace_back (child, next++);
            else
                placeRemarks (*child, placeholderTag, markups, next);
        }
        if (! placeholders.empty())
            replacePlaceholders (parent, placeholders, markups);
    }

    // The toolkit's escaping, character for character: these stand as they
    // are, the markup characters become entities, a line break in an
    // attribute value and every other character a numeric reference.
    bool standsAsItIs (uint32_t c)
    {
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

    void writeEscaped (juce::OutputStream& out, const juce::String& text, bool escapeLineBreaks)
    {
        auto p = text.getCharPointer();
        const char* run = p.getAddress();
        size_t runBytes = 0;
        const auto flush = [&] {
            if (runBytes > 0)
                out.write (run, runBytes);
            runBytes = 0;
        };
        for (;;)
        {
            const char* at = p.getAddress();
            const auto c = static_cast<uint32_t> (p.getAndAdvance());
            if (c == 0)
                break;
            if (standsAsItIs (c))
            {
                if (runBytes == 0)
                    run = at;
                ++runBytes;
                continue;
            }
            flush();
            switch (c)
            {
                case '&': out << "&amp;"; break;
                case '"': out << "&quot;"; break;
                case '>': out << "&gt;"; break;
                case '<': out << "&lt;"; break;
                case '\n':
                case '\r':
                    if (! escapeLineBreaks)
                    {
                        out.writeByte (static_cast<char> (c));
                        break;
                    }
                    out << "&#" << static_cast<int> (c) << ';';
                    break;
                default:
                    out << "&#" << static_cast<int> (c) << ';';
                    break;
            }
        }
        flush();
    }

    void writeSpaces (juce::OutputStream& out, int count)
    {
        out.writeRepeatedByte (' ', static_cast<size_t> (count));
    }

    // One element and what it holds, its first line indented by indent.
    // The nesting is bounded by the raw-text check.
    void writeElement (juce::OutputStream& out, const juce::XmlElement& element, int indent)
    {
        writeSpaces (out, indent);
        const auto& tag = element.getTagName();
        out.writeByte ('<');
        out << tag;

        const int attributeIndent = indent + tag.length() + 1;
        int64_t lineLength = 0;
        const int count = element.getNumAttributes();
        for (int i = 0; i < count; ++i)
        {
            if (lineLength > wrapAfter)
            {
                out << newLine;
                writeSpaces (out, attributeIndent);
                lineLength = 0;
            }
            const auto start = out.getPosition();
            out.writeByte (' ');
            out << element.getAttributeName (i);
            out.write ("=\"", 2);
            writeEscaped (out, element.getAttributeValue (i), true);
            out.writeByte ('"');
            lineLength += out.getPosition() - start;
        }

        auto* child = element.getFirstChildElement();
        if (child == nullptr)
        {
            out.write ("/>", 2);
            return;
        }

        out.writeByte ('>');
        bool afterText = false;
        for (; child != nullptr; child = child->getNextElement())
        {
            if (child->isTextElement() && ! isRemark (*child))
            {
                writeEscaped (out, child->getText(), false);
                afterText = true;
                continue;
            }
            // What follows text goes on its line: a line break there would
            // be text of the element.
            if (! afterText)
                out << newLine;
            const int childIndent = afterText ? 0 : indent + 2;
            if (isRemark (*child))
            {
                writeSpaces (out, childIndent);
                out << getRemark (*child);
            }
            else
                writeElement (out, *child, childIndent);
            afterText = false;
        }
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

std::unique_ptr<juce::XmlElement> createRemark (const juce::String& markup)
{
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

Document parse (std::string text, const std::vector<annotation_xml_check::Remark>& remarks,
                const std::string& unusedName)
{
    using Place = annotation_xml_check::Remark::Place;
    Document document;

    // The parser never sees a remark: those inside the root become empty
    // elements of a name the text does not use, found again in the tree
    // and replaced; the others are taken out.
    std::vector<juce::String> inRoot;
    if (! remarks.empty())
    {
        const std::string placeholder = "<" + unusedName + "/>";
        std::string prepared;
        prepared.reserve (text.size());
        size_t at = 0;
        for (const auto& remark : remarks)
        {
            if (remark.begin < at || remark.end < remark.begin || remark.end > text.size())
                return document;
            prepared.append (text, at, remark.begin - at);
            const auto markup = juce::String::fromUTF8 (text.data() + remark.begin, static_cast<int> (remark.end - remark.begin));
            switch (remark.place)
            {
                case Place::beforeRoot: document.beforeRoot.push_back (markup); break;
                case Place::afterRoot: document.afterRoot.push_back (markup); break;
                case Place::inRoot:
                    inRoot.push_back (markup);
                    prepared += placeholder;
                    break;
            }
            at = remark.end;
        }
        prepared.append (text, at, std::string::npos);
        text = std::move (prepared);
    }

    const auto parsed = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    std::string().swap (text);
    document.root = juce::XmlDocument (parsed).getDocumentElement();
    if (document.root != nullptr && ! inRoot.empty())
    {
        size_t placed = 0;
        placeRemarks (*document.root, juce::String (unusedName), inRoot, placed);
        // Every remark has its place, or the tree is not what the text said.
        if (placed != inRoot.size())
            document.root = nullptr;
    }
    return document;
}

void write (juce::OutputStream& out, const juce::XmlElement& root, const std::vector<juce::String>& beforeRoot,
            const std::vector<juce::String>& afterRoot)
{
    for (const auto& markup : beforeRoot)
        out << markup << newLine;
    writeElement (out, root, 0);
    out << newLine;
    for (const auto& markup : afterRoot)
        out << markup << newLine;
}
}
