// Reading annotation files at any size: every file the viewer writes reads
// back whole (long labels in any script, many layers, many regions, past
// what older versions read), and files made to keep a reader busy are read
// or refused; reading happens on a thread of its own while the document
// takes drawings, and a document that goes stops its read. Everything is
// checked by what was read and written, never by time.

#include "annotations/AnnotationReader.h"
#include "annotations/AnnotationSet.h"
#include "platform/qn_memory_limits.h"

#include "AnnotationTestUtils.h"
#include "ScriptedDialogs.h"
#include "XmlOracle.h"

#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

using namespace annotationtest;

namespace
{
    // n characters cycling through a script's letters (UTF-8).
    std::string textOf (const std::vector<std::string>& letters, size_t n)
    {
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += (i % 40 == 39) ? std::string (" ") : letters[i % letters.size()];
        return text;
    }

    const std::vector<std::string> japanese { "\xe6\x97\xa5", "\xe6\x9c\xac", "\xe8\xaa\x9e", "\xe3\x81\xae",
                                              "\xe6\x96\x87", "\xe7\xab\xa0", "\xe3\x80\x82" };
    const std::vector<std::string> russian { "\xd0\xbf", "\xd1\x80", "\xd0\xb8", "\xd0\xb2", "\xd0\xb5", "\xd1\x82" };
    const std::vector<std::string> mixed { "\xce\xb1", "\xf0\x9f\x94\xac", "\xd8\xb9", "<", "&", "\"", "\n", "\t", "a" };

    juce::String juceText (const std::string& utf8)
    {
        return juce::String::fromUTF8 (utf8.data(), static_cast<int> (utf8.size()));
    }

    // A region drawn and labelled as the tools and the label box leave it.
    qn_ptr<AnnotationPath> labelledRectangle (double x, double y, const std::string& label)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (makeRectangle (x, y, x + 40, y + 30, 0.5));
        if (! label.empty())
            region->setText (juceText (label));
        return region;
    }

    // The region blocks of a document written by the viewer, repeated: the
    // first region of the first layer stamped count times with numbers from
    // 1 on (the viewer's own layout, as a long session would write it).
    std::string stampRegions (const std::string& text, size_t count)
    {
        const auto begin = text.rfind ("\r\n", text.find ("<Region ")) + 2;
        const auto end = text.find ("</Region>", begin) + 9;
        const std::string block = text.substr (begin, end - begin);
        const auto idAt = block.find ("Id=\"1\"");
        std::string out = text.substr (0, begin);
        out.reserve (text.size() + block.size() * count);
        for (size_t n = 1; n <= count; ++n)
        {
            out.append (block, 0, idAt);
            out += "Id=\"" + std::to_string (n) + "\"";
            out.append (block, idAt + 6, std::string::npos);
            if (n < count)
                out += "\r\n";
        }
        out.append (text, end, std::string::npos);
        return out;
    }

    // A freehand outline of n vertices with fractional coordinates.
    qn_ptr<AnnotationPath> freehand (size_t n)
    {
        auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::create (true, true));
        std::vector<AnnotationPath::Vertex> points;
        juce::Path outline;
        for (size_t k = 0; k < n; ++k)
        {
            const double x = 12345.678 + static_cast<double> (k) * 1.37, y = 23456.789 + static_cast<double> (k % 7) * 2.11;
            points.push_back ({ x, y });
            if (k == 0)
                outline.startNewSubPath (static_cast<float> (x), static_cast<float> (y));
            else
                outline.lineTo (static_cast<float> (x), static_cast<float> (y));
        }
        region->measureRegion (points, outline, RegionType_Freehand, 0.25);
        region->setZoomAttribute (0.25);
        return region;
    }

    struct Summary
    {
        std::vector<std::string> layers;    // "Id name colour"
        std::vector<std::string> regions;   // "Id type label vertices"
    };

    Summary summarize (const AnnotationSet& doc)
    {
        Summary s;
        for (const auto& layer : doc.getLayers())
        {
            s.layers.push_back (std::to_string (layer.getId()) + " " + layer.getName().toStdString() + " "
                                + std::to_string (AnnotationLayer::colourToValue (layer.getColor())));
            for (const auto& region : layer.getRegions())
            {
                std::string vertices;
                for (const auto& v : region->getVertices())
                    vertices += std::to_string (v.x) + "," + std::to_string (v.y) + ";";
                s.regions.push_back (std::to_string (region->getId()) + " " + std::to_string (region->getType()) + " "
                                     + region->getText().toStdString() + " " + vertices);
            }
        }
        return s;
    }
}

