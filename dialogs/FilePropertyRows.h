#pragma once
// The facts of the "File Properties" window as rows of text, apart from the
// toolkit: what the loader says about an image, the rows built from it in
// their fixed order, the description wrapped to the value column, numbers in
// the user's own format, and the fit of a picture into the picture tabs' box.

#include "formats/qn_tileloader_base.h"

#include <cstdint>
#include <functional>
#include <locale>
#include <string>
#include <vector>

struct PropertyRow
{
    std::string label;
    std::string value;

    bool operator== (const PropertyRow& o) const { return label == o.label && value == o.value; }
};

// What the rows are built from, read from a loader for one image.
struct ImageFacts
{
    std::string description;
    int64_t fileSize = 0;
    int pixelType = -1;          // of level 0
    int compression = 0;
    bool yCbCr = false;
    int width = 0;               // level 0
    int height = 0;
    int tileWidth = 0;
    int tileHeight = 0;
    double dpi = 0.0;            // horizontal
    double magnification = 0.0;  // the slide's scale's (slideScaleOf)
    std::vector<qn_level_size> levels;   // finest first
    int thumbnailWidth = 0;      // as the thumbnail decodes; 0 without one
    int thumbnailHeight = 0;
};

// Reads the facts of image from the loader, decoding the thumbnail for its size.
ImageFacts gatherImageFacts (qn_tileloader_base& loader, int image);

// The size the loader's thumbnail decodes to (a JPEG tile decoder made
// without level tables); false, with 0 x 0, when there is none or it does
// not decode.
bool decodedThumbnailSize (qn_tileloader_base& loader, int image, int& outWidth, int& outHeight);

// The width of a text in the table's font, in pixels.
using TextWidthFunction = std::function<float (const std::string&)>;

// The width of the values' column.
constexpr float propertyValueColumnWidth = 400.0f;
// A cell draws its text this far in from either side; the description is
// wrapped to what is left, so no row of it ends in an ellipsis.
constexpr int propertyCellTextInset = 2;
constexpr float propertyValueTextWidth = propertyValueColumnWidth - 2 * propertyCellTextInset;

// The rows of the table, in order, each shown when its fact is there.
std::vector<PropertyRow> buildPropertyRows (const std::string& filePath, const ImageFacts& facts, bool flatImage,
                                            const std::locale& numberLocale, const TextWidthFunction& textWidth);

// The description's rows: one when it fits the value column, else its
// tokens (line breaks, runs of white space or "|", runs of anything else)
// laid along lines that break after a line break and before a visible token
// that would pass the column. A line never breaks before its first visible
// token, so no row stays empty.
std::vector<std::string> wrapDescription (const std::string& text, const TextWidthFunction& textWidth,
                                          float columnWidth = propertyValueColumnWidth);

// Integers and the two decimal facts as the locale writes them (its digit
// grouping; decimals in six significant digits).
std::string formatInteger (int64_t value, const std::locale& numberLocale);
std::string formatDecimal (double value, const std::locale& numberLocale);

// The user's own number format: the environment's locale when it names one
// that exists, else the classic one.
std::locale userNumberLocale();

// Fits a picture's size into a square box keeping its aspect: the longer
// side becomes the box's (the width when the sides are equal), the other
// side is scaled in 64-bit integers and kept at 1 pixel at least; pictures
// inside the box keep their size.
void fitIntoBox (int& width, int& height, int box = 360);
