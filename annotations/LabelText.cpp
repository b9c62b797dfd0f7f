#include "annotations/LabelText.h"

namespace label_text
{
namespace
{
    using CharPointer = juce::String::CharPointerType;

    bool isBlank (juce::juce_wchar c)
    {
        return juce::CharacterFunctions::isWhitespace (c) && c != '\r' && c != '\n';
    }

    bool isLineEnd (juce::juce_wchar c)
    {
        return c == '\r' || c == '\n';
    }

    // The pieces the toolkit's editor lays a line out in: runs of blanks and
    // runs of anything else, each as wide as the font measures it alone.
    template <typename Visit>
    void forEachPiece (CharPointer p, CharPointer end, Visit&& visit)
    {
        while (p != end)
        {
            const auto start = p;
            const bool blank = isBlank (*p);
            while (p != end && ! isLineEnd (*p) && isBlank (*p) == blank)
                ++p;
            visit (start, p, blank);
        }
    }

    // The editor's test for a position past the end of a line.
    bool passes (float x, float lineWidth)
    {
        return x - 0.0001f >= lineWidth;
    }

    // Lines are made from the text as far as it is looked at; a line is
    // closed when a word passes its end, and the blanks before that word
    // close it too (they would only hang past the end).
    class LineMaker
    {
    public:
        LineMaker (const juce::Font& f, float width) : font (f), lineWidth (width) {}

        // False once the lines are full.
        bool addWord (CharPointer start, CharPointer end)
        {
            const juce::String word (start, end);
            const float w = font.getStringWidthFloat (word);
            if (! passes (x + pendingWidth + w, lineWidth))
                return place (word, w);
            if (! passes (w, lineWidth))
                return newLine() && place (word, w);

            // A run wider than a line is broken where the line ends, at least
            // a character a line; its first piece follows what the line holds.
            if (x > 0.0f && ! newLine())
                return false;
            juce::GlyphArrangement glyphs;
            glyphs.addLineOfText (font, word, 0.0f, 0.0f);
            auto c = start;
            int first = 0;
            float room = lineWidth - pendingWidth;
            while (c != end)
            {
                const float left = first < glyphs.getNumGlyphs() ? glyphs.getGlyph (first).getLeft() : 0.0f;
                auto pieceEnd = c;
                int i = first;
                do
                {
                    ++pieceEnd;
                    ++i;
                } while (pieceEnd != end && i < glyphs.getNumGlyphs() && ! passes (glyphs.getGlyph (i).getRight() - left, room));
                const juce::String piece (c, pieceEnd);
                place (piece, font.getStringWidthFloat (piece));
                c = pieceEnd;
                first = i;
                room = lineWidth;
                if (c != end && ! newLine())
                    return false;
            }
            return true;
        }

        void addBlanks (CharPointer start, CharPointer end)
        {
            const juce::String blanks (start, end);
            pending += blanks;
            pendingWidth += font.getStringWidthFloat (blanks);
        }

        bool lineEnd()
        {
            return closeLine (false);
        }

        // The lines made: the open one too when it holds anything, none
        // empty at the end (they would show nothing), at least one.
        Shown finish (bool cut)
        {
            if (! full && (line.isNotEmpty() || pending.isNotEmpty()) && ! closeLine (false))
                cut = true;
            while (lines.size() > 1 && lines[lines.size() - 1].isEmpty())
            {
                lines.remove (lines.size() - 1);
                widths.remove (widths.size() - 1);
            }
            if (lines.isEmpty())
            {
                lines.add ({});
                widths.add (0.0f);
            }
            if (cut)
                endWithEllipsis (lines.getReference (lines.size() - 1), widths.getReference (widths.size() - 1));

            Shown shown;
            shown.lines = lines.joinIntoString ("\n");
            shown.lineCount = lines.size();
            shown.cut = cut;
            for (const float w : widths)
                shown.width = std::max (shown.width, w);
            shown.height = font.getHeight() * static_cast<float> (lines.size());
            return shown;
        }

        bool isFull() const { return full; }

    private:
        const juce::Font& font;
        const float lineWidth;
        juce::StringArray lines;
        juce::Array<float> widths;
        juce::String line, pending;
        float x = 0.0f, contentWidth = 0.0f, pendingWidth = 0.0f;
        bool full = false;

        bool place (const juce::String& piece, float w)
        {
            line += pending;
            x += pendingWidth;
            pending.clear();
            pendingWidth = 0.0f;
            line += piece;
            x += w;
            contentWidth = x;
            return true;
        }

        bool newLine()
        {
            return closeLine (true);
        }

        bool closeLine (bool byWrap)
        {
            if (full)
                return false;
            if (lines.size() == mostLines)
            {
                full = true;
                return false;
            }
            if (! byWrap)
            {
                // The blanks at the end of a line that the text ends itself
                // stay (they draw nothing).
                line += pending;
            }
            lines.add (line);
            widths.add (contentWidth);
            line.clear();
            pending.clear();
            x = contentWidth = pendingWidth = 0.0f;
            return true;
        }

