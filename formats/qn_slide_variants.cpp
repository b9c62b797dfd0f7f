/*
 * Classifies a TIFF or BigTIFF slide for SVSRawTileLoader from its first directory and, for some
 * variants, its directory chain or an XML packet. inspectSlide holds the loader lock throughout.
 * It reads the file size, the header and the first directory, and records a tiled first directory
 * as a level. It then settles a format code from the Software and Make tags, two private tags, the
 * level's ImageDescription and the packed-chain layout test, filling the loader's magnification
 * and resolution on the way. The codes isRefusedSlideFormat names make it return false; any other
 * file also needs a usable first level.
 */
#include "formats/qn_slide_variants.h"

#include "formats/qn_global.h"

#include <tinyxml.h>

#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
    constexpr uint16_t kTagMake = 271;
    constexpr uint16_t kTagSoftware = 305;
    constexpr uint16_t kTagPredictor = 317;
    constexpr uint16_t kTagXmp = 700;
    constexpr uint16_t kTagNdpiA = 65421;
    constexpr uint16_t kTagNdpiB = 65426;

    // The SCN format's XML namespace.
    constexpr const char* kScnNamespace = "http://www.leica-microsystems.com/scn/2010";

    // ASCII-only folding: bytes outside A to Z, including any UTF-8 byte, pass through unchanged.
    char lowerAscii (char c)
    {
        return (c >= 'A' && c <= 'Z') ? static_cast<char> (c - 'A' + 'a') : c;
    }

    bool startsWithNoCase (const std::string& text, const char* prefix)
    {
        const size_t n = std::strlen (prefix);
        // A text shorter than the prefix can never match, and this check keeps the loop inside
        // text.
        if (text.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (lowerAscii (text[i]) != lowerAscii (prefix[i]))
                return false;
        return true;
    }

    bool equalsNoCase (const std::string& text, const char* other)
    {
        // Equal lengths plus a full-length prefix match give whole-string equality, so "Label
        // Images" does not equal "Label Image".
        return text.size() == std::strlen (other) && startsWithNoCase (text, other);
    }

    std::string fetchedText (const qn_svs_ifdItem_read& entry, qn_svs_stream_read& reader, qn_critical_section& lock)
    {
        // An absent tag and a tag whose values cannot be fetched both give an empty string, so
        // callers test only for empty.
        if (! entry.isPresent() || fetchValues (entry, reader, lock) == nullptr)
            return {};
        return entryText (entry);
    }

    bool hasSingleValue (const qn_svs_ifdItem_read& entry)
    {
        // Either count may hold the entry's value count, so a value of 1 in either one counts as a
        // single value.
        return entry.isPresent() && (entry.count == 1 || entry.pendingCount == 1);
    }

    // Skips blanks and one plus sign, as scanf's number conversions do.
    const char* numberStart (const char* p, const char* end)
    {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f'))
            ++p;
        if (p < end && *p == '+')
            ++p;
        return p;
    }

    // The packed-chain test: a BigTIFF whose directories follow one another
    // directly from offset 16, with self-contained JPEG tiles and none of the
    // tags of a conventional layout.
    bool isPackedChain (qn_svs_stream_read& reader, const qn_svs_ifdDir_read& first, int64_t fileSize)
    {
        // The first directory must be a tiled JPEG BigTIFF directory at offset 16 with no shared
        // JPEGTables.
        if (! first.tiled || first.compression != TiffCompression_JPEG || findEntry (first, TiffTag_JPEGTables).isPresent()
            || ! first.bigTiff || first.offset != 16)
            return false;
        // A BigTIFF directory takes 8 bytes of count, 20 per entry and 8 of next offset. From
        // offset 16 with 10 entries, the next one must start at 16 + 8 + 200 + 8 = 232.
        if (first.nextOffset != 20 * uint64_t (first.entries.size()) + 32)
            return false;

        static const uint16_t forbidden[] = { TiffTag_StripOffsets, TiffTag_RowsPerStrip, TiffTag_StripByteCounts,
                                              TiffTag_XResolution, TiffTag_YResolution, TiffTag_ResolutionUnit,
                                              kTagPredictor, TiffTag_JPEGTables };
        qn_svs_ifdDir_read d = first;
        // Offsets strictly grow, so the walk ends; the bound only caps the work.
        for (size_t walked = 0; walked < SVSRawTileLoader::kMaxDirectories * 64; ++walked)
        {
            for (const uint16_t tag : forbidden)
                if (findEntry (d, tag).isPresent())
                    return false;
            int32_t subfileType = 0;
            const auto& subfile = findEntry (d, TiffTag_NewSubfileType);
            // A NewSubfileType that is present must read as 0; an unreadable value also rejects
            // the chain.
            if (subfile.isPresent() && (! entryValue32 (subfile, 0, subfileType) || subfileType != 0))
                return false;

            // Reaching the end of the chain with every directory packed is a match.
            if (d.nextOffset == 0)
                return true;
            // The same packing rule, measured from this directory's own offset.
            if (d.nextOffset != d.offset + 16 + 20 * uint64_t (d.entries.size()))
                return false;

            qn_svs_ifdDir_read next;
            next.offset = d.nextOffset;
            next.bigTiff = 1;
            if (! readDirectory (reader, next))
            {
                // A directory with no entries closes the chain.
                uint64_t count = 1;
                // An unreadable next directory still ends a packed chain when 8 bytes fit at its
                // offset and the low 16 bits of its count are 0. Anything else rejects the chain.
                return next.offset <= uint64_t (fileSize) - 8 && reader.seekTo (next.offset) && reader.readU64 (count)
                       && (count & 0xFFFF) == 0;
            }
            d = std::move (next);
        }
        return false;
    }
}

