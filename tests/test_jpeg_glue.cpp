// The JPEG library glue: source and destination managers against the IJG
// tools and the library's own memory managers, the error exit, table
// suppression, the quality estimate, raw-plane staging and chroma resampling.

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_markers.h"
#include "codecs/qn_jpeg_planes.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "platform/qn_chroma.h"
#include "support/JpegFixtures.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <jerror.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

using jpegfixtures::Picture;

namespace
{
    //==========================================================================
    // Compression helpers

    struct CompressSettings
    {
        // The defaults give a 96 × 80 RGB picture at quality 80 with both tables written.
        int width = 96;
        int height = 80;
        int components = 3;
        J_COLOR_SPACE inputSpace = JCS_RGB;
        int quality = 80;
        int subsamplingMode = -1;  // setChromaSubsampling mode, -1 library default
        bool progressive = false;
        bool optimize = false;
        // Both flags go to startJpegCompress. Turning both off produces the abbreviated stream
        // that the table-suppression test parses.
        bool writeQuant = true;
        bool writeHuffman = true;
    };

    // Returns only the samples, generated at the settings' size and component count.
    std::vector<uint8_t> makeSamples (const CompressSettings& s, uint32_t seed)
    {
        Picture p;
        jpegfixtures::parsePnm (jpegfixtures::makePnm (s.width, s.height, s.components, seed), p);
        return p.samples;
    }

    // in_color_space and input_components must be set before jpeg_set_defaults, because it reads
    // them to choose the JPEG colour space and components. Quality, subsampling and progression
    // come after it, or the defaults would overwrite them.
    void configure (jpeg_compress_struct& cinfo, const CompressSettings& s)
    {
        cinfo.image_width = static_cast<JDIMENSION> (s.width);
        cinfo.image_height = static_cast<JDIMENSION> (s.height);
        cinfo.input_components = s.components;
        cinfo.in_color_space = s.inputSpace;
        jpeg_set_defaults (&cinfo);
        // Forcing baseline clamps the quantisation values to 8 bits.
        jpeg_set_quality (&cinfo, s.quality, TRUE);
        if (s.subsamplingMode >= 0)
            setChromaSubsampling (&cinfo, s.subsamplingMode);
        if (s.progressive)
            jpeg_simple_progression (&cinfo);
        cinfo.optimize_coding = s.optimize ? TRUE : FALSE;
    }

    // Takes the row from next_scanline, which the library advances by the rows it accepts, so the
    // loop stays correct even if a call takes none. The const_cast only satisfies JSAMPROW; the
    // library reads the row.
    void writeRows (jpeg_compress_struct& cinfo, const CompressSettings& s, const std::vector<uint8_t>& samples)
    {
        const size_t rowBytes = static_cast<size_t> (s.width) * s.components;
        while (cinfo.next_scanline < cinfo.image_height)
        {
            JSAMPROW row = const_cast<uint8_t*> (samples.data()) + rowBytes * cinfo.next_scanline;
            jpeg_write_scanlines (&cinfo, &row, 1);
        }
    }

    // Compresses through our destination manager into the stream; the
    // library's message code on failure.
    bool compressToStream (const CompressSettings& s, const std::vector<uint8_t>& samples, qn_stream* stream,
                           int* failureCode = nullptr)
    {
        // Library errors arrive here as JpegLibraryError exceptions that carry the library's
        // message code.
        JpegCompressor compressor;
        try
        {
            configure (compressor.cinfo, s);
            setJpegStreamDestination (&compressor.cinfo, stream);
            startJpegCompress (&compressor.cinfo, s.writeQuant, s.writeHuffman);
            writeRows (compressor.cinfo, s, samples);
            jpeg_finish_compress (&compressor.cinfo);
            return true;
        }
        catch (const JpegLibraryError& e)
        {
            if (failureCode != nullptr)
                *failureCode = e.messageCode;
            return false;
        }
    }

