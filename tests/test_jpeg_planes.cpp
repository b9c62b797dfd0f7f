// Raw-plane staging, raw compression and chroma resampling, against the
// library's own downsampling and raw-data reads.

#include "codecs/qn_jpeg_glue.h"
#include "codecs/qn_jpeg_planes.h"
#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "platform/qn_chroma.h"
#include "support/JpegFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

namespace
{
    // Makes an empty plane of the given pixel type and size; on a failed create the caller gets a
    // null pointer rather than a half-built container.
    qn_ptr<imageContainer> makePlane (int type, int width, int height)
    {
        auto plane = qn_ptr<imageContainer>::adopt (createImageContainer());
        if (! plane->create (type, width, height, false))
            return {};
        return plane;
    }

    // One channel of interleaved samples as a plane, at least allocW x allocH
    // with the edge repeated beyond the picture, cropped to the picture.
    qn_ptr<imageContainer> planeFromSamples (const std::vector<uint8_t>& samples, int width, int height, int channels,
                                             int channel, int type, int allocW = 0, int allocH = 0)
    {
        // A default of zero, or anything smaller than the picture, makes the allocation exactly
        // the picture size.
        allocW = std::max (allocW, width);
        allocH = std::max (allocH, height);
        auto plane = makePlane (type, allocW, allocH);
        uint8_t* data = nullptr;
        int step = 0;
        plane->lock (data, step);
        // Fills the whole allocation, clamping coordinates so columns and rows past the picture
        // repeat its last column and row. For example, with width 4 and allocW 10, x = 7 reads
        // column 3. The source index is (row * width + column) * channels + channel.
        for (int y = 0; y < allocH; ++y)
            for (int x = 0; x < allocW; ++x)
                data[y * step + x] = samples[(static_cast<size_t> (std::min (y, height - 1)) * width + std::min (x, width - 1)) * channels + channel];
        plane->unlock();
        // Cropping happens only when extra area was allocated, so the plane reports the picture
        // size while its memory stays larger.
        if (allocW != width || allocH != height)
            plane->crop (width, height);
        return plane;
    }

    // Copies the visible width x height into a vector with rows packed back to back, so planes
    // with different row steps can be compared byte for byte.
    std::vector<uint8_t> planeBytes (imageContainer* plane)
    {
        std::vector<uint8_t> bytes (static_cast<size_t> (plane->getWidth()) * plane->getHeight());
        plane->copyDataTo (bytes.data(), 0, plane->getHeight(), plane->getWidth(), plane->getWidth());
        return bytes;
    }

    // The three channels of the generated picture are used directly as Y, Cb and Cr, with no
    // colour conversion, because the compressor is told its input is already YCbCr.
    std::vector<uint8_t> ycbcrSamples (int width, int height, uint32_t seed)
    {
        jpegfixtures::Picture p;
        jpegfixtures::parsePnm (jpegfixtures::makePnm (width, height, 3, seed), p);
        return p.samples;
    }

    // The order matters: jpeg_set_defaults reads in_color_space, so the colour space must be set
    // first. The subsampling mode then overrides the default sampling factors. raw_data_in comes
    // last because jpeg_set_defaults resets it.
    void configureYCbCr (jpeg_compress_struct& cinfo, int width, int height, int mode, bool raw)
    {
        cinfo.image_width = static_cast<JDIMENSION> (width);
        cinfo.image_height = static_cast<JDIMENSION> (height);
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_YCbCr;
        jpeg_set_defaults (&cinfo);
        jpeg_set_quality (&cinfo, 95, TRUE);
        setChromaSubsampling (&cinfo, mode);
        cinfo.raw_data_in = raw ? TRUE : FALSE;
    }

