// Slide inspection: which variant a file is, whether the loader takes it,
// and the objective it names and the resolution it records. Builder-made files give
// every variant; vips and libtiff's tools give the common real-world ones.

#include "support/SlideFixtures.h"
#include "support/CommaDecimalLocale.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <functional>

using namespace slidefixtures;
using Form = TiffBuilder::Form;

namespace
{
    // What a file should give: the loader's format code, whether the file is taken, and, for a
    // taken file, its magnification and its pixels per inch across and down, with 0 for none.
    struct Outcome
    {
        int code;
        bool accepted;
        int magnification;
        double ppi;
    };

    // The format code is checked even for a refused file; the magnification and resolution are
    // checked only when it is taken. h and v start at -1, so an expected 0 means the loader wrote
    // 0 rather than leaving them.
    void expectOutcome (Opened& o, const Outcome& e)
    {
        ASSERT_TRUE (o.loader != nullptr);
        EXPECT_EQ (o.loader->getFormatCode(), e.code);
        EXPECT_EQ (o.accepted, e.accepted);
        if (! e.accepted)
            return;
        EXPECT_EQ (o.loader->getMagnification (0), e.magnification);
        double h = -1, v = -1;
        o.loader->getResolution (0, h, v);
        EXPECT_DOUBLE_EQ (h, e.ppi);
        EXPECT_DOUBLE_EQ (v, e.ppi);
    }

    Level described (const std::string& text)
    {
        Level l;
        l.jpegTables = tinyTables();
        l.description = text;
        return l;
    }

    // Rewrites the inline Compression value of the first directory of a
    // classic little-endian file.
    bool relabelCompression (std::vector<uint8_t>& file, uint16_t code)
    {
        // Reads the first directory's offset from header bytes 4 to 7, walks its 12-byte entries,
        // and writes the new code into the first two value bytes of the Compression entry, low
        // byte first. It gives false for a file not starting with 'I', a directory past the end,
        // or no such entry, and the loop stops at any entry that would run past the file.
        if (file.size() < 8 || file[0] != 'I')
            return false;
        auto u16 = [&] (size_t at) { return uint16_t (file[at] | (file[at + 1] << 8)); };
        const size_t ifd = size_t (file[4] | (file[5] << 8) | (file[6] << 16) | (uint32_t (file[7]) << 24));
        if (ifd + 2 > file.size())
            return false;
        for (size_t i = 0, n = u16 (ifd); i < n && ifd + 2 + 12 * (i + 1) <= file.size(); ++i)
        {
            const size_t entry = ifd + 2 + 12 * i;
            if (u16 (entry) == 259)
            {
                file[entry + 8] = uint8_t (code & 0xFF);
                file[entry + 9] = uint8_t (code >> 8);
                return true;
            }
        }
        return false;
    }

}

