// The toolbar: the line-array stream its icons are read through, the item
// factory, the toolbar component, and every built-in icon checked by the
// toolkit's parser and by independent readers (xmllint, ImageMagick).

#include "CommandTestTarget.h"

#include "app/ToolbarComp.h"
#include "app/ViewerCommandId.h"
#include "app/ViewerIcons.h"
#include "app/ViewerToolbarItemFactory.h"
#include "platform/gui/CharArrayInputStream.h"

#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

// ---------------------------------------------------------------------------
// The stream over text lines.

TEST (CharArrayInputStream, JoinsTheLinesEachEndedByALineFeed)
{
    // Each line counts with a line feed after it, the last included, so "ab" and "c" make the 5
    // bytes "ab\nc\n"; the null pointer ends the array and adds nothing.
    const char* const lines[] = { "ab", "c", nullptr };
    CharArrayInputStream stream (lines);
    EXPECT_EQ (stream.getTotalLength(), 5);
    EXPECT_EQ (stream.getPosition(), 0);

    char bytes[16] = {};
    // Asking for 4 stops just before the final line feed, so the stream is not yet exhausted.
    EXPECT_EQ (stream.read (bytes, 4), 4);
    EXPECT_EQ (std::string (bytes, 4), "ab\nc");
    EXPECT_FALSE (stream.isExhausted());
    // Only one byte is left, so a request for 10 returns 1 and leaves the position at the total
    // length.
    EXPECT_EQ (stream.read (bytes, 10), 1);
    EXPECT_EQ (bytes[0], '\n');
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.getPosition(), 5);
    // At the end a read returns 0, and a negative count also returns 0 without moving the
    // position.
    EXPECT_EQ (stream.read (bytes, 10), 0);
    EXPECT_EQ (stream.read (bytes, -3), 0);
    EXPECT_EQ (stream.getPosition(), 5);
}

TEST (CharArrayInputStream, PositionsAreClampedToTheText)
{
    const char* const lines[] = { "ab", "c", nullptr };
    CharArrayInputStream stream (lines);

    // setPosition still returns true when the position is outside the text; it clamps into 0 to 5,
    // so -1 gives 0 and 1000 gives 5.
    EXPECT_TRUE (stream.setPosition (-1));
    EXPECT_EQ (stream.getPosition(), 0);
    EXPECT_TRUE (stream.setPosition (1000));
    EXPECT_EQ (stream.getPosition(), 5);
    EXPECT_TRUE (stream.isExhausted());
    // A position past 32 bits is past the end, not its low bits.
    EXPECT_TRUE (stream.setPosition ((juce::int64) 1 << 32 | 2));
    EXPECT_EQ (stream.getPosition(), 5);
    // Position 3 is the start of "c", because "ab\n" fills positions 0 to 2.
    EXPECT_TRUE (stream.setPosition (3));
    char c = 0;
    EXPECT_EQ (stream.read (&c, 1), 1);
    EXPECT_EQ (c, 'c');
}

TEST (CharArrayInputStream, TheToolkitsReadersWorkOverIt)
{
    // The empty line still gets its own line feed, so the text holds a blank line between "<svg>"
    // and "  <g/>".
    const char* const lines[] = { "<svg>", "", "  <g/>", "</svg>", nullptr };
    {
        CharArrayInputStream stream (lines);
        // readNextLine hands back each line without its line feed, the empty line as "".
        EXPECT_EQ (stream.readNextLine(), "<svg>");
        EXPECT_EQ (stream.readNextLine(), "");
        EXPECT_EQ (stream.readNextLine(), "  <g/>");
        EXPECT_EQ (stream.readNextLine(), "</svg>");
        EXPECT_TRUE (stream.isExhausted());
        // Once exhausted, readNextLine also returns "", just as the real empty line did, so an
        // empty result alone does not mark the end.
        EXPECT_EQ (stream.readNextLine(), "");
    }
    {
        CharArrayInputStream stream (lines);
        EXPECT_EQ (stream.readEntireStreamAsString(), "<svg>\n\n  <g/>\n</svg>\n");
        // "<svg>\n" fills positions 0 to 5, so position 6 is the empty line's line feed and the
        // rest starts there.
        EXPECT_TRUE (stream.setPosition (6));
        EXPECT_EQ (stream.readEntireStreamAsString(), "\n  <g/>\n</svg>\n");
    }
    {
        // An array holding only the terminator gives a stream of length 0 that is exhausted from
        // the start.
        const char* const none[] = { nullptr };
        CharArrayInputStream stream (none);
        EXPECT_EQ (stream.getTotalLength(), 0);
        EXPECT_TRUE (stream.isExhausted());
        EXPECT_EQ (stream.readEntireStreamAsString(), "");
    }
}

