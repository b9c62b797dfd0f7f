#pragma once
// The check an annotation file's raw text passes before the toolkit's XML
// parser sees it. That parser is lax where it matters: it expands DTD
// entities without any limit (a few hundred bytes can ask for gigabytes),
// reads SYSTEM entities from other files, recurses once per nesting level,
// accepts mismatched end tags and unknown entities, and reads a NUL or a
// stray control byte as the end of the text. Text that passes this check is
// well-formed XML 1.0 (blanks before its XML declaration aside) without a
// document type declaration, nested no deeper than the limit, in valid UTF-8:
// the parser then reads exactly what any other XML reader would, and what is
// written back is XML again.
//
// The parser is slow, too, where a file can make it so, and it runs on the
// message thread: every element and attribute name goes into the toolkit's
// one pool of names, which inserts into a sorted array (a file of 400,000
// different names took over a minute), and an attribute value is copied
// again at every escaped character (one value of 1 MB took over a second,
// one four times as long sixteen times that). The limits below are far
// above any annotation file and keep the parse of the largest file allowed
// about as quick as that of any other file its size.
//
// The check also says where the file's comments and processing instructions
// stand, which the parser drops: they are kept and written back in place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace annotation_xml_check
{
    struct Limits
    {
        int depth = 32;                // levels of nested elements
        size_t names = 4096;           // different element and attribute names
        size_t attributes = 256;       // attributes of one element
        // For every reference in an attribute value, the bytes of the value
        // before it: what the parser copies again there.
        uint64_t referenceWork = uint64_t { 1 } << 30;
    };

    // A comment ("<!--...-->") or processing instruction ("<?...?>"):
    // where its markup stands in the text checked, and whether it comes
    // before the root element, inside it or after it.
    struct Remark
    {
        enum class Place { beforeRoot, inRoot, afterRoot };
        Place place = Place::inRoot;
        size_t begin = 0;
        size_t end = 0;
    };

    struct Verdict
    {
        bool ok = false;
        std::string reason;    // one line for the user when not ok
        size_t bodyOffset = 0; // where the text starts after a UTF-8 byte-order mark
        // When ok: the comments and processing instructions in text order
        // (an XML declaration is none), and an element name the text does
        // not use.
        std::vector<Remark> remarks;
        std::string unusedName;
    };

    constexpr int maxDepth = Limits {}.depth;

    Verdict checkText (std::string_view bytes, const Limits& limits = {});
}
