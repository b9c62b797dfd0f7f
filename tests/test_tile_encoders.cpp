// The tile encoders: JPEG tiles and the tables-only stream (against
// libjpeg's own writer and djpeg), chroma conversion of planes, and the LZW
// and uncompressed encoders.

#include "codecs/qn_tile_encoders.h"
#include "support/JpegFixtures.h"
#include "support/LibtiffOracle.h"
#include "support/ShortWriteStream.h"
#include "support/StderrCapture.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>

namespace
{
    qn_ptr<imageContainer> makeContainer (int type, int width, int height, const std::vector<uint8_t>& packed)
    {
        auto c = qn_ptr<imageContainer>::adopt (createImageContainer());
        EXPECT_TRUE (c->create (type, width, height, false));
        uint8_t* data = nullptr;
        int step = 0;
        c->lock (data, step);
        const size_t rowBytes = size_t (width) * imageContainer::bytesPerPixel (type, 0);
        for (int y = 0; y < height; ++y)
            std::memcpy (data + size_t (y) * step, packed.data() + y * rowBytes, rowBytes);
        c->unlock();
        return c;
    }

    std::vector<uint8_t> packedPixels (imageContainer* c)
    {
        const size_t rowBytes = size_t (c->getWidth()) * c->getBytesPerPixel();
        std::vector<uint8_t> out (rowBytes * c->getHeight());
        EXPECT_TRUE (c->copyDataTo (out.data(), 0, c->getHeight(), c->getWidth(), static_cast<int> (rowBytes)));
        return out;
    }

    // libjpeg's own tables-only stream, as the reference.
    std::vector<uint8_t> libjpegTables (int quality, bool ycbcr)
    {
        // Reference built directly with libjpeg: jpeg_set_colorspace runs before jpeg_set_quality
        // so that quality scales the tables the chosen colour space will use.
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error (&err);
        jpeg_create_compress (&cinfo);
        cinfo.in_color_space = JCS_RGB;
        cinfo.input_components = 3;
        jpeg_set_defaults (&cinfo);
        jpeg_set_colorspace (&cinfo, ycbcr ? JCS_YCbCr : JCS_RGB);
        jpeg_set_quality (&cinfo, quality, TRUE);
        // jpeg_write_tables emits every table slot that is not null, so RGB clears slot 1 and gets
        // one DQT and one DC/AC Huffman pair instead of two.
        if (! ycbcr)
        {
            cinfo.quant_tbl_ptrs[1] = nullptr;
            cinfo.dc_huff_tbl_ptrs[1] = nullptr;
            cinfo.ac_huff_tbl_ptrs[1] = nullptr;
        }
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        // jpeg_mem_dest allocates the buffer with malloc as it grows, so it is released with
        // std::free after the compressor is destroyed.
        jpeg_mem_dest (&cinfo, &buffer, &size);
        jpeg_write_tables (&cinfo);
        std::vector<uint8_t> out (buffer, buffer + size);
        jpeg_destroy_compress (&cinfo);
        std::free (buffer);
        return out;
    }

    // Wraps a byte stream in a freshly allocated raw tile tagged with compression code 7, the form
    // setTableSource takes here.
    qn_ptr<qn_raw_tile> rawTileOf (const std::vector<uint8_t>& bytes)
    {
        qn_ptr<qn_raw_tile> tile;
        EXPECT_TRUE (createRawTile (tile));
        EXPECT_TRUE (tile->allocate (static_cast<int> (bytes.size()), 0, 0));
        std::memcpy (tile->getData(), bytes.data(), bytes.size());
        tile->setCompression (7);
        return tile;
    }

    // An empty first vector yields 1e9, so a decode that produced nothing can never pass a
    // tolerance check. A size mismatch is reported but the common prefix is still compared,
    // divided by a's size.
    double meanAbsDifference (const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        EXPECT_EQ (a.size(), b.size());
        double sum = 0;
        for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            sum += std::abs (int (a[i]) - int (b[i]));
        return a.empty() ? 1e9 : sum / double (a.size());
    }

