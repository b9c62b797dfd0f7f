/*
 * Builds a ruler's label text and finds where the label goes so that its box clears the ruler's
 * ends. place puts the label at the ruler's midpoint, gets its box from boxAround, and tests that
 * box against a square of endReach around each end with nears. If either end is near, the label
 * moves below or to the right of both ends.
 */
#include "annotations/RulerLabel.h"

#include "annotations/AnnotationValues.h"

#include <algorithm>
#include <cmath>

namespace ruler_label
{
    std::string text (double micronsPerPixel, double lengthMicrons, double lengthPixels)
    {
        // With a scale, a zero micron length gives an empty label rather than falling back to
        // pixels.
        if (micronsPerPixel > 0.0)
            return lengthMicrons != 0.0 ? annotation_values::formatMeasure (lengthMicrons) + " um" : std::string();
        return annotation_values::formatMeasure (lengthPixels) + " px";
    }

    Box boxAround (Point p, float width, float height)
    {
        return { p.x - 2.0f, p.y - 2.0f, width + 4.0f, height + 4.0f };
    }

    namespace
    {
        // Whether the box comes within reach of the point (a square about it).
        bool nears (const Box& box, Point end, float reach)
        {
            // The comparisons are strict, so a box that only touches the edge of the square does
            // not count as near.
            return box.x < end.x + reach && end.x - reach < box.x + box.width
                && box.y < end.y + reach && end.y - reach < box.y + box.height;
        }
    }

    Point place (Point a, Point b, float width, float height, float endReach)
    {
        // The minimum plus half the distance is the average of the ends: a=(10,40) and b=(30,20)
        // give (20,30).
        const Point middle { std::min (a.x, b.x) + std::abs (a.x - b.x) / 2.0f,
                             std::min (a.y, b.y) + std::abs (a.y - b.y) / 2.0f };
        const Box box = boxAround (middle, width, height);
        if (! nears (box, a, endReach) && ! nears (box, b, endReach))
            return middle;

        // The box's top (or left edge) just past both ends' reach.
        const Point below { middle.x, std::max (a.y, b.y) + endReach + 2.0f };
        const Point right { std::max (a.x, b.x) + endReach + 2.0f, middle.y };
        // For a=(0,0), b=(4,0) and endReach 6, the middle is (2,0), below needs a move of 8 and
        // right a move of 10, so the label goes below. A tie also goes below.
        return below.y - middle.y <= right.x - middle.x ? below : right;
    }
}
