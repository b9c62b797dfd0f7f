// Thumbnail, label and macro pictures: JPEG strips joined in the DCT domain
// (checked with djpeg against the strips decoded one by one), LZW and
// uncompressed strips stacked, the real slide's label against vips, and
// hostile strip tables that must fail cleanly.

#include "codecs/qn_jpeg_markers.h"
#include "core/imageContainer.h"
#include "formats/SVSTileLoader.h"
#include "fuzz/slide_loader_harness.h"
#include "support/JpegFixtures.h"
#include "support/LibtiffOracle.h"
#include "support/SlideFixtures.h"
#include "support/TestFiles.h"
#include "support/TiffBuilder.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <atomic>

namespace
{
    // Gives three interleaved 8-bit samples per pixel, rows from top to bottom, as parsePnm reads
    // them from the generated PNM.
    std::vector<uint8_t> pattern (int width, int height, uint32_t seed)
    {
        jpegfixtures::Picture p;
        jpegfixtures::parsePnm (jpegfixtures::makePnm (width, height, 3, seed), p);
        return p.samples;
    }

    // 4:4:4 is written as RGB. 4:2:2 and 4:2:0 are written as YCbCr, with 2x1 and 2x2 chroma
    // subsampling.
    enum class Sampling { s444, s422, s420 };

    // A slide of one small tiled JPEG level followed by a JPEG thumbnail in
    // strips (no description: the thumbnail), an LZW label and a JPEG macro.
    bool writeSlideWithPictures (const std::string& path, Sampling sampling, const std::vector<uint8_t>& thumb, int tw, int th,
                                 int rowsPerStrip, const std::vector<uint8_t>& label, int lw, int lh)
    {
        // Directory order matters. The tiled level comes first, then the thumbnail (with no
        // description), then the LZW label, then the JPEG macro. Every later write goes into
        // whichever directory is open.
        TIFF* t = TIFFOpen (path.c_str(), "w");
        if (t == nullptr)
            return false;
        // ok turns false at the first failed write. The strip and tile loops then stop, and no
        // further directory is written through writeStrips.
        bool ok = true;
        // Sets the tags every directory shares: three 8-bit samples per pixel, stored
        // contiguously, with the given compression.
        auto common = [&] (int w, int h, uint16_t compression)
        {
            TIFFSetField (t, TIFFTAG_IMAGEWIDTH, w);
            TIFFSetField (t, TIFFTAG_IMAGELENGTH, h);
            TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, 3);
            TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
            TIFFSetField (t, TIFFTAG_COMPRESSION, compression);
        };
        auto jpegColour = [&]
        {
            if (sampling == Sampling::s444)
            {
                TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
            }
            else
            {
                // With JPEGCOLORMODE_RGB, libtiff accepts RGB input and converts it to YCbCr
                // itself, so the same RGB buffers are passed whatever the sampling.
                TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
                // The horizontal factor is always 2. The vertical factor is 2 for 4:2:0 and 1 for
                // 4:2:2.
                TIFFSetField (t, TIFFTAG_YCBCRSUBSAMPLING, 2, sampling == Sampling::s420 ? 2 : 1);
                TIFFSetField (t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            }
            TIFFSetField (t, TIFFTAG_JPEGQUALITY, 85);
        };
        // Cuts the picture into strips of `rows` rows, with the last strip holding what remains.
        // Strip s starts at byte s * rows * w * 3. For example, 612 rows in strips of 256 give
        // 256, 256 and 612 - 512 = 100 rows.
        auto writeStrips = [&] (const std::vector<uint8_t>& pixels, int w, int h, int rows)
        {
            TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, rows);
            for (int s = 0; s * rows < h && ok; ++s)
            {
                const int n = std::min (rows, h - s * rows);
                std::vector<uint8_t> part (pixels.begin() + std::ptrdiff_t (size_t (s) * rows * w * 3),
                                           pixels.begin() + std::ptrdiff_t ((size_t (s) * rows + size_t (n)) * w * 3));
                ok = TIFFWriteEncodedStrip (t, uint32_t (s), part.data(), tmsize_t (part.size())) >= 0;
            }
            // Closing the directory here makes the next call to common() start a new one.
            ok = ok && TIFFWriteDirectory (t);
        };

        // Level 0: 512 x 512 in tiles of 256.
        common (512, 512, COMPRESSION_JPEG);
        jpegColour();
        // Four 256 x 256 tiles cover the 512 x 512 level as a 2 x 2 grid, and each gets the same
        // pixels.
        TIFFSetField (t, TIFFTAG_TILEWIDTH, 256);
        TIFFSetField (t, TIFFTAG_TILELENGTH, 256);
        const std::vector<uint8_t> tile = pattern (256, 256, 3);
        for (int i = 0; i < 4 && ok; ++i)
            ok = TIFFWriteEncodedTile (t, uint32_t (i), const_cast<uint8_t*> (tile.data()), tmsize_t (tile.size())) >= 0;
        ok = ok && TIFFWriteDirectory (t);

        common (tw, th, COMPRESSION_JPEG);
        jpegColour();
        writeStrips (thumb, tw, th, rowsPerStrip);

        common (lw, lh, COMPRESSION_LZW);
        TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField (t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
        TIFFSetField (t, TIFFTAG_IMAGEDESCRIPTION, "Aperio Image Library\nlabel 387x463");
        writeStrips (label, lw, lh, 16);

        // The macro reuses the thumbnail's pixels, size and strip height, so its joined JPEG is
        // expected to be as long as the thumbnail's. The first test checks this.
        common (tw, th, COMPRESSION_JPEG);
        jpegColour();
        TIFFSetField (t, TIFFTAG_IMAGEDESCRIPTION, "Aperio Image Library\nmacro");
        writeStrips (thumb, tw, th, rowsPerStrip);
        // ok covers only the writes before closing; the result of TIFFClose is not checked.
        TIFFClose (t);
        return ok;
    }