    // Looks for 0xFF followed by the marker byte. In JPEG entropy-coded data a literal 0xFF is
    // stuffed with 0x00, so FF DB or FF C4 can only be a real table marker. The i + 1 bound keeps
    // the scan inside the vector and makes empty input return false.
    bool containsMarker (const std::vector<uint8_t>& bytes, uint8_t marker)
    {
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == marker)
                return true;
        return false;
    }
}

TEST (TileEncoders, JpegTablesStreamsEqualLibjpegs)
{
    for (const int quality : { 50, 100 })
        for (const bool ycbcr : { false, true })
        {
            SCOPED_TRACE (std::to_string (quality) + (ycbcr ? " YCbCr" : " RGB"));
            std::vector<uint8_t> ours;
            ASSERT_TRUE (buildJpegTablesStream (quality, ycbcr ? PixelType_YCbCr : PixelType_RGB, ours));
            EXPECT_EQ (ours, libjpegTables (quality, ycbcr));
            // Worked sizes: SOI 2, each DQT 69 (2 marker, 2 length, 1 precision/id, 64 values), DC
            // DHT 33, AC DHT 183, EOI 2. So RGB is 2+69+33+183+2 = 289, and YCbCr with two of each
            // table is 574.
            EXPECT_EQ (ours.size(), ycbcr ? 574u : 289u);

            // SOI, then DQT 0: the standard luminance table (zigzag) at 50,
            // all ones at 100.
            ASSERT_GE (ours.size(), 71u);
            // FF DB then length 0x0043 = 67 = 2 + 1 + 64, and 0x00 means 8-bit precision for table
            // 0, so the 64 values start at byte 7.
            EXPECT_EQ (std::vector<uint8_t> (ours.begin(), ours.begin() + 7),
                       (std::vector<uint8_t> { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00 }));
            const std::vector<uint8_t> firstValues (ours.begin() + 7, ours.begin() + 12);
            // Quality 50 leaves the standard table unscaled, so the first zigzag entries are 16,
            // 11, 12, 14, 12. Quality 100 scales every entry down to the minimum of 1.
            EXPECT_EQ (firstValues, quality == 50 ? (std::vector<uint8_t> { 16, 11, 12, 14, 12 })
                                                  : (std::vector<uint8_t> { 1, 1, 1, 1, 1 }));
            // The tables-only stream ends with EOI (FF D9), not a scan.
            EXPECT_EQ (ours[ours.size() - 2], 0xFF);
            EXPECT_EQ (ours.back(), 0xD9);
        }
}

