/*
 * Supports moving JPEG coefficient blocks between streams without decoding them. jpegBlockLayout
 * turns an image size and sampling factors into per-component block counts.
 * huffmanTablesCoverBlocks builds on it: it walks a compressor's coefficient arrays in the order a
 * sequential scan codes them, rebuilds each DC difference and AC run/size symbol, and looks each
 * one up in the symbols of the selected Huffman tables. copyBlockRect and sameBlockCoding stand
 * alone: one copies block rows between two realised arrays, the other compares two decoded
 * headers. The only shared data is the constant zigzag table.
 */
#include "codecs/qn_jpeg_transcode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

bool jpegBlockLayout (int64_t width, int64_t height, int components, const jpeg_component_info* info,
                      JpegBlockLayout& out)
{
    // Reset first, so a false return from this argument check leaves a default layout with zero
    // components.
    out = JpegBlockLayout();
    if (info == nullptr || components < 1 || components > MAX_COMPONENTS || width <= 0 || height <= 0)
        return false;

    out.components = components;
    for (int c = 0; c < components; ++c)
    {
        // Factors are checked before they become divisors below, so neither h nor v can be zero
        // there.
        if (info[c].h_samp_factor < 1 || info[c].h_samp_factor > 4 || info[c].v_samp_factor < 1 || info[c].v_samp_factor > 4)
            return false;
        out.h[c] = info[c].h_samp_factor;
        out.v[c] = info[c].v_samp_factor;
        out.maxH = std::max (out.maxH, out.h[c]);
        out.maxV = std::max (out.maxV, out.v[c]);
    }
    for (int c = 0; c < components; ++c)
    {
        // As libjpeg computes them: the component's samples rounded up to blocks.
        out.widthInBlocks[c] = (width * out.h[c] + 8 * out.maxH - 1) / (8 * out.maxH);
        // Example: width 100 with maxH 2 gives a 16-pixel MCU; a component with h 2 gets (200 +
        // 15) / 16 = 13 blocks across, one with h 1 gets (100 + 15) / 16 = 7.
        out.heightInBlocks[c] = (height * out.v[c] + 8 * out.maxV - 1) / (8 * out.maxV);
        // The array extent rounds up to whole MCUs of the component: 13 blocks with h 2 become 14,
        // while 7 blocks with h 1 stay 7.
        out.arrayWidth[c] = (out.widthInBlocks[c] + out.h[c] - 1) / out.h[c] * out.h[c];
        out.arrayHeight[c] = (out.heightInBlocks[c] + out.v[c] - 1) / out.v[c] * out.v[c];
    }
    return true;
}

void copyBlockRect (j_common_ptr fromOwner, jvirt_barray_ptr from, int64_t fromWidth, int64_t fromHeight,
                    int64_t fromCol, int64_t fromRow,
                    j_common_ptr toOwner, jvirt_barray_ptr to, int64_t toWidth, int64_t toHeight,
                    int64_t toCol, int64_t toRow, int64_t cols, int64_t rows)
{
    // Clip the rectangle on both sides: a negative start cuts its front off.
    const int64_t skipCols = std::max<int64_t> ({ 0, -fromCol, -toCol });
    const int64_t skipRows = std::max<int64_t> ({ 0, -fromRow, -toRow });
    fromCol += skipCols;
    toCol += skipCols;
    fromRow += skipRows;
    toRow += skipRows;
    // After the skip, the count is also cut at each array's far edge. Example: fromCol -2, toCol 0
    // and cols 5 skip 2 columns, start at source column 0 and target column 2, and copy min(3,
    // fromWidth, toWidth - 2) blocks.
    cols = std::min ({ cols - skipCols, fromWidth - fromCol, toWidth - toCol });
    rows = std::min ({ rows - skipRows, fromHeight - fromRow, toHeight - toRow });
    if (cols <= 0 || rows <= 0)
        return;

    for (int64_t r = 0; r < rows; ++r)
    {
        // Rows are fetched one at a time from each owner's memory manager: the source read-only,
        // the target with the writable flag so libjpeg keeps the change.
        JBLOCKARRAY source = (*fromOwner->mem->access_virt_barray) (fromOwner, from, JDIMENSION (fromRow + r), 1, FALSE);
        JBLOCKARRAY target = (*toOwner->mem->access_virt_barray) (toOwner, to, JDIMENSION (toRow + r), 1, TRUE);
        // Within one block row the blocks are contiguous, so the clipped span moves in a single
        // copy.
        std::memcpy (target[0] + toCol, source[0] + fromCol, size_t (cols) * sizeof (JBLOCK));
    }
}

