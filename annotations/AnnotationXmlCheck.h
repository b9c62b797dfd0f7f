#pragma once
// The check an annotation file's raw text passes before the toolkit's XML
// parser sees it. That parser is lax where it matters: it expands DTD
// entities without any limit (a few hundred bytes can ask for gigabytes),
// reads SYSTEM entities from other files, recurses once per nesting level,
// accepts mismatched end tags and unknown entities, and reads a NUL or a
// stray control byte as the end of the text. Text that passes this check is
// well-formed XML 1.0 without a document type declaration, nested no deeper
// than the limit, in valid UTF-8: the parser then reads exactly what any other
// XML reader would, and what is written back is XML again.

#include <cstddef>
#include <string>
#include <string_view>

namespace annotation_xml_check
{
    struct Verdict
    {
        bool ok = false;
        std::string reason;   // one line for the user when not ok
        size_t bodyOffset = 0; // where the text starts after a UTF-8 byte-order mark
    };

    constexpr int maxDepth = 32;

    Verdict checkText (std::string_view bytes, int depthLimit = maxDepth);
}