// Files the viewer writes, each read back into a document equal to the one
// written, and written again to the same bytes.
TEST (AnnotationReading, EveryFileTheViewerWritesReadsBackWhole)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("reading-honest");

    struct Case
    {
        const char* name;
        std::function<std::string()> make;
        size_t regions;
        size_t layers;
    };
    const Case cases[] = {
        { "a label of 17,000 Japanese characters",
          [] {
              AnnotationSet doc;
              auto region = labelledRectangle (100, 100, textOf (japanese, 17000));
              doc.addRegionToCurrentLayer (region.get());
              return doc.toUtf8();
          },
          1, 1 },
        { "200 regions with labels of 3,000 Russian characters",
          [] {
              AnnotationSet doc;
              std::vector<qn_ptr<AnnotationPath>> regions;
              for (int i = 0; i < 200; ++i)
              {
                  regions.push_back (labelledRectangle (10.0 * i, 20.0 * i, std::to_string (i) + textOf (russian, 3000)));
                  doc.addRegionToCurrentLayer (regions.back().get());
              }
              return doc.toUtf8();
          },
          200, 1 },
        { "30 regions with labels of 10 kB and one of 64 kB, of every kind of character",
          [] {
              AnnotationSet doc;
              std::vector<qn_ptr<AnnotationPath>> regions;
              for (int i = 0; i < 31; ++i)
              {
                  regions.push_back (labelledRectangle (5.0 * i, 7.0 * i, textOf (mixed, i == 30 ? 45000 : 4500)));
                  doc.addRegionToCurrentLayer (regions.back().get());
              }
              return doc.toUtf8();
          },
          31, 1 },
        { "20 layers with names and descriptions of 10 kB",
          [] {
              AnnotationSet doc;
              std::vector<qn_ptr<AnnotationPath>> regions;
              for (int i = 0; i < 20; ++i)
              {
                  auto& layer = doc.addLayer();
                  layer.setName (juceText (textOf (i % 2 == 0 ? japanese : russian, 4000)));
                  regions.push_back (labelledRectangle (10.0 * i, 10.0 * i, "layer " + std::to_string (i)));
                  doc.addRegionToCurrentLayer (regions.back().get());
              }
              // A description as the viewer writes one it read.
              auto text = doc.toUtf8();
              std::string description;
              annotation_markup::appendEscaped (description, textOf (mixed, 2000), true);
              for (size_t at = 0; (at = text.find ("Value=\"\"", at)) != std::string::npos;)
                  text.replace (at, 8, "Value=\"" + description + "\"");
              return text;
          },
          20, 20 },
        { "2,000 layers",
          [] {
              AnnotationSet doc;
              std::vector<qn_ptr<AnnotationPath>> regions;
              for (int i = 0; i < 2000; ++i)
              {
                  doc.addLayer().setName ("layer " + juce::String (i));
                  if (i % 100 == 0)
                  {
                      regions.push_back (labelledRectangle (i, i, ""));
                      doc.addRegionToCurrentLayer (regions.back().get());
                  }
              }
              return doc.toUtf8();
          },
          20, 2000 },
        { "10,000 regions",
          [] {
              AnnotationSet doc;
              auto region = labelledRectangle (100, 100, "cell");
              doc.addRegionToCurrentLayer (region.get());
              return stampRegions (doc.toUtf8(), 10000);
          },
          10000, 1 },
        // Past the 64 MiB older versions refused: 1,400 freehand outlines of
        // 1,000 vertices.
        { "69 MB of freehand outlines",
          [] {
              AnnotationSet doc;
              auto region = freehand (1000);
              doc.addRegionToCurrentLayer (region.get());
              return stampRegions (doc.toUtf8(), 1400);
          },
          1400, 1 },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string path = dir + "/" + std::to_string (n++) + ".xml";
        const std::string written = c.make();
        testfiles::writeFile (path, written);
        dialogs.shown.clear();

        AnnotationSet read;
        ASSERT_TRUE (read.loadFromFile (100000, 100000, path));
        EXPECT_TRUE (dialogs.shown.empty()) << dialogs.shown[0].message;
        EXPECT_EQ (read.getFileState(), annotation_file::State::readable);
        EXPECT_EQ (read.getLayers().size(), c.layers);
        size_t regions = 0;
        for (const auto& layer : read.getLayers())
            regions += layer.getRegions().size();
        EXPECT_EQ (regions, c.regions);

        // Written again: the same bytes; read again: the same document.
        const auto again = read.toUtf8();
        EXPECT_TRUE (again == written) << "written again differently, " << again.size() << " bytes against " << written.size();
        if (written.size() > (8u << 20))
            continue;
        AnnotationSet reread;
        testfiles::writeFile (path + ".again", again);
        ASSERT_TRUE (reread.loadFromFile (100000, 100000, path + ".again"));
        const auto first = summarize (read), second = summarize (reread);
        EXPECT_EQ (first.layers, second.layers);
        EXPECT_TRUE (first.regions == second.regions);
        if (written.size() < (1u << 20) && xmloracle::forCheck())
        {
            std::string complaint;
            EXPECT_TRUE (xmloracle::wellFormed (path, &complaint)) << complaint;
        }
    }
}

