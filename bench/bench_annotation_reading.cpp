// Reading annotation files of the largest sizes: 64 MiB files of each shape
// made to keep a reader busy, and the viewer's own files of up to 200,000
// regions of 10 to 50 vertices. For each, the time of the read (in its own
// process, the reader alone: open, parse, records) and its peak memory over
// the process before it, printed against baselines of the same run: the
// time the bare XML parser takes to scan the same bytes with no handlers,
// and the file's size.

#include "annotations/AnnotationReader.h"
#include "annotations/AnnotationSet.h"
#include "platform/gui/UserDialogs.h"
#include "silent_dialogs.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <expat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
    using Clock = std::chrono::steady_clock;
    // Each made-up file is 64 MiB: 64 << 20 = 67,108,864 bytes.
    constexpr size_t hostileSize = 64u << 20;

    // Returns the number after a key in /proc/self/status, in kB, or -1 when the file cannot be
    // opened or the key is absent. atol skips the blanks and stops at " kB", so "VmRSS:   10240
    // kB" gives 10240. If the key appeared twice, the last value would win.
    long readStatusKb (const char* key)
    {
        long value = -1;
        if (FILE* f = std::fopen ("/proc/self/status", "r"))
        {
            char line[256];
            const size_t keyLength = std::strlen (key);
            while (std::fgets (line, sizeof (line), f) != nullptr)
                if (std::strncmp (line, key, keyLength) == 0)
                    value = std::atol (line + keyLength);
            std::fclose (f);
        }
        return value;
    }

    std::string repeated (const std::string& piece, size_t bytes)
    {
        std::string text;
        // Whole pieces are added until at least the requested number of bytes is reached, so the
        // text can run over by up to one piece less a byte; the reservation covers that. For
        // example, "<a/>" filled to 64 MiB makes exactly 16,777,216 elements.
        text.reserve (bytes + piece.size());
        while (text.size() < bytes)
            text += piece;
        return text;
    }

    std::string numbered (size_t n, const std::function<std::string (size_t)>& piece)
    {
        std::string text;
        for (size_t i = 0; i < n; ++i)
            text += piece (i);
        return text;
    }

    // Keeps adding pieces made from their number until the size is reached.
    std::string numberedUpTo (size_t bytes, const std::function<std::string (size_t)>& piece)
    {
        std::string text;
        // The extra 256 bytes cover the last piece's overshoot for short pieces; a longer piece
        // costs at most one reallocation.
        text.reserve (bytes + 256);
        for (size_t i = 0; text.size() < bytes; ++i)
            text += piece (i);
        return text;
    }

    std::string document (const std::string& body)
    {
        // Every shape is wrapped in one Annotations root, so each shape's body is the only part
        // that differs between files.
        return "<Annotations MicronsPerPixel=\"0.25\">" + body + "</Annotations>\n";
    }

    // The viewer's own layout of a region: CR LF, two blanks a level; n
    // vertices, or 10 to 50 when n is 0.
    std::string ownRegion (std::mt19937& random, int id, const std::string& label = {}, int vertices = 0)
    {
        // A region starts somewhere in 0 to 80,000 on each axis and moves up to 20 in each
        // direction per vertex, a short random walk.
        std::uniform_real_distribution<double> position (0.0, 80000.0), step (-20.0, 20.0);
        std::uniform_int_distribution<int> count (10, 50);
        const int n = vertices > 0 ? vertices : count (random);
        char number[64];
        // Across regions, only Id, Text and the vertices vary; the other attributes and the CR LF
        // layout are the same.
        std::string text = "      <Region Id=\"" + std::to_string (id) + "\" Type=\"0\" Selected=\"0\" Zoom=\"0.25\" ImageLocation=\"\" ImageFocus=\"0\"\r\n"
                           "              Length=\"431.9\" Area=\"0\" LengthMicrons=\"0\" AreaMicrons=\"0\" Text=\"" + label + "\"\r\n"
                           "              NegativeROA=\"0\" Analyze=\"0\">\r\n        <Vertices>\r\n";
        double x = position (random), y = position (random);
        for (int v = 0; v < n; ++v)
        {
            x += step (random);
            y += step (random);
            // %.9g writes at most nine significant digits, which keeps each vertex line well under
            // the 64-byte buffer.
            std::snprintf (number, sizeof (number), "          <Vertex X=\"%.9g\" Y=\"%.9g\"/>\r\n", x, y);
            text += number;
        }
        return text + "        </Vertices>\r\n        <Attributes/>\r\n      </Region>\r\n";
    }

    std::string ownLayerStart (int id)
    {
        return "  <Annotation LineColor=\"65280\" Id=\"" + std::to_string (id) + "\" Name=\"\" Visible=\"1\" Selected=\"0\">\r\n"
               "    <Attributes>\r\n      <Attribute Name=\"Description\" Value=\"\"/>\r\n    </Attributes>\r\n    <Regions>\r\n"
               "      <RegionAttributeHeaders>\r\n        <AttributeHeader Id=\"9999\" Name=\"Region\" ColumnWidth=\"45\"/>\r\n"
               "        <AttributeHeader Id=\"9997\" Name=\"Length\" ColumnWidth=\"70\"/>\r\n"
               "        <AttributeHeader Id=\"9996\" Name=\"Area\" ColumnWidth=\"70\"/>\r\n"
               "        <AttributeHeader Id=\"9998\" Name=\"Text\" ColumnWidth=\"296\"/>\r\n"
               "        <AttributeHeader Id=\"1\" Name=\"Description\" ColumnWidth=\"83\"/>\r\n"
               "      </RegionAttributeHeaders>\r\n";
    }

    const char* const ownLayerEnd = "    </Regions>\r\n  </Annotation>\r\n";

    // The viewer's own file: regions in one layer, or each in a layer of its
    // own (layers, and no region, when regions is 0); labelled "cell N" when
    // asked; of n vertices each, or 10 to 50.
    std::string ownDocument (int regions, bool labelled = false, int layers = 1, int vertices = 0)
    {
        // The seed is fixed, so each run writes the same bytes and the results can be compared
        // across runs.
        std::mt19937 random (46);
        std::string text = "<Annotations MicronsPerPixel=\"0.252\">\r\n";
        for (int layer = 1; layer <= layers; ++layer)
        {
            text += ownLayerStart (layer);
            // With one layer, regions 1 to regions all go into it. With several layers, layer L
            // holds one region (Id 1) while L is at most regions, and none after that. For
            // example, ownDocument (0, false, 100000) gives 100,000 empty layers, since to = min
            // (L, 0) = 0 is below from.
            const int from = layers == 1 ? 1 : layer, to = layers == 1 ? regions : std::min (layer, regions);
            for (int r = from; r <= to; ++r)
                text += ownRegion (random, layers == 1 ? r : 1, labelled ? "cell " + std::to_string (r) : std::string(), vertices);
            text += ownLayerEnd;
        }
        return text + "</Annotations>\r\n";
    }

    // A file of one region whose label is the text given (as it stands in
    // the file).
    std::string oneLabel (const std::string& label)
    {
        std::mt19937 random (46);
        return "<Annotations MicronsPerPixel=\"0.252\">\r\n" + ownLayerStart (1) + ownRegion (random, 1, label) + ownLayerEnd
               + "</Annotations>\r\n";
    }

    // The bare parser over the bytes, no handlers: the least any reader of
    // the XML does.
    double bareParseMs (const std::string& text)
    {
        const auto start = Clock::now();
        // No handlers are set, so expat only scans the bytes. Its result is not read, so a file it
        // stops on still yields the time taken up to that point.
        XML_Parser parser = XML_ParserCreate ("UTF-8");
        XML_Parse (parser, text.data(), static_cast<int> (text.size()), 1);
        XML_ParserFree (parser);
        return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    }

    struct Measured
    {
        // The value -1 marks a result that never came back from the child process.
        double ms = -1.0;
        double peakMiB = -1.0;
        double heldMiB = -1.0;
        bool readable = false;
    };

    // The measuring process: reads the file (the reader alone, or a document
    // taking what it read, its layers and regions made on this thread) and
    // prints the time, its peak memory over the process before it, and
    // whether the file was read.
    int measureHere (const std::string& path, bool wholeDocument)
    {
        double ms = 0.0, peakMiB = 0.0, heldMiB = 0.0;
        bool readable = false;
        {
            juce::ScopedJuceInitialiser_GUI toolkit;
            bench::SilentDialogs dialogs;
            setUserDialogs (&dialogs);
            // The toolkit and the silent dialogs are set up before this first reading, so their
            // memory is not counted against the read.
            const long before = readStatusKb ("VmRSS:");
            const auto start = Clock::now();
            if (wholeDocument)
            {
                AnnotationSet doc;
                readable = doc.loadFromFile (100000, 100000, path);
                ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                // VmHWM is the process's peak resident size, so subtracting the resident size
                // before the read gives the read's highest growth.
                peakMiB = static_cast<double> (readStatusKb ("VmHWM:") - before) / 1024.0;
                // This is taken while the document is still in scope, so it measures what the
                // document keeps after the read.
                heldMiB = static_cast<double> (readStatusKb ("VmRSS:") - before) / 1024.0;
            }
            else
            {
                const auto read = annotation_reader::readFile (path);
                ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
                peakMiB = static_cast<double> (readStatusKb ("VmHWM:") - before) / 1024.0;
                // The reader path leaves heldMiB at 0; only the state says whether the file was
                // read.
                readable = read.state == annotation_file::State::readable;
            }
            // The dialogs are unset before the SilentDialogs object is destroyed at the end of the
            // block.
            setUserDialogs (nullptr);
        }
        // The child prints one line, "ms peak held readable", which measureInChild parses with
        // fscanf.
        std::printf ("%f %f %f %d\n", ms, peakMiB, heldMiB, readable ? 1 : 0);
        return 0;
    }

    // A process of its own, started afresh, so that nothing else counts
    // towards its peak memory.
    Measured measureInChild (const std::string& path, bool wholeDocument)
    {
        // Reruns this same program through /proc/<pid>/exe with "measure <path> document" or
        // "measure <path> reader", which main routes to measureHere. The shell runs the command,
        // with the path in single quotes.
        const auto command = std::string ("/proc/") + std::to_string (::getpid()) + "/exe measure '" + path + "' "
                             + (wholeDocument ? "document" : "reader");
        Measured m;
        if (FILE* child = ::popen (command.c_str(), "r"))
        {
            int readable = 0;
            // If the child does not print all four fields, m keeps its -1 values and readable
            // stays false, as with a child that crashed or was killed.
            if (std::fscanf (child, "%lf %lf %lf %d", &m.ms, &m.peakMiB, &m.heldMiB, &readable) == 4)
                m.readable = readable != 0;
            ::pclose (child);
        }
        return m;
    }

    void report (const char* name, const std::string& path, const std::string& text, bool wholeDocument)
    {
        // The bare parse runs in this process before the child starts, and the time ratio printed
        // is the child's read time divided by it.
        const double bare = bareParseMs (text);
        const auto m = measureInChild (path, wholeDocument);
        // For example, a 64 MiB file with a 150 MiB peak prints 2.34 x the file.
        const double mib = static_cast<double> (text.size()) / 1048576.0;
        std::printf ("%-44s %6.1f MiB %-10s %8.1f ms (%5.2f x the bare parse, %7.1f ms)  peak %7.1f MiB (%4.2f x the file)\n", name, mib,
                     m.readable ? "read" : "refused", m.ms, m.ms / bare, bare, m.peakMiB, m.peakMiB / mib);
    }

    // What a document holds of a file once it has taken it, against what
    // the read counted of it: the count must cover the peak, or a read
    // within its budget could still pass the memory the process has.
    void reportCost (const char* name, const std::string& path, const std::string& text)
    {
        const auto m = measureInChild (path, true);
        // This count comes from a read in this process given a budget of UINT64_MAX; only its
        // charged total is used, set against the child's peak.
        const auto counted = annotation_reader::readFile (path, nullptr, annotation_reader::Budget (UINT64_MAX)).charged;
        const double countedMiB = static_cast<double> (counted) / 1048576.0;
        std::printf ("%-44s %6.1f MiB  peak %7.1f MiB, held %7.1f MiB  counted %7.1f MiB (%4.2f x the peak)\n", name,
                     static_cast<double> (text.size()) / 1048576.0, m.peakMiB, m.heldMiB, countedMiB, countedMiB / m.peakMiB);
    }
}

