// The "File Properties" window: its rows from the loader's facts, the
// description's wrapping, numbers in the user's format, the pictures' fit,
// the window with its table and tabs, and real slides against tiffinfo,
// OpenSlide and vips.

#include "dialogs/FilePropertiesDialog.h"
#include "dialogs/FilePropertyRows.h"

#include "core/imageContainer.h"
#include "core/qn_stream.h"
#include "formats/SVSTileLoader.h"
#include "formats/TIFFVirtualTileLoader.h"
#include "tiles/qn_tile_scalelayer.h"
#include "views/ImageViewBase.h"

#include "ModalRun.h"
#include "support/FakeTileLoader.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <memory>

namespace
{
    // Thousands grouped with commas, as many users' settings have it (the
    // test machines have only the C locales).
    struct CommaGrouping : std::numpunct<char>
    {
        // Puts a comma between digit groups; with the grouping below, 123456789 prints as
        // 123,456,789.
        char do_thousands_sep() const override { return ','; }
        // A single group size of 3, repeated for every group further left.
        std::string do_grouping() const override { return "\3"; }
    };

    // The locale takes ownership of the facet, whose reference count starts at zero, and deletes
    // it with the locale's last copy. Every other facet comes from the classic locale.
    std::locale groupingLocale() { return std::locale (std::locale::classic(), new CommaGrouping); }

    // Every character 10 pixels wide: the 400-pixel column holds 40.
    float tenPerCharacter (const std::string& text) { return 10.0f * float (text.size()); }

    // A fake three-level slide, each level half the size of the one before, whose facts appear in
    // the expected rows. Compression 7 reads "JPEG-RGB", resolution 50800 reads DPI "50800",
    // magnification 20 reads "20X", and the description holds a bar.
    qn_ptr<FakeTileLoader> aperioLikeLoader()
    {
        auto loader = qn_ptr<FakeTileLoader>::adopt (
            FakeTileLoader::create ({ { 4000, 3000 }, { 2000, 1500 }, { 1000, 750 } }, 256, 256, PixelType_RGB));
        loader->setCompression (7);
        loader->setMagnification (20);
        loader->setResolution (50800.0, 50800.0);
        loader->setDescription ("Aperio Image Library|AppMag = 20");
        loader->setFileSize (123456789);
        return loader;
    }
}

// --- Rows

TEST (FilePropertyRows, AperioLikeSlideInTheClassicAndAGroupingLocale)
{
    auto loader = aperioLikeLoader();
    const ImageFacts facts = gatherImageFacts (*loader, 0);

    // Rows come in a fixed order, so the whole list is compared at once. Each Layer row gives a
    // level's width x height, in level order.
    const std::vector<PropertyRow> classic = buildPropertyRows ("/slides/a.tif", facts, false, std::locale::classic(), tenPerCharacter);
    const std::vector<PropertyRow> expected {
        { "File Name", "/slides/a.tif" },
        { "Description", "Aperio Image Library|AppMag = 20" },
        { "File Size", "123456789 bytes" },
        { "Image Format", "24 bit RGB" },
        { "Compression", "JPEG-RGB" },
        { "Image Width", "4000 pixels" },
        { "Image Height", "3000 pixels" },
        { "Tile Width", "256 pixels" },
        { "Tile Height", "256 pixels" },
        { "DPI", "50800" },
        { "Magnification", "20X" },
        { "Layer 1", "4000 x 3000 pixels" },
        { "Layer 2", "2000 x 1500 pixels" },
        { "Layer 3", "1000 x 750 pixels" },
    };
    EXPECT_EQ (classic, expected);

    // Only the separators differ between locales, so the same labels are present. Values under
    // 1000, such as the 20 in 20X, get no separator.
    const std::vector<PropertyRow> grouped = buildPropertyRows ("/slides/a.tif", facts, false, groupingLocale(), tenPerCharacter);
    ASSERT_EQ (grouped.size(), expected.size());
    auto valueOf = [&] (const std::string& label)
    {
        for (const auto& row : grouped)
            if (row.label == label)
                return row.value;
        return std::string ("(missing)");
    };
    EXPECT_EQ (valueOf ("DPI"), "50,800");
    EXPECT_EQ (valueOf ("File Size"), "123,456,789 bytes");
    EXPECT_EQ (valueOf ("Image Width"), "4,000 pixels");
    EXPECT_EQ (valueOf ("Layer 1"), "4,000 x 3,000 pixels");
    EXPECT_EQ (valueOf ("Magnification"), "20X");

    // A flat image (strip TIFF or a single level) has no tile and no layer rows.
    const auto flat = buildPropertyRows ("/slides/a.tif", facts, true, std::locale::classic(), tenPerCharacter);
    for (const auto& row : flat)
        EXPECT_TRUE (row.label.rfind ("Tile", 0) != 0 && row.label.rfind ("Layer", 0) != 0) << row.label;
    // Flat drops five rows: Tile Width, Tile Height and the three Layer rows.
    EXPECT_EQ (flat.size(), expected.size() - 5);
}