// The labels read are the labels written, to the character.
TEST (AnnotationReading, LabelsReadAsTheyWereTyped)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("reading-labels");
    const std::string labels[] = { textOf (japanese, 17000), textOf (russian, 3000), textOf (mixed, 30000),
                                   "line one\nline two\r\n\tthree <&\"'>" };
    AnnotationSet doc;
    std::vector<qn_ptr<AnnotationPath>> regions;
    for (const auto& label : labels)
    {
        regions.push_back (labelledRectangle (10, 10, label));
        doc.addRegionToCurrentLayer (regions.back().get());
    }
    const std::string path = dir + "/labels.xml";
    ASSERT_TRUE (doc.saveToFile (path).ok);

    AnnotationSet read;
    ASSERT_TRUE (read.loadFromFile (1000, 1000, path));
    ASSERT_EQ (read.getLayers()[0].getRegions().size(), std::size (labels));
    for (size_t i = 0; i < std::size (labels); ++i)
    {
        const auto& region = read.getLayers()[0].getRegions()[i];
        EXPECT_EQ (region->getText().toStdString(), labels[i]) << i;
    }
}

namespace
{
    std::string repeated (const std::string& piece, size_t bytes)
    {
        std::string text;
        text.reserve (bytes + piece.size());
        while (text.size() < bytes)
            text += piece;
        return text;
    }

    // n pieces made by a function of their number.
    std::string numbered (size_t n, const std::function<std::string (size_t)>& piece)
    {
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += piece (i);
        return text;
    }

    const std::string layerStart = "<Annotation Id=\"1\"><Regions>";
    const std::string layerEnd = "</Regions></Annotation>";
    // Every attribute name the viewer writes, once each.
    const std::string ownNames = " Analyze=\"0\" Area=\"0\" AreaMicrons=\"0\" ColumnWidth=\"1\" Id=\"1\" ImageFocus=\"0\""
                                 " ImageLocation=\"\" Length=\"0\" LengthMicrons=\"0\" LineColor=\"255\" MicronsPerPixel=\"0.25\""
                                 " Name=\"n\" NegativeROA=\"0\" Selected=\"0\" Text=\"\" Type=\"4\" Value=\"\" Visible=\"1\""
                                 " X=\"1\" Y=\"2\" Zoom=\"1\"";