    // The library downsamples the interleaved samples itself.
    std::vector<uint8_t> compressScanlines (const std::vector<uint8_t>& samples, int width, int height, int mode)
    {
        // The stream grows from an initial 4096 bytes; any exception thrown during compression
        // yields an empty vector, which the tests assert against.
        qn_ptr<qn_memoryWriteStream> out;
        openMemoryWriteStream (out, 4096);
        JpegCompressor compressor;
        try
        {
            configureYCbCr (compressor.cinfo, width, height, mode, false);
            setJpegStreamDestination (&compressor.cinfo, out.get());
            startJpegCompress (&compressor.cinfo, true, true);
            while (compressor.cinfo.next_scanline < compressor.cinfo.image_height)
            {
                // Points at the interleaved row the library expects next, at three bytes per
                // pixel. The const_cast is needed only because JSAMPROW is non-const;
                // jpeg_write_scanlines reads the row.
                JSAMPROW row = const_cast<uint8_t*> (samples.data()) + static_cast<size_t> (width) * 3 * compressor.cinfo.next_scanline;
                jpeg_write_scanlines (&compressor.cinfo, &row, 1);
            }
            jpeg_finish_compress (&compressor.cinfo);
        }
        catch (...)
        {
            return {};
        }
        // Copies exactly the bytes written, so two outputs can be compared with ==.
        return std::vector<uint8_t> (out->getData(), out->getData() + out->getSize());
    }

    // Uses the same settings as compressScanlines except raw input, so any difference in the
    // output bytes comes only from who did the downsampling. A false result from compressRawPlanes
    // returns an empty vector without finishing the compression.
    std::vector<uint8_t> compressPlanes (imageContainer* y, imageContainer* cb, imageContainer* cr,
                                         int width, int height, int mode)
    {
        qn_ptr<qn_memoryWriteStream> out;
        openMemoryWriteStream (out, 4096);
        JpegCompressor compressor;
        try
        {
            configureYCbCr (compressor.cinfo, width, height, mode, true);
            setJpegStreamDestination (&compressor.cinfo, out.get());
            startJpegCompress (&compressor.cinfo, true, true);
            if (! compressRawPlanes (&compressor.cinfo, y, cb, cr))
                return {};
            jpeg_finish_compress (&compressor.cinfo);
        }
        catch (...)
        {
            return {};
        }
        return std::vector<uint8_t> (out->getData(), out->getData() + out->getSize());
    }

    // One decoded component per index in component order: its downsampled size and its rows packed
    // at exactly that width.
    struct Planes
    {
        int width[3] {};
        int height[3] {};
        std::vector<uint8_t> bytes[3];
    };

    // Reference raw decode: whole-image buffers as large as the blocks,
    // without any staging.
    bool decodeRawDirect (const std::vector<uint8_t>& jpeg, Planes& out)
    {
        // Each jpeg_read_raw_data call consumes one iMCU row: max_v_samp_factor * DCTSIZE luma
        // lines, and v_samp_factor * DCTSIZE lines per component.
        JpegDecompressor d;
        qn_ptr<qn_stream> stream;
        createMemoryStream (stream, jpeg.data(), static_cast<uint32_t> (jpeg.size()));
        try
        {
            setJpegStreamSource (&d.cinfo, stream.get());
            jpeg_read_header (&d.cinfo, TRUE);
            d.cinfo.raw_data_out = TRUE;
            jpeg_start_decompress (&d.cinfo);

            const int unit = d.cinfo.max_v_samp_factor * DCTSIZE;
            std::vector<uint8_t> full[3];
            int stride[3];
            for (int c = 0; c < 3; ++c)
            {
                const jpeg_component_info& info = d.cinfo.comp_info[c];
                // Buffers cover every block, not just the picture. With max_v_samp_factor 2 and a
                // 250x130 picture, total_iMCU_rows is ceil(130 / 16) = 9. A component with factor
                // 2 then gets 144 rows, and one with factor 1 gets 72.
                stride[c] = static_cast<int> (info.width_in_blocks) * DCTSIZE;
                full[c].assign (static_cast<size_t> (stride[c]) * d.cinfo.total_iMCU_rows * info.v_samp_factor * DCTSIZE, 0);
            }
            // r counts iMCU rows, and each pass hands the library row pointers starting r * v rows
            // into the component's buffer. A read that returns zero ends the decode as a failure
            // instead of looping forever.
            for (JDIMENSION r = 0; d.cinfo.output_scanline < d.cinfo.output_height; ++r)
            {
                std::vector<JSAMPROW> rows[3];
                JSAMPARRAY data[3];
                for (int c = 0; c < 3; ++c)
                {
                    const int v = d.cinfo.comp_info[c].v_samp_factor * DCTSIZE;
                    for (int i = 0; i < v; ++i)
                        rows[c].push_back (full[c].data() + (static_cast<size_t> (r) * v + i) * stride[c]);
                    data[c] = rows[c].data();
                }
                if (jpeg_read_raw_data (&d.cinfo, data, static_cast<JDIMENSION> (unit)) == 0)
                    return false;
            }
            // Keeps only downsampled_width x downsampled_height of each buffer, dropping the block
            // padding on the right and bottom so the result matches what the staged path stores.
            for (int c = 0; c < 3; ++c)
            {
                const jpeg_component_info& info = d.cinfo.comp_info[c];
                out.width[c] = static_cast<int> (info.downsampled_width);
                out.height[c] = static_cast<int> (info.downsampled_height);
                for (int y = 0; y < out.height[c]; ++y)
                    out.bytes[c].insert (out.bytes[c].end(), full[c].begin() + static_cast<ptrdiff_t> (y) * stride[c],
                                         full[c].begin() + static_cast<ptrdiff_t> (y) * stride[c] + out.width[c]);
            }
            jpeg_finish_decompress (&d.cinfo);
            return true;
        }
        catch (...)
        {
            return false;
        }
    }