TEST (TileEncoders, AbbreviatedJpegTilesDecodeAfterTheTables)
{
    REQUIRE_TOOL ("djpeg");
    const auto pnm = jpegfixtures::makePnm (64, 48, 3, 4);
    jpegfixtures::Picture picture;
    ASSERT_TRUE (jpegfixtures::parsePnm (pnm, picture));
    auto source = makeContainer (PixelType_RGB, 64, 48, picture.samples);

    for (const int colour : { PixelType_YCbCr, PixelType_RGB })
    {
        SCOPED_TRACE (colour);
        std::vector<uint8_t> tables;
        ASSERT_TRUE (buildJpegTablesStream (90, colour, tables));

        auto encoder = qn_ptr<qn_tileEncoder_base>::adopt (createJpegTileEncoder());
        ASSERT_NE (encoder, nullptr);
        encoder->setColourCode (colour);
        // YCbCr tiles use code 4 and RGB code 1. In the chroma test below, code 4 halves both
        // directions and code 1 keeps full resolution.
        encoder->setSubsampling (colour == PixelType_YCbCr ? 4 : 1);
        encoder->setTableFlags (0, 0);
        ASSERT_TRUE (encoder->setTableSource (rawTileOf (tables).get()));

        auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
        ASSERT_TRUE (encoder->encodeTile (source.get(), out.get()));
        const std::vector<uint8_t> tile = out->toVector();
        // The tile is abbreviated: without its own DQT or DHT, djpeg can only decode it once the
        // tables stream is put in front.
        EXPECT_FALSE (containsMarker (tile, 0xDB)) << "no quantisation tables in the tile";
        EXPECT_FALSE (containsMarker (tile, 0xC4)) << "no Huffman tables in the tile";

        jpegfixtures::Picture decoded;
        ASSERT_TRUE (jpegfixtures::djpegDecode (jpegfixtures::joinTablesAndTile (tables, tile), decoded));
        ASSERT_EQ (decoded.width, 64);
        ASSERT_EQ (decoded.height, 48);
        // 4:2:0 loses the fixture's chroma noise; a broken stream is far worse.
        EXPECT_LT (meanAbsDifference (decoded.samples, picture.samples), colour == PixelType_YCbCr ? 10.0 : 4.0);
    }

    // A new encoder writes self-contained grey streams.
    const auto greyPnm = jpegfixtures::makePnm (40, 24, 1, 5);
    jpegfixtures::Picture grey;
    ASSERT_TRUE (jpegfixtures::parsePnm (greyPnm, grey));
    auto greySource = makeContainer (PixelType_Gray, 40, 24, grey.samples);
    // This encoder is given no table source, so its stream must carry its own tables and decode on
    // its own.
    auto encoder = qn_ptr<qn_tileEncoder_base>::adopt (createJpegTileEncoder());
    encoder->setColourCode (PixelType_Gray);
    encoder->setQuality (95);
    auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    ASSERT_TRUE (encoder->encodeTile (greySource.get(), out.get()));
    jpegfixtures::Picture decoded;
    ASSERT_TRUE (jpegfixtures::djpegDecode (out->toVector(), decoded));
    EXPECT_EQ (decoded.components, 1);
    EXPECT_LT (meanAbsDifference (decoded.samples, grey.samples), 3.0);
}

TEST (TileEncoders, JpegEncoderRefusals)
{
    auto encoder = qn_ptr<qn_tileEncoder_base>::adopt (createJpegTileEncoder());
    auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    // A null source is refused with a message on stderr, not a crash.
    EXPECT_EQ (captureStderr ([&] { EXPECT_FALSE (encoder->encodeTile (nullptr, out.get())); }),
               "NULL parameters to encodeTile\n");

    auto ycc = makeContainer (PixelType_YCbCr, 8, 8, std::vector<uint8_t> (8 * 8 * 3, 128));
    EXPECT_FALSE (encoder->encodeTile (ycc.get(), out.get())) << "no input description for YCbCr pixels";

    // A 16-bit DQT of 256s reaches the model as zeros: refused, not divided by.
    std::vector<uint8_t> tables { 0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x83, 0x10 };
    // Each of the 64 entries is the 16-bit value 0x0100. The header 0x83 = 131 = 2 + 1 + 128 and
    // precision nibble 1 make this a valid 16-bit DQT for table 0.
    for (int i = 0; i < 64; ++i)
    {
        tables.push_back (0x01);
        tables.push_back (0x00);
    }
    tables.push_back (0xFF);
    tables.push_back (0xD9);
    ASSERT_TRUE (encoder->setTableSource (rawTileOf (tables).get()));
    auto rgb = makeContainer (PixelType_RGB, 8, 8, std::vector<uint8_t> (8 * 8 * 3, 90));
    EXPECT_FALSE (encoder->encodeTile (rgb.get(), out.get()));

    // Refused, yet afterwards the encoder is expected to encode with tables of its own again.
    EXPECT_FALSE (encoder->setTableSource (nullptr)) << "no source: no tables";
    EXPECT_TRUE (encoder->encodeTile (rgb.get(), out.get()));
}