int main (int argc, char** argv)
{
    // This is child mode, invoked by measureInChild. Any third argument other than "document"
    // measures the reader alone.
    if (argc == 4 && std::string (argv[1]) == "measure")
        return measureHere (argv[2], std::string (argv[3]) == "document");

    // The directory name includes this process's id, so runs at the same time do not share
    // slide.xml.
    const auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory)
                         .getChildFile ("kestrin-bench-reading-" + juce::String (::getpid()));
    dir.createDirectory();
    const std::string path = dir.getChildFile ("slide.xml").getFullPathName().toStdString();
    // Every case rewrites the same slide.xml before its child reads it.
    const auto write = [&] (const std::string& text) { juce::File (path).replaceWithData (text.data(), text.size()); };

    struct Shape
    {
        const char* name;
        std::function<std::string()> make;
    };
    // Each shape is built only when the loop reaches it and freed at the end of that pass, so one
    // 64 MiB text is held at a time.
    const Shape shapes[] = {
        { "only comments", [] { return document (repeated ("<!-- a comment of another tool -->\n", hostileSize)); } },
        { "only processing instructions", [] { return document (repeated ("<?tool a=\"1\" b='2'?>", hostileSize)); } },
        { "16.7 million empty elements", [] { return document (repeated ("<a/>", hostileSize)); } },
        { "elements of 256 attributes",
          [] { return document (repeated ("<X" + numbered (256, [] (size_t i) { return " a" + std::to_string (i) + "=\"\""; }) + "/>", hostileSize)); } },
        { "2,000 namespace prefixes",
          [] {
              // The root declares all 2,000 prefixes once; the run of 2,000 prefixed elements,
              // each with a prefixed attribute, is then repeated to 64 MiB.
              return document ("<N " + numbered (2000, [] (size_t i) { return " xmlns:p" + std::to_string (i) + "=\"urn:" + std::to_string (i) + "\""; })
                               + ">"
                               + repeated (numbered (2000, [] (size_t i) { return "<p" + std::to_string (i) + ":e p" + std::to_string (i) + ":a=\"1\"/>"; }),
                                           hostileSize)
                               + "</N>");
          } },
        { "4,000 element names of 16 kB",
          [] { return document (numbered (4000, [] (size_t i) { return "<" + std::string (16384, 'n') + std::to_string (i) + "/>"; })); } },
        { "one text node of character references", [] { return document (repeated ("&#233;&#x4E2D;&lt;", hostileSize)); } },
        { "millions of different attribute names",
          [] { return document (numberedUpTo (hostileSize, [] (size_t i) { return "<X a" + std::to_string (i) + "=\"1\"/>"; })); } },
        { "one layer of millions of attributes",
          [] {
              // A single Annotation start tag carries about 64 MiB of attributes, each with a
              // different name.
              return document ("<Annotation Id=\"1\"" + numberedUpTo (hostileSize, [] (size_t i) { return " a" + std::to_string (i) + "=\"1\""; }) + "/>");
          } },
        { "elements of 65,536 attributes (the most)",
          [] {
              // Each element carries 65,536 empty attributes, and such elements are repeated until
              // the text reaches 64 MiB.
              return document (repeated ("<X" + numbered (65536, [] (size_t i) { return " a" + std::to_string (i) + "=\"\""; }) + "/>",
                                         hostileSize));
          } },
        { "8 million levels of elements", [] { return document (repeated ("<a>", 24u << 20) + repeated ("</a>", 32u << 20)); } },
        { "millions of different element names",
          [] { return document (numberedUpTo (hostileSize, [] (size_t i) { return "<e" + std::to_string (i) + "/>"; })); } },
        { "one attribute value of 64 MiB", [] { return document ("<X v=\"" + std::string (hostileSize, 'v') + "\"/>"); } },
        { "2.3 million layers", [] { return document (repeated ("<Annotation Id=\"1\" Name=\"n\"/>", hostileSize)); } },
        { "a comment opened as <!--> before a crowded tag",
          [] {
              // "<!-->" opens a comment that the first " -->" closes, so the crowded tag is
              // comment text and only the final Annotation is an element.
              return document ("<!--> <X" + numberedUpTo (hostileSize, [] (size_t i) { return " a" + std::to_string (i) + "=\"1\""; })
                               + "/> --><Annotation Id=\"1\"/>");
          } },
        { "85 MB of tiny regions shown",
          [] {
              // 85,000,000 bytes of one-vertex regions in a single layer, numbered from 0.
              return document ("<Annotation Id=\"1\"><Regions>"
                               + numberedUpTo (85000000, [] (size_t i) {
                                     return "<Region Id=\"" + std::to_string (i) + "\" Type=\"4\" Zoom=\"1\"><Vertices><Vertex X=\"1\" Y=\"2\"/></Vertices></Region>";
                                 })
                               + "</Regions></Annotation>");
          } },
    };

    std::printf ("Reading alone (file, parse, records), each in a process of its own:\n");
    for (const auto& shape : shapes)
    {
        const auto text = shape.make();
        write (text);
        report (shape.name, path, text, false);
    }

    // A sparse file of 1 GiB of zero bytes, refused at its first piece.
    {
        // The file is emptied and then extended by truncate to 1 GiB, which reads as zeros. If
        // truncate fails, this case is skipped.
        juce::File (path).replaceWithText ("");
        if (::truncate (path.c_str(), off_t { 1 } << 30) == 0)
        {
            const auto m = measureInChild (path, false);
            std::printf ("%-44s %6.1f MiB %-10s %8.1f ms                                       peak %7.1f MiB\n", "1 GiB of zero bytes (sparse)",
                         1024.0, m.readable ? "read" : "refused", m.ms, m.peakMiB);
        }
    }

    // What a document makes of the shapes of the most objects per byte.
    std::printf ("\nRead and taken by a document (layers and regions made):\n");
    {
        const auto layers = document (repeated ("<Annotation Id=\"1\" Name=\"n\"/>", 2800000));
        write (layers);
        // The 2,800,000-byte target is reached with whole 29-byte layer elements.
        report ("100,000 layers (2.7 MiB)", path, layers, true);
        const auto regions = document ("<Annotation Id=\"1\"><Regions>"
                                       + numberedUpTo (16u << 20, [] (size_t i) {
                                             return "<Region Id=\"" + std::to_string (i) + "\" Type=\"4\" Zoom=\"1\"><Vertices><Vertex X=\"1\" Y=\"2\"/></Vertices></Region>";
                                         })
                                       + "</Regions></Annotation>");
        write (regions);
        report ("190,000 tiny regions (16 MiB)", path, regions, true);
    }

    std::printf ("\nThe viewer's own file, read and taken by a document (regions made):\n");
    // Each size is measured twice: once by the reader alone, then once taken by a document.
    for (const int regions : { 10000, 100000, 200000 })
    {
        const auto text = ownDocument (regions);
        write (text);
        const auto name = std::to_string (regions) + " regions of 10-50 vertices, reader alone";
        report (name.c_str(), path, text, false);
        const auto whole = std::to_string (regions) + " regions of 10-50 vertices, document";
        report (whole.c_str(), path, text, true);
    }

    std::printf ("\nWhat the document holds, against what the read counted (the file three times, and each layer, region, vertex\n"
                 "and byte of a label):\n");
    {
        // Each file is built only when its turn comes in the loop.
        const std::pair<const char*, std::function<std::string()>> files[] = {
            { "100,000 regions of 10-50 vertices", [] { return ownDocument (100000); } },
            { "100,000 regions labelled \"cell N\"", [] { return ownDocument (100000, true); } },
            { "100,000 labelled regions, a layer each", [] { return ownDocument (100000, true, 100000); } },
            { "100,000 layers without regions", [] { return ownDocument (0, false, 100000); } },
            { "2,000 regions of 5,000 vertices", [] { return ownDocument (2000, false, 1, 5000); } },
            { "a label of 7 million character references", [] { return oneLabel (repeated ("&#1076;", 7000000 * 7)); } },
            { "a label of 64 MiB of Cyrillic letters", [] { return oneLabel (repeated ("\xd0\xb4", 64u << 20)); } },
        };
        for (const auto& [name, make] : files)
        {
            const auto text = make();
            write (text);
            reportCost (name, path, text);
        }
    }

    // Removes slide.xml and the per-process directory once all cases have run.
    dir.deleteRecursively();
    return 0;
}