    // Raw decode through the staging buffers, unit by unit, the way the
    // planar JPEG loader drains them.
    bool decodeRawStaged (const std::vector<uint8_t>& jpeg, Planes& out)
    {
        // Both paths read the same header and raw output, so decodeRawDirect is the reference that
        // the staged result must match exactly.
        JpegDecompressor d;
        qn_ptr<qn_stream> stream;
        createMemoryStream (stream, jpeg.data(), static_cast<uint32_t> (jpeg.size()));
        ComponentPlaneBuffer buffers[3];
        try
        {
            setJpegStreamSource (&d.cinfo, stream.get());
            jpeg_read_header (&d.cinfo, TRUE);
            d.cinfo.raw_data_out = TRUE;
            d.cinfo.do_fancy_upsampling = FALSE;
            jpeg_start_decompress (&d.cinfo);

            const int maxV = d.cinfo.max_v_samp_factor;
            // Without DCT scaling, min_DCT_scaled_size equals DCTSIZE, so a unit here is the same
            // number of lines that decodeRawDirect asks for.
            const int unitLines = maxV * d.cinfo.min_DCT_scaled_size;
            const int height = static_cast<int> (d.cinfo.image_height);
            qn_ptr<imageContainer> planes[3];
            uint8_t* data[3];
            int step[3];
            for (int c = 0; c < 3; ++c)
            {
                const jpeg_component_info& info = d.cinfo.comp_info[c];
                // setupPlaneBuffer sizes each component's staging for one unit; the asserted width
                // shows the staging holds whole blocks, which libjpeg writes regardless of the
                // destination row step.
                if (! setupPlaneBuffer (buffers[c], unitLines, PixelType_PlaneY + c, maxV, &info))
                    return false;
                // libjpeg transfers whole blocks, whatever the row step.
                EXPECT_GE (buffers[c].staging->getWidth(), static_cast<int> (info.width_in_blocks) * DCTSIZE);
                // Destination planes are the exact downsampled size and stay locked for the whole
                // loop; they are unlocked only after the last unit is drained.
                planes[c] = makePlane (PixelType_PlaneY + c, static_cast<int> (info.downsampled_width),
                                       static_cast<int> (info.downsampled_height));
                planes[c]->lock (data[c], step[c]);
            }

            // done counts luma rows stored so far; got from the luma drain is what advances it.
            for (int done = 0; done < height;)
            {
                JSAMPARRAY rows[3] = { buffers[0].rowPointers(), buffers[1].rowPointers(), buffers[2].rowPointers() };
                jpeg_read_raw_data (&d.cinfo, rows, static_cast<JDIMENSION> (unitLines));
                // The last unit is clipped to the picture. With height 130 and 16-line units, the
                // final pass starts at done = 128 and wants only 2 rows.
                const int wanted = std::min (unitLines, height - done);
                const int got = drainPlaneBufferToPlane (data[0] + static_cast<ptrdiff_t> (done) * step[0], step[0], wanted, buffers[0]);
                if (got == 0)
                    break;
                // The flag is set after the luma drain and before the chroma drains, so in each
                // pass only the chroma drains see whether this is the final unit.
                for (auto& b : buffers)
                    b.lastUnit = done + unitLines >= height;
                // Chroma rows go at each buffer's own totalRows rather than at done, because a
                // subsampled plane advances by fewer rows per unit than luma does.
                for (int c = 1; c < 3; ++c)
                    drainPlaneBufferToPlane (data[c] + static_cast<ptrdiff_t> (buffers[c].totalRows) * step[c], step[c], wanted, buffers[c]);
                // rowsTaken is cleared before the next read refills the staging, so each unit is
                // drained from its first row.
                for (auto& b : buffers)
                    b.rowsTaken = 0;
                done += got;
            }

            for (int c = 0; c < 3; ++c)
            {
                planes[c]->unlock();
                out.width[c] = planes[c]->getWidth();
                out.height[c] = planes[c]->getHeight();
                out.bytes[c] = planeBytes (planes[c].get());
            }
            jpeg_finish_decompress (&d.cinfo);
            return true;
        }
        catch (...)
        {
            return false;
        }
    }
}