TEST (CharArrayInputStream, TextThatIsNoDrawingMakesNone)
{
    const char* const notSvg[] = { "hello", nullptr };
    const char* const brokenSvg[] = { "<svg xmlns=\"http://www.w3.org/2000/svg\">", "<path d=\"M0 0 L", nullptr };
    const char* const otherXml[] = { "<html/>", nullptr };
    // Plain text, an SVG cut off inside a path and its element, and XML whose root is not svg each
    // give nullptr rather than a drawing.
    EXPECT_EQ (createDrawableFromLines (notSvg), nullptr);
    EXPECT_EQ (createDrawableFromLines (brokenSvg), nullptr);
    EXPECT_EQ (createDrawableFromLines (otherXml), nullptr);
}

// ---------------------------------------------------------------------------
// The built-in icons.

namespace
{
    // The command ids that must have a built-in icon; the set of ids gathered from viewerIcons()
    // has to equal it exactly, with none missing and none extra.
    const std::set<int> toolbarCommands = { 4096, 4128, 4129, 4130, 4131, 4132, 4133, 8192, 8193,
                                            12289, 12290, 12291, 24832, 24833, 24834, 24835, 24836, 28672 };

    std::string iconPath (const ViewerIcon& icon)
    {
        // Icon files are looked up by the icon's name, with ".svg" added, under app/icons in the
        // source directory the build passes in.
        return std::string (KESTRIN_SOURCE_DIR) + "/app/icons/" + icon.name + ".svg";
    }

    std::string joined (const char* const* lines)
    {
        // Rebuilds the text the way the stream lays it out, each line followed by a line feed, so
        // comparing it with the file's bytes also checks the file's last line feed.
        std::string text;
        for (; *lines != nullptr; ++lines)
            text += std::string (*lines) + "\n";
        return text;
    }

    // The drawing at size x size on white, as interleaved 8-bit RGB.
    std::vector<uint8_t> renderWithToolkit (juce::Drawable& drawable, int size)
    {
        // The last argument clears the image; it is then filled white, so transparent areas of the
        // icon come out white as in the other renderers.
        juce::Image image (juce::Image::RGB, size, size, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colours::white);
            // The drawing's own area (its viewBox), as another renderer places it.
            auto area = drawable.getDrawableBounds();
            // A composite's content area is its viewBox, so empty margins scale as they do when
            // librsvg renders at -w/-h; other drawables fall back to their drawn bounds.
            if (auto* composite = dynamic_cast<juce::DrawableComposite*> (&drawable))
                area = composite->getContentArea();
            const juce::Rectangle<float> target (0.0f, 0.0f, (float) size, (float) size);
            // stretchToFit maps the area onto the full size x size square without keeping its
            // aspect ratio.
            drawable.draw (g, 1.0f, juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit).getTransformToFit (area, target));
        }
        std::vector<uint8_t> rgb;
        // Pixels are appended row by row as R, G, B, the same order renderWithLibrsvg uses, so
        // byte i means the same thing in both vectors.
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto c = data.getPixelColour (x, y);
                rgb.insert (rgb.end(), { c.getRed(), c.getGreen(), c.getBlue() });
            }
        return rgb;
    }

    // The share of pixels ImageMagick draws darker than near-white when it
    // renders the file on white; -1 when it cannot read it.
    double drawnShareByImageMagick (const std::string& path)
    {
        std::string output;
        // Flattened on white and turned grey, pixels lighter than 80% become white and the rest
        // black; negating makes drawn pixels white, so fx:mean is the drawn share in 0 to 1.
        // Errors go into the output for the failure message.
        const std::string command = "convert -background white " + testfiles::shellQuote (path)
                                  + " -flatten -colorspace Gray -threshold 80% -negate -format '%[fx:mean]' info: 2>&1";
        if (testfiles::run (command, &output) != 0)
        {
            ADD_FAILURE() << command << "\n" << output;
            return -1;
        }
        // atof gives 0 for output that is not a number, which then fails the caller's check for
        // more than 0.05.
        return std::atof (output.c_str());
    }

    // librsvg's rendering of the file at size x size on white, as RGB.
    std::vector<uint8_t> renderWithLibrsvg (const std::string& path, int size)
    {
        // A fresh temporary directory for each call keeps one icon's PNG from being read for
        // another.
        const std::string out = testfiles::makeTempDir ("icon") + "/icon.png";
        const std::string command = "rsvg-convert -w " + std::to_string (size) + " -h " + std::to_string (size)
                                  + " -b white -f png -o " + testfiles::shellQuote (out) + " " + testfiles::shellQuote (path) + " 2>&1";
        std::string output;
        if (testfiles::run (command, &output) != 0)
        {
            ADD_FAILURE() << command << "\n" << output;
            return {};
        }
        const auto image = juce::ImageFileFormat::loadFrom (juce::File (out));
        // An unreadable or wrongly sized PNG gives an empty vector, which fails the caller's size
        // assertion.
        if (image.getWidth() != size || image.getHeight() != size)
            return {};
        std::vector<uint8_t> rgb;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto c = image.getPixelAt (x, y);
                rgb.insert (rgb.end(), { c.getRed(), c.getGreen(), c.getBlue() });
            }
        return rgb;
    }
}