TEST (SlideInspection, VariantsAndTheirOutcome)
{
    struct Case
    {
        const char* what;
        std::function<std::vector<uint8_t>()> make;
        Outcome expected;
    };

    // Each maker captures its level by value and builds a fresh file only when its case runs, so
    // changing a Level afterwards does not alter an earlier case.
    auto single = [] (Level l, Form form = Form::ClassicLE)
    {
        return [l, form]
        {
            TiffBuilder b (form);
            addLevel (b, l);
            return b.build();
        };
    };
    // The extra step receives the builder and the index that addLevel returned, so it can add tags
    // to the level's own directory.
    auto withTag = [] (Level l, std::function<void (TiffBuilder&, size_t)> extra)
    {
        return [l, extra]
        {
            TiffBuilder b (Form::ClassicLE);
            extra (b, addLevel (b, l));
            return b.build();
        };
    };
    // A file whose only directory is a strip picture, with extra tags added to it; such files have
    // no tiled level.
    auto stripFile = [] (std::function<void (TiffBuilder&, size_t)> extra)
    {
        return [extra]
        {
            TiffBuilder b (Form::ClassicLE);
            const size_t ifd = addPicture (b, Picture {});
            extra (b, ifd);
            return b.build();
        };
    };

    Level plain;
    plain.jpegTables = tinyTables();
    Level j2k;
    j2k.compression = 33003;
    Level j2kAlt;
    j2kAlt.compression = 33005;
    Level philips = plain;
    // The Philips name is matched without regard to case: this mixed-case name still gives the
    // Philips code, 7, and a refusal.
    philips.software = "PhIlIpS DP v1.2";
    // An Aperio AppMag description outweighs a Philips Software tag; this case gives code 2 and is
    // taken.
    Level philipsAperio = described ("Aperio Image Library|AppMag = 20");
    philipsAperio.software = "Philips DP";
    Level resolved = described ("a slide");
    Level scn = described ("<?xml version=\"1.0\"?><scn xmlns=\"http://www.leica-microsystems.com/scn/2010/10/01\"><collection/></scn>");
    // The mixed-case label description leaves the file plain. The two "Label Image" levels share a
    // description and differ only in the XMP packet their cases add.
    Level labelImage = described ("lAbEl iMaGe");
    Level iscan = described ("Label Image");
    Level notIscan = described ("Label Image");

    // MPP is read as a float, so the expected ppi is 25400 over the float nearest 0.4990, not over
    // 0.4990 itself.
    const double mpp0499 = 25400.0 / double (0.4990f);

    // Where an Aperio description names no MPP, the resolution comes from AppMag: 40 gives 101600
    // ppi (0.25 microns) and 20 gives 50800 (0.5 microns). An MPP that is 0, negative or NaN gives
    // no resolution even with AppMag present, and an unreadable AppMag gives neither value. JPEG
    // 2000 compression as 33003 or 33005 alone gives the Aperio code.
    std::vector<Case> cases = {
        { "plain JPEG pyramid", single (plain), { 0, true, 0, 0.0 } },
        { "plain BigTIFF big-endian", single (plain, Form::BigBE), { 0, true, 0, 0.0 } },
        { "AppMag 20 and MPP 0.4990", single (described ("Aperio Image Library v10\r\n|AppMag = 20|StripeWidth = 2040|MPP = 0.4990|Exposure = 32")), { 2, true, 20, mpp0499 } },
        { "AppMag 40 without MPP", single (described ("Aperio|AppMag = 40")), { 2, true, 40, 101600.0 } },
        { "AppMag 20 without MPP", single (described ("Aperio|AppMag = 20|")), { 2, true, 20, 50800.0 } },
        { "MPP 0: no resolution", single (described ("Aperio|AppMag = 20|MPP = 0")), { 2, true, 20, 0.0 } },
        { "MPP negative: no resolution", single (described ("Aperio|AppMag = 20|MPP = -0.25")), { 2, true, 20, 0.0 } },
        { "MPP nan: no resolution", single (described ("Aperio|AppMag = 20|MPP = nan")), { 2, true, 20, 0.0 } },
        { "AppMag unreadable, no MPP: no resolution", single (described ("Aperio|AppMag = x")), { 2, true, 0, 0.0 } },
        { "JPEG 2000 without AppMag", single (j2k), { 2, true, 0, 0.0 } },
        { "JPEG 2000 as 33005", single (j2kAlt), { 2, true, 0, 0.0 } },
        { "Philips Software", single (philips), { 7, false, 0, 0.0 } },
        { "Philips Software with an AppMag description", single (philipsAperio), { 2, true, 20, 50800.0 } },
        { "description without AppMag: resolution tags",
          withTag (resolved, [] (TiffBuilder& b, size_t ifd) {
              // 40000 per centimetre (unit 3) becomes 101600 pixels per inch, while a description
              // without AppMag leaves the file plain.
              b.addRational (ifd, 282, 40000, 1);
              b.addRational (ifd, 283, 40000, 1);
              b.addShorts (ifd, 296, { 3 });
          }),
          { 0, true, 0, 101600.0 } },
        { "no description: resolution tags",
          withTag (plain, [] (TiffBuilder& b, size_t ifd) {
              b.addRational (ifd, 282, 40000, 1);
              b.addRational (ifd, 283, 40000, 1);
              b.addShorts (ifd, 296, { 3 });
          }),
          { 0, true, 0, 101600.0 } },
        { "no description: resolution tags per inch",
          withTag (plain, [] (TiffBuilder& b, size_t ifd) {
              // Per inch (unit 2), the value is reported as it stands.
              b.addRational (ifd, 282, 50902, 1);
              b.addRational (ifd, 283, 50902, 1);
              b.addShorts (ifd, 296, { 2 });
          }),
          { 0, true, 0, 50902.0 } },
        { "no description: no vertical resolution, none at all",
          withTag (plain, [] (TiffBuilder& b, size_t ifd) {
              // With the vertical resolution at 0, neither direction is reported.
              b.addRational (ifd, 282, 40000, 1);
              b.addRational (ifd, 283, 0, 1);
              b.addShorts (ifd, 296, { 3 });
          }),
          { 0, true, 0, 0.0 } },
        { "label image in any case", single (labelImage), { 0, true, 0, 0.0 } },
        { "SCN XML", single (scn), { 1, false, 0, 0.0 } },
        { "iScan XMP",
          withTag (iscan, [] (TiffBuilder& b, size_t ifd) {
              // A Label Image description with an XMP packet whose first element is iScan gives
              // the iScan code, 3, and a refusal; the lowercase iscan in the next case is no
              // match.
              const std::string xmp = "<iScan Magnification=\"20\" ScanRes=\"0.25\"/>";
              b.addBytes (ifd, 700, 1, std::vector<uint8_t> (xmp.begin(), xmp.end()));
          }),
          { 3, false, 0, 0.0 } },
        { "XMP of another first element",
          withTag (notIscan, [] (TiffBuilder& b, size_t ifd) {
              const std::string xmp = "<iscan/>";
              b.addBytes (ifd, 700, 1, std::vector<uint8_t> (xmp.begin(), xmp.end()));
          }),
          { 0, true, 0, 0.0 } },
        { "NDPI private tags",
          stripFile ([] (TiffBuilder& b, size_t ifd) {
              // Make, Software and private tags of the NDPI kind, with a blob appended after them,
              // give code 5 and a refusal.
              b.addAscii (ifd, 271, "Hamamatsu");
              b.addAscii (ifd, 305, "NDP.scan");
              b.addLongs (ifd, 65421, { 1 });
              b.addLongs (ifd, 65426, { 0 });
              b.appendBlob (std::vector<uint8_t> (5000, 0));
          }),
          { 5, false, 0, 0.0 } },
        { "Ventana Make", stripFile ([] (TiffBuilder& b, size_t ifd) { b.addAscii (ifd, 271, "VENTANA iScan HT"); }), { 6, false, 0, 0.0 } },
        { "Philips strip file", stripFile ([] (TiffBuilder& b, size_t ifd) { b.addAscii (ifd, 305, "Philips DP"); }), { 7, false, 0, 0.0 } },
        { "strip-only file", stripFile ([] (TiffBuilder&, size_t) {}), { 0, false, 0, 0.0 } },
        { "packed BigTIFF chain", [] { return packedChain (false); }, { 4, true, 0, 0.0 } },
        { "packed chain with a resolution unit", [] { return packedChain (true); }, { 0, true, 0, 0.0 } },
    };

    // Level 0 the loader could not show: refused.
    auto refused = [&] (const char* what, std::function<void (Level&)> change)
    {
        // Each refused case is the plain level with one field changed, so that field alone decides
        // the refusal.
        Level l = plain;
        change (l);
        cases.push_back ({ what, single (l), { 0, false, 0, 0.0 } });
    };
    refused ("Deflate", [] (Level& l) { l.compression = 8; });
    refused ("JPEG 2000 as 33004", [] (Level& l) { l.compression = 33004; });
    refused ("no pixel type", [] (Level& l) { l.photometric = 1; });
    refused ("zero width", [] (Level& l) { l.width = 0; });
    refused ("zero tile width", [] (Level& l) { l.tileWidth = 0; });
    refused ("huge tiles", [] (Level& l) { l.tileWidth = l.tileHeight = 60000; });
    refused ("tile offsets shorter than the grid", [] (Level& l) { l.offsetCount = 3; });
    // Separate planes, set through the planar configuration tag, are refused just like the level
    // changes above.
    cases.push_back ({ "separate planes", withTag (plain, [] (TiffBuilder& b, size_t ifd) { b.addShorts (ifd, 284, { 2 }); }), { 0, false, 0, 0.0 } });
    cases.push_back ({ "no TileByteCounts", [] {
                          // A directory with size, sample and tile tags and tile offsets, but no
                          // tile byte counts, must be refused.
                          TiffBuilder b (Form::ClassicLE);
                          const size_t ifd = b.addIfd();
                          b.addLongs (ifd, 256, { 256 });
                          b.addLongs (ifd, 257, { 256 });
                          b.addShorts (ifd, 258, { 8 });
                          b.addShorts (ifd, 262, { 1 });
                          b.addShorts (ifd, 277, { 1 });
                          b.addLongs (ifd, 322, { 256 });
                          b.addLongs (ifd, 323, { 256 });
                          b.addLongs (ifd, 324, { 8 });
                          return b.build();
                      }, { 0, false, 0, 0.0 } });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The file is built only here, through the case's maker.
        Opened o = openBytes (c.make());
        expectOutcome (o, c.expected);
    }
}