    std::vector<uint8_t> compressToMemoryStream (const CompressSettings& s, const std::vector<uint8_t>& samples)
    {
        qn_ptr<qn_memoryWriteStream> out;
        if (openMemoryWriteStream (out, 4096) != StreamResult_Ok || ! compressToStream (s, samples, out.get()))
            return {};
        return std::vector<uint8_t> (out->getData(), out->getData() + out->getSize());
    }

    // jpeg_mem_dest allocates and grows its own buffer. The caller frees it with free, here after
    // the bytes are copied out, and also on failure, where any exception just leaves the result
    // empty.
    std::vector<uint8_t> compressWithMemDest (const CompressSettings& s, const std::vector<uint8_t>& samples)
    {
        JpegCompressor compressor;
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        std::vector<uint8_t> result;
        try
        {
            configure (compressor.cinfo, s);
            jpeg_mem_dest (&compressor.cinfo, &buffer, &size);
            startJpegCompress (&compressor.cinfo, s.writeQuant, s.writeHuffman);
            writeRows (compressor.cinfo, s, samples);
            jpeg_finish_compress (&compressor.cinfo);
            result.assign (buffer, buffer + size);
        }
        catch (...)
        {
        }
        std::free (buffer);
        return result;
    }

    // A stream that accepts only so many bytes in all.
    class ShortWriteStream : public qn_stream
    {
    public:
        explicit ShortWriteStream (int limit) : remaining (limit) {}
        int read (void*, int) override { return 0; }
        int write (const void*, int length) override
        {
            const int n = std::min (length, remaining);
            remaining -= n;
            return n;
        }
        int seek (uint32_t, int32_t, int) override { return 0; }
        int64_t tell() override { return 0; }
        bool atEnd() override { return true; }
        StreamResult flush() override { return StreamResult_Ok; }
        StreamResult close() override { return StreamResult_Ok; }
        StreamResult copyTo (qn_stream*) override { return StreamResult_Failed; }

    private:
        int remaining;
    };

    // Compares the header fields and every sample byte with EXPECT, so a single run reports all
    // the mismatches.
    void expectSamePicture (const Picture& a, const Picture& b)
    {
        EXPECT_EQ (a.width, b.width);
        EXPECT_EQ (a.height, b.height);
        EXPECT_EQ (a.components, b.components);
        EXPECT_TRUE (a.samples == b.samples) << "decoded samples differ";
    }
}

//==============================================================================
// Source manager

// Sequential files larger than the 4096-byte buffer exercise refills in the
// middle of an MCU; progressive, restart markers and a comment segment larger
// than the buffer exercise the other input paths.
TEST (JpegStreamSource, DecodesLikeDjpegByteForByte)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    REQUIRE_TOOL ("wrjpgcom");

    const auto colour = jpegfixtures::makePnm (320, 240, 3, 1);
    const auto grey = jpegfixtures::makePnm (320, 240, 1, 2);

    struct Case { const char* name; const std::vector<uint8_t>* pnm; const char* options; bool bigComment; };
    // Covers the four sampling layouts, grey, progressive, a restart marker after every MCU row,
    // and a comment longer than the source buffer.
    const Case cases[] = {
        { "4:2:0", &colour, "-quality 90 -sample 2x2", false },
        { "4:4:4", &colour, "-quality 90 -sample 1x1", false },
        { "4:2:2", &colour, "-quality 90 -sample 2x1", false },
        { "4:4:0", &colour, "-quality 90 -sample 1x2", false },
        { "grey", &grey, "-quality 90", false },
        { "progressive", &colour, "-quality 90 -progressive", false },
        { "restart every row", &colour, "-quality 90 -restart 1", false },
        { "comment over 4096 bytes", &colour, "-quality 90", true },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<uint8_t> jpeg = jpegfixtures::cjpeg (*c.pnm, c.options);
        ASSERT_FALSE (jpeg.empty());

        // wrjpgcom inserts the 10000-byte comment file as a COM segment, so the file grows by more
        // than that.
        if (c.bigComment)
        {
            const std::string dir = testfiles::makeTempDir ("com");
            ASSERT_TRUE (testfiles::writeFile (dir + "/comment.txt", std::string (10000, 'k')));
            jpeg = jpegfixtures::filterJpeg (jpeg, "wrjpgcom -cfile " + testfiles::shellQuote (dir + "/comment.txt"));
            ASSERT_GT (jpeg.size(), 10000u);
        }
        // Each file exceeds three 4096-byte buffers, so the source manager has to refill at least
        // three times.
        ASSERT_GT (jpeg.size(), 3u * 4096u);

        Picture expected, ours;
        ASSERT_TRUE (jpegfixtures::djpegDecode (jpeg, expected));
        std::string warnings = captureStderr ([&] { ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (jpeg, ours)); });
        // A well-formed file must decode without a single warning.
        EXPECT_EQ (warnings, "");
        expectSamePicture (ours, expected);
    }
}

