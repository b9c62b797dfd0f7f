/*
 * Turns what a tile loader reports about one image into the label/value rows of the properties
 * table, using no toolkit types. gatherImageFacts queries the loader into an ImageFacts and
 * decodes the thumbnail JPEG only to learn its size. buildPropertyRows then emits rows in a fixed
 * order, formats numbers through a locale and splits the description with wrapDescription, whose
 * tokeniser cuts text into line breaks, blank runs and other runs. Text widths come from a
 * function the caller supplies, so wrapping is worked out apart from drawing. fitIntoBox sizes the
 * pictures shown in the picture tabs.
 */
#include "dialogs/FilePropertyRows.h"

#include "codecs/qn_jpeg_tile_decoder.h"
#include "formats/qn_slide_scale.h"
#include "core/imageContainer.h"
#include "core/qn_raw_tile.h"

#include <algorithm>
#include <sstream>

namespace
{
    // BGR and RGB both read as 24-bit RGB; any unlisted type, including the facts' default of -1,
    // reads as "Unknown".
    const char* imageFormatText (int pixelType)
    {
        switch (pixelType)
        {
            case PixelType_BGR:
            case PixelType_RGB:    return "24 bit RGB";
            case PixelType_YCbCr:  return "24 bit YCbCr";
            case PixelType_Gray:   return "8 bit grayscale";
            case PixelType_Gray16: return "16 bit grayscale";
            case PixelType_RGB16:  return "48 bit RGB";
            default:               return "Unknown";
        }
    }

    // Only code 7 depends on the YCbCr flag; an unlisted code gives an empty string, and the
    // Compression row is still shown, with an empty value.
    std::string compressionText (int compression, bool yCbCr)
    {
        switch (compression)
        {
            case 7:     return yCbCr ? "JPEG-YCbCr" : "JPEG-RGB";
            case 1:     return "Uncompressed";
            case 5:     return "LZW";
            case 33003: return "JPEG 2000";
            default:    return {};
        }
    }

    enum class TokenKind { lineBreak, space, text };

    // The bar counts as white space, so a description separated by "|" can wrap at each bar.
    bool isSpaceOrBar (char c)
    {
        return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '|';
    }

    struct Token
    {
        TokenKind kind;
        std::string text;
    };