    std::string shownRegion (const std::string& attributes, const std::string& inside = {})
    {
        return "<Region Id=\"1\" Type=\"1\" Zoom=\"1\"" + attributes + "><Vertices><Vertex X=\"1\" Y=\"2\"/>"
               "<Vertex X=\"3\" Y=\"2\"/><Vertex X=\"3\" Y=\"4\"/><Vertex X=\"1\" Y=\"4\"/></Vertices>" + inside + "</Region>";
    }
}

// Files made to keep a reader busy, a few megabytes each: each is read (what
// the viewer does not use is kept and written back byte for byte) or
// refused with its reason.
TEST (AnnotationReading, FilesMadeToKeepAReaderBusyAreReadOrRefused)
{
    constexpr size_t size = 4u << 20;
    struct Case
    {
        const char* name;
        std::string body;        // inside <Annotations>
        bool read;
        const char* reason;      // a part of the refusal
        int kept;                // elements kept without being shown
        size_t layers, regions;
    };
    const Case cases[] = {
        { "only comments", repeated ("<!-- a comment of another tool -->\n", size), true, "", 0, 0, 0 },
        { "only processing instructions", repeated ("<?tool a=\"1\" b='2'?>", size), true, "", 0, 0, 0 },
        { "a million empty elements", repeated ("<a/>", 4u << 20), true, "", 1 << 20, 0, 0 },
        { "elements of 256 attributes",
          repeated ("<X" + numbered (256, [] (size_t i) { return " a" + std::to_string (i) + "=\"\""; }) + "/>", size), true, "",
          -1, 0, 0 },
        { "65,536 different attribute names and the viewer's own",
          numbered (65536, [] (size_t i) { return "<X a" + std::to_string (i) + "=\"1\"/>"; }) + "<Y" + ownNames + "/>", true, "", 65537,
          0, 0 },
        { "65,537 different attribute names", numbered (65537, [] (size_t i) { return "<X a" + std::to_string (i) + "=\"1\"/>"; }),
          false, "more than 65536 different attribute names", 0, 0, 0 },
        // Element names are bound as attribute names are.
        { "65,536 different element names and the viewer's own",
          numbered (65536, [] (size_t i) { return "<e" + std::to_string (i) + "/>"; })
              + "<Attributes><Attribute/></Attributes><RegionAttributeHeaders><AttributeHeader/></RegionAttributeHeaders>"
                "<Regions><Region><Vertices><Vertex/></Vertices></Region></Regions><Annotation/><Annotations/>",
          true, "", 65541, 0, 0 },
        { "65,537 different element names", numbered (65537, [] (size_t i) { return "<e" + std::to_string (i) + "/>"; }), false,
          "more than 65536 different element names", 0, 0, 0 },
        { "2,000 namespace prefixes",
          "<N " + numbered (2000, [] (size_t i) { return " xmlns:p" + std::to_string (i) + "=\"urn:" + std::to_string (i) + "\""; })
              + ">" + repeated (numbered (2000, [] (size_t i) { return "<p" + std::to_string (i) + ":e p" + std::to_string (i) + ":a=\"1\"/>"; }), size)
              + "</N>",
          true, "", 1, 0, 0 },
        { "400 element names of 16 kB",
          numbered (400, [] (size_t i) { return "<" + std::string (16384, 'n') + std::to_string (i) + "/>"; }), true, "", 400, 0, 0 },
        { "one text of character references", repeated ("&#233;&#x4E2D;&lt;", size), true, "", 0, 0, 0 },
        { "an attribute value of character references", "<X v=\"" + repeated ("&#233;&#x4E2D;&amp;", size) + "\"/>", true, "", 1, 0, 0 },
        { "4,095 levels of elements below the root", repeated ("<a>", 4095 * 3) + repeated ("</a>", 4095 * 4), true, "", 1, 0, 0 },
        { "a million levels of elements", repeated ("<a>", 3u << 20) + repeated ("</a>", 4u << 20), false,
          "nested deeper than 4096 levels", 0, 0, 0 },
        // As many attributes as the names allowed and the viewer's own; one
        // more is found before the parser takes the tag in.
        { "a layer of 65,536 attributes and the viewer's own",
          "<Annotation" + ownNames + numbered (65536, [] (size_t i) { return " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\""; })
              + "/>",
          true, "", 0, 1, 0 },
        { "a layer of 65,537 attributes and the viewer's own",
          "<Annotation" + ownNames + numbered (65537, [] (size_t i) { return " a" + std::to_string (i) + "=\"" + std::to_string (i) + "\""; })
              + "/>",
          false, "more than 65536 different attribute names (line 1)", 0, 0, 0 },
        { "a region shown with 60,000 attributes",
          layerStart + shownRegion (numbered (60000, [] (size_t i) { return " a" + std::to_string (i) + "=\"&#233;\""; })) + layerEnd,
          true, "", 0, 1, 1 },
        { "a region shown with a value of 4 MB of references",
          layerStart + shownRegion (" Note=\"" + repeated ("&#1076;&amp;", size) + "\"") + layerEnd, true, "", 0, 1, 1 },
        { "a region shown with 4,000 levels inside",
          layerStart + shownRegion ("", repeated ("<x>", 4000 * 3) + repeated ("</x>", 4000 * 4)) + layerEnd, true, "", 0, 1, 1 },
        // Layers are bound by their memory alone (the viewer adds them
        // without a bound, and reads back what it wrote).
        { "100,001 layers", repeated ("<Annotation Id=\"1\"/>", 100001 * 20), true, "", 0, 100001, 0 },
        { "50,000 layers", repeated ("<Annotation Id=\"1\"/>", 1u << 20), true, "", 0, 52429, 0 },
        { "a document type with entities",
          "", false, "document type declaration", 0, 0, 0 },
        { "a byte that is not UTF-8 after 4 MB", repeated ("<a/>", size) + "\xc3(", false, "not UTF-8 text", 0, 0, 0 },
        { "a control character after 4 MB", repeated ("<a/>", size) + "\x02", false, "character that XML does not allow", 0, 0, 0 },
        { "cut after 4 MB", repeated ("<a/>", size) + "<b x=\"1", false, "ends before its elements are closed", 0, 0, 0 },
        { "an undefined entity after 4 MB", repeated ("<a/>", size) + "&bomb;", false, "entity that is not defined", 0, 0, 0 },
    };

    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("reading-hostile");
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string text;
        if (std::string (c.name) == "a document type with entities")
            text = "<!DOCTYPE Annotations [<!ENTITY a \"" + std::string (1000, 'a') + "\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
                   "<Annotations MicronsPerPixel=\"&b;\"/>";
        else if (std::string (c.name) == "cut after 4 MB")
            text = "<Annotations>" + c.body;
        else
            text = "<Annotations MicronsPerPixel=\"0.25\">" + c.body + "</Annotations>\n";
        const std::string path = dir + "/" + std::to_string (n++) + ".xml";
        testfiles::writeFile (path, text);

        dialogs.shown.clear();
        AnnotationSet doc;
        const bool loaded = doc.loadFromFile (1000, 1000, path);
        EXPECT_EQ (loaded, c.read);
        if (! c.read)
        {
            EXPECT_EQ (doc.getFileState(), annotation_file::State::unreadable);
            ASSERT_EQ (dialogs.shown.size(), 1u);
            EXPECT_EQ (dialogs.shown[0].title, "Annotation File Unreadable");
            EXPECT_NE (dialogs.shown[0].message.find (c.reason), std::string::npos) << dialogs.shown[0].message;
            continue;
        }

        EXPECT_EQ (doc.getLayers().size(), c.layers);
        size_t regions = 0;
        for (const auto& layer : doc.getLayers())
            regions += layer.getRegions().size();
        EXPECT_EQ (regions, c.regions);
        if (c.kept >= 0)
            EXPECT_EQ (doc.getKeptElementCount(), c.kept);

        // A region shown answers a click and takes a new label in its own
        // bytes; everything else is written back as it stood.
        std::string expected = text;
        if (c.regions > 0)
        {
            auto& region = doc.getLayers()[0].getRegions()[0];
            region->setSelectedById (region->getRuntimeId());
            EXPECT_TRUE (region->isSelected());
            EXPECT_EQ (region->getVertexBounds(), juce::Rectangle<int> (1, 2, 2, 2));
            region->setText ("checked");
            EXPECT_EQ (region->getText(), "checked");
        }
        const auto written = doc.toUtf8();
        if (c.layers == 0)
        {
            // Blanks at either end of what is kept are the layout's.
            const auto first = c.body.find_first_not_of (" \r\n\t"), last = c.body.find_last_not_of (" \r\n\t");
            EXPECT_NE (written.find (c.body.substr (first, last + 1 - first)), std::string::npos) << "the body is not written back as it was";
        }
        else if (c.regions == 0 && c.layers == 1)
            EXPECT_NE (written.find (" a65535=\"65535\""), std::string::npos);
        else if (c.regions > 0)
        {
            const auto tail = c.body.substr (c.body.find ("<Vertices>"));
            EXPECT_NE (written.find (tail.substr (0, tail.size() - layerEnd.size())), std::string::npos);
        }

        // What was written reads again.
        testfiles::writeFile (path + ".again", written);
        AnnotationSet again;
        EXPECT_TRUE (again.loadFromFile (1000, 1000, path + ".again"));
        EXPECT_EQ (again.toUtf8(), written);
    }
}