// A stream that ends in mid-scan is not fatal: the decoder meets the fake
// end-of-image, fills the rest as the library does, and warns once.
TEST (JpegStreamSource, TruncatedStreamWarnsOnceAndMatchesDjpeg)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");

    const auto full = jpegfixtures::cjpeg (jpegfixtures::makePnm (240, 200, 3, 3), "-quality 85");
    // Above 8192 bytes, the half that is kept is still larger than one 4096-byte source buffer.
    ASSERT_GT (full.size(), 8192u);
    const std::vector<uint8_t> half (full.begin(), full.begin() + static_cast<ptrdiff_t> (full.size() / 2));

    Picture expected, ours;
    // djpeg decodes the same truncated bytes and serves as the reference for how the missing part
    // is filled.
    ASSERT_TRUE (jpegfixtures::djpegDecode (half, expected));
    bool decoded = false;
    const std::string warnings = captureStderr ([&] { decoded = jpegfixtures::decodeWithStreamSource (half, ours); });
    EXPECT_TRUE (decoded);
    EXPECT_EQ (warnings, "Premature end of JPEG file\n");
    expectSamePicture (ours, expected);
}

TEST (JpegStreamSource, EmptyStreamFailsWithTheLibraryMessage)
{
    Picture ours;
    std::string message;
    bool decoded = true;
    // Decodes an empty vector; the library's message text is written to message.
    const std::string printed = captureStderr ([&] { decoded = jpegfixtures::decodeWithStreamSource ({}, ours, &message); });
    EXPECT_FALSE (decoded);
    EXPECT_EQ (message, "Empty input file");
    EXPECT_EQ (printed, "");  // the error exit prints nothing
}

// The error exit destroys the object; tearing it down again is harmless, and
// a re-initialised object works.
TEST (JpegStreamSource, ObjectIsReusableAfterReinitialisation)
{
    JpegDecompressor decompressor;
    qn_ptr<qn_stream> stream;
    // Four bytes that do not begin with the JPEG start-of-image marker, so reading the header
    // fails at once.
    const uint8_t garbage[] = { 0x00, 0x11, 0x22, 0x33 };
    ASSERT_EQ (createMemoryStream (stream, garbage, sizeof (garbage)), StreamResult_Ok);

    int code = 0;
    try
    {
        setJpegStreamSource (&decompressor.cinfo, stream.get());
        jpeg_read_header (&decompressor.cinfo, TRUE);
    }
    catch (const JpegLibraryError& e)
    {
        code = e.messageCode;
    }
    EXPECT_EQ (code, JERR_NO_SOI);
    // A null mem shows that the error exit destroyed the object before it threw.
    EXPECT_EQ (decompressor.cinfo.mem, nullptr);
    destroyJpegCodec (decompressor.common());

    ASSERT_TRUE (initJpegDecompressor (decompressor));
    EXPECT_NE (decompressor.cinfo.mem, nullptr);
    EXPECT_EQ (decompressor.err.error_exit, &jpegErrorExit);
    // The library's own table, whatever its last code is in this build.
    jpeg_error_mgr standard;
    jpeg_std_error (&standard);
    // The message table and its last code must be exactly those that jpeg_std_error installs.
    EXPECT_EQ (decompressor.err.last_jpeg_message, standard.last_jpeg_message);
    EXPECT_EQ (decompressor.err.jpeg_message_table, standard.jpeg_message_table);
}