TEST (FilePropertyRows, FactsThatAreMissingOrUnknown)
{
    // Starts from facts that yield every optional row except Thumbnail and Description, then
    // applies one case's change, so each case shows the effect of that field alone.
    const auto rowsFor = [] (const std::function<void (ImageFacts&)>& change)
    {
        ImageFacts facts;
        facts.pixelType = PixelType_RGB;
        facts.compression = 1;
        facts.width = 10;
        facts.height = 20;
        facts.tileWidth = 16;
        facts.tileHeight = 16;
        facts.fileSize = 5;
        facts.dpi = 96.5;
        facts.magnification = 40;
        change (facts);
        return buildPropertyRows ("p", facts, false, std::locale::classic(), tenPerCharacter);
    };
    const auto find = [] (const std::vector<PropertyRow>& rows, const std::string& label) -> const PropertyRow*
    {
        for (const auto& row : rows)
            if (row.label == label)
                return &row;
        return nullptr;
    };

    struct ValueCase { std::function<void (ImageFacts&)> change; const char* label; const char* value; };
    // Pixel type 0 reads "Unknown", and BGR reads as RGB. An unknown compression code such as 99
    // keeps its row with an empty value. Compression 7 reads "JPEG-YCbCr" once yCbCr is set, and a
    // DPI with a long fraction shows as 50901.8.
    const ValueCase values[] = {
        { [] (ImageFacts& f) { f.pixelType = 0; }, "Image Format", "Unknown" },
        { [] (ImageFacts& f) { f.pixelType = PixelType_BGR; }, "Image Format", "24 bit RGB" },
        { [] (ImageFacts& f) { f.pixelType = PixelType_YCbCr; }, "Image Format", "24 bit YCbCr" },
        { [] (ImageFacts& f) { f.pixelType = PixelType_Gray; }, "Image Format", "8 bit grayscale" },
        { [] (ImageFacts& f) { f.pixelType = PixelType_Gray16; }, "Image Format", "16 bit grayscale" },
        { [] (ImageFacts& f) { f.pixelType = PixelType_RGB16; }, "Image Format", "48 bit RGB" },
        { [] (ImageFacts& f) { f.compression = 99; }, "Compression", "" },
        { [] (ImageFacts& f) { f.compression = 5; }, "Compression", "LZW" },
        { [] (ImageFacts& f) { f.compression = 33003; }, "Compression", "JPEG 2000" },
        { [] (ImageFacts& f) { f.compression = 7; f.yCbCr = true; }, "Compression", "JPEG-YCbCr" },
        { [] (ImageFacts& f) { f.dpi = 50901.80360721443; }, "DPI", "50901.8" },
        { [] (ImageFacts& f) { f.thumbnailWidth = 574; f.thumbnailHeight = 768; }, "Thumbnail", "574 x 768 pixels" },
    };
    for (const auto& c : values)
    {
        const auto rows = rowsFor (c.change);
        const PropertyRow* row = find (rows, c.label);
        // The ASSERT stops this case before a missing row would be dereferenced.
        ASSERT_NE (row, nullptr) << c.label << " " << c.value;
        EXPECT_EQ (row->value, c.value) << c.label;
    }

    struct AbsentCase { std::function<void (ImageFacts&)> change; const char* label; };
    // A zero file size, DPI or magnification removes its row rather than showing 0. A zero tile
    // height removes the Tile Width row as well. An unset thumbnail size or description gives no
    // row.
    const AbsentCase absent[] = {
        { [] (ImageFacts& f) { f.fileSize = 0; }, "File Size" },
        { [] (ImageFacts& f) { f.dpi = 0.0; }, "DPI" },
        { [] (ImageFacts& f) { f.magnification = 0; }, "Magnification" },
        { [] (ImageFacts& f) { f.tileHeight = 0; }, "Tile Width" },
        { [] (ImageFacts&) {}, "Thumbnail" },
        { [] (ImageFacts&) {}, "Description" },
    };
    for (const auto& c : absent)
        EXPECT_EQ (find (rowsFor (c.change), c.label), nullptr) << c.label;
}