// A read takes at most the memory it is allowed (half of what the process
// can still have): it counts the file's bytes, what the parser holds, and
// what every layer, region and vertex shown is made into. A byte less than
// that is refused, by the file's size before it is read, or when the part
// that passes it is met; the reason names the limit and its figures.
TEST (AnnotationReading, AReadTakesNoMoreThanTheMemoryAllowed)
{
    using namespace annotation_reader;
    const auto regions = layerStart + numbered (10, [] (size_t) { return shownRegion (""); }) + layerEnd;
    struct Case
    {
        const char* name;
        std::string text;
        size_t layers, regions;
    };
    const Case cases[] = {
        { "no layer", "<Annotations><Other/></Annotations>", 0, 0 },
        { "12 layers", "<Annotations>" + repeated ("<Annotation Id=\"1\"/>", 12 * 20) + "</Annotations>", 12, 0 },
        { "a layer of 10 regions", "<Annotations>" + regions + "</Annotations>", 1, 10 },
    };
    const auto dir = testfiles::makeTempDir ("reading-memory");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const uint64_t needed = readText (c.text, nullptr, Budget (UINT64_MAX)).charged;
        // Each region shown has four vertices.
        EXPECT_GE (needed, costPerFileByte * c.text.size() + costPerLayer * c.layers + (costPerRegion + 4 * costPerVertex) * c.regions);
        const auto enough = readText (c.text, nullptr, needed);
        ASSERT_EQ (enough.state, annotation_file::State::readable) << enough.reason;
        EXPECT_EQ (enough.document.layers.size(), c.layers);
        EXPECT_EQ (enough.document.regionCount, c.regions);

        const auto short1 = readText (c.text, nullptr, needed - 1);
        EXPECT_EQ (short1.state, annotation_file::State::unreadable);
        EXPECT_NE (short1.reason.find ("not enough memory"), std::string::npos) << short1.reason;
        EXPECT_TRUE (short1.document.layers.empty());

        // From a file, one too large is refused before it is read.
        const std::string path = dir + "/" + std::to_string (&c - cases) + ".xml";
        testfiles::writeFile (path, c.text);
        EXPECT_EQ (readFile (path, nullptr, needed).state, annotation_file::State::readable);
        const auto tooLarge = readFile (path, nullptr, costPerFileByte * c.text.size() - 1);
        EXPECT_EQ (tooLarge.state, annotation_file::State::unreadable);
        EXPECT_EQ (tooLarge.bytes, 0u);
        EXPECT_NE (tooLarge.reason.find ("not enough memory"), std::string::npos) << tooLarge.reason;
    }

    // In a control group of 1 GiB of which 300 MiB are used, a file of
    // 603 MB is refused before it is read; the reason the user reads names
    // the limit, with its figures.
    const std::string path = dir + "/large.xml";
    testfiles::writeFile (path, "<Annotations>");
    ASSERT_EQ (::truncate (path.c_str(), 603000000), 0);
    qn_memory_limits::Sources group;
    group.physicalMemory = uint64_t { 16 } << 30;
    group.readFile = [] (const std::string& file) -> std::optional<std::string> {
        if (file == "/proc/self/cgroup")
            return "0::/user.slice/viewer.scope\n";
        if (file == "/proc/self/mountinfo")
            return "24 30 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
        if (file == "/sys/fs/cgroup/user.slice/viewer.scope/memory.max")
            return "1073741824\n";
        if (file == "/sys/fs/cgroup/user.slice/viewer.scope/memory.current")
            return "314572800\n";
        return std::nullopt;
    };
    const auto refused = readFile (path, nullptr, memoryBudget (group));
    EXPECT_EQ (refused.reason, "not enough memory: reading it would take more than 362 MiB, half of the 724 MiB that the memory "
                               "limit of this process's control group (1.0 GiB) leaves");
    EXPECT_EQ (refused.bytes, 0u);
    EXPECT_GE (memoryBudget().bytes, uint64_t { 256 } << 20);
}

