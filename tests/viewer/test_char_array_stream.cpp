// Built-in SVG drawings: the line-array stream and the drawings made from it.

#include "annotations/AnnotationPath.h"
#include "platform/gui/CharArrayInputStream.h"

#include <gtest/gtest.h>

extern const char* const cropIconSvg[];

TEST (CharArrayInputStream, LinesEachFollowedByALineFeed)
{
    const char* const lines[] = { "ab", "c", nullptr };
    CharArrayInputStream stream (lines);
    // Each line gives its characters plus one line feed: "ab\n" is 3 and "c\n" is 2, so the total
    // is 5.
    EXPECT_EQ (stream.getTotalLength(), 5);

    char buffer[16] = {};
    EXPECT_EQ (stream.read (buffer, 4), 4);
    EXPECT_EQ (std::string (buffer, 4), "ab\nc");
    EXPECT_FALSE (stream.isExhausted());
    // Only the final line feed is left, so a request for 10 bytes returns 1.
    EXPECT_EQ (stream.read (buffer, 10), 1);
    EXPECT_EQ (buffer[0], '\n');
    EXPECT_TRUE (stream.isExhausted());
    EXPECT_EQ (stream.read (buffer, 10), 0);

    // Positions outside 0 to the length are clamped, not refused: -1 becomes 0 and 99 becomes 5,
    // and setPosition still reports success.
    EXPECT_TRUE (stream.setPosition (-1));
    EXPECT_EQ (stream.getPosition(), 0);
    EXPECT_TRUE (stream.setPosition (99));
    EXPECT_EQ (stream.getPosition(), 5);
    // Position 3 is just after "ab\n", which is the start of the second line.
    EXPECT_TRUE (stream.setPosition (3));
    EXPECT_EQ (stream.readNextLine(), "c");

    // An array holding only the terminator makes a stream of length zero that is exhausted from
    // the start.
    const char* const none[] = { nullptr };
    CharArrayInputStream empty (none);
    EXPECT_EQ (empty.getTotalLength(), 0);
    EXPECT_TRUE (empty.isExhausted());
}

TEST (CharArrayInputStream, TheCropIconIsADrawing)
{
    auto icon = createDrawableFromLines (cropIconSvg);
    ASSERT_NE (icon, nullptr);
    const auto bounds = icon->getDrawableBounds();
    EXPECT_GT (bounds.getWidth(), 30.0f);
    EXPECT_GT (bounds.getHeight(), 30.0f);

    // Something is drawn, dark on light.
    juce::Image image (juce::Image::ARGB, 48, 48, true);
    {
        juce::Graphics g (image);
        icon->drawWithin (g, { 0.0f, 0.0f, 48.0f, 48.0f }, juce::RectanglePlacement::centred, 1.0f);
    }
    int dark = 0, light = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            // Only fully opaque pixels are counted, and the red channel alone decides whether a
            // pixel is dark or light.
            if (c.getAlpha() == 255 && c.getRed() < 64)
                ++dark;
            if (c.getAlpha() == 255 && c.getRed() > 200)
                ++light;
        }
    EXPECT_GT (dark, 100);
    EXPECT_GT (light, 50);

    // Shared by the regions, made by the first factory that runs and
    // deleted at shutdown.
    AnnotationPath::deleteCropIcon();
    EXPECT_EQ (AnnotationPath::getCropIcon(), nullptr);
    // The created path is adopted and released at once; only its effect on the shared icon is
    // checked.
    qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
    EXPECT_NE (AnnotationPath::getCropIcon(), nullptr);
    // Deleted again so that later tests start with no icon.
    AnnotationPath::deleteCropIcon();
}