TEST (FilePropertyRows, DescriptionWrapping)
{
    struct Case { const char* name; std::string text; std::vector<std::string> rows; };
    // Forty characters at ten pixels each fill the 400-pixel column exactly.
    const std::string forty (40, 'a');
    // Each row holds words up to 40 characters, and separators after a word stay at its end even
    // past 40. In the last case the first row is 39 characters long; the next word, 20, would make
    // it 41, so it starts the second row, with the bar acting as a break between words.
    const Case cases[] = {
        { "fits in one row", "short text", { "short text" } },
        { "a line break of each kind ends its row and stays in it",
          forty + "\r\nb\rc\nd", { forty + "\r\n", "b\r", "c\n", "d" } },
        { "a word that would pass the column starts a row", forty + " bb", { forty + " ", "bb" } },
        { "a first word wider than the column leaves no empty row", std::string (50, 'x') + " y",
          { std::string (50, 'x') + " ", "y" } },
        { "runs of | stay on their line like white space",
          std::string (38, 'a') + "||||" + "bbb", { std::string (38, 'a') + "||||", "bbb" } },
        { "white space at a line's end stays on it", forty + "      ", { forty + "      " } },
        { "an Aperio description splits at its bars",
          "Aperio Image Library v11.2.1 |AppMag = 20|MPP = 0.499",
          { "Aperio Image Library v11.2.1 |AppMag = ", "20|MPP = 0.499" } },
    };
    for (const Case& c : cases)
        EXPECT_EQ (wrapDescription (c.text, tenPerCharacter), c.rows) << c.name;
    // Empty text gives no rows, so an empty description adds none.
    EXPECT_TRUE (wrapDescription ("", tenPerCharacter).empty());

    // In the rows: the first carries the label, the others none.
    ImageFacts facts;
    // The forty a's and the line break fill one row, and "next" goes to the second. With flat set
    // and the other facts at their defaults, the rows run File Name, then Description, then its
    // continuation with an empty label.
    facts.description = forty + "\nnext";
    const auto rows = buildPropertyRows ("p", facts, true, std::locale::classic(), tenPerCharacter);
    ASSERT_GE (rows.size(), 3u);
    EXPECT_EQ (rows[1], (PropertyRow { "Description", forty + "\n" }));
    EXPECT_EQ (rows[2], (PropertyRow { "", "next" }));
}

TEST (FilePropertyRows, PicturesFitTheBoxWithAtLeastOnePixelASide)
{
    struct Case { int w, h, fittedW, fittedH; };
    // Pictures larger than the 360 box shrink and keep their ratio. 1200 x 400 scales by 0.3 to
    // 360 x 120, and 4000 x 5 gives 360 x 0.45, raised to 1. Smaller pictures such as 200 x 100
    // are not enlarged. The last pair, near the int limit, gives just under 360 for its height,
    // truncated to 359.
    for (const Case c : { Case { 1200, 400, 360, 120 }, Case { 300, 900, 120, 360 }, Case { 200, 100, 200, 100 },
                          Case { 4000, 5, 360, 1 }, Case { 5, 4000, 1, 360 }, Case { 500, 500, 360, 360 },
                          Case { 360, 360, 360, 360 }, Case { 2000000000, 1999999999, 360, 359 } })
    {
        int w = c.w, h = c.h;
        fitIntoBox (w, h, 360);
        EXPECT_EQ (w, c.fittedW) << c.w << " x " << c.h;
        EXPECT_EQ (h, c.fittedH) << c.w << " x " << c.h;
    }
}

