#pragma once
// Finding children of the annotation file's elements. XML names are case
// sensitive; the toolkit's own lookups ignore case (and assert on it in
// debug builds), so an element named "regions" would pass for "Regions".

#include <juce_core/juce_core.h>

namespace annotation_xml
{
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
}