bool isRefusedSlideFormat (int32_t code)
{
    // inspectSlide returns false for these codes even when their levels could be read.
    return code == SlideFormat_Scn || code == SlideFormat_IScan || code == SlideFormat_Ndpi
           || code == SlideFormat_Ventana || code == SlideFormat_Philips;
}

void parseAperioFields (const std::string& description, int& outMagnification, double& outMicronsPerPixel)
{
    // Both outputs are reset first, so absent or unparsable fields leave 0.
    outMagnification = 0;
    outMicronsPerPixel = 0.0;

    static const std::string appMag = "AppMag = ";
    static const std::string mpp = "MPP = ";

    const size_t magAt = description.find (appMag);
    if (magAt != std::string::npos)
    {
        const char* end = description.data() + description.size();
        // from_chars reads an integer and stops at the first non-digit, so "AppMag = 20.5" gives
        // 20 and "AppMag = x" leaves 0.
        const char* p = numberStart (description.data() + magAt + appMag.size(), end);
        int value = 0;
        if (std::from_chars (p, end, value).ec == std::errc())
            outMagnification = value;
    }

    const size_t mppAt = description.find (mpp);
    if (mppAt == std::string::npos)
    {
        // Without MPP the pixel size comes from the magnification: AppMag 20 gives 0.5 microns.
        outMicronsPerPixel = 10.0 / outMagnification;
        return;
    }
    const size_t bar = description.find ('|', mppAt);
    const char* begin = description.data() + mppAt + mpp.size();
    // The MPP number ends at the next "|" or at the end of the description.
    const char* end = description.data() + (bar == std::string::npos ? description.size() : bar);
    const char* p = numberStart (begin, end);
    // The microns per pixel are single precision, as the scanner's own
    // readers take them: 0.4990 gives 25400 / 0.499f pixels per inch.
    float value = 0.0f;
    if (std::from_chars (p, end, value).ec == std::errc())
        outMicronsPerPixel = double (value);
}

