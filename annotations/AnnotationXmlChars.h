#pragma once
// The characters the annotation file's XML check and its limit scan read
// markup by: they must agree to the byte.

namespace annotation_xml_check
{
    inline bool isSpace (char c)
    {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r';
    }

    // Names are limited to ASCII: the toolkit's parser classifies other
    // letters by the process locale, which may change under it.
    inline bool isNameStart (char c)
    {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
    }

    inline bool isNameChar (char c)
    {
        return isNameStart (c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
    }
}
