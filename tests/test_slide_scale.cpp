// A slide's one scale from what it says about itself: the microns per pixel
// from the scanner's description, else a resolution a slide can have, else
// the objective the scanner names; and the magnification that goes with
// them, the named objective or the one the microns per pixel stand for.

#include "formats/qn_slide_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST (SlideScale, FromTheDescriptionTheResolutionOrTheObjective)
{
    struct Case
    {
        const char* description;
        int objective;
        double ppi;
        double micronsPerPixel;   // 0: no scale
        double magnification;     // 0: none
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        // A scanner's description; Aperio's AppMag is the magnification
        // shown even where its MPP is a finer value.
        { "Aperio Image|AppMag = 20|MPP = 0.2520|Filename = x", 20, 0, 0.252, 20 },
        { "Aperio Image|AppMag = 20|MPP = 0.4990", 20, 25400 / 0.499, 0.499, 20 },
        { "Aperio Image|MPP = 0.4990", 0, 0, 0.499, 10 / 0.499 },
        { "x|Resolution = 0.5 um|y", 0, 0, 0.5, 20 },
        { "Resolution (um) = 0.25", 0, 0, 0.25, 40 },
        // The description's value before the resolution tags.
        { "Resolution (um) = 0.25", 0, 50800, 0.25, 40 },
        { "x um|Resolution = 0.5 um", 0, 0, 0, 0 },   // " um" before the key
        { "Resolution = 0.5", 0, 0, 0, 0 },            // no " um" at all
        { "MPP = 0|", 40, 0, 0.25, 40 },               // 0 does not count
        { "MPP = inf|", 40, 0, 0.25, 40 },             // nor does an infinity
        { "MPP = nan|", 0, 0, 0, 0 },
        { "MPP = -0.5|", 0, 0, 0, 0 },
        { "MPP = 0,2520|", 0, 0, 0, 0 },               // a decimal comma reads as 0
        { "MPP = 0.2520", 0, 0, 0.252, 10 / 0.252 },   // to the end without "|"
        // The resolution, whatever unit the tags had it in (101600 per inch,
        // 40000 per centimetre): the same 0.25 microns, the same 40X.
        { "", 0, 101600, 0.25, 40 },
        { "", 0, 40000 * 2.54, 0.25, 40 },
        { "", 0, 20040 * 2.54, 10000.0 / 20040, 20.04 },
        { "", 0, 50901.8, 25400 / 50901.8, 10 * 50901.8 / 25400 },
        // The ends of the range, and an image tool's default resolution.
        { "", 0, 2540, 10, 1 },
        { "", 0, 2540000, 0.01, 1000 },
        { "", 0, 2539, 0, 0 },
        { "", 0, 2540001, 0, 0 },
        { "", 0, 72, 0, 0 },
        { "", 0, 96, 0, 0 },
        { "", 0, inf, 0, 0 },
        // The objective named beside a resolution a slide can have: the
        // microns from the resolution, the magnification the objective.
        { "", 20, 25400 / 0.499, 0.499, 20 },
        // Only the objective named.
        { "", 20, 0, 0.5, 20 },
        { "", 20, 72, 0.5, 20 },
        { "", 0, 0, 0, 0 },
        { "", -5, -96, 0, 0 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << '"' << c.description << "\" objective " << c.objective << ", " << c.ppi << " ppi");
        const SlideScale scale = slideScale (c.description, c.objective, c.ppi);
        EXPECT_EQ (scale.known(), c.micronsPerPixel > 0);
        EXPECT_NEAR (scale.micronsPerPixel, c.micronsPerPixel, 1e-9);
        EXPECT_NEAR (scale.magnification, c.magnification, 1e-9);
    }
    // A magnification the division only just misses is the whole one.
    EXPECT_EQ (slideScale ("", 0, 40000 * 2.54).magnification, 40.0);
    EXPECT_EQ (slideScale ("Resolution (um) = 0.1", 0, 0).magnification, 100.0);

    double value = 0;
    EXPECT_TRUE (parsePositiveNumber (" 1e-1 um", value));
    EXPECT_DOUBLE_EQ (value, 0.1);
    EXPECT_FALSE (parsePositiveNumber ("", value));
    EXPECT_FALSE (parsePositiveNumber ("um", value));
    EXPECT_FALSE (parsePositiveNumber ("1e999", value));
}