TEST (FilePropertyRows, MissingLocaleFallsBackToTheClassicFormat)
{
    const char* saved = std::getenv ("LC_ALL");
    // Copied into a string because setenv may reuse the memory getenv returned. LC_ALL is
    // restored, or unset, at the end.
    const std::string previous = saved != nullptr ? saved : "";
    // No system has a locale by this name, and the std::locale name constructor throws on such
    // names. userNumberLocale must fall back instead of letting that escape, and the fallback
    // groups no digits.
    setenv ("LC_ALL", "xx_NOWHERE.UTF-8", 1);
    std::locale chosen;
    EXPECT_NO_THROW (chosen = userNumberLocale());
    EXPECT_EQ (formatInteger (1234567, chosen), "1234567");
    if (saved != nullptr)
        setenv ("LC_ALL", previous.c_str(), 1);
    else
        unsetenv ("LC_ALL");
}

// --- The window

TEST (FilePropertiesWindow, GeometryTableAndTabsWithoutALoader)
{
    REQUIRE_DISPLAY();
    FilePropertiesDialog dialog;
    EXPECT_EQ (dialog.getName(), "File Properties");
    EXPECT_EQ (dialog.getWidth(), 640);
    // The window is 640 x 480 and fixed in size. The checks below centre it on the display that
    // holds it, 320 and 240 being half of each side.
    EXPECT_EQ (dialog.getHeight(), 480);
    EXPECT_FALSE (dialog.isResizable());
    const auto monitor = juce::Desktop::getInstance().getDisplays().getDisplayForRect (dialog.getScreenBounds())->totalArea;
    EXPECT_EQ (dialog.getX(), monitor.getX() + monitor.getWidth() / 2 - 320);
    EXPECT_EQ (dialog.getY(), monitor.getY() + monitor.getHeight() / 2 - 240);

    FilePropertiesDlg& dlg = dialog.getContent();
    const int t = dialog.getTitleBarHeight();
    EXPECT_EQ (dlg.getTitleBarHeight(), t);
    // The tabs sit 8 in from each side and 4 from the top, and their height is 72 less than the
    // window's.
    EXPECT_EQ (dlg.getTabs().getBounds(), juce::Rectangle<int> (8, 4, 640 - 16, 480 - 72));
    // The OK button's top is 36 above the content's bottom; the content is the window's height
    // less its title bar.
    EXPECT_EQ (dlg.getOkButton().getBounds(), juce::Rectangle<int> (16, 480 - t - 36, 60, 24));
    EXPECT_EQ (dlg.getOkButton().getButtonText(), "OK");

    PropertiesTableComponent& table = dlg.getTabs().getTable();
    juce::TableListBox& list = table.getTable();
    EXPECT_EQ (list.getName(), "File Properties");
    EXPECT_EQ (list.getBounds(), table.getLocalBounds().reduced (8));
    // A header one pixel high, with two unnamed columns: 150 for labels and 400 for values. The
    // 400 is the column the wrapping rules measure against.
    EXPECT_EQ (list.getHeaderHeight(), 1);
    EXPECT_EQ (list.getOutlineThickness(), 1);
    auto& header = list.getHeader();
    ASSERT_EQ (header.getNumColumns (false), 2);
    EXPECT_EQ (header.getColumnWidth (1), 150);
    EXPECT_EQ (header.getColumnWidth (2), 400);
    EXPECT_EQ (header.getColumnName (1), "");
    EXPECT_EQ (header.getColumnName (2), "");

    // Without a loader: an empty table and no picture tabs.
    dlg.getTabs().fill ("/nowhere.tif", 0, false, nullptr);
    EXPECT_TRUE (table.getRows().empty());
    EXPECT_EQ (dlg.getTabs().getNumTabs(), 1);
    EXPECT_EQ (dlg.getTabs().getTabNames()[0], "Properties");
}

