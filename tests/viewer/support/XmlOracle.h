#pragma once
// Independent readers of the XML files the viewer writes: xmllint for
// well-formedness, and python3's xml.etree.ElementTree (which keeps attribute
// order) for the tree. Tests compare the tree dump with what they expect.

#include "support/TestFiles.h"

#include <string>

namespace xmloracle
{
    // True when both tools are installed.
    bool available();

    // For a check that uses the oracle when it is there: true when it is;
    // otherwise false, and in CI the current test fails.
    bool forCheck();

    // `xmllint --noout file` succeeds.
    bool wellFormed (const std::string& path, std::string* complaint = nullptr);

    // The tree as ElementTree reads it, one element per line, indented two
    // spaces per level: `Tag name="value" ...`, values as JSON strings, then
    // ` text="..."` when the element holds non-blank text. Empty when the
    // file does not parse.
    std::string dumpTree (const std::string& path);

    // The whole document as python3's minidom reads it, comments and
    // processing instructions (inside the root element and around it)
    // included: one node a line, indented two spaces per level; an element
    // as in dumpTree, a comment as `<!--data-->` and a processing instruction
    // as `<?target data?>` (JSON-quoted), a text node as `text="..."` when it
    // is not blank. Empty when the file does not parse.
    std::string dumpDocument (const std::string& path);
}

#define REQUIRE_XML_ORACLE()                                                           \
    do {                                                                               \
        if (! xmloracle::available())                                                  \
            SKIP_OR_FAIL_IN_CI ("python3 or xmllint is not installed: the XML oracle cannot run"); \
    } while (false)
