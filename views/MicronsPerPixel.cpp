#include "views/MicronsPerPixel.h"

#include "formats/qn_slide_scale.h"

#include <charconv>
#include <cmath>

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

MicronsPerPixel micronsPerPixelFromSlide (const std::string& description, int magnification, double horizontalResolution)
{
    if (! description.empty())
    {
        const std::string_view text (description);
        double value = 0.0;

        static constexpr std::string_view mppKey = "MPP = ";
        if (const size_t at = text.find (mppKey); at != std::string_view::npos)
        {
            const size_t from = at + mppKey.size();
            const size_t bar = text.find ('|', from);
            if (parsePositiveNumber (text.substr (from, bar == std::string_view::npos ? std::string_view::npos : bar - from), value))
                return { value, false };
        }

        static constexpr std::string_view micronsKey = "Resolution (um) = ";
        static constexpr std::string_view resolutionKey = "Resolution = ";
        if (const size_t at = text.find (micronsKey); at != std::string_view::npos)
        {
            if (parsePositiveNumber (text.substr (at + micronsKey.size()), value))
                return { value, false };
        }
        else if (const size_t at = text.find (resolutionKey); at != std::string_view::npos)
        {
            // The number ends at the description's first " um"; one that
            // comes before the key leaves nothing to read.
            const size_t from = at + resolutionKey.size();
            const size_t unit = text.find (" um");
            if (unit != std::string_view::npos && unit >= from && parsePositiveNumber (text.substr (from, unit - from), value))
                return { value, false };
        }
    }

    // The resolution before the magnification: a magnification read from
    // resolution tags is their value cut to a whole objective (20040 pixels
    // per centimetre are 0.499 microns, not the 0.5 of 20x), and a scanner's
    // description that names only its objective leaves no resolution. An
    // image tool's default resolution (72 pixels per inch) is no scale.
    if (double value = 0.0; micronsPerPixelFromResolution (horizontalResolution, value))
        return { value, false };
    if (magnification > 0)
        return { 10.0 / magnification, false };
    return {};
}