TEST (FilePropertiesWindow, EveryWayOutEndsWithZero)
{
    REQUIRE_DISPLAY();
    auto loader = aperioLikeLoader();
    struct Case { const char* name; std::function<void (FilePropertiesDialog&)> action; };
    const Case cases[] = {
        { "OK", [] (FilePropertiesDialog& d) { d.getContent().getOkButton().triggerClick(); } },
        { "close button", [] (FilePropertiesDialog& d) { d.getCloseButton()->triggerClick(); } },
        { "Escape", [] (FilePropertiesDialog& d) { static_cast<juce::Component&> (d).keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The first callback opens the window modally and returns its result. The second is handed
        // a component, and the cast lets only the File Properties dialog receive the case's
        // action.
        const int result = runModalWith ([&] { return showFileProperties ("/slides/a.tif", 0, false, loader.get()); },
                                         [&c] (juce::Component& window)
        {
            if (auto* d = dynamic_cast<FilePropertiesDialog*> (&window))
                c.action (*d);
        });
        // Whether the window is closed by OK, by the close button or by Escape, the modal result
        // is 0.
        EXPECT_EQ (result, 0);
    }
}

TEST (FilePropertiesWindow, PictureTabsFitTheirPictureAndShowTheTabColours)
{
    REQUIRE_DISPLAY();
    auto loader = aperioLikeLoader();
    // A 1200 x 400 label and a 300 x 900 macro, which the 360 box fits to 360 x 120 and 120 x 360.
    loader->setAssociatedImage (AssociatedImage_Label, 1200, 400);
    loader->setAssociatedImage (AssociatedImage_Macro, 300, 900);

    {
        FilePropertiesDialog dialog;
        PropertyTabs& tabs = dialog.getContent().getTabs();
        tabs.fill ("/slides/a.tif", 0, false, loader.get());
        ASSERT_EQ (tabs.getNumTabs(), 3);
        EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Properties", "Label", "Macro" }));
        // Each tab has its own background: blue-leaning for Properties, red for Label and green
        // for Macro.
        EXPECT_EQ (tabs.getTabBackgroundColour (0), juce::Colour (200, 200, 240));
        EXPECT_EQ (tabs.getTabBackgroundColour (1), juce::Colour (240, 200, 200));
        EXPECT_EQ (tabs.getTabBackgroundColour (2), juce::Colour (200, 240, 200));

        struct Expected { const char* name; int w, h; };
        for (const Expected e : { Expected { "Label", 360, 120 }, Expected { "Macro", 120, 360 } })
        {
            SCOPED_TRACE (e.name);
            ImageLabel* label = tabs.getPictureTab (e.name);
            ASSERT_NE (label, nullptr);
            ASSERT_NE (label->getView(), nullptr);
            EXPECT_EQ (label->getView()->getWidth(), e.w);
            EXPECT_EQ (label->getView()->getHeight(), e.h);

            // Centred in a large label, never past the origin in a small one.
            label->setBounds (0, 0, 600, 500);
            // In a 600 x 500 label the 360 x 120 view sits at 120, 190. The 100 x 100 label is
            // smaller than the view, yet the view's position stays at 0, 0 instead of going
            // negative.
            EXPECT_EQ (label->getView()->getPosition(), juce::Point<int> ((600 - e.w) / 2, (500 - e.h) / 2));
            label->setBounds (0, 0, 100, 100);
            EXPECT_EQ (label->getView()->getPosition(), juce::Point<int> (0, 0));

            // White around the picture, the picture's own colour inside it.
            label->setBounds (0, 0, 600, 500);
            const juce::Image shot = label->createComponentSnapshot (label->getLocalBounds());
            // The point 2, 2 lies outside both pictures, while 300, 250 lies inside both. The
            // label spans x 120 to 480 and y 190 to 310; the macro spans x 240 to 360 and y 70 to
            // 430.
            EXPECT_EQ (shot.getPixelAt (2, 2), juce::Colour (255, 255, 255));
            // The fake fills each associated image with one grey level, read back here for the
            // picture's kind.
            const int value = FakeTileLoader::associatedValue (e.name[0] == 'L' ? AssociatedImage_Label : AssociatedImage_Macro);
            const juce::Colour inside = shot.getPixelAt (300, 250);
            EXPECT_EQ (inside.getRed(), value);
            EXPECT_EQ (inside.getGreen(), value);
            EXPECT_EQ (inside.getBlue(), value);
        }

        // The tab bar in the window's picture shows the three colours (the
        // look shades the tabs behind the front one, so the test looks for
        // each tab's leading channel at the button's left edge, away from
        // its text).
        dialog.setVisible (true);
        const juce::Image shot = dialog.createComponentSnapshot (dialog.getLocalBounds());
        auto& bar = tabs.getTabbedButtonBar();
        for (int i = 0; i < 3; ++i)
        {
            auto* button = bar.getTabButton (i);
            // Five pixels in from the button's left edge and halfway down, where the tab's
            // background shows rather than its text.
            const auto at = dialog.getLocalPoint (button, juce::Point<int> (5, button->getHeight() / 2));
            const juce::Colour seen = shot.getPixelAt (at.x, at.y);
            const int r = seen.getRed(), g = seen.getGreen(), b = seen.getBlue();
            // One channel must lead the other two by more than 20, which still holds under the
            // shading of the tabs behind the front one.
            if (i == 0)
                EXPECT_TRUE (b > r + 20 && b > g + 20) << seen.toDisplayString (false).toStdString();
            else if (i == 1)
                EXPECT_TRUE (r > g + 20 && r > b + 20) << seen.toDisplayString (false).toStdString();
            else
                EXPECT_TRUE (g > r + 20 && g > b + 20) << seen.toDisplayString (false).toStdString();
        }
        // The dialog's picture is written out as a PNG only when this variable names a folder.
        if (const char* folder = std::getenv ("KESTRIN_SNAPSHOT_DIR"))
        {
            juce::FileOutputStream out (juce::File (folder).getChildFile ("file-properties.png"));
            // A JUCE FileOutputStream on an existing file writes after the old content, so moving
            // to 0 and truncating replaces the file instead.
            out.setPosition (0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream (shot, out);
        }
    }
    // The dialog was destroyed at the end of the block above, and no preview workers may outlive
    // it.
    EXPECT_EQ (preview_tile_thread::liveWorkers(), 0);

    // A picture 4000 x 5 is shown 360 x 1.
    auto thin = qn_ptr<imageContainer>::adopt (createImageContainer());
    ASSERT_TRUE (thin->create (PixelType_BGR, 4000, 5, false));
    ImageLabel label;
    // A bare label fits its picture to the same 360 box: 4000 x 5 becomes 360 x 1, keeping at
    // least one pixel.
    label.setPicture (thin.get());
    ASSERT_NE (label.getView(), nullptr);
    EXPECT_EQ (label.getView()->getWidth(), 360);
    EXPECT_EQ (label.getView()->getHeight(), 1);
}

// --- Real slides

namespace
{
    // Holds the loader opened from a slide, whether the flat reader produced it, and the .tif link
    // it was opened through.
    struct OpenedSlide
    {
        qn_ptr<qn_tileloader_base> loader;
        bool flat = false;
        std::string path;
    };

    // Opens a slide as the view does, through a ".tif" name in the test's folder.
    OpenedSlide openAsTheViewDoes (const std::string& source)
    {
        OpenedSlide opened;
        // The slide is reached through a symbolic link named slide.tif, so files such as .svs open
        // under the name the view sees. The File Name row then shows this link's path.
        opened.path = testfiles::makeTempDir ("slide") + "/slide.tif";
        std::filesystem::create_symlink (source, opened.path);
        qn_ptr<qn_stream> stream;
        // On a failed open the loader stays null, which the tests assert against.
        if (openFileStream (stream, opened.path.c_str()) != StreamResult_Ok || stream == nullptr)
            return opened;
        // The slide loader is tried first. Only when it refuses does the virtual TIFF loader try,
        // and flat records whether that attempt succeeded.
        if (! openSlideLoader (stream.get(), &opened.loader))
        {
            // Cleared so that nothing left behind by the refused attempt is kept.
            opened.loader = nullptr;
            opened.flat = openVirtualTiffLoader (stream.get(), &opened.loader);
        }
        return opened;
    }

    std::string valueOf (const std::vector<PropertyRow>& rows, const std::string& label)
    {
        for (const auto& row : rows)
            if (row.label == label)
                return row.value;
        // A label with no row gives "(missing)", which the tests compare against for rows that
        // must be absent.
        return "(missing)";
    }

    std::string tiffinfoField (const std::string& output, const std::string& name)
    {
        // tiffinfo prints fields as "Name: value", and the value runs to the next space or line
        // end. If neither follows, find_first_of returns npos and substr takes the rest.
        const size_t at = output.find (name + ": ");
        if (at == std::string::npos)
            return {};
        const size_t start = at + name.size() + 2;
        return output.substr (start, output.find_first_of (" \n", start) - start);
    }
}

TEST (FilePropertiesSlides, AperioSlideAgainstTiffinfoOpenSlideAndVips)
{
    REQUIRE_SLIDES();
    REQUIRE_TOOL ("tiffinfo");
    REQUIRE_TOOL ("openslide-show-properties");
    REQUIRE_TOOL ("vips");
    REQUIRE_DISPLAY();
    const std::string source = testfiles::slidesDir() + "/cmu-1-small-region.svs";
    OpenedSlide slide = openAsTheViewDoes (source);
    ASSERT_NE (slide.loader, nullptr);
    EXPECT_FALSE (slide.flat);

    const ImageFacts facts = gatherImageFacts (*slide.loader, 0);
    const auto rows = buildPropertyRows (slide.path, facts, slide.flat, std::locale::classic(),
                                         PropertiesTableComponent::textWidth);

    std::string info;
    // The -0 option makes tiffinfo print the first directory only: the full-size image whose facts
    // the rows show.
    ASSERT_EQ (testfiles::run ("tiffinfo -0 " + testfiles::shellQuote (source) + " 2>/dev/null", &info), 0);
    EXPECT_EQ (valueOf (rows, "Image Width"), tiffinfoField (info, "Image Width") + " pixels");
    // TIFF calls the height "Image Length" and the tile height "Tile Length".
    EXPECT_EQ (valueOf (rows, "Image Height"), tiffinfoField (info, "Image Length") + " pixels");
    EXPECT_EQ (valueOf (rows, "Tile Width"), tiffinfoField (info, "Tile Width") + " pixels");
    EXPECT_EQ (valueOf (rows, "Tile Height"), tiffinfoField (info, "Tile Length") + " pixels");
    EXPECT_EQ (valueOf (rows, "Compression"), "JPEG-RGB");
    EXPECT_EQ (valueOf (rows, "Magnification"), "20X");
    EXPECT_EQ (valueOf (rows, "File Name"), slide.path);
    // The size compared is that of the source file, not of the link the slide was opened through.
    EXPECT_EQ (valueOf (rows, "File Size"), std::to_string (std::filesystem::file_size (source)) + " bytes");

    std::string properties;
    ASSERT_EQ (testfiles::run ("openslide-show-properties " + testfiles::shellQuote (source), &properties), 0);
    const auto openslide = [&] (const std::string& key)
    {
        // openslide-show-properties prints key: 'value', so the value starts three characters past
        // the key and ends at the next quote.
        const size_t at = properties.find (key + ": '");
        if (at == std::string::npos)
            return std::string ("(none)");
        const size_t start = at + key.size() + 3;
        return properties.substr (start, properties.find ('\'', start) - start);
    };
    const int levels = std::atoi (openslide ("openslide.level-count").c_str());
    ASSERT_GT (levels, 0);
    for (int i = 0; i < levels; ++i)
    {
        const std::string prefix = "openslide.level[" + std::to_string (i) + "].";
        // OpenSlide numbers levels from 0, while the rows number layers from 1.
        EXPECT_EQ (valueOf (rows, "Layer " + std::to_string (i + 1)),
                   openslide (prefix + "width") + " x " + openslide (prefix + "height") + " pixels");
    }
    // No layer row may follow OpenSlide's last level.
    EXPECT_EQ (valueOf (rows, "Layer " + std::to_string (levels + 1)), "(missing)");

    // The thumbnail row shows what the loader's thumbnail decodes to, if anything.
    int tw = 0, th = 0;
    if (decodedThumbnailSize (*slide.loader, 0, tw, th))
        EXPECT_EQ (valueOf (rows, "Thumbnail"), std::to_string (tw) + " x " + std::to_string (th) + " pixels");
    else
        EXPECT_EQ (valueOf (rows, "Thumbnail"), "(missing)");

    // Label and macro tabs, the label's pixels those of its page.
    PropertyTabs tabs;
    tabs.fill (slide.path, 0, slide.flat, slide.loader.get());
    EXPECT_EQ (tabs.getTabNames(), juce::StringArray ({ "Properties", "Label", "Macro" }));

    auto label = qn_ptr<imageContainer>::adopt (createImageContainer());
    // The label is read into a BGR container and compared pixel by pixel with page 2 as vips
    // exports it.
    ASSERT_TRUE (slide.loader->readTile (0, 0, AssociatedImage_Label, 0, label.get(), PixelType_BGR));
    const std::string png = testfiles::makeTempDir ("label") + "/label.png";
    ASSERT_EQ (testfiles::run ("vips tiffload " + testfiles::shellQuote (source) + " " + testfiles::shellQuote (png)
                               + " --page 2 2>/dev/null"), 0);
    const juce::Image reference = juce::ImageFileFormat::loadFrom (juce::File (png));
    ASSERT_TRUE (reference.isValid());
    ASSERT_EQ (reference.getWidth(), label->getWidth());
    ASSERT_EQ (reference.getHeight(), label->getHeight());
    int differing = 0;
    for (int y = 0; y < label->getHeight(); ++y)
    {
        // Rows start a step apart, and the step may exceed three bytes per pixel, so each row is
        // addressed through getStep.
        const uint8_t* row = label->peekData() + size_t (y) * size_t (label->getStep());
        for (int x = 0; x < label->getWidth(); ++x)
        {
            const juce::Colour c = reference.getPixelAt (x, y);
            // Bytes are in BGR order: blue first, red last.
            differing += (c.getBlue() != row[3 * x] || c.getGreen() != row[3 * x + 1] || c.getRed() != row[3 * x + 2]) ? 1 : 0;
        }
    }
    EXPECT_EQ (differing, 0);
}

TEST (FilePropertiesSlides, StripTiffIsFlatWithOnlyThePropertiesTab)
{
    REQUIRE_SLIDES();
    REQUIRE_DISPLAY();
    OpenedSlide slide = openAsTheViewDoes (testfiles::slidesDir() + "/kidney-48-5.tif");
    ASSERT_NE (slide.loader, nullptr);
    // The slide loader refuses a strip TIFF and the flat reader opens it, so no tile or layer rows
    // appear and only the Properties tab is shown.
    ASSERT_TRUE (slide.flat);

    PropertyTabs tabs;
    tabs.fill (slide.path, 0, slide.flat, slide.loader.get());
    const auto& rows = tabs.getTable().getRows();
    EXPECT_EQ (valueOf (rows, "Image Width"), "1493 pixels");
    EXPECT_EQ (valueOf (rows, "Image Height"), "901 pixels");
    EXPECT_EQ (valueOf (rows, "Compression"), "Uncompressed");
    for (const auto& row : rows)
        EXPECT_TRUE (row.label.rfind ("Tile", 0) != 0 && row.label.rfind ("Layer", 0) != 0) << row.label;
    EXPECT_EQ (tabs.getNumTabs(), 1);
}

TEST (FilePropertiesSlides, AScannerDescriptionIsShownWholeOverItsRows)
{
    REQUIRE_SLIDES();
    REQUIRE_DISPLAY();
    OpenedSlide slide = openAsTheViewDoes (testfiles::slidesDir() + "/cmu-1-small-region.svs");
    ASSERT_NE (slide.loader, nullptr);
    const std::string description = slide.loader->getDescription();
    // Long enough that the 400-pixel value column needs several rows for it.
    ASSERT_GT (description.size(), 400u);

    PropertyTabs tabs;
    tabs.fill (slide.path, 0, slide.flat, slide.loader.get());
    const auto& rows = tabs.getTable().getRows();

    // The rows from "Description" to the next labelled one hold the whole
    // text, and each fits the room its cell draws text in (the value
    // column less the cell's inset on both sides), so none ends in an
    // ellipsis ("... ImageID..." once). Only a single word wider than the
    // cell could not fit.
    std::string joined;
    bool inside = false;
    int descriptionRows = 0;
    for (const auto& row : rows)
    {
        if (row.label == "Description")
            inside = true;
        else if (! row.label.empty())
            inside = false;
        if (! inside)
            continue;
        ++descriptionRows;
        joined += row.value;
        // Trailing white space is trimmed before measuring, since the wrap leaves it at a line's
        // end even past the column.
        const auto shown = juce::String (row.value).trimEnd();
        // A row with no space, bar or tab is a single word that cannot be broken, so it is exempt
        // from the width check.
        const bool oneWord = ! shown.containsAnyOf (" |\t");
        if (! oneWord)
            EXPECT_LE (PropertiesTableComponent::textWidth (shown.toStdString()), propertyValueTextWidth) << shown;
    }
    EXPECT_GT (descriptionRows, 3);
    // Joined back together, the rows give the description exactly, with every separator kept.
    EXPECT_EQ (joined, description);
    // The wrap width is the value column's 400 less the cell's inset on both sides, so wrapping
    // and drawing agree.
    EXPECT_EQ (tabs.getTable().getTable().getHeader().getColumnWidth (2) - 2 * propertyCellTextInset, int (propertyValueTextWidth));
}
