#pragma once
// The ".sis" link file: an XML document whose URL element, at the top or
// inside an Image element, names an image by address. The open road reads
// the link, turns it into an "http:" name and ends in its failure alert for
// it: nothing here or there ever reaches the network.

#include <juce_core/juce_core.h>

namespace LinkFile
{
    // Larger files hold no usable link: a link file is a few hundred bytes.
    constexpr juce::int64 maxFileBytes = 1 << 20;

    // The link of a parsed document: the root's children in order, a URL
    // element's whole text ending the scan, an Image element's first URL
    // child (when it has one) taken and the scan going on. The last link
    // found wins. False when there is none.
    bool findLink (const juce::XmlElement& root, juce::String& link);

    // Reads the file's link. False, without any message, for a file that
    // cannot be read, is empty or larger than maxFileBytes, is not XML with a
    // root element, declares a document type (its entities could expand
    // without bound), or holds no link.
    bool readLink (const juce::File& file, juce::String& link);

    // "+" becomes a blank and "%" with two hexadecimal digits the byte of
    // that value, on the UTF-8 bytes of the text. False when the bytes
    // would hold a NUL or are not UTF-8: no usable name can come from them.
    bool unescape (const juce::String& text, juce::String& out);

    // The name a link stands for: "http:" followed by the unescaped link,
    // except the part from the first "((" up to the first "))" after it,
    // which stays as it is. False when an unescaped part is unusable.
    bool decodeLinkUrl (const juce::String& text, juce::String& out);
}