TEST (ViewerIcons, EveryToolbarCommandHasAnIconBuiltFromItsFile)
{
    std::set<int> withIcon;
    for (const auto& icon : viewerIcons())
    {
        SCOPED_TRACE (icon.name);
        // Gathered from every icon and compared with toolbarCommands after the loop.
        withIcon.insert (icon.commandId);

        // The compiled lines are the file's text.
        const auto bytes = testfiles::readFile (iconPath (icon));
        ASSERT_FALSE (bytes.empty());
        // The compiled lines must reproduce the file byte for byte, so an edited .svg whose lines
        // were not rebuilt is caught here.
        EXPECT_EQ (joined (icon.lines), std::string (bytes.begin(), bytes.end()));

        auto drawable = createViewerIcon (icon.commandId);
        ASSERT_NE (drawable, nullptr);
        const auto bounds = drawable->getDrawableBounds();
        EXPECT_FALSE (bounds.isEmpty());
        // Every icon has to draw inside the 32 x 32 square.
        EXPECT_TRUE (juce::Rectangle<float> (0, 0, 32, 32).contains (bounds)) << bounds.toString();
    }
    EXPECT_EQ (withIcon, toolbarCommands);
    // A command without an icon gives no drawable, and an unknown id gives no lines.
    EXPECT_EQ (createViewerIcon (ViewerCommandId::about), nullptr);
    EXPECT_EQ (findViewerIconLines (999), nullptr);
}

TEST (ViewerIcons, WellFormedAndDrawnByOtherReaders)
{
    REQUIRE_TOOL ("xmllint");
    REQUIRE_TOOL ("convert");

    for (const auto& icon : viewerIcons())
    {
        SCOPED_TRACE (icon.name);
        const std::string path = iconPath (icon);
        std::string output;
        // xmllint --noout prints nothing for a well-formed file and exits non-zero for a malformed
        // one; its messages are kept for the failure.
        EXPECT_EQ (testfiles::run ("xmllint --noout " + testfiles::shellQuote (path) + " 2>&1", &output), 0) << output;

        // Not blank: a good share of the picture is drawn.
        EXPECT_GT (drawnShareByImageMagick (path), 0.05);
    }
}

// The toolkit's SVG reader takes a subset of SVG; a drawing outside it would
// come out wrong without any error. librsvg draws the full language.
TEST (ViewerIcons, TheToolkitDrawsThemAsLibrsvgDoes)
{
    REQUIRE_TOOL ("rsvg-convert");

    // 64 x 64 pixels at 3 bytes each: 12288 bytes per rendering.
    constexpr int size = 64;
    for (const auto& icon : viewerIcons())
    {
        SCOPED_TRACE (icon.name);
        const auto reference = renderWithLibrsvg (iconPath (icon), size);
        ASSERT_EQ (reference.size(), (size_t) size * size * 3);

        auto drawable = createViewerIcon (icon.commandId);
        ASSERT_NE (drawable, nullptr);
        const auto ours = renderWithToolkit (*drawable, size);

        // Edge smoothing differs a little; a misread shape or colour moves
        // whole areas.
        double difference = 0;
        int far = 0;
        for (size_t i = 0; i < ours.size(); ++i)
        {
            // Each byte differs by d; a difference above 96 counts as far, as a wrong shape or
            // colour would give.
            const int d = std::abs ((int) ours[i] - (int) reference[i]);
            difference += d;
            far += d > 96 ? 1 : 0;
        }
        // The mean byte difference must stay under 3, and far bytes under 1 %: 64 * 64 * 3 / 100 =
        // 122.
        EXPECT_LT (difference / (double) ours.size(), 3.0);
        EXPECT_LT (far, size * size * 3 / 100);
    }
}