//==============================================================================
// Destination manager

TEST (JpegStreamDestination, WritesWhatJpegMemDestWrites)
{
    CompressSettings base;
    base.width = 300;
    base.height = 170;

    struct Case { const char* name; int mode; bool progressive; bool optimize; int components; };
    // Mode 3 sets 2 × 2 luma sampling and mode 0 sets 1 × 1, following the table in the next test.
    // A mode of -1 keeps the library's default.
    const Case cases[] = {
        { "baseline 4:2:0", 3, false, false, 3 },
        { "baseline 4:4:4 optimised", 0, false, true, 3 },
        { "progressive", -1, true, false, 3 },
        { "grey", -1, false, false, 1 },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        CompressSettings s = base;
        s.subsamplingMode = c.mode;
        s.progressive = c.progressive;
        s.optimize = c.optimize;
        s.components = c.components;
        s.inputSpace = c.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        const auto samples = makeSamples (s, 11);

        const auto ours = compressToMemoryStream (s, samples);
        const auto reference = compressWithMemDest (s, samples);
        // More than two full buffers pass through our empty-buffer path. A size that is not a
        // multiple of 4096 leaves a partial last buffer for the final write.
        ASSERT_GT (reference.size(), 2u * 4096u);  // several buffer flushes
        EXPECT_NE (reference.size() % 4096, 0u);
        EXPECT_TRUE (ours == reference) << ours.size() << " bytes against " << reference.size();
    }
}

TEST (JpegStreamDestination, ChromaSubsamplingModesSetTheLumaFactors)
{
    // Indexed by mode: 0 → 1 × 1, 1 → 2 × 1, 2 → 1 × 2, 3 → 2 × 2 for luma, while both chroma
    // components stay at 1 × 1.
    const int expected[4][2] = { { 1, 1 }, { 2, 1 }, { 1, 2 }, { 2, 2 } };
    for (int mode = 0; mode < 4; ++mode)
    {
        JpegCompressor compressor;
        // YCbCr input gives three components after jpeg_set_defaults, so comp_info[0..2] exist.
        compressor.cinfo.in_color_space = JCS_YCbCr;
        compressor.cinfo.input_components = 3;
        jpeg_set_defaults (&compressor.cinfo);
        setChromaSubsampling (&compressor.cinfo, mode);
        EXPECT_EQ (compressor.cinfo.comp_info[0].h_samp_factor, expected[mode][0]);
        EXPECT_EQ (compressor.cinfo.comp_info[0].v_samp_factor, expected[mode][1]);
        for (int i = 1; i < 3; ++i)
        {
            EXPECT_EQ (compressor.cinfo.comp_info[i].h_samp_factor, 1);
            EXPECT_EQ (compressor.cinfo.comp_info[i].v_samp_factor, 1);
        }
    }
}

// A full disk must fail the compression, not leave a truncated file
// reported as written: both when a full buffer is emptied and at the end.
TEST (JpegStreamDestination, ShortWriteFailsWithTheWriteError)
{
    CompressSettings s;
    s.width = 256;
    s.height = 256;
    const auto samples = makeSamples (s, 5);

    // A limit of 100 cuts short the first 4096-byte flush. A limit of 5000 lets that first flush
    // through and fails a later write.
    for (int limit : { 100, 5000 })
    {
        SCOPED_TRACE (limit);
        qn_ptr<qn_stream> stream (new ShortWriteStream (limit));
        int code = 0;
        EXPECT_FALSE (compressToStream (s, samples, stream.get(), &code));
        EXPECT_EQ (code, JERR_FILE_WRITE);
    }

    // A picture that fits one buffer fails in the final write.
    CompressSettings small;
    small.width = 16;
    small.height = 16;
    qn_ptr<qn_stream> stream (new ShortWriteStream (50));
    int code = 0;
    EXPECT_FALSE (compressToStream (small, makeSamples (small, 6), stream.get(), &code));
    EXPECT_EQ (code, JERR_FILE_WRITE);
}