namespace
{
    const char* const twoLayers =
        "<Annotations MicronsPerPixel=\"0.25\">\r\n"
        "  <Annotation Id=\"1\" Name=\"first\"><Regions>" 
        "<Region Id=\"1\" Type=\"1\" Zoom=\"1\" Text=\"read\"><Vertices><Vertex X=\"1\" Y=\"2\"/><Vertex X=\"3\" Y=\"2\"/>"
        "<Vertex X=\"3\" Y=\"4\"/><Vertex X=\"1\" Y=\"4\"/></Vertices></Region></Regions></Annotation>\r\n"
        "  <Annotation Id=\"2\" Name=\"second\" Selected=\"1\"/>\r\n"
        "</Annotations>\r\n";
}

// The file is read on a thread of its own. Meanwhile a drawing is kept in a
// layer of its own, which follows the file's layers once they are read; a
// save is refused rather than written without the file's annotations.
TEST (AnnotationReading, WhileTheFileIsReadDrawingsAreKeptAndSavesWait)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("reading-async");
    const std::string path = dir + "/slide.xml";
    testfiles::writeFile (path, std::string (twoLayers));

    AnnotationSet doc;
    int calls = 0;
    bool loadedAnswer = false;
    doc.startLoading (1000, 1000, path, [&] (bool loaded) {
        ++calls;
        loadedAnswer = loaded;
    });
    // The result is taken by the message loop, which has not run yet.
    ASSERT_TRUE (doc.isLoading());
    EXPECT_TRUE (doc.getLayers().empty());

    auto drawn = qn_ptr<AnnotationPath>::adopt (makeRectangle (100, 100, 140, 130, 0.5));
    doc.addRegionToCurrentLayer (drawn.get());
    EXPECT_EQ (doc.getLayers().size(), 1u);
    const auto refused = doc.saveToFile (path);
    EXPECT_FALSE (refused.ok);
    EXPECT_NE (refused.reason.indexOf ("still being read"), -1) << refused.reason;
    ASSERT_EQ (dialogs.count ("warning"), 1);
    EXPECT_EQ (testfiles::readFile (path).size(), std::string (twoLayers).size());

    ASSERT_TRUE (waitForAnnotations (doc));
    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (loadedAnswer);
    ASSERT_EQ (doc.getLayers().size(), 3u);
    EXPECT_EQ (doc.getLayers()[0].getName(), "first");
    EXPECT_EQ (doc.getLayers()[1].getName(), "second");
    // The drawing's layer took the next free number and stays current.
    EXPECT_EQ (doc.getLayers()[2].getId(), 3);
    EXPECT_EQ (doc.getCurrentLayerId(), 3);
    ASSERT_EQ (doc.getLayers()[2].getRegions().size(), 1u);
    EXPECT_EQ (doc.getLayers()[2].getRegions()[0].get(), drawn.get());
    EXPECT_EQ (doc.getLayers()[0].getRegions()[0]->getText(), "read");
    EXPECT_TRUE (doc.isModified());

    ASSERT_TRUE (doc.saveToFile (path).ok);
    AnnotationSet again;
    ASSERT_TRUE (again.loadFromFile (1000, 1000, path));
    ASSERT_EQ (again.getLayers().size(), 3u);
    EXPECT_EQ (again.getLayers()[0].getRegions().size(), 1u);
    EXPECT_EQ (again.getLayers()[2].getRegions().size(), 1u);
    EXPECT_EQ (again.getCurrentLayerId(), 2);
}

