#include "formats/qn_slide_scale.h"

#include "formats/qn_tileloader_base.h"

#include <charconv>
#include <cmath>

bool micronsPerPixelFromResolution (double pixelsPerInch, double& outMicronsPerPixel)
{
    if (! std::isfinite (pixelsPerInch) || pixelsPerInch <= 0.0)
        return false;
    const double microns = 25400.0 / pixelsPerInch;
    if (! (microns >= kMinScaleMicronsPerPixel && microns <= kMaxScaleMicronsPerPixel))
        return false;
    outMicronsPerPixel = microns;
    return true;
}

bool parsePositiveNumber (std::string_view text, double& out)
{
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n'))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;

    double value = 0.0;
    const char* first = text.data() + start;
    const auto result = std::from_chars (first, text.data() + text.size(), value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr == first || ! std::isfinite (value) || value <= 0.0)
        return false;
    out = value;
    return true;
}

namespace
{
    // The microns per pixel a scanner's description states, or 0.
    double micronsPerPixelFromDescription (std::string_view text)
    {
        double value = 0.0;

        static constexpr std::string_view mppKey = "MPP = ";
        if (const size_t at = text.find (mppKey); at != std::string_view::npos)
        {
            const size_t from = at + mppKey.size();
            const size_t bar = text.find ('|', from);
            if (parsePositiveNumber (text.substr (from, bar == std::string_view::npos ? std::string_view::npos : bar - from), value))
                return value;
        }

        static constexpr std::string_view micronsKey = "Resolution (um) = ";
        static constexpr std::string_view resolutionKey = "Resolution = ";
        if (const size_t at = text.find (micronsKey); at != std::string_view::npos)
        {
            if (parsePositiveNumber (text.substr (at + micronsKey.size()), value))
                return value;
        }
        else if (const size_t at = text.find (resolutionKey); at != std::string_view::npos)
        {
            // The number ends at the description's first " um"; one that
            // comes before the key leaves nothing to read.
            const size_t from = at + resolutionKey.size();
            const size_t unit = text.find (" um");
            if (unit != std::string_view::npos && unit >= from && parsePositiveNumber (text.substr (from, unit - from), value))
                return value;
        }
        return 0.0;
    }

}

double magnificationOfMicronsPerPixel (double micronsPerPixel)
{
    // (0.25 microns read from 101600 pixels per inch are 40X, never 39.99999X.)
    if (! (micronsPerPixel > 0.0))
        return 0.0;
    const double magnification = 10.0 / micronsPerPixel;
    if (! std::isfinite (magnification))
        return 0.0;
    const double whole = std::round (magnification);
    return std::fabs (magnification - whole) <= 1e-9 * magnification ? whole : magnification;
}

SlideScale slideScale (const std::string& description, int namedObjective, double horizontalPixelsPerInch)
{
    SlideScale scale;
    // The resolution before the objective: a scanner that names only its
    // objective leaves no resolution, and the resolution is the finer value
    // (0.499 microns, where the objective says 20x). An image tool's default
    // resolution (72 pixels per inch) is no scale.
    if (double value = micronsPerPixelFromDescription (description); value > 0.0)
        scale.micronsPerPixel = value;
    else if (micronsPerPixelFromResolution (horizontalPixelsPerInch, value))
        scale.micronsPerPixel = value;
    else if (namedObjective > 0)
        scale.micronsPerPixel = 10.0 / namedObjective;

    if (scale.known())
        scale.magnification = namedObjective > 0 ? double (namedObjective) : magnificationOfMicronsPerPixel (scale.micronsPerPixel);
    return scale;
}

SlideScale slideScaleOf (qn_tileloader_base& loader)
{
    double horizontal = 0.0, vertical = 0.0;
    loader.getResolution (0, horizontal, vertical);
    return slideScale (loader.getDescription(), loader.getMagnification (0), horizontal);
}