//==============================================================================
// Table suppression

// An abbreviated image stream carries no tables; joined with a tables-only
// stream (as a level's JPEGTables) it decodes like the self-contained one.
TEST (JpegCompressSetup, AbbreviatedStreamDecodesOnceJoinedWithTables)
{
    CompressSettings s;
    // Mode 3 gives 2 × 2 luma sampling.
    s.subsamplingMode = 3;
    s.inputSpace = JCS_RGB;
    const auto samples = makeSamples (s, 21);

    const auto full = compressToMemoryStream (s, samples);
    // With both flags off, the tile stream carries neither DQT nor DHT segments.
    s.writeQuant = false;
    s.writeHuffman = false;
    auto tile = compressToMemoryStream (s, samples);
    ASSERT_FALSE (full.empty());
    ASSERT_FALSE (tile.empty());

    JpegMarkerStream tileMarkers (tile.data(), static_cast<int32_t> (tile.size()));
    parseMarkers (tileMarkers, false);
    EXPECT_TRUE (tileMarkers.complete);
    EXPECT_TRUE (tileMarkers.dqtSegments.empty());
    EXPECT_TRUE (tileMarkers.dhtSegments.empty());

    // The quality estimate has no table to go by and must not crash.
    {
        JpegDecompressor decompressor;
        qn_ptr<qn_stream> stream;
        ASSERT_EQ (createMemoryStream (stream, tile.data(), static_cast<uint32_t> (tile.size())), StreamResult_Ok);
        setJpegStreamSource (&decompressor.cinfo, stream.get());
        ASSERT_EQ (jpeg_read_header (&decompressor.cinfo, TRUE), JPEG_HEADER_OK);
        // With no quantisation table loaded, the estimate is 0.
        EXPECT_EQ (estimateJpegQuality (&decompressor.cinfo), 0);
    }

    // Alone it does not decode (no quantisation tables) ...
    Picture alone;
    EXPECT_FALSE (jpegfixtures::decodeWithStreamSource (tile, alone));

    // ... joined with the tables of the self-contained stream it does.
    auto fullCopy = full;
    JpegMarkerStream fullMarkers (fullCopy.data(), static_cast<int32_t> (fullCopy.size()));
    parseMarkers (fullMarkers, false);
    // Builds a tables-only stream from the full stream's segments into fullMarkers.output.
    ASSERT_TRUE (buildTablesStream (fullMarkers));

    Picture joined, reference;
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (jpegfixtures::joinTablesAndTile (fullMarkers.output, tile), joined));
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (full, reference));
    expectSamePicture (joined, reference);
}

TEST (JpegCompressSetup, ColourSpaceForPixelType)
{
    EXPECT_EQ (jpegColorSpaceFor (3), JCS_YCbCr);
    EXPECT_EQ (jpegColorSpaceFor (6), JCS_GRAYSCALE);
    // Pixel type 3 maps to YCbCr and 6 to greyscale. Every other value tried, -1 among them, maps
    // to RGB.
    for (int type : { -1, 0, 1, 4, 5, 7, 11 })
        EXPECT_EQ (jpegColorSpaceFor (type), JCS_RGB) << type;
}

//==============================================================================
// Quality estimate