    // Returns an empty pointer when the file can't be opened as a stream or no slide loader
    // accepts it. Otherwise the loader is taken as an SVSTileLoader through static_cast.
    qn_ptr<SVSTileLoader> openLoader (const std::string& path)
    {
        qn_ptr<qn_stream> stream;
        qn_ptr<qn_tileloader_base> loader;
        if (openFileStream (stream, path.c_str()) != StreamResult_Ok || ! openSlideLoader (stream.get(), &loader))
            return {};
        return qn_ptr<SVSTileLoader> (static_cast<SVSTileLoader*> (loader.get()));
    }

    // Writes the bytes to name.jpg in dir, has djpeg decode them to name.ppm, and parses that
    // file. It fails on a write error, a nonzero exit status or an unparsable PPM. Files with the
    // same name are overwritten on each call.
    bool djpeg (const std::string& dir, const std::string& name, const uint8_t* data, size_t size, const std::string& options,
                jpegfixtures::Picture& out)
    {
        const std::string in = dir + "/" + name + ".jpg", ppm = dir + "/" + name + ".ppm";
        if (! testfiles::writeFile (in, std::vector<uint8_t> (data, data + size)))
            return false;
        if (testfiles::run ("djpeg " + options + " -pnm -outfile " + testfiles::shellQuote (ppm) + " " + testfiles::shellQuote (in)) != 0)
            return false;
        return jpegfixtures::parsePnm (testfiles::readFile (ppm), out);
    }
}

// A 1024 x 612 thumbnail in strips of 256, 256 and 100 rows joins into one
// JPEG whose pixels are the strips decoded and stacked.
TEST (AssociatedPictures, JpegStripsJoinLosslessly)
{
    REQUIRE_TOOL ("djpeg");
    const std::vector<uint8_t> thumb = pattern (1024, 612, 11);
    const std::vector<uint8_t> label = pattern (387, 463, 12);
    struct Case { const char* name; Sampling sampling; };
    // Each sampling gets a fresh directory and slide, so files from one case never feed the next.
    for (const Case c : { Case { "444", Sampling::s444 }, Case { "422", Sampling::s422 }, Case { "420", Sampling::s420 } })
    {
        SCOPED_TRACE (c.name);
        const std::string dir = testfiles::makeTempDir ("join");
        ASSERT_TRUE (writeSlideWithPictures (dir + "/s.tif", c.sampling, thumb, 1024, 612, 256, label, 387, 463));
        qn_ptr<SVSTileLoader> loader = openLoader (dir + "/s.tif");
        ASSERT_TRUE (loader);

        qn_ptr<qn_raw_tile> joined;
        ASSERT_TRUE (loader->readThumbnailJpeg (joined, 0));
        ASSERT_EQ (joined->getCompression(), 7);
        int w = 0, h = 0;
        joined->getDimensions (w, h);
        EXPECT_EQ (w, 1024);
        EXPECT_EQ (h, 612);
        const uint8_t* bytes = joined->getData();
        const int size = joined->getByteSize();
        // A size over 4 keeps the two reads at size - 2 and size - 1 inside the buffer.
        ASSERT_GT (size, 4);
        // Nothing after the end of the image: the output was reserved, not padded.
        EXPECT_EQ (bytes[size - 2], 0xFF);
        EXPECT_EQ (bytes[size - 1], 0xD9);

        // A new result on every call, the same bytes.
        qn_ptr<qn_raw_tile> again;
        ASSERT_TRUE (loader->readThumbnailJpeg (again, 0));
        // The second call must produce a distinct object holding identical bytes.
        EXPECT_NE (again.get(), joined.get());
        EXPECT_EQ (0, std::memcmp (again->getData(), bytes, size_t (size)));

        // djpeg's default (fancy) upsampling of 2x2 chroma blends neighbouring rows, so the joined
        // picture differs from separately decoded strips at strip seams. For 4:2:0, only -nosmooth
        // is expected to match. 4:2:2 upsamples only horizontally, so both settings must match for
        // it and for 4:4:4.
        const bool exact = c.sampling != Sampling::s420;
        for (const std::string options : exact ? std::vector<std::string> { "", "-nosmooth" } : std::vector<std::string> { "-nosmooth" })
        {
            SCOPED_TRACE (options);
            jpegfixtures::Picture whole;
            ASSERT_TRUE (djpeg (dir, "joined", bytes, size_t (size), options, whole));
            ASSERT_EQ (whole.width, 1024);
            ASSERT_EQ (whole.height, 612);

            std::vector<uint8_t> stacked;
            const auto& directory = loader->associatedDirectory (AssociatedImage_Thumbnail);
            int64_t total = 0;
            // The strips are read raw from the thumbnail directory, decoded one by one and
            // appended in order, giving the reference the joined picture must equal.
            for (int i = 0; i < 3; ++i)
            {
                qn_ptr<qn_raw_tile> strip;
                ASSERT_TRUE (loader->readStrip (directory, i, strip, total));
                jpegfixtures::Picture part;
                ASSERT_TRUE (djpeg (dir, "strip", strip->getData(), size_t (strip->getByteSize()), options, part));
                // The third strip holds 612 - 2 * 256 = 100 rows.
                ASSERT_EQ (part.height, i == 2 ? 100 : 256);
                stacked.insert (stacked.end(), part.samples.begin(), part.samples.end());
            }
            EXPECT_TRUE (whole.samples == stacked);
            // Lossless with respect to the stored strips, and close to the source.
            double error = 0;
            // Mean absolute difference per 0..255 sample against the source pixels, which allows
            // for the loss from quality 85.
            for (size_t i = 0; i < thumb.size(); ++i)
                error += std::abs (int (thumb[i]) - int (whole.samples[i]));
            EXPECT_LT (error / double (thumb.size()), 10.0);
        }

        // The decoded thumbnail, and the macro through the raw read.
        qn_ptr<imageContainer> picture = qn_ptr<imageContainer>::adopt (createImageContainer());
        // A picture role passed as the level decodes the whole picture into the container at 1024
        // x 612.
        ASSERT_TRUE (loader->readTile (0, 0, AssociatedImage_Thumbnail, 0, picture.get(), PixelType_RGB));
        EXPECT_EQ (picture->getWidth(), 1024);
        EXPECT_EQ (picture->getHeight(), 612);
        qn_ptr<qn_raw_tile> macro;
        ASSERT_TRUE (loader->readRawTile (0, 0, AssociatedImage_Macro, 0, macro));
        // The macro was written from the same pixels and strips as the thumbnail, so its joined
        // JPEG must have the same length.
        EXPECT_EQ (macro->getByteSize(), size);

        // The LZW label: every strip, the last one 463 mod 16 = 15 rows.
        qn_ptr<qn_raw_tile> rawLabel;
        ASSERT_TRUE (loader->readRawTile (0, 0, AssociatedImage_Label, 0, rawLabel));
        // Compression 1 on the result means the LZW strips come back decoded. They are compared
        // byte for byte with the source because LZW loses nothing.
        EXPECT_EQ (rawLabel->getCompression(), 1);
        ASSERT_EQ (size_t (rawLabel->getByteSize()), label.size());
        EXPECT_EQ (0, std::memcmp (rawLabel->getData(), label.data(), label.size()));
        // Tile coordinates 5, 5 still give the whole 387 x 463 label, this time in BGR order.
        ASSERT_TRUE (loader->readTile (5, 5, AssociatedImage_Label, 0, picture.get(), PixelType_BGR));
        EXPECT_EQ (picture->getWidth(), 387);
        EXPECT_EQ (picture->getHeight(), 463);
        EXPECT_EQ (picture->getType(), PixelType_BGR);
    }
}