// A file of many layers of one region each (as tools that write every object
// as a layer of its own make them) becomes, a slice at a time on the message
// loop, the same document as read at once, in the file's order.
TEST (AnnotationReading, ManyLayersOfOneRegionBecomeTheDocumentAsReadAtOnce)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("reading-layers");
    const std::string path = dir + "/slide.xml";
    std::string text = "<Annotations MicronsPerPixel=\"0.25\">";
    for (int i = 1; i <= 12000; ++i)
    {
        text += "<Annotation Id=\"" + std::to_string (i) + "\" Name=\"cell " + std::to_string (i) + "\"><Regions>"
                + shownRegion (" Text=\"" + std::to_string (i) + "\"") + "</Regions></Annotation>";
        if (i % 5000 == 0)
            text += "<Other n=\"" + std::to_string (i) + "\"/>";
    }
    text += "</Annotations>";
    testfiles::writeFile (path, text);

    AnnotationSet atOnce;
    ASSERT_TRUE (atOnce.loadFromFile (1000, 1000, path));
    AnnotationSet sliced;
    sliced.startLoading (1000, 1000, path, {});
    ASSERT_TRUE (waitForAnnotations (sliced));
    ASSERT_EQ (sliced.getLayers().size(), 12000u);
    for (size_t i : { size_t { 0 }, size_t { 4999 }, size_t { 5000 }, size_t { 11999 } })
    {
        const auto& layer = sliced.getLayers()[i];
        EXPECT_EQ (layer.getName(), "cell " + juce::String (i + 1));
        ASSERT_EQ (layer.getRegions().size(), 1u);
        EXPECT_EQ (layer.getRegions()[0]->getText(), juce::String (i + 1));
    }
    EXPECT_EQ (sliced.getKeptElementCount(), 2);
    EXPECT_EQ (sliced.toUtf8(), atOnce.toUtf8());
}