// Planes we downsample ourselves and write raw give the very bytes the
// library writes when it downsamples the same samples itself.
TEST (JpegRawPlanes, OwnDownsamplingMatchesTheLibrarysByteForByte)
{
    // A code of 1 keeps chroma at full size; any other code resamples it from full size to that
    // code before the planes are compressed.
    struct Case { int mode; int code; int width; int height; };
    const Case cases[] = { { 3, 4, 64, 48 }, { 1, 2, 64, 48 }, { 3, 4, 160, 32 }, { 0, 1, 40, 24 } };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " " << c.width << "x" << c.height);
        // Both compressions start from the same samples, seed 31, so only the downsampling path
        // differs between them.
        const auto samples = ycbcrSamples (c.width, c.height, 31);
        const auto reference = compressScanlines (samples, c.width, c.height, c.mode);
        ASSERT_FALSE (reference.empty());

        auto y = planeFromSamples (samples, c.width, c.height, 3, 0, PixelType_PlaneY);
        qn_ptr<imageContainer> chroma[2];
        for (int i = 0; i < 2; ++i)
        {
            auto full = planeFromSamples (samples, c.width, c.height, 3, i + 1, PixelType_PlaneCb + i);
            if (c.code == 1)
            {
                chroma[i] = full;
                continue;
            }
            // The 1x1 plane is just a target; resampleChromaPlane gives it the new size, as the
            // size test below confirms.
            chroma[i] = makePlane (PixelType_PlaneCb + i, 1, 1);
            ASSERT_TRUE (resampleChromaPlane (full.get(), chroma[i].get(), 1, c.code));
        }

        const auto ours = compressPlanes (y.get(), chroma[0].get(), chroma[1].get(), c.width, c.height, c.mode);
        // The comparison covers the whole file, so every entropy-coded byte must agree, not just
        // the decoded pixels.
        EXPECT_TRUE (ours == reference) << ours.size() << " bytes against " << reference.size();
    }
}