namespace
{
    // Returns -1 if the memory stream cannot be created or the header read throws. Otherwise it
    // returns the estimate from the header's tables.
    int estimateOf (const std::vector<uint8_t>& jpeg)
    {
        JpegDecompressor decompressor;
        qn_ptr<qn_stream> stream;
        if (createMemoryStream (stream, jpeg.data(), static_cast<uint32_t> (jpeg.size())) != StreamResult_Ok)
            return -1;
        try
        {
            setJpegStreamSource (&decompressor.cinfo, stream.get());
            jpeg_read_header (&decompressor.cinfo, TRUE);
            return estimateJpegQuality (&decompressor.cinfo);
        }
        catch (...)
        {
            return -1;
        }
    }
}

TEST (JpegQualityEstimate, RecoversTheCjpegQuality)
{
    REQUIRE_TOOL ("cjpeg");
    const auto pnm = jpegfixtures::makePnm (32, 32, 3, 4);
    // 49, 50 and 51 straddle the point where libjpeg's table scaling changes from 5000/q to 200 −
    // 2q. Quality 100 scales to 0, so every entry is clamped to 1. -baseline keeps the tables
    // 8-bit.
    for (int q : { 1, 10, 25, 49, 50, 51, 75, 90, 99, 100 })
        EXPECT_EQ (estimateOf (jpegfixtures::cjpeg (pnm, "-baseline -quality " + std::to_string (q))), q) << q;
}

// A table that matches no quality exactly gives the nearest one; quality 100
// is the table of all ones.
TEST (JpegQualityEstimate, NearestQualityForAnAlteredTable)
{
    REQUIRE_TOOL ("cjpeg");
    auto jpeg = jpegfixtures::cjpeg (jpegfixtures::makePnm (32, 32, 3, 4), "-baseline -quality 60");
    // The first DQT's first value (table 0, 8-bit) one higher.
    const uint8_t marker[] = { 0xFF, 0xDB };
    // Past the two marker bytes and the two length bytes, offset 4 is the precision/table byte and
    // offset 5 is the table's first value.
    const auto dqt = std::search (jpeg.begin(), jpeg.end(), std::begin (marker), std::end (marker));
    ASSERT_NE (dqt, jpeg.end());
    ASSERT_EQ (*(dqt + 4), 0x00);  // precision 0, table 0
    *(dqt + 5) += 1;
    // One entry raised by one out of 64 still lies nearest the quality-60 table.
    EXPECT_EQ (estimateOf (jpeg), 60);
}

//==============================================================================
// Component helpers, Huffman table copy, coefficient reader

TEST (JpegDecompressHelpers, ComponentFactsOfA420Header)
{
    REQUIRE_TOOL ("cjpeg");
    const auto jpeg = jpegfixtures::cjpeg (jpegfixtures::makePnm (250, 130, 3, 8), "-sample 2x2");

    JpegDecompressor decompressor;
    // Before any header is read, it reports 0.
    EXPECT_EQ (componentVSampling (&decompressor.cinfo, 0), 0);  // no header yet
    qn_ptr<qn_stream> stream;
    ASSERT_EQ (createMemoryStream (stream, jpeg.data(), static_cast<uint32_t> (jpeg.size())), StreamResult_Ok);
    setJpegStreamSource (&decompressor.cinfo, stream.get());
    ASSERT_EQ (jpeg_read_header (&decompressor.cinfo, TRUE), JPEG_HEADER_OK);

    EXPECT_EQ (componentVSampling (&decompressor.cinfo, 0), 2);
    EXPECT_EQ (componentVSampling (&decompressor.cinfo, 1), 1);
    // Indices outside the three components (3 and -1) give 0.
    EXPECT_EQ (componentVSampling (&decompressor.cinfo, 3), 0);
    EXPECT_EQ (componentVSampling (&decompressor.cinfo, -1), 0);
    // 130 rows are 16.25 blocks, rounded up to 17. Chroma at half height has 65 rows, which is
    // 8.125 blocks, rounded up to 9.
    EXPECT_EQ (componentHeightInBlocks (&decompressor.cinfo, 0), 17);  // 130 rows
    EXPECT_EQ (componentHeightInBlocks (&decompressor.cinfo, 1), 9);   // 65 rows
    // 250 / 16 = 15 whole MCUs across.
    EXPECT_EQ (componentWidthInWholeMcuBlocks (&decompressor.cinfo, 0), 30);
    EXPECT_EQ (componentWidthInWholeMcuBlocks (&decompressor.cinfo, 2), 15);
}