// ---------------------------------------------------------------------------
// The item factory and the toolbar.

TEST (ViewerToolbarItemFactory, ItemIdListsInOrder)
{
    // A null command manager is enough for listing item ids.
    ViewerToolbarItemFactory factory (nullptr);
    juce::Array<int> all, defaults;
    factory.getAllToolbarItemIds (all);
    factory.getDefaultItemSet (defaults);

    // Every button id comes first; -1, -2 and -3 are the toolkit's separator, spacer and flexible
    // spacer items.
    EXPECT_EQ (all, juce::Array<int> ({ 4096, 4128, 4129, 4133, 28672, 12291, 12289, 24836, 12290, 8192, 8193,
                                        4130, 4131, 4132, 24832, 24833, 24834, 24835, -1, -2, -3 }));
    // 17 buttons and 5 separators (-1); Slide Annotations (12290) is not part of the default set.
    EXPECT_EQ (defaults, juce::Array<int> ({ 4096, -1, 12289, 24836, -1, 4128, 4129, 4133, 28672, -1, 8192, 8193, -1,
                                             4131, 4130, 4132, -1, 24832, 24833, 24834, 24835, 12291 }));
}

TEST (ViewerToolbarItemFactory, ButtonsCarryTheirLabelAsTooltipAndTriggerTheirCommand)
{
    CommandTestManager commands;
    ViewerToolbarItemFactory factory (&commands.manager);

    const std::map<int, std::string> labels = {
        { 4096, "Open Image" }, { 4128, "File Properties" }, { 4129, "Split Image into RGB Channels" },
        { 4130, "Rotate Right" }, { 4131, "Rotate Left" }, { 4132, "Joystick Mode" },
        { 4133, "Split Image into Grayscale Channels" }, { 8192, "Zoom In" }, { 8193, "Zoom Out" },
        { 12289, "Copy to Clipboard" }, { 12290, "Slide Annotations" }, { 12291, "Ruler Tool" },
        { 24832, "Arrow Tool" }, { 24833, "Rectangle Tool" }, { 24834, "Ellipse Tool" },
        { 24835, "Freehand Tool" }, { 24836, "Output Crop Tool" }, { 28672, "Adjust Image Levels" } };

    for (const auto& [id, label] : labels)
    {
        SCOPED_TRACE (id);
        // createItem returns a new component that the caller owns; unique_ptr deletes it.
        std::unique_ptr<juce::ToolbarItemComponent> item (factory.createItem (id));
        auto* button = dynamic_cast<juce::ToolbarButton*> (item.get());
        ASSERT_NE (button, nullptr);
        EXPECT_EQ (button->getItemId(), id);
        EXPECT_EQ (button->getButtonText(), juce::String (label));
        EXPECT_EQ (button->getTooltip(), juce::String (label));
        EXPECT_EQ (button->getCommandID(), id);
        // Clicking runs the command; it does not toggle the button.
        EXPECT_FALSE (button->getClickingTogglesState());
    }

    // An unknown id, the ids next to valid ones, and the separator id all give no component from
    // createItem.
    for (int id : { 999, 0, 4097, 24837, -1 })
        EXPECT_EQ (std::unique_ptr<juce::ToolbarItemComponent> (factory.createItem (id)), nullptr) << id;
}

TEST (ToolbarComp, DefaultSetAndItsPlace)
{
    CommandTestManager commands;
    ToolbarComp comp (&commands.manager);
    auto& toolbar = comp.getToolbar();

    int buttons = 0, separators = 0;
    for (int i = 0; i < toolbar.getNumItems(); ++i)
    {
        const int id = toolbar.getItemId (i);
        // The default set built by the component leaves out Slide Annotations.
        EXPECT_NE (id, ViewerCommandId::slideAnnotations);
        if (dynamic_cast<juce::ToolbarButton*> (toolbar.getItemComponent (i)) != nullptr)
            ++buttons;
        else if (id == juce::ToolbarItemFactory::separatorBarId)
            ++separators;
    }
    EXPECT_EQ (buttons, 17);
    EXPECT_EQ (separators, 5);
    EXPECT_TRUE (toolbar.isVisible());
    EXPECT_EQ (toolbar.getParentComponent(), &comp);

    comp.setBounds (0, 0, 700, 40);
    // The toolbar keeps a thickness of 32 along the top edge even when the component is 40 high;
    // set vertical, it is 32 wide instead.
    EXPECT_EQ (toolbar.getBounds(), juce::Rectangle<int> (0, 0, 700, 32));
    toolbar.setVertical (true);
    comp.setBounds (0, 0, 40, 500);
    EXPECT_EQ (toolbar.getBounds(), juce::Rectangle<int> (0, 0, 32, 500));
}

