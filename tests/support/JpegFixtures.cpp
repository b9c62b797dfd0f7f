/*
 * Makes JPEG test material and decodes it several ways so that results can be compared. makePnm
 * generates a deterministic picture. cjpeg and filterJpeg pass bytes through the external IJG
 * tools by way of files in a temp folder, and parsePnm reads djpeg's output back. The two decode
 * functions run the library in process, one through a qn_stream with the project's source manager
 * and one through jpeg_mem_src, and both fill the same Picture shape for comparison.
 * joinTablesAndTile rebuilds a complete stream from a shared table segment and a tile.
 */
#include "support/JpegFixtures.h"

#include "codecs/qn_jpeg_glue.h"
#include "core/qn_stream.h"
#include "support/TestFiles.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>

namespace jpegfixtures
{
std::vector<uint8_t> makePnm (int width, int height, int channels, uint32_t seed)
{
    const std::string header = (channels == 1 ? "P5\n" : "P6\n") + std::to_string (width) + " "
                               + std::to_string (height) + "\n255\n";
    std::vector<uint8_t> bytes (header.begin(), header.end());
    std::mt19937 random (seed);
    std::uniform_int_distribution<int> noise (-12, 12);

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                // Before it is flipped and noise is added, the wave stays within 128 ± 80, that is
                // 48 to 208. Each channel uses a different frequency and phase, so the colour
                // planes differ.
                double v = 128.0 + 80.0 * std::sin ((x * (c + 1)) / 17.0) * std::cos ((y + 7 * c) / 23.0);
                // This gives a checkerboard of 24-pixel squares; pixel (30, 5) is in square (1,
                // 0), whose sum is odd, so it is not flipped.
                if (((x / 24) + (y / 24)) % 2 == 0)
                    v = 255.0 - v;  // hard edges between squares
                v += noise (random);
                // After the noise is added, values are clamped to 0..255 and then rounded, so
                // 262.4 becomes 255.
                bytes.push_back (static_cast<uint8_t> (std::lround (std::fmin (255.0, std::fmax (0.0, v)))));
            }
    return bytes;
}

bool parsePnm (const std::vector<uint8_t>& bytes, Picture& out)
{
    size_t pos = 0;
    auto token = [&]() -> std::string
    {
        // Whitespace and # comments that run to the end of the line are skipped before every
        // token, as the PNM header grammar allows.
        while (pos < bytes.size() && (std::isspace (bytes[pos]) || bytes[pos] == '#'))
        {
            if (bytes[pos] == '#')
                while (pos < bytes.size() && bytes[pos] != '\n')
                    ++pos;
            else
                ++pos;
        }
        std::string t;
        while (pos < bytes.size() && ! std::isspace (bytes[pos]))
            t += static_cast<char> (bytes[pos++]);
        return t;
    };

    const std::string magic = token();
    if (magic != "P5" && magic != "P6")
        return false;
    out.components = magic == "P5" ? 1 : 3;
    // std::stoi throws on a token that is empty or not a number, so a malformed size ends in an
    // exception, not in a false return.
    out.width = std::stoi (token());
    out.height = std::stoi (token());
    if (token() != "255")
        return false;
    ++pos;  // the single whitespace after the maximum value

    const size_t size = static_cast<size_t> (out.width) * out.height * out.components;
    if (bytes.size() - pos < size)
        return false;
    out.samples.assign (bytes.begin() + static_cast<ptrdiff_t> (pos), bytes.begin() + static_cast<ptrdiff_t> (pos + size));
    return true;
}

std::vector<uint8_t> cjpeg (const std::vector<uint8_t>& pnm, const std::string& options)
{
    const std::string dir = testfiles::makeTempDir ("cjpeg");
    const std::string in = dir + "/in.pnm", out = dir + "/out.jpg";
    if (! testfiles::writeFile (in, pnm))
        return {};
    // cjpeg's stderr is discarded, and a nonzero exit status gives an empty result, just as a
    // write failure does.
    if (testfiles::run ("cjpeg " + options + " -outfile " + testfiles::shellQuote (out) + " "
                        + testfiles::shellQuote (in) + " 2>/dev/null") != 0)
        return {};
    return testfiles::readFile (out);
}

