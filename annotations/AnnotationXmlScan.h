#pragma once
// The limits of the annotation file's XML check, looked for in the bytes as
// they are read, a piece at a time: a large file that breaks one is refused
// without ever being held whole. Reading 64 MiB into fresh memory takes more
// than a second on a loaded machine; the scan costs a fraction of that and
// holds no more than the piece it is given and the names it has met.
//
// The scan reads the markup as the check does as long as the text is
// well-formed; at anything the check refuses for another reason it stops
// and leaves that reason to the check. So a limit the scan finds broken,
// the check finds broken at the same place and tells in the same words
// (unless it refuses the text sooner for another reason).

#include "annotations/AnnotationXmlCheck.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

namespace annotation_xml_check
{
    class LimitScan
    {
    public:
        explicit LimitScan (const Limits& limits = {});

        // The next bytes of the text (a UTF-8 byte-order mark may lead).
        void feed (std::string_view bytes);

        // True once more bytes can tell nothing: a limit is broken, or the
        // text is not well-formed.
        bool finished() const { return state == State::broken || state == State::stopped; }

        // The check's reason when a limit is broken; empty otherwise.
        const std::string& brokenLimit() const { return reason; }

    private:
        enum class State
        {
            text,
            markup,             // after '<'
            declaration,        // after "<!"; literal holds what must follow
            comment,
            cdata,
            instruction,
            endTag,
            tagName,
            inTag,
            emptyTagEnd,        // after '/' in a tag
            attributeName,
            afterAttributeName,
            beforeValue,
            value,
            broken,
            stopped
        };

        Limits limits;
        State state = State::text;
        std::string reason;
        uint64_t lines = 1;

        std::string_view literal;    // the rest of "--" or "[CDATA[" after "<!"
        State afterLiteral = State::text;
        int closing = 0;             // how many '-', ']' or '?' stand just before
        std::string pending;         // the first bytes of a name that began in an earlier piece
        bool nameTooLong = false;
        uint64_t nameHash = 0;
        std::unordered_set<std::string> names;
        std::array<std::string, 64> recentNames;
        size_t attributes = 0;
        int depth = 0;
        char quote = 0;
        uint64_t valueBytes = 0;
        uint64_t referenceWork = 0;

        const char* skipSpaces (const char* p, const char* end);
        void startName();
        void keepNameBytes (const char* from, const char* to);
        bool countName (const char* from, const char* to);
        void breakLimit (std::string what);
    };

    // What the text read so far breaks of the limits (see LimitScan); empty
    // when it breaks none.
    std::string limitBrokenIn (std::string_view text, const Limits& limits = {});
}