// Pictures read while other threads read tiles of the same loader: the
// thumbnail lock is taken before the loader lock, and every result is the
// one a single thread gets.
TEST (AssociatedPictures, PicturesAndTilesFromManyThreads)
{
    const std::string dir = testfiles::makeTempDir ("mixed");
    // The thumbnail is 200 rows in strips of 64, so the strips hold 64, 64, 64 and 8 rows.
    ASSERT_TRUE (writeSlideWithPictures (dir + "/s.tif", Sampling::s420, pattern (300, 200, 4), 300, 200, 64,
                                         pattern (60, 50, 5), 60, 50));
    qn_ptr<SVSTileLoader> loader = openLoader (dir + "/s.tif");
    ASSERT_TRUE (loader);
    auto bytesOf = [] (qn_raw_tile* t) { return std::vector<uint8_t> (t->getData(), t->getData() + t->getByteSize()); };
    qn_ptr<qn_raw_tile> thumb, label;
    // Reference results taken on one thread before any other thread starts.
    ASSERT_TRUE (loader->readThumbnailJpeg (thumb, 0));
    ASSERT_TRUE (loader->readRawTile (0, 0, AssociatedImage_Label, 0, label));
    std::vector<std::vector<uint8_t>> tiles;
    qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
    for (int i = 0; i < 4; ++i)
    {
        ASSERT_TRUE (loader->readTile (i % 2, i / 2, 0, 0, c.get(), PixelType_RGB));
        // Copies step * height bytes, so row padding is part of each reference.
        tiles.push_back (std::vector<uint8_t> (c->peekData(), c->peekData() + size_t (c->getStep()) * size_t (c->getHeight())));
    }

    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    // Threads 0 to 3 read level tiles. Threads 4 and 5 each read the thumbnail, the label and the
    // macro twelve times.
    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([&, t]
        {
            qn_ptr<imageContainer> mine = qn_ptr<imageContainer>::adopt (createImageContainer());
            for (int i = 0; i < 12; ++i)
            {
                if (t < 4)
                {
                    // Each thread starts at a different tile. For example, thread 1 at i = 0 reads
                    // k = 1, which is tile x 1, y 0, while thread 0 reads tile 0.
                    const int k = (t + i) % 4;
                    if (! loader->readTile (k % 2, k / 2, 0, 0, mine.get(), PixelType_RGB)
                        || std::vector<uint8_t> (mine->peekData(), mine->peekData() + size_t (mine->getStep()) * size_t (mine->getHeight())) != tiles[size_t (k)])
                        ++mismatches;
                }
                else
                {
                    qn_ptr<qn_raw_tile> raw;
                    if (! loader->readThumbnailJpeg (raw, 0) || bytesOf (raw.get()) != bytesOf (thumb.get()))
                        ++mismatches;
                    if (! loader->readRawTile (0, 0, AssociatedImage_Label, 0, raw) || bytesOf (raw.get()) != bytesOf (label.get()))
                        ++mismatches;
                    // The macro shares the thumbnail's 300-pixel width, so a decoded width other
                    // than 300 counts as a mismatch.
                    if (! loader->readTile (0, 0, AssociatedImage_Macro, 0, mine.get(), PixelType_RGB) || mine->getWidth() != 300)
                        ++mismatches;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    // Threads only increment an atomic counter, and the test checks it once after every thread has
    // joined.
    EXPECT_EQ (mismatches.load(), 0);
}

// The real slide's LZW label equals vips' reading of its page.
TEST (AssociatedPictures, RealLabelEqualsVips)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("vips");
    const std::string slide = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    const std::string dir = testfiles::makeTempDir ("label");
    // Page 2 counted from zero, the third page of the slide, is taken as the label.
    ASSERT_EQ (testfiles::run ("vips tiffload " + testfiles::shellQuote (slide) + " " + dir + "/label.ppm --page 2"), 0);
    jpegfixtures::Picture reference;
    ASSERT_TRUE (jpegfixtures::parsePnm (testfiles::readFile (dir + "/label.ppm"), reference));

    qn_ptr<SVSTileLoader> loader = openLoader (slide);
    ASSERT_TRUE (loader);
    qn_ptr<qn_raw_tile> label;
    ASSERT_TRUE (loader->readRawTile (0, 0, AssociatedImage_Label, 0, label));
    int w = 0, h = 0;
    label->getDimensions (w, h);
    EXPECT_EQ (w, 387);
    EXPECT_EQ (h, 463);
    // The raw label must be width * height * 3 bytes, exactly the size of vips' samples.
    ASSERT_EQ (size_t (label->getByteSize()), reference.samples.size());
    EXPECT_EQ (0, std::memcmp (label->getData(), reference.samples.data(), reference.samples.size()));

    // The JPEG macro joins from 27 strips of 16 rows.
    qn_ptr<qn_raw_tile> macro;
    ASSERT_TRUE (loader->readRawTile (0, 0, AssociatedImage_Macro, 0, macro));
    macro->getDimensions (w, h);
    EXPECT_EQ (w, 1280);
    EXPECT_EQ (h, 431);
    jpegfixtures::Picture decoded;
    // The joined 27-strip macro has to decode as a single JPEG at its full size.
    ASSERT_TRUE (jpegfixtures::djpegDecode (std::vector<uint8_t> (macro->getData(), macro->getData() + macro->getByteSize()), decoded));
    EXPECT_EQ (decoded.width, 1280);
    EXPECT_EQ (decoded.height, 431);
}

namespace
{
    // The defaults describe a 40 x 40 LZW RGB label in strips of 16 rows with predictor 2. Tests
    // change only the fields a case needs.
    struct StripLayout
    {
        std::vector<std::vector<uint8_t>> strips;
        uint16_t compression = 5;
        // std::nullopt leaves the RowsPerStrip entry out of the directory entirely.
        std::optional<uint32_t> rowsPerStrip = 16;
        uint16_t samples = 3;
        uint32_t width = 40, height = 40;
        int64_t countExtra = 0;       // added to the last byte count
        const char* description = "label";
        int predictor = -1;           // -1: 2 for LZW, no tag otherwise
    };

    // The directory of a label or macro made of the given strips.
    void addStrips (TiffBuilder& b, const StripLayout& s)
    {
        // Each strip is appended as a blob, and its offset and length are recorded in strip order.
        std::vector<uint32_t> offsets, counts;
        for (const auto& strip : s.strips)
        {
            offsets.push_back (uint32_t (b.appendBlob (strip)));
            counts.push_back (uint32_t (strip.size()));
        }
        // countExtra moves only the last byte count. For example, +50 on an uncompressed 8-row
        // strip of 8 * 120 = 960 bytes declares 1010, and -10 declares 950.
        counts.back() = uint32_t (int64_t (counts.back()) + s.countExtra);
        const size_t ifd = b.addIfd();
        b.addLongs (ifd, 256, { s.width });
        b.addLongs (ifd, 257, { s.height });
        // One bits-per-sample value of 8 for each declared sample.
        b.addShorts (ifd, 258, std::vector<uint16_t> (s.samples, 8));
        b.addShorts (ifd, 259, { s.compression });
        b.addShorts (ifd, 262, { 2 });
        // The description's second line names the role, label or macro.
        b.addAscii (ifd, 270, std::string ("Aperio\n") + s.description);
        b.addLongs (ifd, 273, offsets);
        b.addShorts (ifd, 277, { s.samples });
        if (s.rowsPerStrip)
            b.addLongs (ifd, 278, { *s.rowsPerStrip });
        b.addLongs (ifd, 279, counts);
        // A predictor of 0 or more is written as given, even 0. Only -1 chooses: 2 with
        // compression 5, and no entry otherwise.
        const int predictor = s.predictor >= 0 ? s.predictor : s.compression == 5 ? 2 : -1;
        if (predictor >= 0)
            b.addShorts (ifd, 317, { uint16_t (predictor) });
    }

    // A slide (a dummy level) whose label or macro is made of the given strips,
    // after another picture when one is given.
    slidefixtures::Opened slideWithStrips (const StripLayout& s, const StripLayout* earlier = nullptr)
    {
        TiffBuilder b;
        // A default level and a default picture come before the strips, so the strips are never
        // the first picture after the levels.
        slidefixtures::addLevel (b, slidefixtures::Level {});
        // Only the first picture after the levels can be the thumbnail; a
        // label must come later.
        slidefixtures::addPicture (b, slidefixtures::Picture {});
        // An earlier picture of the same role is written first, so the last directory is the one
        // under test.
        if (earlier != nullptr)
            addStrips (b, *earlier);
        addStrips (b, s);
        return slidefixtures::openBytes (b.build());
    }

    // Opens a fresh loader on the stream and inspects it, then reads the picture both decoded and
    // raw. The two reads must succeed or fail together, and the raw result is returned.
    bool readPicture (const slidefixtures::Opened& opened, int level, qn_ptr<qn_raw_tile>& out)
    {
        qn_ptr<SVSTileLoader> loader = qn_ptr<SVSTileLoader>::adopt (createSlideLoader (opened.stream.get()));
        if (! inspectSlide (loader.get()))
            return false;
        qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
        const bool decoded = loader->readTile (0, 0, level, 0, c.get(), PixelType_RGB);
        const bool read = loader->readRawTile (0, 0, level, 0, out);
        EXPECT_EQ (decoded, read);
        return read;
    }
}

// LZW and uncompressed labels with broken strip tables answer false and
// never write past the picture.
TEST (AssociatedPictures, HostilePixelStripsFailCleanly)
{
    // 40 x 40 RGB pixels, 120 bytes a row.
    const std::vector<uint8_t> pixels = pattern (40, 40, 21);
    std::vector<std::vector<uint8_t>> lzw, raw;
    for (int s = 0; s < 3; ++s)
    {
        // 40 rows split as 16, 16 and 8, matching RowsPerStrip 16.
        const int rows = s == 2 ? 8 : 16;
        // Strip s starts at row 16 * s, which is byte s * 16 * 120.
        std::vector<uint8_t> part (pixels.begin() + s * 16 * 120, pixels.begin() + (s * 16 + rows) * 120);
        lzw.push_back (libtifforacle::encodeStrip (part, 40, rows, 3, 8, true));
        raw.push_back (part);
    }

    struct Case { const char* name; StripLayout layout; bool readable; };
    std::vector<Case> cases;
    cases.push_back ({ "lzw", StripLayout { lzw }, true });
    StripLayout rawLayout { raw };
    rawLayout.compression = 1;
    cases.push_back ({ "uncompressed", rawLayout, true });
    StripLayout longer = rawLayout;
    longer.countExtra = 50;        // more bytes than rows: the rest is dropped
    cases.push_back ({ "uncompressed, long last strip", longer, true });
    // 0 gives no rows per strip. 2^32 - 1 means one strip for all rows, while there are three. 7
    // needs six strips for 40 rows, while there are three.
    for (const uint32_t rows : { 0u, 0xFFFFFFFFu, 7u })
    {
        StripLayout layout { lzw };
        layout.rowsPerStrip = rows;
        cases.push_back ({ "lzw, odd RowsPerStrip", layout, false });
        layout.compression = 1;
        layout.strips = raw;
        cases.push_back ({ "uncompressed, odd RowsPerStrip", layout, false });
    }
    StripLayout past = rawLayout;
    // The count is raised by 1 MiB, which runs past the end of the built file.
    past.countExtra = 1 << 20;
    cases.push_back ({ "byte count past the end", past, false });
    StripLayout shortStrip = rawLayout;
    // The last strip declares 950 of its 960 bytes, too few for its 8 rows.
    shortStrip.countExtra = -10;
    cases.push_back ({ "short uncompressed strip", shortStrip, false });
    // Two strips cover 32 of the 40 rows.
    StripLayout fewer { { lzw[0], lzw[1] } };
    cases.push_back ({ "missing strip", fewer, false });
    StripLayout four { lzw };
    // Four samples are declared while the strips hold three-sample pixels.
    four.samples = 4;
    cases.push_back ({ "four samples", four, false });
    StripLayout tall { lzw };
    // 41 rows need a last strip of 9 rows, but the stored third strip holds 8.
    tall.height = 41;
    cases.push_back ({ "taller than its strips", tall, false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto opened = slideWithStrips (c.layout);
        // Every layout is accepted when the slide opens; the breakage shows only when the picture
        // is read.
        ASSERT_TRUE (opened.accepted);
        qn_ptr<qn_raw_tile> out;
        ASSERT_EQ (readPicture (opened, AssociatedImage_Label, out), c.readable);
        if (c.readable)
        {
            // Readable cases give exactly the 4800 source bytes. The long last strip's 50 extra
            // bytes are not part of the result.
            ASSERT_EQ (size_t (out->getByteSize()), pixels.size());
            EXPECT_EQ (0, std::memcmp (out->getData(), pixels.data(), pixels.size()));
        }
    }
}

// JPEG strips that cannot be stacked under the first one are refused.
TEST (AssociatedPictures, MismatchedJpegStripsAreRefused)
{
    REQUIRE_TOOL ("cjpeg");
    auto jpeg = [] (int w, int h, const std::string& options)
    {
        // The seed comes from the size, so strips of equal size have equal pixels.
        return jpegfixtures::cjpeg (jpegfixtures::makePnm (w, h, 3, uint32_t (w * 7 + h)), options);
    };
    // With 2x2 sampling an MCU is 16 x 16. base has two whole MCU rows, and last's 20 rows end in
    // a partial one.
    const auto base = jpeg (64, 32, "-quality 80 -sample 2x2");
    const auto last = jpeg (64, 20, "-quality 80 -sample 2x2");
    struct Case { const char* name; std::vector<std::vector<uint8_t>> strips; uint32_t height; bool joins; };
    // "matching" is 32 + 32 + 20 = 84 rows. "partial MCU rows above" puts the 20-row strip first,
    // so a strip would start inside an MCU row. "grey strip" has one component instead of three.
    const Case cases[] = {
        { "matching", { base, base, last }, 84, true },
        { "wider strip", { base, jpeg (72, 32, "-quality 80 -sample 2x2") }, 64, false },
        { "other quantisation", { base, jpeg (64, 32, "-quality 30 -sample 2x2") }, 64, false },
        { "other sampling", { base, jpeg (64, 32, "-quality 80 -sample 1x1") }, 64, false },
        { "grey strip", { base, jpegfixtures::cjpeg (jpegfixtures::makePnm (64, 32, 1, 3), "-quality 80") }, 64, false },
        { "partial MCU rows above", { last, base }, 52, false },
        { "not a JPEG", { base, std::vector<uint8_t> (200, 0x55) }, 64, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StripLayout layout { c.strips };
        layout.compression = 7;
        // RowsPerStrip 32 matches every strip but the last in the joining cases.
        layout.rowsPerStrip = 32;
        layout.width = 64;
        layout.height = c.height;
        layout.description = "macro";
        auto opened = slideWithStrips (layout);
        ASSERT_TRUE (opened.accepted);
        qn_ptr<qn_raw_tile> out;
        ASSERT_EQ (readPicture (opened, AssociatedImage_Macro, out), c.joins);
        if (c.joins)
        {
            jpegfixtures::Picture decoded;
            ASSERT_TRUE (jpegfixtures::djpegDecode (std::vector<uint8_t> (out->getData(), out->getData() + out->getByteSize()), decoded));
            EXPECT_EQ (decoded.width, 64);
            EXPECT_EQ (decoded.height, 84);
        }
    }

    // A strip whose byte count runs past the end of the file.
    StripLayout past { { base, base } };
    past.compression = 7;
    past.rowsPerStrip = 32;
    past.width = 64;
    past.height = 64;
    past.description = "macro";
    past.countExtra = 1 << 20;
    qn_ptr<qn_raw_tile> out;
    EXPECT_FALSE (readPicture (slideWithStrips (past), AssociatedImage_Macro, out));
}

// A JPEG picture is whole or absent: its strips must cover its height
// exactly, each with the rows RowsPerStrip gives it. Only the last strip may
// be coded taller than the rows that remain (as TIFF readers allow); the
// picture is then cut to its height.
TEST (AssociatedPictures, JpegStripsMustCoverThePictureExactly)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    auto jpeg = [] (int w, int h, uint32_t seed)
    {
        return jpegfixtures::cjpeg (jpegfixtures::makePnm (w, h, 3, seed), "-quality 80 -sample 2x2");
    };
    // a and b hold 32 rows, last holds 20 and sixteen holds 16, all 64 wide.
    const auto a = jpeg (64, 32, 1), b = jpeg (64, 32, 2), last = jpeg (64, 20, 3), sixteen = jpeg (64, 16, 4);
    struct Case
    {
        const char* name;
        std::vector<std::vector<uint8_t>> strips;
        std::optional<uint32_t> rowsPerStrip;
        uint32_t width, height;
        bool joins;
    };
    // "last strip coded taller" declares 80 rows, so the 20-row strip supplies only 16 and the
    // picture is cut. "fewer strips" needs 100 rows, more than 32 + 32 + 20 = 84. "a strip
    // shorter" puts 16 rows where RowsPerStrip promises 32. "last strip shorter" leaves 4 of 84
    // rows uncovered.
    const Case cases[] = {
        { "strips as the directory says", { a, b, last }, 32, 64, 84, true },
        { "last strip coded taller than its rows", { a, b, last }, 32, 64, 80, true },
        { "RowsPerStrip of one strip over three", { a, b, last }, 84, 64, 84, false },
        { "RowsPerStrip 2^32 - 1 over three", { a, b, last }, 0xFFFFFFFFu, 64, 84, false },
        { "no RowsPerStrip over three", { a, b, last }, std::nullopt, 64, 84, false },
        { "fewer strips than the height needs", { a, b, last }, 32, 64, 100, false },
        { "a strip shorter than RowsPerStrip", { a, sixteen, last }, 32, 64, 68, false },
        { "last strip shorter than its rows", { a, b, sixteen }, 32, 64, 84, false },
        { "picture narrower than its strips", { a, b, last }, 32, 60, 84, false },
    };
    const std::string dir = testfiles::makeTempDir ("cover");
    // Filled by the first joining case, which is the full 84 rows, before any cut case runs.
    jpegfixtures::Picture whole;   // the first case's picture, decoded
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StripLayout layout { c.strips };
        layout.compression = 7;
        layout.rowsPerStrip = c.rowsPerStrip;
        layout.width = c.width;
        layout.height = c.height;
        layout.description = "macro";
        qn_ptr<qn_raw_tile> out;
        ASSERT_EQ (readPicture (slideWithStrips (layout), AssociatedImage_Macro, out), c.joins);
        if (! c.joins)
            continue;
        int w = 0, h = 0;
        out->getDimensions (w, h);
        EXPECT_EQ (w, int (c.width));
        EXPECT_EQ (h, int (c.height));
        jpegfixtures::Picture decoded;
        ASSERT_TRUE (djpeg (dir, "joined", out->getData(), size_t (out->getByteSize()), "-nosmooth", decoded));
        ASSERT_EQ (decoded.width, int (c.width));
        ASSERT_EQ (decoded.height, int (c.height));
        // std::equal runs over the possibly shorter decoded picture, so an 80-row result is
        // compared with the first 80 rows of the 84-row one.
        if (whole.samples.empty())
            whole = decoded;
        // The cut picture is the whole one's first rows.
        EXPECT_TRUE (std::equal (decoded.samples.begin(), decoded.samples.end(), whole.samples.begin()));
    }

    // The real slide's 27-strip macro and 66-strip label with RowsPerStrip
    // rewritten to one strip of all rows: both absent, not 16 or 7 rows.
    REQUIRE_SLIDES();
    std::vector<uint8_t> bytes = testfiles::readFile (testfiles::slidesDir() + "/cmu-1-small-region.svs");
    // Finds the last place in the file where this ten-byte entry ends in `from`, low byte first,
    // and replaces those two bytes with `to`. It fails the test when no match exists.
    auto rewriteLast = [&] (uint16_t from, uint16_t to)
    {
        const uint8_t entry[] = { 0x16, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, uint8_t (from), uint8_t (from >> 8) };
        // find_end returns the last match. The rewrites assume the macro's and the label's entries
        // are the last with these values.
        auto at = std::find_end (bytes.begin(), bytes.end(), std::begin (entry), std::end (entry));
        ASSERT_NE (at, bytes.end());
        at[8] = uint8_t (to);
        at[9] = uint8_t (to >> 8);
    };
    qn_ptr<qn_raw_tile> out;
    {
        // Both pictures read from the untouched bytes, so any failure afterwards comes from the
        // rewrite.
        auto intact = slidefixtures::openBytes (bytes);
        EXPECT_TRUE (readPicture (intact, AssociatedImage_Macro, out));
        EXPECT_TRUE (readPicture (intact, AssociatedImage_Label, out));
    }
    // 431 and 463 are the pictures' heights, so each directory now claims one strip of all rows
    // while still listing 27 and 66 strips.
    rewriteLast (16, 431);   // the macro, the last directory with 16 rows a strip
    rewriteLast (7, 463);    // the label
    auto rewritten = slidefixtures::openBytes (bytes);
    EXPECT_FALSE (readPicture (rewritten, AssociatedImage_Macro, out));
    EXPECT_FALSE (readPicture (rewritten, AssociatedImage_Label, out));
}

// An LZW picture whose Predictor is neither none nor horizontal differencing
// cannot be read right: it is absent, even where an earlier picture took the
// same role. Uncompressed pictures have no predictor step (TIFF readers
// ignore the tag on them) and read as stored.
TEST (AssociatedPictures, LzwPicturesWithAPredictorNoReaderUndoesAreAbsent)
{
    const std::vector<uint8_t> pixels = pattern (40, 40, 22);
    std::vector<std::vector<uint8_t>> lzw, raw;
    for (int s = 0; s < 3; ++s)
    {
        const int rows = s == 2 ? 8 : 16;
        std::vector<uint8_t> part (pixels.begin() + s * 16 * 120, pixels.begin() + (s * 16 + rows) * 120);
        lzw.push_back (libtifforacle::encodeStrip (part, 40, rows, 3, 8, true));
        raw.push_back (part);
    }
    auto layout = [&] (uint16_t compression, int predictor)
    {
        // LZW layouts get the LZW strips and every other compression gets the raw ones, so the
        // content stays the same 40 x 40 pixels.
        StripLayout s { compression == 5 ? lzw : raw };
        s.compression = compression;
        s.predictor = predictor;
        return s;
    };
    const StripLayout good = layout (5, 2);
    struct Case { const char* name; StripLayout layout; const StripLayout* earlier; bool present; };
    // Predictors 3, 0 and 7 make an LZW label absent. With a readable label written before it, the
    // bad one still leaves the label absent rather than falling back. Predictor 3 on uncompressed
    // strips is ignored.
    const Case cases[] = {
        { "LZW, horizontal differencing", good, nullptr, true },
        { "LZW, floating point", layout (5, 3), nullptr, false },
        { "LZW, 0", layout (5, 0), nullptr, false },
        { "LZW, an unknown value", layout (5, 7), nullptr, false },
        { "LZW, floating point, after a readable label", layout (5, 3), &good, false },
        { "uncompressed, floating point", layout (1, 3), nullptr, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto opened = slideWithStrips (c.layout, c.earlier);
        qn_ptr<qn_tileloader_base> loader;
        ASSERT_TRUE (openSlideLoader (opened.stream.get(), &loader));
        // tileExists must give the same answer as a read, so presence is decided before any strip
        // is decoded.
        EXPECT_EQ (loader->tileExists (0, 0, AssociatedImage_Label, 0), c.present);
        qn_ptr<qn_raw_tile> out;
        ASSERT_EQ (readPicture (opened, AssociatedImage_Label, out), c.present);
        if (c.present)
        {
            ASSERT_EQ (size_t (out->getByteSize()), pixels.size());
            EXPECT_EQ (0, std::memcmp (out->getData(), pixels.data(), pixels.size()));
        }
    }
}

namespace
{
    // A PPM of one colour with a faint ramp: its blocks have almost no AC
    // coefficients, so an optimised table for it holds few AC symbols.
    std::vector<uint8_t> nearlyFlatPnm (int width, int height)
    {
        // A binary PPM header. The sample value 120 + c * 20 + x / 16 changes only every 16
        // columns, so within any full-size or 2x2-subsampled 8 x 8 block of this 64 x 32 picture
        // the pixels are equal.
        const std::string header = "P6\n" + std::to_string (width) + " " + std::to_string (height) + "\n255\n";
        std::vector<uint8_t> bytes (header.begin(), header.end());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    bytes.push_back (uint8_t (120 + c * 20 + x / 16));
        return bytes;
    }

    // Parses the markers, takes AC Huffman table `table`, skips its first 17 bytes and collects
    // the remaining bytes as symbols. A table of 17 bytes or fewer gives an empty set.
    std::set<uint8_t> acSymbols (std::vector<uint8_t> jpeg, int table)
    {
        JpegMarkerStream markers (jpeg.data(), int32_t (jpeg.size()));
        parseMarkers (markers, false);
        const std::vector<uint8_t> t = getAcHuffmanTable (markers, table);
        return t.size() > 17 ? std::set<uint8_t> (t.begin() + 17, t.end()) : std::set<uint8_t>();
    }
}

// Strips coded with Huffman tables of their own: the nearly flat strip's
// optimised tables lack AC symbols the busy strips use. Whatever strip
// comes first, the joined picture decodes without a warning to the strips
// decoded and stacked; strips whose tables serve the whole picture keep
// them.
TEST (AssociatedPictures, JpegStripsWithTheirOwnHuffmanTablesJoinIntact)
{
    REQUIRE_TOOL ("cjpeg");
    REQUIRE_TOOL ("djpeg");
    const std::string options = "-optimize -quality 80 -sample 2x2";
    const auto flat = jpegfixtures::cjpeg (nearlyFlatPnm (64, 32), options);
    const auto busy = jpegfixtures::cjpeg (jpegfixtures::makePnm (64, 32, 3, 41), options);
    const auto busyTail = jpegfixtures::cjpeg (jpegfixtures::makePnm (64, 20, 3, 42), options);
    const auto standard = jpegfixtures::cjpeg (jpegfixtures::makePnm (64, 32, 3, 43), "-quality 80 -sample 2x2");
    ASSERT_FALSE (flat.empty());

    // The fixture holds the fault: busy codes a symbol flat's table has no code for.
    const std::set<uint8_t> flatSymbols = acSymbols (flat, 0);
    // missing becomes true once any symbol in busy's table is absent from flat's.
    bool missing = false;
    for (const uint8_t symbol : acSymbols (busy, 0))
        missing = missing || flatSymbols.count (symbol) == 0;
    ASSERT_TRUE (missing);

    struct Case { const char* name; std::vector<std::vector<uint8_t>> strips; uint32_t height; bool keepsFirstTables; };
    // Optimised strips must get tables of their own in the joined picture, so its AC symbols
    // differ from the first strip's. Strips sharing the standard tables keep them unchanged.
    const Case cases[] = {
        { "flat strip first", { flat, busy, busyTail }, 84, false },
        { "busy strip first", { busy, flat, busyTail }, 84, false },
        { "shared standard tables", { standard, standard }, 64, true },
    };
    const std::string dir = testfiles::makeTempDir ("ownhuff");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StripLayout layout { c.strips };
        layout.compression = 7;
        layout.rowsPerStrip = 32;
        layout.width = 64;
        layout.height = c.height;
        layout.description = "macro";
        qn_ptr<qn_raw_tile> out;
        ASSERT_TRUE (readPicture (slideWithStrips (layout), AssociatedImage_Macro, out));

        // djpeg ends with status 2 after any warning; djpeg() wants 0.
        jpegfixtures::Picture whole;
        // A single warning from djpeg fails this step, which is how a strip coded with symbols
        // missing from the tables it was joined under would show.
        ASSERT_TRUE (djpeg (dir, "joined", out->getData(), size_t (out->getByteSize()), "-nosmooth", whole));
        std::vector<uint8_t> stacked;
        for (const auto& strip : c.strips)
        {
            jpegfixtures::Picture part;
            ASSERT_TRUE (djpeg (dir, "strip", strip.data(), strip.size(), "-nosmooth", part));
            stacked.insert (stacked.end(), part.samples.begin(), part.samples.end());
        }
        ASSERT_EQ (whole.height, int (c.height));
        EXPECT_TRUE (whole.samples == stacked);

        const std::vector<uint8_t> joined (out->getData(), out->getData() + out->getByteSize());
        // Compares only AC table 0 of the joined picture with the first strip's.
        EXPECT_EQ (acSymbols (joined, 0) == acSymbols (c.strips[0], 0), c.keepsFirstTables);
    }
}

// A file without the pictures answers false for all of them.
TEST (AssociatedPictures, MissingPicturesAnswerFalse)
{
    TiffBuilder b;
    // One level and no pictures, so every picture role has nothing to read.
    slidefixtures::addLevel (b, slidefixtures::Level {});
    auto opened = slidefixtures::openBytes (b.build());
    qn_ptr<qn_tileloader_base> loader;
    ASSERT_TRUE (openSlideLoader (opened.stream.get(), &loader));
    qn_ptr<qn_raw_tile> out;
    EXPECT_FALSE (loader->readThumbnailJpeg (out, 0));
    qn_ptr<imageContainer> c = qn_ptr<imageContainer>::adopt (createImageContainer());
    // The three picture roles. The raw read is checked only for -2 and -3.
    for (const int level : { -1, -2, -3 })
    {
        EXPECT_FALSE (loader->readTile (0, 0, level, 0, c.get(), PixelType_RGB));
        if (level != -1)
            EXPECT_FALSE (loader->readRawTile (0, 0, level, 0, out));
    }
}

namespace
{
    // Small files for the slide loader's fuzz target: a JPEG slide with all
    // three pictures, an LZW tiled slide and a strip image for the fallback.
    std::map<std::string, std::vector<uint8_t>> makeLoaderSeeds()
    {
        // Each seed is added only when it was built, so a failed write leaves that name out of the
        // map.
        std::map<std::string, std::vector<uint8_t>> seeds;
        const std::string dir = testfiles::makeTempDir ("seeds");
        if (writeSlideWithPictures (dir + "/p.tif", Sampling::s420, pattern (96, 40, 1), 96, 40, 16, pattern (20, 18, 2), 20, 18))
            seeds["slide-jpeg-pictures.tif"] = testfiles::readFile (dir + "/p.tif");
        if (slidefixtures::writeTiledTiff (dir + "/l.tif", 40, 24, 16, 3, 8, false, false, 5))
            seeds["slide-lzw-rgb.tif"] = testfiles::readFile (dir + "/l.tif");
        // A 30 x 20 uncompressed RGB image in one strip of 20 rows, built directly so that it
        // takes the loader's strip path.
        TiffBuilder b;
        std::vector<uint8_t> pixels = pattern (30, 20, 3);
        const uint64_t strip = b.appendBlob (pixels);
        const size_t ifd = b.addIfd();
        b.addLongs (ifd, 256, { 30 });
        b.addLongs (ifd, 257, { 20 });
        b.addShorts (ifd, 258, { 8, 8, 8 });
        b.addShorts (ifd, 259, { 1 });
        b.addShorts (ifd, 262, { 2 });
        b.addLongs (ifd, 273, { uint32_t (strip) });
        b.addShorts (ifd, 277, { 3 });
        b.addLongs (ifd, 278, { 20 });
        b.addLongs (ifd, 279, { uint32_t (pixels.size()) });
        seeds["strip-rgb.tif"] = b.build();
        return seeds;
    }

    std::string loaderCorpusDir()
    {
        // The corpus lives under the source tree, not the build directory.
        return std::string (KESTRIN_SOURCE_DIR) + "/tests/fuzz/corpus/fuzz_slide_loader";
    }
}

// Every file of the slide loader's corpus (seeds and any committed crash
// file) goes through the fuzz harness in the normal run. With
// KESTRIN_WRITE_FUZZ_SEEDS=1 the seeds are written first.
TEST (SlideLoaderFuzzCorpus, EveryCorpusFileReplaysCleanly)
{
    const auto seeds = makeLoaderSeeds();
    // With the variable set, the seeds are written into the corpus directory first, replacing
    // files of the same name.
    if (std::getenv ("KESTRIN_WRITE_FUZZ_SEEDS") != nullptr)
    {
        std::filesystem::create_directories (loaderCorpusDir());
        for (const auto& [name, bytes] : seeds)
            ASSERT_TRUE (testfiles::writeFile (loaderCorpusDir() + "/" + name, bytes)) << name;
    }
    // Without a corpus directory, only the in-memory seeds below are replayed.
    if (std::filesystem::is_directory (loaderCorpusDir()))
        for (const auto& item : std::filesystem::directory_iterator (loaderCorpusDir()))
        {
            SCOPED_TRACE (item.path().string());
            const auto bytes = testfiles::readFile (item.path().string());
            // No result is checked; a file passes when the harness returns.
            runSlideLoaderHarness (bytes.data(), bytes.size());
        }
    // The seeds are replayed from memory as well, so they run even when the corpus directory is
    // absent or was never written.
    for (const auto& [name, bytes] : seeds)
    {
        SCOPED_TRACE (name);
        runSlideLoaderHarness (bytes.data(), bytes.size());
    }
}