bool inspectSlide (SVSRawTileLoader* loader)
{
    // A missing loader or stream fails before the lock is taken.
    if (loader == nullptr || loader->stream == nullptr)
        return false;
    qn_scoped_lock lock (loader->loaderLock);
    qn_svs_stream_read& reader = loader->reader;

    {
        // The shared settings object, when one is held, is handed to every inspected loader.
        qn_ptr<qn_global> settings;
        getGlobalSettings (&settings);
        if (settings != nullptr)
            settings->getSharedObject (loader->settingsObject);
    }

    // The file size comes from seeking to the end; an empty file fails here.
    if (loader->stream->seek64 (0, Stream_FromEnd) != 0)
        return false;
    loader->fileSize = loader->stream->tell();
    if (loader->fileSize <= 0)
        return false;
    reader.setStream (loader->stream.get());

    // A header that fails to read or gives a first directory offset of 0 means there is no image
    // to inspect.
    if (! readTiffHeader (loader->header, reader) || loader->header.firstDirectoryOffset == 0)
        return false;

    qn_svs_ifdDir_read first;
    first.offset = loader->header.firstDirectoryOffset;
    first.bigTiff = loader->header.bigTiff;
    first.directoryIndex = 0;
    if (! readDirectory (reader, first))
        return false;
    first.compression = compressionOfDirectory (first);
    // The first directory starts the loader's list, and nextDirectoryOffset remembers where
    // readDirectoryChain continues.
    loader->allDirectories.push_back (first);
    loader->nextDirectoryOffset = first.nextOffset;

    int32_t code = SlideFormat_Plain;
    bool firstLevelUsable = false;
    const std::string software = fetchedText (findEntry (first, kTagSoftware), reader, loader->loaderLock);

    if (first.tiled)
    {
        // A tiled first directory makes a single image whose level 0 is this directory. These
        // one-entry vectors are filled before appendLevel adds it.
        loader->imageCount = 1;
        loader->firstLevels = { 0 };
        loader->levelCounts = { 0 };
        loader->magnifications = { 0 };
        loader->totalTileCounts = { 0 };
        loader->compressions = { first.compression };
        if (first.compression == TiffCompression_JPEG2000)
            code = SlideFormat_Aperio;

        // 5 stays when the YCbCrSubSampling tag is absent, unreadable or holds any other pair.
        int32_t subsampling = 5;
        int32_t h = 0, v = 0;
        const auto& ycc = findEntry (first, TiffTag_YCbCrSubSampling);
        if (ycc.isPresent() && fetchValues (ycc, reader, loader->loaderLock) != nullptr && entryValue32 (ycc, 0, h)
            && entryValue32 (ycc, 1, v))
        {
            if (h == 2 && v == 2)
                subsampling = 4;
            else if (h == 2 && v == 1)
                subsampling = 2;
            else if (h == 1 && v == 1)
                subsampling = 1;
            else if (h == 1 && v == 2)
                subsampling = 3;
        }
        loader->subsamplings = { subsampling };

        // Tested before appendLevel, and decides the final result together with levelSizes.
        firstLevelUsable = loader->isUsableLevelDirectory (first, true);
        loader->appendLevel (first);

        if (startsWithNoCase (software, "philips dp"))
            code = SlideFormat_Philips;
    }
    else
    {
        const std::string make = fetchedText (findEntry (first, kTagMake), reader, loader->loaderLock);
        const auto& ndpiB = findEntry (first, kTagNdpiB);
        const auto& stripOffsets = findEntry (first, TiffTag_StripOffsets);
        int64_t stripOffset = 0;
        // Every test must hold: Make and Software present, the two private tags present with the
        // second of type LONG or SLONG, one strip, and a strip offset above 0 and at most 4096
        // bytes before the file's end.
        const bool ndpi = ! make.empty() && ! software.empty() && ndpiB.isPresent()
                          && (ndpiB.type == TiffType_LONG || ndpiB.type == TiffType_SLONG)
                          && findEntry (first, kTagNdpiA).isPresent() && hasSingleValue (stripOffsets)
                          && hasSingleValue (findEntry (first, TiffTag_StripByteCounts))
                          && hasSingleValue (findEntry (first, TiffTag_RowsPerStrip))
                          && fetchValues (stripOffsets, reader, loader->loaderLock) != nullptr
                          && entryValue64 (stripOffsets, 0, stripOffset) && stripOffset > 0
                          && stripOffset <= loader->fileSize - 4096;
        // A recognised NDPI file is refused; its strip header is not looked into.
        if (ndpi)
            code = SlideFormat_Ndpi;
        else if (startsWithNoCase (make, "ventana"))
            code = SlideFormat_Ventana;
        else if (startsWithNoCase (software, "philips dp"))
            code = SlideFormat_Philips;
    }

    // The description comes from the first recorded level directory; with none recorded it stays
    // as it was.
    if (! loader->levelDirectories.empty())
        loader->description = fetchedText (findEntry (loader->levelDirectories[0], TiffTag_ImageDescription), reader,
                                           loader->loaderLock);

    // A file without a scanner's values of its own: its resolution tags give
    // the resolution, per centimetre or per inch; whether that is a scale,
    // and which magnification it stands for, qn_slide_scale decides.
    const auto takeTagResolution = [&]
    {
        // A magnification already found means the slide's own values come first, and the
        // resolution tags are not read.
        if (! loader->magnifications.empty() && loader->magnifications[0] != 0)
            return;
        resolutionFromTags (first, reader, loader->loaderLock, loader->resolutionX, loader->resolutionY);
    };

    const std::string& text = loader->description;
    if (text.empty())
        takeTagResolution();
    else
    {
        // Both the XML declaration and the namespace must appear in the description.
        if (text.find ("<?xml") != std::string::npos && text.find (kScnNamespace) != std::string::npos)
        {
            code = SlideFormat_Scn;
            loader->imageCount = 1;
            loader->readDirectoryChain();
            // Recognised and refused: the document is only checked for form.
            if (text.size() < kMaxInspectedXmlBytes)
            {
                TiXmlDocument document;
                document.Parse (text.c_str());
            }
        }
        else if (! equalsNoCase (text, "Label Image"))
        {
            // Any description holding "AppMag = " is classified by its fields, wherever the key
            // appears.
            if (text.find ("AppMag = ") != std::string::npos)
            {
                code = SlideFormat_Aperio;
                int magnification = 0;
                double micronsPerPixel = 0.0;
                parseAperioFields (text, magnification, micronsPerPixel);
                // The parsed magnification replaces the 0 set for the tiled level, so
                // takeTagResolution will skip from here on.
                loader->magnifications = { magnification };
                // No resolution from microns per pixel that are not a positive
                // finite number: that would be an infinite or negative ppi.
                if (std::isfinite (micronsPerPixel) && micronsPerPixel > 0.0)
                {
                    const double ppi = 25400.0 / micronsPerPixel;
                    if (std::isfinite (ppi))
                        loader->resolutionX = loader->resolutionY = ppi;
                }
            }
            else
                takeTagResolution();
        }
        else
        {
            const std::string xmp = fetchedText (findEntry (first, kTagXmp), reader, loader->loaderLock);
            // Only a description equal to "Label Image", ignoring case, reaches here. Its XMP
            // packet must parse without error before the chain is read, and only a root named
            // iScan sets that code.
            if (! xmp.empty() && xmp.size() < kMaxInspectedXmlBytes)
            {
                TiXmlDocument document;
                document.Parse (xmp.c_str());
                if (! document.Error())
                {
                    loader->imageCount = 1;
                    loader->readDirectoryChain();
                    const TiXmlElement* root = document.RootElement();
                    if (root != nullptr && std::strcmp (root->Value(), "iScan") == 0)
                        code = SlideFormat_IScan;
                }
            }
        }
    }

    // A refused variant stays refused, whatever the layout of its chain.
    if (! isRefusedSlideFormat (code) && isPackedChain (reader, first, loader->fileSize))
        code = SlideFormat_PackedBigTiff;

    loader->formatCode = code;
    // When the first directory has no successor, the chain is already complete. Release ordering
    // publishes the directory list to any thread that loads the flag with acquire.
    if (loader->nextDirectoryOffset == 0)
        loader->chainRead.store (true, std::memory_order_release);

    if (isRefusedSlideFormat (code))
        return false;
    // A file that is not refused still needs a usable first level and at least one level size.
    return firstLevelUsable && ! loader->levelSizes.empty();
}