// Sizes that leave partial blocks and a partial last unit: the staging pads
// by repeating the edge, reads no row outside a plane, and hands the decoded
// rows out exactly as a whole-image raw read does.
TEST (JpegRawPlanes, PartialUnitsRoundTripThroughTheStaging)
{
    // Sizes such as 250x130 and 99x37 are not multiples of the block or unit height, and 1x1 is a
    // single partial block.
    struct Case { int mode; int code; int width; int height; };
    const Case cases[] = { { 3, 4, 250, 130 }, { 1, 2, 250, 130 }, { 2, 3, 99, 37 }, { 0, 1, 13, 9 }, { 3, 4, 1, 1 } };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " " << c.width << "x" << c.height);
        const auto samples = ycbcrSamples (c.width, c.height, 41);

        // The Y plane is cropped from a larger allocation, as a decoded edge
        // tile is; its crop must survive the compression.
        auto y = planeFromSamples (samples, c.width, c.height, 3, 0, PixelType_PlaneY, c.width + 6, c.height + 6);
        // Chroma planes are allocated at exactly the picture size, so any read past an edge would
        // fall outside their memory.
        qn_ptr<imageContainer> chroma[2];
        for (int i = 0; i < 2; ++i)
        {
            auto full = planeFromSamples (samples, c.width, c.height, 3, i + 1, PixelType_PlaneCb + i);
            if (c.code == 1)
            {
                chroma[i] = full;
                continue;
            }
            chroma[i] = makePlane (PixelType_PlaneCb + i, 1, 1);
            ASSERT_TRUE (resampleChromaPlane (full.get(), chroma[i].get(), 1, c.code));
        }

        const auto jpeg = compressPlanes (y.get(), chroma[0].get(), chroma[1].get(), c.width, c.height, c.mode);
        ASSERT_FALSE (jpeg.empty());
        // Compression must leave the cropped Y plane as it was: still cropped, with the picture
        // width and height.
        EXPECT_TRUE (y->isCropped());
        EXPECT_EQ (y->getWidth(), c.width);
        EXPECT_EQ (y->getHeight(), c.height);

        Planes direct, staged;
        // Both decodes read the same file; the staged result must match the whole-image raw read
        // in size and in every byte of every plane.
        ASSERT_TRUE (decodeRawDirect (jpeg, direct));
        ASSERT_TRUE (decodeRawStaged (jpeg, staged));
        for (int p = 0; p < 3; ++p)
        {
            EXPECT_EQ (staged.width[p], direct.width[p]);
            EXPECT_EQ (staged.height[p], direct.height[p]);
            EXPECT_TRUE (staged.bytes[p] == direct.bytes[p]) << "plane " << p;
        }

        // What was encoded is the picture, down to its last row: every row
        // of the decoded Y plane stays close to the source row.
        const auto source = planeBytes (y.get());
        // Y is never subsampled, so its decoded plane must have exactly width x height bytes, like
        // the source.
        ASSERT_EQ (direct.bytes[0].size(), source.size());
        for (int row = 0; row < c.height; ++row)
        {
            // Sums the absolute error over one row; the limit is an average of 4 per pixel, so
            // 1000 for a 250-wide row.
            long difference = 0;
            for (int x = 0; x < c.width; ++x)
                difference += std::labs (long (source[static_cast<size_t> (row) * c.width + x])
                                         - direct.bytes[0][static_cast<size_t> (row) * c.width + x]);
            EXPECT_LE (difference, 4L * c.width) << "row " << row;
        }
    }
}

TEST (JpegRawPlanes, EmptyBufferTransfersNothing)
{
    // A null component info still counts as a successful setup but leaves the buffer invalid. Both
    // transfer directions then move zero rows, without touching the row or the plane.
    ComponentPlaneBuffer buffer;
    EXPECT_TRUE (setupPlaneBuffer (buffer, 16, PixelType_PlaneCb, 2, nullptr));
    EXPECT_FALSE (buffer.valid);
    uint8_t row[64];
    EXPECT_EQ (drainPlaneBufferToPlane (row, 64, 16, buffer), 0);
    auto plane = makePlane (PixelType_PlaneCb, 8, 8);
    EXPECT_EQ (fillPlaneBufferFromPlane (plane.get(), buffer, 0, 16), 0);
}

//==============================================================================
// Chroma resampling