        void endWithEllipsis (juce::String& last, float& width) const
        {
            const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
            auto kept = last.trimEnd();
            while (kept.isNotEmpty() && passes (font.getStringWidthFloat (kept + ellipsis), lineWidth))
                kept = kept.dropLastCharacters (1).trimEnd();
            last = kept + ellipsis;
            // What the box measures: the pieces as the editor lays them out.
            width = 0.0f;
            float at = 0.0f;
            forEachPiece (last.getCharPointer(), last.getCharPointer().findTerminatingNull(),
                          [&] (CharPointer s, CharPointer e, bool blank) {
                              at += font.getStringWidthFloat (juce::String (s, e));
                              if (! blank)
                                  width = at;
                          });
        }
    };
}

juce::Font font()
{
    return juce::Font (region_geometry::labelFontHeight);
}

Shown shownLines (const juce::String& text)
{
    if (text.isEmpty())
        return {};

    const auto f = font();
    LineMaker maker (f, region_geometry::labelMaxWidth);

    // Only the start of the text is looked at: what the lines can hold.
    auto end = text.getCharPointer();
    for (int n = 0; n < mostCharactersLookedAt && ! end.isEmpty(); ++n)
        ++end;
    bool cut = ! end.isEmpty();

    auto p = text.getCharPointer();
    while (p != end && ! maker.isFull())
    {
        if (isLineEnd (*p))
        {
            const bool pair = *p == '\r' && (p + 1) != end && *(p + 1) == '\n';
            ++p;
            if (pair)
                ++p;
            if (! maker.lineEnd())
                break;
            continue;
        }
        const auto start = p;
        const bool blank = isBlank (*p);
        while (p != end && ! isLineEnd (*p) && isBlank (*p) == blank)
            ++p;
        if (blank)
            maker.addBlanks (start, p);
        else if (! maker.addWord (start, p))
            break;
    }
    if (maker.isFull() || p != end)
        cut = true;
    return maker.finish (cut);
}

bool hasRunWiderThanALine (const juce::String& text)
{
    // A run of this many characters fits on a line in any script the
    // label font covers (its widest glyphs are about a font height wide).
    constexpr int surelyFitting = 12;
    const auto f = font();
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto start = p;
        const bool blank = p.isWhitespace();
        int length = 0;
        while (! p.isEmpty() && p.isWhitespace() == blank)
        {
            ++p;
            ++length;
        }
        if (! blank && length > surelyFitting
            && passes (f.getStringWidthFloat (juce::String (start, p)), region_geometry::labelMaxWidth))
            return true;
    }
    return false;
}

bool isEditable (const juce::String& text)
{
    // Four bytes at most a character: most long labels are told at once.
    if (text.getNumBytesAsUTF8() <= static_cast<size_t> (mostEditableCharacters))
        return true;
    if (text.getNumBytesAsUTF8() > 4 * static_cast<size_t> (mostEditableCharacters))
        return false;
    return text.length() <= mostEditableCharacters;
}

region_geometry::LabelSize boxSize (float textWidth, float textHeight)
{
    region_geometry::LabelInput in;
    in.hasEditor = true;
    in.readOnly = true;
    in.textEmpty = false;
    in.textWidth = textWidth;
    in.textHeight = textHeight;
    in.borderLeft = in.borderRight = in.borderTop = in.borderBottom = border;
    return region_geometry::labelSize (in);
}

void drawLabelBox (juce::Graphics& g, juce::Rectangle<int> box, const juce::String& lines, juce::Colour background,
                   juce::Colour ink)
{
    // As the editor paints: its background, its text inside the border,
    // clipped there, then its outline.
    g.setColour (background);
    g.fillRect (box);

    {
        const juce::Graphics::ScopedSaveState saved (g);
        if (g.reduceClipRegion (box.reduced (border)))
        {
            // The editor's text starts 4 pixels inside its border (its
            // indents) and lays each piece of a line out on its own.
            g.setOrigin (box.getPosition() + juce::Point<int> (border + 4, border + 4));
            const auto f = font();
            g.setColour (ink);
            g.setFont (f);
            const float lineHeight = f.getHeight();
            const float baselineBelowTop = lineHeight - f.getDescent();
            float lineY = 0.0f;
            auto p = lines.getCharPointer();
            const auto end = p.findTerminatingNull();
            while (true)
            {
                auto lineEnd = p;
                while (lineEnd != end && *lineEnd != '\n')
                    ++lineEnd;
                float x = 0.0f;
                const auto baseline = static_cast<float> (juce::roundToInt (lineY + baselineBelowTop));
                forEachPiece (p, lineEnd, [&] (CharPointer s, CharPointer e, bool blank) {
                    const juce::String piece (s, e);
                    if (! blank)
                    {
                        juce::GlyphArrangement glyphs;
                        glyphs.addLineOfText (f, piece, x, baseline);
                        glyphs.draw (g);
                    }
                    x += f.getStringWidthFloat (piece);
                });
                if (lineEnd == end)
                    break;
                p = lineEnd + 1;
                lineY += lineHeight;
            }
        }
    }

    g.setColour (juce::Colours::black);
    g.drawRect (box);
}
}