// A document that goes while its file is read stops the read and is never
// called back; a read told to stop ends stopped, having kept nothing.
TEST (AnnotationReading, ADocumentThatGoesStopsItsRead)
{
    ScriptedDialogs dialogs;
    const auto dir = testfiles::makeTempDir ("reading-stop");
    const std::string big = dir + "/big.xml";
    testfiles::writeFile (big, "<Annotations>" + repeated ("<!-- a comment of another tool -->\n", 32u << 20) + "</Annotations>");
    const std::string small = dir + "/small.xml";
    testfiles::writeFile (small, std::string (twoLayers));

    std::atomic<bool> stop { true };
    const auto stopped = annotation_reader::readFile (big, &stop);
    EXPECT_TRUE (stopped.stopped);
    EXPECT_NE (stopped.state, annotation_file::State::readable);
    EXPECT_TRUE (stopped.document.layers.empty());

    bool calledBack = false;
    for (int i = 0; i < 3; ++i)
    {
        auto going = std::make_unique<AnnotationSet>();
        going->startLoading (1000, 1000, big, [&] (bool) { calledBack = true; });
        ASSERT_TRUE (going->isLoading());
        going.reset();
    }
    // A read started later ends while the message loop runs; the documents
    // that went hear nothing.
    AnnotationSet later;
    later.startLoading (1000, 1000, small, {});
    ASSERT_TRUE (waitForAnnotations (later));
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_FALSE (calledBack);
    EXPECT_EQ (later.getLayers().size(), 2u);
    EXPECT_TRUE (dialogs.shown.empty());
}