TEST (SlideInspection, FilesThatAreNoSlide)
{
    // Empty input, a bare three-byte header, a header whose first directory offset is 0, and 64
    // bytes of 0xAB: none of them is taken.
    for (const std::vector<uint8_t>& bytes : { std::vector<uint8_t> {}, std::vector<uint8_t> { 'I', 'I', 42 },
                                               std::vector<uint8_t> { 'I', 'I', 42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 },
                                               std::vector<uint8_t> (64, 0xAB) })
    {
        Opened o = openBytes (bytes);
        EXPECT_FALSE (o.accepted);
    }
    // A loader made over no stream and no loader at all are both refused by inspectSlide.
    qn_ptr<SVSRawTileLoader> nothing (new SVSRawTileLoader (nullptr));
    EXPECT_FALSE (inspectSlide (nothing.get()));
    EXPECT_FALSE (inspectSlide (nullptr));
}

TEST (SlideInspection, AperioNumbersIgnoreTheLocale)
{
    // In a comma-decimal locale a scanf-style reader would take "0.2527" as 0.
    int magnification = 0;
    double mpp = 0;
    {
        // The locale is switched only inside this block; an empty problem() means the switch took
        // hold, so the parse below runs under a decimal comma.
        testlocale::ScopedCommaDecimalLocale german;
        ASSERT_EQ (german.problem(), "");
        parseAperioFields ("Aperio|AppMag = 40|MPP = 0.2527|Date = 01/01/20", magnification, mpp);
    }
    EXPECT_EQ (magnification, 40);
    // The MPP equals 0.2527 as a float widened to double, the same precision the Aperio cases
    // above expect.
    EXPECT_EQ (mpp, double (0.2527f));
}