bool sameBlockCoding (const jpeg_decompress_struct& a, const jpeg_decompress_struct& b)
{
    if (a.num_components != b.num_components || a.jpeg_color_space != b.jpeg_color_space
         || a.data_precision != 8 || b.data_precision != 8 || a.comp_info == nullptr || b.comp_info == nullptr)
        return false;
    for (int c = 0; c < a.num_components; ++c)
    {
        const jpeg_component_info& x = a.comp_info[c];
        const jpeg_component_info& y = b.comp_info[c];
        if (x.h_samp_factor != y.h_samp_factor || x.v_samp_factor != y.v_samp_factor)
            return false;
        // Table numbers are range-checked before they index quant_tbl_ptrs.
        if (x.quant_tbl_no < 0 || x.quant_tbl_no >= NUM_QUANT_TBLS || y.quant_tbl_no < 0 || y.quant_tbl_no >= NUM_QUANT_TBLS)
            return false;
        const JQUANT_TBL* qx = a.quant_tbl_ptrs[x.quant_tbl_no];
        const JQUANT_TBL* qy = b.quant_tbl_ptrs[y.quant_tbl_no];
        // Only the quantisation values are compared, so two streams that keep equal tables under
        // different slot numbers still match.
        if (qx == nullptr || qy == nullptr || std::memcmp (qx->quantval, qy->quantval, sizeof (qx->quantval)) != 0)
            return false;
    }
    return true;
}

namespace
{
    // Zigzag position -> natural (row-major) index of a block's coefficients.
    const int zigzagToNatural[DCTSIZE2] = {
         0,  1,  8, 16,  9,  2,  3, 10, 17, 24, 32, 25, 18, 11,  4,  5,
        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,  6,  7, 14, 21, 28,
        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63
    };

    // Bits of a magnitude: the Huffman category of a coefficient or difference.
    int magnitudeBits (int value)
    {
        // Example: -5 has magnitude 5, binary 101, so category 3; a value of 0 gives category 0.
        unsigned magnitude = static_cast<unsigned> (std::abs (value));
        int bits = 0;
        while (magnitude != 0)
        {
            ++bits;
            magnitude >>= 1;
        }
        return bits;
    }

    // The symbols one Huffman table has a code for.
    struct SymbolSet
    {
        bool has[256] {};

        // Counts the codes listed in bits[1..16], capped at the 256 entries of huffval, and marks
        // each listed symbol; a null table fails.
        bool load (const JHUFF_TBL* table)
        {
            if (table == nullptr)
                return false;
            int count = 0;
            for (int i = 1; i <= 16; ++i)
                count += table->bits[i];
            count = std::min (count, 256);
            for (int i = 0; i < count; ++i)
                has[table->huffval[i]] = true;
            return true;
        }
    };

    // The symbols of one block after the DC difference of `dcDifference`.
    bool blockCovered (const JCOEF* block, int dcDifference, const SymbolSet& dc, const SymbolSet& ac)
    {
        const int dcBits = magnitudeBits (dcDifference);
        // The DC symbol is the difference's category; a category above 15 cannot be a symbol, and
        // one the table lacks would be written as nothing.
        if (dcBits > 15 || ! dc.has[dcBits])
            return false;
        int run = 0;
        for (int k = 1; k < DCTSIZE2; ++k)
        {
            const int value = block[zigzagToNatural[k]];
            if (value == 0)
            {
                ++run;
                continue;
            }
            // Each full run of 16 zeros costs one ZRL symbol 0xF0. Example: 20 zeros and then the
            // value 3 need 0xF0, then (4 << 4) + 2 = 0x42.
            for (; run > 15; run -= 16)
                if (! ac.has[0xF0])
                    return false;
            const int bits = magnitudeBits (value);
            if (bits > 15 || ! ac.has[(run << 4) + bits])
                return false;
            run = 0;
        }
        // Trailing zeros end with the EOB symbol 0x00; a block whose last coefficient is nonzero
        // needs none.
        return run == 0 || ac.has[0x00];
    }
}