    std::vector<Token> tokenise (const std::string& text)
    {
        std::vector<Token> tokens;
        size_t i = 0;
        while (i < text.size())
        {
            const char c = text[i];
            if (c == '\r' || c == '\n')
            {
                // "\r\n" becomes one break token of length 2; a lone '\r' or '\n' is a token of
                // length 1.
                const size_t length = (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
                tokens.push_back ({ TokenKind::lineBreak, text.substr (i, length) });
                i += length;
                continue;
            }
            const bool space = isSpaceOrBar (c);
            size_t end = i + 1;
            // A run goes on while the characters stay in the same class and no line break comes;
            // for example "ab  |c" gives "ab", "  |" and "c".
            while (end < text.size() && text[end] != '\r' && text[end] != '\n' && isSpaceOrBar (text[end]) == space)
                ++end;
            tokens.push_back ({ space ? TokenKind::space : TokenKind::text, text.substr (i, end - i) });
            i = end;
        }
        return tokens;
    }

    std::string levelSizeText (int width, int height, const std::locale& loc)
    {
        // For example, in a locale that groups thousands with commas, 2048 x 1536 gives "2,048 x
        // 1,536 pixels".
        return formatInteger (width, loc) + " x " + formatInteger (height, loc) + " pixels";
    }
}

// --- Numbers

std::string formatInteger (int64_t value, const std::locale& numberLocale)
{
    std::ostringstream stream;
    // The imbued locale supplies the digit grouping; the classic locale writes no separators.
    stream.imbue (numberLocale);
    stream << value;
    return stream.str();
}

std::string formatDecimal (double value, const std::locale& numberLocale)
{
    std::ostringstream stream;
    stream.imbue (numberLocale);
    stream << value;
    return stream.str();
}

std::locale userNumberLocale()
{
    // An environment that names a locale the system lacks makes the named
    // constructor throw; the classic format is shown then.
    try
    {
        // The empty name asks for the locale the environment names.
        return std::locale ("");
    }
    catch (const std::exception&)
    {
        return std::locale::classic();
    }
}

// --- Fit

void fitIntoBox (int& width, int& height, int box)
{
    // A size or box of zero or less leaves the size unchanged.
    if (width <= 0 || height <= 0 || box <= 0)
        return;
    // Equal sides take the second branch, where both become box; for example, 10 x 5000 into 360
    // gives width 10*360/5000 = 0, which is raised to 1, and height 360.
    if (width > height && width > box)
    {
        // The product is formed in 64 bits, so a large side times the box cannot overflow int.
        height = int (std::max<int64_t> (1, int64_t (height) * box / width));
        width = box;
    }
    else if (height >= width && height > box)
    {
        width = int (std::max<int64_t> (1, int64_t (width) * box / height));
        height = box;
    }
}

// --- Description

std::vector<std::string> wrapDescription (const std::string& text, const TextWidthFunction& textWidth, float columnWidth)
{
    // An empty description gives no rows, so buildPropertyRows adds no Description row.
    if (text.empty())
        return {};
    // Text that fits is kept whole as one row, any line breaks inside it included.
    if (textWidth (text) <= columnWidth)
        return { text };

    std::vector<std::string> lines (1);
    float lineWidth = 0.0f;
    bool lineHasText = false;
    bool lineEnded = false;
    for (const Token& token : tokenise (text))
    {
        // A new line is opened only when a token follows a break, so a description ending in a
        // line break leaves no empty last row.
        if (lineEnded)
        {
            lines.emplace_back();
            lineWidth = 0.0f;
            lineHasText = false;
            lineEnded = false;
        }
        if (token.kind == TokenKind::lineBreak)
        {
            // The break's characters stay at the end of their line; paintCell trims them when
            // drawing.
            lines.back() += token.text;
            lineEnded = true;
            continue;
        }
        const float width = textWidth (token.text);
        if (token.kind == TokenKind::text)
        {
            // A line breaks only before a text token, and only when the line already holds text.
            // Blank runs stay on the line they follow, and a single token wider than the column
            // gets a line of its own. For example, with a 100-wide column and widths 60, 5 and 60,
            // "aaa bbb" gives "aaa " and "bbb".
            if (lineHasText && lineWidth + width > columnWidth)
            {
                lines.emplace_back();
                lineWidth = 0.0f;
            }
            lineHasText = true;
        }
        lines.back() += token.text;
        lineWidth += width;
    }
    return lines;
}

// --- Facts and rows

bool decodedThumbnailSize (qn_tileloader_base& loader, int image, int& outWidth, int& outHeight)
{
    // Both outputs are zeroed first, so every false return leaves 0 x 0.
    outWidth = outHeight = 0;
    qn_ptr<qn_raw_tile> jpeg;
    if (! loader.readThumbnailJpeg (jpeg, image) || jpeg == nullptr || ! jpeg->isValid())
        return false;
    qn_ptr<qn_TIFFJPEGTileDecoder> decoder;
    auto scratch = qn_ptr<imageContainer>::adopt (createImageContainer());
    if (! createJpegTileDecoder (decoder) || scratch == nullptr
        || ! decoder->decodeTile (0, 0, 0, jpeg->getData(), jpeg->getByteSize(), scratch.get()))
        return false;
    outWidth = scratch->getWidth();
    outHeight = scratch->getHeight();
    // True only for a positive size on both sides.
    return outWidth > 0 && outHeight > 0;
}

ImageFacts gatherImageFacts (qn_tileloader_base& loader, int image)
{
    ImageFacts facts;
    facts.description = loader.getDescription();
    facts.fileSize = loader.getFileSize();
    facts.pixelType = loader.getPixelType (0, image);
    facts.compression = loader.getCompression (image);
    facts.yCbCr = loader.isYCbCr (image);
    loader.getLevelSize (0, image, facts.width, facts.height);
    loader.getTileSize (image, facts.tileWidth, facts.tileHeight);
    double vertical = 0.0;
    loader.getResolution (image, facts.dpi, vertical);
    facts.magnification = slideScaleOf (loader).magnification;
    loader.getLevelSizes (image, facts.levels);
    // The result is not checked: a thumbnail that fails leaves 0 x 0 in the facts, and
    // buildPropertyRows then omits the Thumbnail row.
    decodedThumbnailSize (loader, image, facts.thumbnailWidth, facts.thumbnailHeight);
    return facts;
}

std::vector<PropertyRow> buildPropertyRows (const std::string& filePath, const ImageFacts& facts, bool flatImage,
                                            const std::locale& loc, const TextWidthFunction& textWidth)
{
    std::vector<PropertyRow> rows;
    // The file name is always the first row, even when no other fact is known.
    rows.push_back ({ "File Name", filePath });

    const std::vector<std::string> description = wrapDescription (facts.description, textWidth, propertyValueTextWidth);
    // Only the first description row carries the label; the rest have an empty label and read as
    // its continuation.
    for (size_t i = 0; i < description.size(); ++i)
        rows.push_back ({ i == 0 ? "Description" : "", description[i] });

    // A file size of zero is taken as unknown and no row is added.
    if (facts.fileSize != 0)
        rows.push_back ({ "File Size", formatInteger (facts.fileSize, loc) + " bytes" });
    rows.push_back ({ "Image Format", imageFormatText (facts.pixelType) });
    rows.push_back ({ "Compression", compressionText (facts.compression, facts.yCbCr) });
    rows.push_back ({ "Image Width", formatInteger (facts.width, loc) + " pixels" });
    rows.push_back ({ "Image Height", formatInteger (facts.height, loc) + " pixels" });
    // Tile rows need both tile sides to be non-zero and are never shown for a flat image.
    if (facts.tileWidth != 0 && facts.tileHeight != 0 && ! flatImage)
    {
        rows.push_back ({ "Tile Width", formatInteger (facts.tileWidth, loc) + " pixels" });
        rows.push_back ({ "Tile Height", formatInteger (facts.tileHeight, loc) + " pixels" });
    }
    if (facts.dpi != 0.0)
        rows.push_back ({ "DPI", formatDecimal (facts.dpi, loc) });
    if (facts.magnification > 0.0)
        rows.push_back ({ "Magnification", formatDecimal (facts.magnification, loc) + "X" });
    // Layers are numbered from 1 in the order the loader gives them, finest first; a flat image
    // lists none.
    if (! flatImage)
        for (size_t i = 0; i < facts.levels.size(); ++i)
            rows.push_back ({ "Layer " + std::to_string (i + 1), levelSizeText (facts.levels[i].width, facts.levels[i].height, loc) });
    if (facts.thumbnailWidth > 0 && facts.thumbnailHeight > 0)
        rows.push_back ({ "Thumbnail", levelSizeText (facts.thumbnailWidth, facts.thumbnailHeight, loc) });
    return rows;
}