TEST (TileEncoders, ChromaConversionAveragesDownAndRepeatsUp)
{
    // A 3 x 3 chroma plane at full resolution for a 3 x 3 luma plane.
    const std::vector<uint8_t> full { 10, 20, 30,
                                      40, 51, 60,
                                      70, 80, 90 };
    auto plane = makeContainer (PixelType_PlaneCb, 3, 3, full);
    struct Case { int from, to; int width, height; std::vector<uint8_t> expected; };
    const Case cases[] = {
        { 1, 4, 2, 2, { 30, 45, 75, 90 } },                       // 2 x 2 boxes, the last column and row alone
        { 1, 2, 2, 3, { 15, 30, 46, 60, 75, 90 } },
        { 1, 3, 3, 2, { 25, 36, 45, 70, 80, 90 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.from) + "->" + std::to_string (c.to));
        auto out = qn_ptr<imageContainer>::adopt (createImageContainer());
        ASSERT_TRUE (convertChromaPlane (plane.get(), c.from, c.to, 3, 3, out.get()));
        ASSERT_EQ (out->getWidth(), c.width);
        ASSERT_EQ (out->getHeight(), c.height);
        EXPECT_EQ (packedPixels (out.get()), c.expected);
    }

    // Up: each sample repeated; across (4:2:2 to its rotation) both at once.
    auto half = makeContainer (PixelType_PlaneCb, 2, 2, { 1, 2, 3, 4 });
    auto up = qn_ptr<imageContainer>::adopt (createImageContainer());
    // Code 4 to 1 for a 3 x 3 luma: each sample fills a 2 x 2 block, cropped so the last row and
    // column take one copy.
    ASSERT_TRUE (convertChromaPlane (half.get(), 4, 1, 3, 3, up.get()));
    EXPECT_EQ (packedPixels (up.get()), (std::vector<uint8_t> { 1, 1, 2, 1, 1, 2, 3, 3, 4 }));

    auto wide = makeContainer (PixelType_PlaneCb, 2, 2, { 10, 20, 30, 41 });
    auto turned = qn_ptr<imageContainer>::adopt (createImageContainer());
    // From code 2 (half across) to code 3 (half down) for a 4 x 2 luma. The rows are averaged,
    // (10+30)/2 = 20 and (20+41)/2 = 30.5 → 31, then each result is repeated across to width 4.
    ASSERT_TRUE (convertChromaPlane (wide.get(), 2, 3, 4, 2, turned.get()));
    EXPECT_EQ (packedPixels (turned.get()), (std::vector<uint8_t> { 20, 20, 31, 31 }));

    // A source code of 5 is refused.
    EXPECT_FALSE (convertChromaPlane (plane.get(), 5, 1, 3, 3, up.get()));
}