TEST (SlideInspection, RealSlides)
{
    REQUIRE_SLIDES();
    const std::string dir = testfiles::slidesDir();

    Opened boxes = openPath (dir + "/boxes.tiff");   // Deflate
    EXPECT_FALSE (boxes.accepted);

    // The cmu slide must report the Aperio code, AppMag 20, and a resolution derived from its
    // float MPP of 0.499.
    Opened cmu = openPath (dir + "/cmu-1-small-region.svs");
    ASSERT_TRUE (cmu.accepted);
    EXPECT_EQ (cmu.loader->getFormatCode(), 2);
    EXPECT_EQ (cmu.loader->getMagnification (0), 20);
    double h = 0, v = 0;
    cmu.loader->getResolution (0, h, v);
    EXPECT_DOUBLE_EQ (h, 25400.0 / double (0.499f));
    EXPECT_NE (cmu.loader->getDescription().find ("AppMag = 20"), std::string::npos);
    EXPECT_EQ (cmu.loader->getFileSize(), 1938955);
    EXPECT_EQ (cmu.loader->getCompression (0), 7);

    Opened small = openPath (dir + "/small.svs");
    ASSERT_TRUE (small.accepted);
    EXPECT_EQ (small.loader->getSubsampling (0), 4);

    Opened strip = openPath (dir + "/kidney-48-5.tif");
    EXPECT_FALSE (strip.accepted);
}