std::vector<uint8_t> filterJpeg (const std::vector<uint8_t>& jpeg, const std::string& commandLine)
{
    const std::string dir = testfiles::makeTempDir ("filter");
    const std::string in = dir + "/in.jpg", out = dir + "/out.bin";
    if (! testfiles::writeFile (in, jpeg))
        return {};
    // Whatever the tool writes to stdout becomes the result, even when it fails partway through.
    testfiles::run (commandLine + " < " + testfiles::shellQuote (in) + " > " + testfiles::shellQuote (out)
                    + " 2>/dev/null");
    return testfiles::readFile (out);
}

bool djpegDecode (const std::vector<uint8_t>& jpeg, Picture& out)
{
    return parsePnm (filterJpeg (jpeg, "djpeg -pnm"), out);
}

namespace
{
    bool readAllScanlines (jpeg_decompress_struct& cinfo, Picture& out)
    {
        // jpeg_start_decompress sets output_width, output_height and output_components, so the
        // picture's size is read only after this call.
        jpeg_start_decompress (&cinfo);
        out.width = static_cast<int> (cinfo.output_width);
        out.height = static_cast<int> (cinfo.output_height);
        out.components = cinfo.output_components;
        const size_t rowBytes = static_cast<size_t> (out.width) * out.components;
        out.samples.assign (rowBytes * out.height, 0);
        while (cinfo.output_scanline < cinfo.output_height)
        {
            // Each scanline is written straight into its row of out.samples; for example, row 3 of
            // a 100-pixel RGB picture starts at byte 900.
            JSAMPROW row = out.samples.data() + rowBytes * cinfo.output_scanline;
            if (jpeg_read_scanlines (&cinfo, &row, 1) != 1)
                return false;
        }
        jpeg_finish_decompress (&cinfo);
        return true;
    }
}

bool decodeWithStreamSource (const std::vector<uint8_t>& jpeg, Picture& out, std::string* errorMessage)
{
    qn_ptr<qn_stream> stream;
    // A one-byte static gives the memory stream a non-null pointer when the input is empty, while
    // the length passed is still 0.
    static const uint8_t nothing = 0;
    if (createMemoryStream (stream, jpeg.empty() ? &nothing : jpeg.data(), static_cast<uint32_t> (jpeg.size()))
         != StreamResult_Ok)
        return false;

    JpegDecompressor decompressor;
    try
    {
        // The catch below expects the error manager set up by JpegDecompressor to turn library
        // errors into JpegLibraryError exceptions, not to exit.
        setJpegStreamSource (&decompressor.cinfo, stream.get());
        jpeg_read_header (&decompressor.cinfo, TRUE);
        return readAllScanlines (decompressor.cinfo, out);
    }
    catch (const JpegLibraryError&)
    {
        if (errorMessage != nullptr)
        {
            char text[JMSG_LENGTH_MAX];
            // The message is formatted from the decompressor's common state, which still holds the
            // failing message code.
            formatJpegMessage (decompressor.common(), text);
            *errorMessage = text;
        }
        return false;
    }
}

bool decodeWithMemorySource (const std::vector<uint8_t>& jpeg, Picture& out)
{
    JpegDecompressor decompressor;
    try
    {
        jpeg_mem_src (&decompressor.cinfo, jpeg.data(), static_cast<unsigned long> (jpeg.size()));
        jpeg_read_header (&decompressor.cinfo, TRUE);
        return readAllScanlines (decompressor.cinfo, out);
    }
    catch (...)
    {
        // Every exception is turned into false, whatever its type, and no message is kept.
        return false;
    }
}

std::vector<uint8_t> joinTablesAndTile (const std::vector<uint8_t>& tables, const std::vector<uint8_t>& tile)
{
    // The joined stream opens with its own SOI marker, FF D8.
    std::vector<uint8_t> joined { 0xFF, 0xD8 };
    // The tables lose their first two bytes (SOI) and their last two (EOI); a 10-byte table
    // segment adds 6 bytes. Tables shorter than 4 bytes add nothing.
    if (tables.size() >= 4)
        joined.insert (joined.end(), tables.begin() + 2, tables.end() - 2);
    // The tile loses only its leading SOI and keeps its data and its EOI.
    if (tile.size() >= 2)
        joined.insert (joined.end(), tile.begin() + 2, tile.end());
    return joined;
}
}