TEST (TileEncoders, JpegPlanesInAnotherSampling)
{
    REQUIRE_TOOL ("djpeg");
    const int w = 48, h = 32;
    std::vector<uint8_t> y (w * h), cb ((w / 2) * (h / 2)), cr ((w / 2) * (h / 2));
    for (int i = 0; i < w * h; ++i)
        y[i] = static_cast<uint8_t> (40 + (i % w) * 3);
    for (size_t i = 0; i < cb.size(); ++i)
    {
        // The chroma rows are 24 samples wide, so i % 24 makes Cb and Cr vary across a row and
        // repeat down the plane.
        cb[i] = static_cast<uint8_t> (100 + i % 24);
        cr[i] = static_cast<uint8_t> (150 - i % 24);
    }
    auto yPlane = makeContainer (PixelType_PlaneY, w, h, y);
    auto cbPlane = makeContainer (PixelType_PlaneCb, w / 2, h / 2, cb);
    auto crPlane = makeContainer (PixelType_PlaneCr, w / 2, h / 2, cr);

    auto expected = qn_ptr<imageContainer>::adopt (createImageContainer());
    // The reference is the planes converted directly from their own code 4. Every encoder sampling
    // must decode close to this.
    ASSERT_TRUE (expected->convertFromYCbCrPlanes (yPlane.get(), cbPlane.get(), crPlane.get(), 4));
    const std::vector<uint8_t> reference = packedPixels (expected.get());

    for (const int encoderCode : { 1, 2, 4 })
    {
        SCOPED_TRACE (encoderCode);
        auto encoder = qn_ptr<qn_tileEncoder_base>::adopt (createJpegTileEncoder());
        encoder->setQuality (95);
        encoder->setSubsampling (encoderCode);
        auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
        ASSERT_TRUE (encoder->encodePlanes (yPlane.get(), cbPlane.get(), crPlane.get(), 4, out.get()));
        jpegfixtures::Picture decoded;
        ASSERT_TRUE (jpegfixtures::djpegDecode (out->toVector(), decoded));
        EXPECT_LT (meanAbsDifference (decoded.samples, reference), 3.0);
    }

    auto encoder = qn_ptr<qn_tileEncoder_base>::adopt (createJpegTileEncoder());
    auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    EXPECT_FALSE (encoder->encodePlanes (yPlane.get(), cbPlane.get(), crPlane.get(), 4, out.get()))
        << "the encoder's own sampling is still unknown (5)";
    encoder->setSubsampling (4);
    // With the encoder's sampling now set, a plane code of 5 is still refused, as is a missing
    // luma plane.
    EXPECT_FALSE (encoder->encodePlanes (yPlane.get(), cbPlane.get(), crPlane.get(), 5, out.get()));
    EXPECT_FALSE (encoder->encodePlanes (nullptr, cbPlane.get(), crPlane.get(), 4, out.get()));
}

TEST (TileEncoders, LzwAndUncompressedTiles)
{
    // RGB16 is 6 bytes per pixel. The pattern i·13/7, truncated to a byte, gives data that is
    // neither constant nor a plain ramp.
    std::vector<uint8_t> pixels (30 * 20 * 6);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t> (i * 13 / 7);
    auto source = makeContainer (PixelType_RGB16, 30, 20, pixels);

    qn_ptr<qn_tileEncoder_base> lzw;
    ASSERT_TRUE (createLzwTileEncoder (lzw));
    EXPECT_FALSE (lzw->canEncodePlanes());
    // LZW is lossless, so it takes no planes and reports quality 100.
    EXPECT_EQ (lzw->getQuality(), 100);
    auto out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    ASSERT_TRUE (lzw->encodeTile (source.get(), out.get()));
    EXPECT_EQ (packedPixels (source.get()), pixels) << "the source is not predicted in place";
    std::vector<uint8_t> decoded;
    // The libtiff oracle must reproduce the input byte for byte, which only holds if encoding did
    // not alter the samples it read.
    ASSERT_TRUE (libtifforacle::decodeStrip (out->toVector(), 30, 20, 3, 16, true, decoded));
    EXPECT_EQ (decoded, pixels);

    qn_ptr<qn_tileEncoder_base> plain;
    ASSERT_TRUE (createUncompressedEncoder (plain));
    out = qn_ptr<qn_memoryWriteStream>::adopt (createMemoryWriteStream());
    ASSERT_TRUE (plain->encodeTile (source.get(), out.get()));
    // The uncompressed encoder writes exactly the packed rows: no header, no row padding.
    EXPECT_EQ (out->toVector(), pixels);

    // A full disk fails both.
    for (qn_tileEncoder_base* encoder : { plain.get(), lzw.get() })
    {
        // Each encoder gets a fresh short stream, so neither failure depends on what the other
        // wrote. The 3600 bytes of pixels cannot all be written.
        auto full = qn_ptr<ShortWriteStream> (new ShortWriteStream (100));
        EXPECT_FALSE (encoder->encodeTile (source.get(), full.get()));
    }
}