bool huffmanTablesCoverBlocks (j_compress_ptr cinfo, j_common_ptr owner, jvirt_barray_ptr* arrays)
{
    if (cinfo == nullptr || owner == nullptr || arrays == nullptr)
        return false;
    const int n = cinfo->num_components;
    // All components must fit one scan, since the check models a single sequential scan.
    if (n < 1 || n > MAX_COMPS_IN_SCAN)
        return false;

    JpegBlockLayout layout;
    if (! jpegBlockLayout (cinfo->image_width, cinfo->image_height, n, cinfo->comp_info, layout))
        return false;

    SymbolSet dc[MAX_COMPS_IN_SCAN], ac[MAX_COMPS_IN_SCAN];
    for (int c = 0; c < n; ++c)
    {
        // A table number out of range or a missing table fails the whole check.
        const int d = cinfo->comp_info[c].dc_tbl_no, a = cinfo->comp_info[c].ac_tbl_no;
        if (d < 0 || d >= NUM_HUFF_TBLS || a < 0 || a >= NUM_HUFF_TBLS
             || ! dc[c].load (cinfo->dc_huff_tbl_ptrs[d]) || ! ac[c].load (cinfo->ac_huff_tbl_ptrs[a]))
            return false;
    }

    // One component is coded block after block over the blocks that hold
    // samples; several interleave MCU by MCU, with padding blocks (DC of the
    // block before, no AC) where an MCU passes the image's edge.
    const bool interleaved = n > 1;
    // Example: width 100 with maxH 2 gives (100 + 15) / 16 = 7 MCUs across; a single component
    // instead steps through its real blocks one by one.
    const int64_t mcusAcross = interleaved ? (int64_t (cinfo->image_width) + layout.mcuWidth() - 1) / layout.mcuWidth()
                                           : layout.widthInBlocks[0];
    const int64_t mcuRows = interleaved ? (int64_t (cinfo->image_height) + layout.mcuHeight() - 1) / layout.mcuHeight()
                                        : layout.heightInBlocks[0];
    int64_t restartInterval = cinfo->restart_interval;
    // Restarts given in MCU rows become an MCU count, capped at 65535, the most a 16-bit restart
    // interval can hold.
    if (cinfo->restart_in_rows > 0)
        restartInterval = std::min<int64_t> (int64_t (cinfo->restart_in_rows) * mcusAcross, 65535);

    int lastDc[MAX_COMPS_IN_SCAN] {};
    int64_t mcuCount = 0;
    JBLOCKROW rows[MAX_COMPS_IN_SCAN][4] {};

    for (int64_t mcuRow = 0; mcuRow < mcuRows; ++mcuRow)
    {
        for (int c = 0; c < n; ++c)
        {
            const int height = interleaved ? layout.v[c] : 1;
            const int64_t first = mcuRow * height;
            // An MCU row spans v[c] block rows of an interleaved component, or one block row of a
            // single component; the row pointers are cached for the whole MCU row.
            JBLOCKARRAY block = (*owner->mem->access_virt_barray) (owner, arrays[c], JDIMENSION (first), JDIMENSION (height), FALSE);
            for (int y = 0; y < height; ++y)
                rows[c][y] = block[y];
        }

        for (int64_t mcu = 0; mcu < mcusAcross; ++mcu, ++mcuCount)
        {
            // At every restart boundary the DC predictions return to 0, so the next block's
            // difference is its whole DC value.
            if (restartInterval > 0 && mcuCount > 0 && mcuCount % restartInterval == 0)
                std::fill (std::begin (lastDc), std::end (lastDc), 0);

            if (! interleaved)
            {
                // Without interleaving, the MCU number is the block column.
                const JCOEF* block = rows[0][0][mcu];
                if (! blockCovered (block, block[0] - lastDc[0], dc[0], ac[0]))
                    return false;
                lastDc[0] = block[0];
                continue;
            }

            for (int c = 0; c < n; ++c)
            {
                // Blocks in the last MCU column and row may lie past the real data. Example: 13
                // blocks across with h 2 leave 1 real column in the last MCU; 14 leave 2.
                const int64_t lastColWidth = layout.widthInBlocks[c] % layout.h[c] != 0 ? layout.widthInBlocks[c] % layout.h[c] : layout.h[c];
                const int64_t lastRowHeight = layout.heightInBlocks[c] % layout.v[c] != 0 ? layout.heightInBlocks[c] % layout.v[c] : layout.v[c];
                const int64_t realAcross = mcu < mcusAcross - 1 ? layout.h[c] : lastColWidth;
                bool padding = false;
                for (int y = 0; y < layout.v[c]; ++y)
                {
                    // Only the final MCU row can lack block rows.
                    const bool realRow = mcuRow < mcuRows - 1 || y < lastRowHeight;
                    for (int x = 0; x < layout.h[c]; ++x)
                    {
                        if (realRow && x < realAcross)
                        {
                            const JCOEF* block = rows[c][y][mcu * layout.h[c] + x];
                            if (! blockCovered (block, block[0] - lastDc[c], dc[c], ac[c]))
                                return false;
                            // The DC prediction follows real blocks only, because padding blocks
                            // repeat it.
                            lastDc[c] = block[0];
                        }
                        else
                            padding = true;
                    }
                }
                // A padding block repeats the DC before it and has no AC:
                // a difference of 0 and an end of block.
                if (padding && (! dc[c].has[0] || ! ac[c].has[0x00]))
                    return false;
            }
        }
    }
    return true;
}