TEST (SlideInspection, VipsAndAperioRecipes)
{
    REQUIRE_TOOL ("vips");
    REQUIRE_TOOL ("tiffcp");
    REQUIRE_TOOL ("tiffset");
    const std::string dir = testfiles::makeTempDir ("recipes");
    const std::string source = dir + "/source.tif";
    ASSERT_TRUE (writeTiledTiff (source, 700, 500, 256, 3, 8, false, false));
    // q quotes each path and argument for the shell.
    auto q = testfiles::shellQuote;

    const std::string pyramid = dir + "/pyramid.tif";
    ASSERT_EQ (testfiles::run ("vips tiffsave " + q (source) + " " + q (pyramid) + " --tile --pyramid --compression jpeg --tile-width 256 --tile-height 256"), 0);
    // vips writes 10 pixels per centimetre unless told otherwise.
    Opened vips = openPath (pyramid);
    // The vips default of 10 per centimetre comes back as 25.4 pixels per inch with no
    // magnification: getResolution gives the tag value even where it is no slide's scale.
    expectOutcome (vips, { 0, true, 0, 25.4 });

    const std::string aperio = dir + "/aperio.tif";
    ASSERT_EQ (testfiles::run ("tiffcp -c lzw " + q (pyramid) + " " + q (aperio)), 0);
    ASSERT_EQ (testfiles::run ("tiffset -s 270 " + q ("Aperio Image Library v10.0.51\r\n700x500|AppMag = 20|MPP = 0.4990") + " " + q (aperio)), 0);
    Opened ap = openPath (aperio);
    // After LZW and the Aperio description, the file gets code 2, AppMag 20 and 25400 over the
    // float 0.499, about 50901.80 ppi.
    expectOutcome (ap, { 2, true, 20, 25400.0 / double (0.499f) });
    EXPECT_NEAR (25400.0 / double (0.499f), 50901.80, 0.01);

    // Compression relabelled as JPEG 2000, no AppMag: still the Aperio code.
    // (libtiff will not relabel a JPEG directory, so the entry is patched.)
    std::vector<uint8_t> bytes = testfiles::readFile (pyramid);
    // With 33003 patched in and no AppMag, the file still gives the Aperio code and keeps vips's
    // 25.4 ppi from its tags.
    ASSERT_TRUE (relabelCompression (bytes, 33003));
    Opened re = openBytes (bytes);
    expectOutcome (re, { 2, true, 0, 25.4 });

    // vips's JPEG 2000 (33004) and Deflate are not read: refused.
    const std::string deflate = dir + "/deflate.tif";
    ASSERT_EQ (testfiles::run ("vips tiffsave " + q (source) + " " + q (deflate) + " --tile --pyramid --compression deflate --tile-width 256 --tile-height 256"), 0);
    EXPECT_FALSE (openPath (deflate).accepted);
    const std::string jp2k = dir + "/jp2k.tif";
    // JPEG 2000 through vips is checked only where vips manages to write it; if the command fails,
    // the check is skipped.
    if (testfiles::run ("vips tiffsave " + q (source) + " " + q (jp2k) + " --tile --pyramid --compression jp2k --tile-width 256 --tile-height 256") == 0)
        EXPECT_FALSE (openPath (jp2k).accepted);

    // Separate planes.
    const std::string planes = dir + "/planes.tif";
    // tiffcp writes the source with separate planes, which the loader refuses.
    ASSERT_EQ (testfiles::run ("tiffcp -p separate " + q (source) + " " + q (planes)), 0);
    EXPECT_FALSE (openPath (planes).accepted);
}