TEST (ToolbarComp, ButtonsFollowTheirCommandsState)
{
    CommandTestManager commands;
    ToolbarComp comp (&commands.manager);
    auto& toolbar = comp.getToolbar();

    // The ids of the toolbar's buttons that are currently enabled; separators and other items are
    // skipped.
    auto enabledIds = [&toolbar]
    {
        std::set<int> ids;
        for (int i = 0; i < toolbar.getNumItems(); ++i)
            if (auto* button = dynamic_cast<juce::ToolbarButton*> (toolbar.getItemComponent (i)))
                if (button->isEnabled())
                    ids.insert (button->getItemId());
        return ids;
    };

    // Nothing open: only Open works.
    EXPECT_EQ (enabledIds(), std::set<int> { 4096 });

    // A slide opens: the image commands follow once the manager's status
    // message arrives.
    commands.target.state = slideOpenState();
    // Button states change only once the manager's posted status message is delivered, so the set
    // is read after deliverPendingMessages.
    commands.manager.commandStatusChanged();
    ASSERT_TRUE (deliverPendingMessages());
    // Even with a slide open, both split commands and Slide Annotations stay off in
    // slideOpenState.
    EXPECT_EQ (enabledIds(), (std::set<int> { 4096, 4128, 8192, 8193, 4130, 4131, 4132, 12289, 28672,
                                              12291, 24832, 24833, 24834, 24835, 24836 }));

    // At the finest level at 300 % Zoom In goes off.
    commands.target.state.canZoomIn = false;
    commands.manager.commandStatusChanged();
    ASSERT_TRUE (deliverPendingMessages());
    EXPECT_EQ (enabledIds(), (std::set<int> { 4096, 4128, 8193, 4130, 4131, 4132, 12289, 28672,
                                              12291, 24832, 24833, 24834, 24835, 24836 }));
}

TEST (ToolbarComp, PaintsItsButtonsWithTheImageCommandsFadedWhenNothingIsOpen)
{
    CommandTestManager commands;
    ToolbarComp comp (&commands.manager);
    comp.setBounds (0, 0, 800, 32);

    // Snapshots the item with this id, shrunk by 4 pixels on each side to leave out the button's
    // edge; an absent id gives an invalid image.
    auto snapshotOf = [&comp] (int id)
    {
        auto& toolbar = comp.getToolbar();
        for (int i = 0; i < toolbar.getNumItems(); ++i)
            if (toolbar.getItemId (i) == id)
                return comp.createComponentSnapshot (toolbar.getItemComponent (i)->getBounds().reduced (4), true);
        return juce::Image();
    };
    const auto disabled = snapshotOf (ViewerCommandId::zoomIn);
    commands.target.state = slideOpenState();
    commands.manager.commandStatusChanged();
    ASSERT_TRUE (deliverPendingMessages());
    const auto enabled = snapshotOf (ViewerCommandId::zoomIn);
    ASSERT_TRUE (disabled.isValid());
    // Both snapshots must cover the same area so that their contrasts compare.
    ASSERT_EQ (disabled.getBounds(), enabled.getBounds());

    // Faded means closer to the toolbar's background (the corner pixel of
    // the area): half the contrast of the enabled drawing.
    auto contrast = [] (const juce::Image& image)
    {
        // The snapshot may be transparent, so it is drawn over white first and every pixel is then
        // opaque.
        juce::Image flat (juce::Image::RGB, image.getWidth(), image.getHeight(), true);
        {
            juce::Graphics g (flat);
            g.fillAll (juce::Colours::white);
            g.drawImageAt (image, 0, 0);
        }
        const auto background = flat.getPixelAt (0, 0);
        double sum = 0;
        for (int y = 0; y < flat.getHeight(); ++y)
            for (int x = 0; x < flat.getWidth(); ++x)
            {
                const auto c = flat.getPixelAt (x, y);
                sum += std::abs (c.getRed() - background.getRed()) + std::abs (c.getGreen() - background.getGreen())
                     + std::abs (c.getBlue() - background.getBlue());
            }
        // The mean over all pixels of the summed channel differences from the corner, from 0 up to
        // 765.
        return sum / (flat.getWidth() * flat.getHeight());
    };
    EXPECT_GT (contrast (enabled), 30.0);
    // The faded drawing's contrast must lie within 40 % to 60 % of the enabled one's.
    EXPECT_NEAR (contrast (disabled), 0.5 * contrast (enabled), 0.1 * contrast (enabled));
}
