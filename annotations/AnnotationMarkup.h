#pragma once
// Pieces of an annotation file kept as they were read, byte for byte, and
// what is done to a start tag without building a tree of it: reading an
// attribute's value, replacing it or adding one. Everything that reaches
// these functions was read by the XML reader (or written here), so the
// markup is well-formed: a start tag is '<', its name, then blanks, names,
// '=', blanks and quoted values, up to '>' or "/>".

#include <juce_core/juce_core.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace annotation_markup
{
    // Bytes of a file that was read, shared by everything kept of it, or
    // bytes of their own (a region changed since).
    class Markup
    {
    public:
        Markup() = default;
        Markup (std::shared_ptr<const std::string> text, size_t begin, size_t size)
            : shared (std::move (text)), from (begin), length (size) {}
        explicit Markup (std::string own)
            : shared (std::make_shared<const std::string> (std::move (own))), from (0), length (shared->size()) {}

        std::string_view view() const
        {
            return shared != nullptr ? std::string_view (*shared).substr (from, length) : std::string_view();
        }
        bool empty() const { return length == 0; }
        size_t size() const { return length; }

    private:
        std::shared_ptr<const std::string> shared;
        size_t from = 0, length = 0;
    };

    // One attribute of a start tag: its name, and its value as it stands
    // between the quotes (references not yet resolved) with where that
    // stands in the markup.
    struct Attribute
    {
        std::string_view name;
        std::string_view raw;
        size_t valueBegin = 0, valueEnd = 0;   // the value's first byte and its closing quote
    };

    // Calls fn for every attribute of the start tag at the front of markup,
    // in order, until it returns false.
    template <typename Fn>
    void forEachAttribute (std::string_view markup, Fn&& fn);

    // The value of an attribute as XML reads it: references resolved, each
    // line break and tab a blank.
    std::string decodeValue (std::string_view raw);

    // The value of the attribute named so, decoded; nothing when the tag has
    // none.
    std::optional<std::string> findAttribute (std::string_view markup, std::string_view name);

    // Where the start tag at the front of markup ends (just past its '>').
    size_t startTagEnd (std::string_view markup);

    // The markup with the attribute's value replaced, or with the attribute
    // added after the last one; value in UTF-8.
    std::string withAttribute (std::string_view markup, std::string_view name, std::string_view value);

    // The toolkit's escaping: letters, digits and a few marks stand as they
    // are, & " < > become entities, and every other character a numeric
    // reference (a line break too in an attribute value).
    void appendEscaped (std::string& out, std::string_view utf8, bool escapeLineBreaks);

    // Decodes the UTF-8 sequence at s[i]: its length, 0 when it is not one
    // (overlong forms, surrogates and values past U+10FFFF included).
    size_t decodeUtf8 (std::string_view s, size_t i, uint32_t& c);
    void appendUtf8 (std::string& out, uint32_t c);

    // A start tag's attributes as the viewer writes them: its own, in their
    // order, then those of a start tag read from a file that are not among
    // its own, in file order, with their values as read unless changed,
    // then those set since. An attribute of its own has the file's value
    // when the file's tag has it, else the value a new tag gives it. Only
    // what was changed is held apart: a tag read and left alone holds no
    // more than where it was read.
    class TagAttributes
    {
    public:
        // An attribute of its own, and its value in a new tag.
        struct Own
        {
            const char* name;
            const char* value;
        };

        TagAttributes() = default;
        // Its own attributes, from a table that lasts as long as the program.
        template <size_t count>
        explicit TagAttributes (const Own (&table)[count]) : ownTable (table), ownCount (count) {}

        bool has (std::string_view name) const;
        juce::String get (std::string_view name) const;
        // An attribute of its own keeps its place; one read from the file
        // takes the new value in its place; any other is appended.
        void set (std::string_view name, const juce::String& value);

        // The start tag read from a file (its name and attributes).
        void setFileTag (Markup startTag) { fileTag = std::move (startTag); }

        // Calls fn (name, value) for every attribute in writing order.
        template <typename Fn>
        void forEach (Fn&& fn) const;

    private:
        struct Change
        {
            std::string name;
            juce::String value;
            bool inFileTag = false;   // else appended after the file's
        };
        const Own* ownTable = nullptr;
        size_t ownCount = 0;
        std::vector<Change> changes;
        Markup fileTag;

        const Own* findOwn (std::string_view name) const;
        const Change* findChange (std::string_view name) const;
        static juce::String decoded (std::string_view raw);
    };

    //==============================================================================
    namespace detail
    {
        inline bool isSpace (char c)
        {
            return c == ' ' || c == '\t' || c == '\n' || c == '\r';
        }
    }

    template <typename Fn>
    void forEachAttribute (std::string_view s, Fn&& fn)
    {
        size_t i = 1;
        while (i < s.size() && ! detail::isSpace (s[i]) && s[i] != '>' && s[i] != '/')
            ++i;
        for (;;)
        {
            while (i < s.size() && detail::isSpace (s[i]))
                ++i;
            if (i >= s.size() || s[i] == '>' || s[i] == '/')
                return;
            const size_t nameBegin = i;
            while (i < s.size() && s[i] != '=' && ! detail::isSpace (s[i]))
                ++i;
            const auto name = s.substr (nameBegin, i - nameBegin);
            while (i < s.size() && s[i] != '"' && s[i] != '\'')
                ++i;
            if (i >= s.size())
                return;
            const char quote = s[i++];
            const size_t valueBegin = i;
            const auto close = s.find (quote, i);
            if (close == std::string_view::npos)
                return;
            i = close + 1;
            if (! fn (Attribute { name, s.substr (valueBegin, close - valueBegin), valueBegin, close }))
                return;
        }
    }

    template <typename Fn>
    void TagAttributes::forEach (Fn&& fn) const
    {
        for (size_t i = 0; i < ownCount; ++i)
        {
            const std::string_view name (ownTable[i].name);
            if (const auto* change = findChange (name))
                fn (name, change->value);
            else if (const auto value = findAttribute (fileTag.view(), name))
                fn (name, juce::String::fromUTF8 (value->data(), static_cast<int> (value->size())));
            else
                fn (name, juce::String::fromUTF8 (ownTable[i].value));
        }
        forEachAttribute (fileTag.view(), [&] (const Attribute& a) {
            if (findOwn (a.name) == nullptr)
            {
                if (const auto* change = findChange (a.name))
                    fn (a.name, change->value);
                else
                    fn (a.name, decoded (a.raw));
            }
            return true;
        });
        for (const auto& change : changes)
            if (! change.inFileTag && findOwn (change.name) == nullptr)
                fn (std::string_view (change.name), change.value);
    }
}