// A lossless re-encode from the coefficients with the copied Huffman tables
// (optimised ones, not the library's defaults) reproduces the pixels and the
// tables.
TEST (JpegDecompressHelpers, CoefficientReaderAndHuffmanCopyTranscodeLosslessly)
{
    REQUIRE_TOOL ("cjpeg");
    // -optimize gives tables that differ from the library's defaults, so a copy that silently fell
    // back to the defaults would show up in the table comparison below.
    const auto source = jpegfixtures::cjpeg (jpegfixtures::makePnm (120, 88, 3, 9), "-optimize -quality 70");

    JpegCoefficientReader reader;
    EXPECT_FALSE (reader.read());  // no tile yet

    ASSERT_TRUE (createRawTile (reader.tile));
    ASSERT_TRUE (reader.tile->allocate (static_cast<int> (source.size()), 120, 88));
    std::memcpy (reader.tile->getData(), source.data(), source.size());
    reader.tile->setCompression (7);
    ASSERT_TRUE (reader.read());
    ASSERT_NE (reader.coefficients, nullptr);

    qn_ptr<qn_memoryWriteStream> out;
    ASSERT_EQ (openMemoryWriteStream (out, 4096), StreamResult_Ok);
    {
        JpegCompressor compressor;
        try
        {
            // jpeg_copy_critical_parameters resets the compressor to defaults, including the
            // standard Huffman tables. The copied tables must therefore come after it, or the
            // defaults would replace them.
            jpeg_copy_critical_parameters (&reader.decompressor.cinfo, &compressor.cinfo);
            copyHuffmanTables (&reader.decompressor.cinfo, &compressor.cinfo);
            setJpegStreamDestination (&compressor.cinfo, out.get());
            jpeg_write_coefficients (&compressor.cinfo, reader.coefficients);
            jpeg_finish_compress (&compressor.cinfo);
        }
        catch (...)
        {
            FAIL() << "transcode failed";
        }
    }

    Picture a, b;
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (source, a));
    ASSERT_TRUE (jpegfixtures::decodeWithStreamSource (std::vector<uint8_t> (out->getData(), out->getData() + out->getSize()), b));
    expectSamePicture (a, b);

    auto sourceCopy = source;
    auto resultCopy = std::vector<uint8_t> (out->getData(), out->getData() + out->getSize());
    JpegMarkerStream sourceMarkers (sourceCopy.data(), static_cast<int32_t> (sourceCopy.size()));
    JpegMarkerStream resultMarkers (resultCopy.data(), static_cast<int32_t> (resultCopy.size()));
    parseMarkers (sourceMarkers, false);
    parseMarkers (resultMarkers, false);
    // Compares both the DC and AC tables for table numbers 0 and 1.
    for (int t = 0; t < 2; ++t)
    {
        EXPECT_EQ (getHuffmanTable (resultMarkers.dcHuffmanTables, t), getHuffmanTable (sourceMarkers.dcHuffmanTables, t));
        EXPECT_EQ (getAcHuffmanTable (resultMarkers, t), getAcHuffmanTable (sourceMarkers, t));
    }
}

TEST (JpegDecompressHelpers, CoefficientReaderFailsOnGarbage)
{
    JpegCoefficientReader reader;
    ASSERT_TRUE (createRawTile (reader.tile));
    ASSERT_TRUE (reader.tile->allocate (64, 8, 8));
    std::memset (reader.tile->getData(), 0xAB, 64);
    reader.tile->setCompression (7);
    // 64 bytes of 0xAB have no start-of-image marker, so the read fails.
    EXPECT_FALSE (reader.read());
    // A second read also just returns false after the first failure destroyed the object.
    EXPECT_FALSE (reader.read());  // the destroyed object is not used again
}