TEST (JpegChromaResample, SizesAndCopies)
{
    // From the table: code 2 halves the width, code 3 halves the height, code 4 halves both, and
    // code 1 is full size, with odd sizes rounding up. For example, 2 to 3 on 10x7 doubles the
    // width to 20 and halves the height to ceil(7 / 2) = 4.
    struct Case { int from, to, w, h, newW, newH; bool copy; };
    // The copy cases change only a dimension that is already 1, such as halving the width of a 1x7
    // plane, which stays 1x7. The bytes are then expected unchanged.
    const Case cases[] = {
        { 1, 2, 1, 7, 1, 7, true },
        { 1, 3, 8, 1, 8, 1, true },
        { 1, 4, 1, 1, 1, 1, true },
        { 2, 4, 6, 1, 6, 1, true },
        { 3, 4, 1, 5, 1, 5, true },
        { 4, 1, 64, 32, 128, 64, false },
        { 3, 1, 32, 16, 32, 32, false },
        { 2, 1, 5, 3, 10, 3, false },
        { 2, 3, 10, 7, 20, 4, false },
        { 3, 2, 1, 4, 1, 8, false },
        { 1, 4, 5, 3, 3, 2, false },
        { 1, 2, 7, 5, 4, 5, false },
        { 4, 3, 9, 9, 18, 9, false },
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.from << " -> " << c.to << " on " << c.w << "x" << c.h);
        const auto samples = ycbcrSamples (c.w, c.h, 7);
        auto source = planeFromSamples (samples, c.w, c.h, 3, 1, PixelType_PlaneCb);
        auto destination = qn_ptr<imageContainer>::adopt (createImageContainer());
        ASSERT_TRUE (resampleChromaPlane (source.get(), destination.get(), c.from, c.to));
        EXPECT_EQ (destination->getType(), PixelType_PlaneCb);
        EXPECT_EQ (destination->getWidth(), c.newW);
        EXPECT_EQ (destination->getHeight(), c.newH);
        if (c.copy)
            EXPECT_EQ (planeBytes (destination.get()), planeBytes (source.get()));
    }

    auto source = makePlane (PixelType_PlaneCr, 4, 4);
    auto destination = qn_ptr<imageContainer>::adopt (createImageContainer());
    // Equal codes and codes outside 1 to 4 are rejected.
    EXPECT_FALSE (resampleChromaPlane (source.get(), destination.get(), 2, 2));
    EXPECT_FALSE (resampleChromaPlane (source.get(), destination.get(), 5, 1));
    EXPECT_FALSE (resampleChromaPlane (source.get(), destination.get(), 1, 5));
}

// Odd sizes: the last column (and row) pairs with itself, as the library's
// edge expansion makes it, and nothing past a row or the last row is read
// (the source here is exactly w x h bytes).
TEST (JpegChromaResample, DownsamplersReplicateTheEdge)
{
    // The fixed seed makes the random source bytes the same on every run.
    std::mt19937 random (99);
    for (int w : { 1, 2, 7, 16, 33 })
        for (int h : { 1, 2, 5 })
        {
            SCOPED_TRACE (testing::Message() << w << "x" << h);
            std::vector<uint8_t> src (static_cast<size_t> (w) * h);
            for (auto& v : src)
                v = static_cast<uint8_t> (random());
            // Reads clamp to the last column and row, which models the edge expansion the
            // downsamplers must reproduce.
            auto at = [&] (int x, int y) { return int (src[static_cast<size_t> (std::min (y, h - 1)) * w + std::min (x, w - 1)]); };

            // Output sizes round up: w = 7 gives 4 columns, and the last column pairs column 6
            // with itself.
            const int ow = (w + 1) / 2, oh = (h + 1) / 2;
            std::vector<uint8_t> out1 (static_cast<size_t> (ow) * h), out2 (static_cast<size_t> (ow) * oh);
            // The source vector holds exactly w * h bytes, so reading past a row end or past the
            // last row would leave the allocation.
            qn_imaging::downsampleChroma2x1_8u (src.data(), w, w, h, out1.data(), ow);
            qn_imaging::downsampleChroma2x2_8u (src.data(), w, w, h, out2.data(), ow);

            // Horizontal pairs are averaged with a bias that alternates 0, 1 across columns. At w
            // = 7 and x = 3, both samples are column 6, so (2 * s6 + 1) >> 1 gives s6.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < ow; ++x)
                    ASSERT_EQ (out1[static_cast<size_t> (y) * ow + x], (at (2 * x, y) + at (2 * x + 1, y) + (x & 1)) >> 1);
            // Two-by-two blocks use a bias that alternates 1, 2 across columns. At h = 5 the last
            // output row averages row 4 with itself.
            for (int y = 0; y < oh; ++y)
                for (int x = 0; x < ow; ++x)
                    ASSERT_EQ (out2[static_cast<size_t> (y) * ow + x],
                               (at (2 * x, 2 * y) + at (2 * x + 1, 2 * y) + at (2 * x, 2 * y + 1) + at (2 * x + 1, 2 * y + 1) + 1 + (x & 1)) >> 2);
        }
}
