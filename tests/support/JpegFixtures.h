#pragma once
// JPEG fixtures for tests: generated PNM pictures, files made from them with
// the IJG tools (cjpeg, wrjpgcom, djpeg as the independent decoder) and a
// decode through our own stream source manager.

#include <cstdint>
#include <string>
#include <vector>

namespace jpegfixtures
{
    // A decoded picture: interleaved samples, rows packed.
    struct Picture
    {
        int width = 0;
        int height = 0;
        int components = 0;
        std::vector<uint8_t> samples;
    };

    // A binary PPM (3 channels) or PGM (1 channel) with smooth gradients,
    // edges and a little noise, so that it compresses like a photograph.
    std::vector<uint8_t> makePnm (int width, int height, int channels, uint32_t seed);

    // Parses a binary PPM or PGM with maximum value 255.
    bool parsePnm (const std::vector<uint8_t>& bytes, Picture& out);

    // Runs "cjpeg <options>" on the PNM; empty on failure.
    std::vector<uint8_t> cjpeg (const std::vector<uint8_t>& pnm, const std::string& options);

    // Runs an IJG tool that reads a JPEG on stdin and writes to stdout
    // ("djpeg -pnm", "wrjpgcom -cfile x"); empty on failure. The tool's own
    // exit status is ignored: djpeg ends with status 2 after a warning.
    std::vector<uint8_t> filterJpeg (const std::vector<uint8_t>& jpeg, const std::string& commandLine);

    // djpeg's decode of the bytes (default settings: islow DCT, fancy upsampling).
    bool djpegDecode (const std::vector<uint8_t>& jpeg, Picture& out);

    // Decodes through a memory qn_stream and our source manager. False on a
    // library error, whose formatted message goes to errorMessage.
    bool decodeWithStreamSource (const std::vector<uint8_t>& jpeg, Picture& out, std::string* errorMessage = nullptr);

    // Decodes with the library's own jpeg_mem_src, for comparisons.
    bool decodeWithMemorySource (const std::vector<uint8_t>& jpeg, Picture& out);

    // SOI + tables without their SOI and EOI + tile without its SOI, as the
    // slide loaders join a level's JPEGTables and a tile.
    std::vector<uint8_t> joinTablesAndTile (const std::vector<uint8_t>& tables, const std::vector<uint8_t>& tile);
}
