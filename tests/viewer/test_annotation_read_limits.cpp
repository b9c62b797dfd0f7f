// Reading annotation files within what the process really has: a file is
// read and parsed a piece at a time, so a read that is refused stops within
// a piece of the bytes that show why; a file that needs more memory than
// the process may still take is refused with "not enough memory", naming
// the limit, and so is one for which an allocation fails, the process going
// on. Everything is checked by what was read, never by time.

#include "annotations/AnnotationReader.h"
#include "annotations/AnnotationSet.h"

#include "AnnotationTestUtils.h"
#include "ChildEntry.h"
#include "ScriptedDialogs.h"
#include "XmlOracle.h"
#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <malloc.h>
#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's count of the bytes its allocator holds (its header may not
// be installed).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include <unistd.h>

using namespace annotationtest;

namespace
{
    constexpr uint64_t MiB = uint64_t { 1 } << 20;

    // Appends different attributes (" a0000000=\"\"", " a0000001=\"\"", ...)
    // until the text holds bytes.
    void appendAttributes (std::string& text, size_t bytes)
    {
        text.reserve (bytes + 32);
        char attribute[] = " a0000000=\"\"";
        while (text.size() < bytes)
        {
            text.append (attribute, sizeof (attribute) - 1);
            for (int digit = 8; digit >= 2 && ++attribute[digit] > '9'; --digit)
                attribute[digit] = '0';
        }
    }

    // A start tag of count different attributes.
    std::string crowdedTag (size_t count)
    {
        std::string tag = "<X";
        for (size_t n = 0; n < count; ++n)
            tag += " a" + std::to_string (n) + "=\"\"";
        return tag + "/>";
    }

    void writeSparse (const std::string& path, const std::string& start, uint64_t size)
    {
        testfiles::writeFile (path, start);
        ASSERT_EQ (::truncate (path.c_str(), static_cast<off_t> (size)), 0);
    }

    // A memory budget no file here comes near: these cases are about where
    // a read stops, not about memory.
    const annotation_reader::Budget plenty (uint64_t { 1 } << 40);
}

// Files that are refused, each by bytes near its start: the read stops in
// the piece that shows it, however large the file (all of them sparse).
TEST (AnnotationReadLimits, AReadStopsAtThePieceThatShowsTheFileIsRefused)
{
    struct Case
    {
        const char* name;
        std::function<void (const std::string& path)> make;
        const char* reason;
        uint64_t mostRead, mostParsed;   // bytes
    };
    const Case cases[] = {
        { "different element names, then 64 MiB more",
          [] (const std::string& path) {
              std::string text = "<Annotations>";
              for (int n = 0; text.size() < 2 * MiB; ++n)
                  text += "<e" + std::to_string (n) + "/>";
              writeSparse (path, text, 64 * MiB);
          },
          "more than 65536 different element names", 2 * MiB, 2 * MiB },
        { "1 GiB of zero bytes", [] (const std::string& path) { writeSparse (path, "", uint64_t { 1 } << 30); },
          "a character that XML does not allow", MiB, 0 },
        { "a byte that is not UTF-8 after 2 MiB, then 62 MiB more",
          [] (const std::string& path) {
              std::string text = "<Annotations>";
              while (text.size() < 2 * MiB)
                  text += "<a/>";
              writeSparse (path, text + "\xc3(", 64 * MiB);
          },
          "not UTF-8 text", 3 * MiB, 2 * MiB },
    };

    const auto dir = testfiles::makeTempDir ("read-stops");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string path = dir + "/" + std::to_string (&c - cases) + ".xml";
        c.make (path);
        const auto read = annotation_reader::readFile (path, nullptr, plenty);
        ::unlink (path.c_str());
        EXPECT_EQ (read.state, annotation_file::State::unreadable);
        EXPECT_NE (read.reason.find (c.reason), std::string::npos) << read.reason;
        EXPECT_LE (read.bytes, c.mostRead);
        EXPECT_LE (read.parsed, c.mostParsed);
    }

    // One start tag of 64 MiB crowded with attributes, read as a file is
    // but from memory (64 MiB written to a busy disk take seconds): without
    // the scan of start tags the parser would take all of the tag in, and
    // keep every name, before the refusal.
    std::string text = "<Annotations MicronsPerPixel=\"0.25\"><Annotation Id=\"1\"";
    appendAttributes (text, 64 * MiB);
    text += "/></Annotations>\n";
    const auto read = annotation_reader::readText (std::move (text), nullptr, plenty);
    EXPECT_NE (read.reason.find ("more than 65536 different attribute names (line 1)"), std::string::npos) << read.reason;
    EXPECT_LE (read.bytes, 2 * MiB);
    EXPECT_LE (read.parsed, 1024u);
}

// Comments, sections of character data and processing instructions may
// hold what looks like a crowded tag: they are passed as XML passes them
// ("<!-->" opens a comment and does not close it), and what an independent
// reader (python3's) finds well-formed is read. A crowded tag in the open is refused
// for its names all the same.
TEST (AnnotationReadLimits, MarkupThatHoldsACrowdedTagIsPassedAsXmlPassesIt)
{
    REQUIRE_XML_ORACLE();
    const auto crowded = crowdedTag (annotation_reader::maxAttributeNames + 100);
    const std::string layer = "<Annotation Id=\"1\"/>";
    struct Case
    {
        const char* name;
        std::string text;
        bool read;
    };
    const Case cases[] = {
        { "a crowded tag", "<Annotations>" + crowded + layer + "</Annotations>", false },
        { "a comment opened as <!-->", "<Annotations><!--> " + crowded + " -->" + layer + "</Annotations>", true },
        { "a comment opened as <!--->", "<Annotations><!---> " + crowded + " -->" + layer + "</Annotations>", true },
        { "a comment before the root", "<!--> " + crowded + " --><Annotations>" + layer + "</Annotations>", true },
        { "a section of character data", "<Annotations><![CDATA[" + crowded + "]]>" + layer + "</Annotations>", true },
        { "a processing instruction", "<Annotations><?tool " + crowded + "?>" + layer + "</Annotations>", true },
    };
    const auto dir = testfiles::makeTempDir ("read-crowded");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const std::string path = dir + "/" + std::to_string (&c - cases) + ".xml";
        testfiles::writeFile (path, c.text);
        // Python's reader (xmllint takes seconds over a tag of this many
        // attributes).
        EXPECT_FALSE (xmloracle::dumpTree (path).empty()) << "not well-formed to python3's reader";
        const auto read = annotation_reader::readFile (path, nullptr, plenty);
        EXPECT_EQ (read.state == annotation_file::State::readable, c.read) << read.reason;
        if (c.read)
            EXPECT_EQ (read.document.layers.size(), 1u);
        else
            EXPECT_NE (read.reason.find ("more than 65536 different attribute names"), std::string::npos) << read.reason;
    }
}

namespace
{
    // The viewer's own layout of a layer of count regions of 20 vertices (a
    // ring of a cell's size, the same for each), labelled "cell N".
    std::string ownCells (int count)
    {
        std::string text = "<Annotations MicronsPerPixel=\"0.25\">\r\n  <Annotation LineColor=\"65280\" Id=\"1\" Name=\"\" Visible=\"1\" "
                           "Selected=\"1\">\r\n    <Regions>\r\n";
        std::string vertices;
        char vertex[80];
        for (int v = 0; v < 20; ++v)
        {
            std::snprintf (vertex, sizeof (vertex), "          <Vertex X=\"%d.5\" Y=\"%d.25\"/>\r\n", 1000 + (v * 7) % 13, 2000 + (v * 5) % 11);
            vertices += vertex;
        }
        for (int r = 1; r <= count; ++r)
        {
            const auto n = std::to_string (r);
            text += "      <Region Id=\"" + n + "\" Type=\"0\" Selected=\"0\" Zoom=\"0.25\" Text=\"cell " + n + "\">\r\n        <Vertices>\r\n";
            text += vertices;
            text += "        </Vertices>\r\n      </Region>\r\n";
        }
        return text + "    </Regions>\r\n  </Annotation>\r\n</Annotations>\r\n";
    }

    const char* const limitsDirVariable = "KESTRIN_READ_LIMITS_DIR";
    const char* const allocationsVariable = "KESTRIN_READ_LIMITS_ALLOCATIONS";

    long statusKb (const char* key)
    {
        long value = -1;
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.compare (0, std::strlen (key), key) == 0)
                value = std::atol (line.c_str() + std::strlen (key));
        return value;
    }

    void say (const std::string& line)
    {
        std::printf ("%s\n", line.c_str());
        std::fflush (stdout);
    }

    std::string outcome (const annotation_reader::Result& read)
    {
        return std::string (read.state == annotation_file::State::readable ? "read " : "refused ")
               + std::to_string (read.document.layers.size()) + " " + read.reason;
    }

    // The child of the test below: tells its mapped size, waits until the
    // test has put its address space under a limit, then reads and says
    // what came of each read, one line each.
    int readUnderALimit()
    {
        const char* dir = std::getenv (limitsDirVariable);
        if (dir == nullptr)
            return 2;
        const std::string folder (dir);
        say ("mapped " + std::to_string (statusKb ("VmSize:")));
        std::string go;
        if (! std::getline (std::cin, go) || go != "go")
            return 3;

        // Refused: it would take more than half of what the limit leaves.
        say ("cells " + outcome (annotation_reader::readFile (folder + "/cells.xml")));
        // Allocations that fail while reading, the budget set aside, under a
        // limit of 24 MiB more than the child maps now (the test's limit
        // stays the hard one): ours (the file's bytes) and the parser's (a
        // token of 16 MiB it holds). The sanitizer's allocator ends the
        // process where ours would throw, so a sanitized build tries the
        // parser's alone.
        rlimit given {};
        getrlimit (RLIMIT_AS, &given);
        rlimit tight = given;
        tight.rlim_cur = static_cast<rlim_t> (statusKb ("VmSize:")) * 1024 + 24 * MiB;
        if (setrlimit (RLIMIT_AS, &tight) != 0)
            return 4;
        const annotation_reader::Budget unbounded (UINT64_MAX);
        if (std::getenv (allocationsVariable) != nullptr)
            say ("sparse " + outcome (annotation_reader::readFile (folder + "/sparse.xml", nullptr, unbounded)));
        say ("token " + outcome (annotation_reader::readFile (folder + "/token.xml", nullptr, unbounded)));
        setrlimit (RLIMIT_AS, &given);
        // And the process goes on: a small file reads.
        say ("small " + outcome (annotation_reader::readFile (folder + "/small.xml")));
        // The large file again through a document, read on a thread of its
        // own: refused, the file kept as it is.
        {
            ScriptedDialogs dialogs;
            AnnotationSet doc;
            doc.startLoading (1000, 1000, juce::String (folder + "/cells.xml"), {});
            const bool ended = waitForAnnotations (doc);
            // The warning's text, from the reason on.
            const auto told = dialogs.shown.empty() ? std::string() : dialogs.shown[0].message;
            const auto reason = told.find ("not enough memory");
            say (std::string ("document ") + (ended ? "ended " : "reading ")
                 + (doc.getFileState() == annotation_file::State::unreadable ? "unreadable " : "other ")
                 + (reason == std::string::npos ? told : told.substr (reason)));
        }
        say ("done");
        return 0;
    }

    const childentry::Registration underALimit { "ReadAnnotationsUnderALimit", readUnderALimit };
}

// A child process under an address-space limit (prlimit) of what it maps
// and 160 MiB more (the allocator's 128 MiB kept aside, 32 MiB of room): an
// honest file of 8,000 labelled cells too large for that is
// refused with "not enough memory" naming the limit, whether read alone or
// by a document; allocations that fail while reading refuse their file for
// want of memory; and the child goes on to read a small file and ends
// normally.
TEST (AnnotationReadLimits, UnderAnAddressSpaceLimitTooLargeAFileIsRefusedAndTheProcessGoesOn)
{
    REQUIRE_TOOL ("prlimit");
    const auto dir = testfiles::makeTempDir ("read-limits");
    const auto cells = ownCells (8000);
    testfiles::writeFile (dir + "/cells.xml", cells);
    writeSparse (dir + "/sparse.xml", "", uint64_t { 1 } << 30);
    {
        // Written a piece at a time: a page of memory touched costs more
        // than a page written.
        std::ofstream token (dir + "/token.xml", std::ios::binary);
        token << "<Annotations Note=\"";
        const std::string piece (MiB, 'x');
        for (int i = 0; i < 16; ++i)
            token << piece;
        token << "\"/>";
        ASSERT_TRUE (token.good());
    }
    testfiles::writeFile (dir + "/small.xml", "<Annotations><Annotation Id=\"1\"/><Annotation Id=\"2\"/></Annotations>");

    ChildProcess child;
    ChildProcess::Options options;
    options.arguments = { "/proc/self/exe" };
    options.environment = { { childentry::variable(), "ReadAnnotationsUnderALimit" }, { limitsDirVariable, dir } };
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's allocator answers a failed allocation with nothing
    // rather than ending the process, and unmaps what is freed at once
    // rather than holding it for its checks, as the limit needs.
    const char* asan = std::getenv ("ASAN_OPTIONS");
    options.environment.push_back (
        { "ASAN_OPTIONS", std::string (asan != nullptr ? asan : "") + ":allocator_may_return_null=1:quarantine_size_mb=0" });
#else
    options.environment.push_back ({ allocationsVariable, "1" });
#endif
    ASSERT_TRUE (child.start (options));

    std::string line;
    ASSERT_TRUE (child.readLine (line, 60000)) << child.errorOutput();
    long mappedKb = 0;
    ASSERT_EQ (std::sscanf (line.c_str(), "mapped %ld", &mappedKb), 1) << line;
    const uint64_t limit = static_cast<uint64_t> (mappedKb) * 1024 + 160 * MiB;
    ASSERT_EQ (testfiles::run ("prlimit --pid " + std::to_string (child.getPid()) + " --as=" + std::to_string (limit)), 0);
    child.writeInput ("go\n");

    std::map<std::string, std::string> said;
    while (child.readLine (line, 60000) && line != "done")
    {
        const auto blank = line.find (' ');
        said[line.substr (0, blank)] = blank == std::string::npos ? "" : line.substr (blank + 1);
    }
    EXPECT_EQ (line, "done") << child.errorOutput();
    EXPECT_EQ (child.wait (60000), 0) << child.errorOutput();

    const auto expectRefused = [&] (const std::string& name, const std::string& why) {
        SCOPED_TRACE (name);
        ASSERT_EQ (said.count (name), 1u);
        EXPECT_EQ (said[name].rfind ("refused 0 not enough memory: ", 0), 0u) << said[name];
        EXPECT_NE (said[name].find (why), std::string::npos) << said[name];
    };
    expectRefused ("cells", "address-space limit");
    EXPECT_EQ (said["document"].rfind ("ended unreadable not enough memory: ", 0), 0u) << said["document"];
    EXPECT_NE (said["document"].find ("address-space limit"), std::string::npos) << said["document"];
#if ! defined(__SANITIZE_ADDRESS__)
    expectRefused ("sparse", "an allocation failed");
#endif
    expectRefused ("token", "an allocation failed");
    EXPECT_EQ (said["small"], "read 2 ");
    EXPECT_EQ (testfiles::readFile (dir + "/cells.xml").size(), cells.size());
}

namespace
{
    // The bytes the heap holds for the program now.
    size_t heapHeld()
    {
#if defined(__SANITIZE_ADDRESS__)
        return __sanitizer_get_current_allocated_bytes();
#else
        const auto info = mallinfo2();
        return info.uordblks + info.hblkhd;
#endif
    }
}

// What a read and its document hold for a file of many small parts beyond
// the file's own bytes (which they keep, to write it back): an empty layer
// costs the reader its start tag, and its document little more; a layer of
// one labelled cell, what the cell takes. Measured over the heap, not the
// clock.
TEST (AnnotationReadLimits, ManySmallLayersAreHeldInLittleMoreThanTheirBytes)
{
    ScriptedDialogs dialogs;
    constexpr size_t layers = 100000;
    struct Case
    {
        const char* name;
        std::string layer;
        size_t readerMost, documentMost;   // bytes a layer beyond the file
    };
    const Case cases[] = {
        { "empty layers", "<Annotation Id=\"1\" Name=\"n\"/>", 100, 500 },
        { "a layer of one labelled cell each",
          "<Annotation Id=\"1\" Name=\"cell\"><Regions><Region Id=\"1\" Type=\"0\" Zoom=\"1\" Text=\"cell 1 of a tumour's edge\">"
          "<Vertices><Vertex X=\"1\" Y=\"2\"/><Vertex X=\"9\" Y=\"2\"/><Vertex X=\"5\" Y=\"8\"/></Vertices></Region></Regions></Annotation>",
          700, 3000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::string text = "<Annotations>";
        text.reserve (c.layer.size() * layers + 32);
        for (size_t i = 0; i < layers; ++i)
            text += c.layer;
        text += "</Annotations>";

        const size_t before = heapHeld();
        auto read = annotation_reader::readText (text);
        ASSERT_EQ (read.state, annotation_file::State::readable) << read.reason;
        ASSERT_EQ (read.document.layers.size(), layers);
        const size_t reader = heapHeld() - before - text.size();
        EXPECT_LT (reader / layers, c.readerMost);

        AnnotationSet doc;
        ASSERT_TRUE (doc.takeRead ("/nowhere/slide.xml", std::move (read)));
        ASSERT_EQ (doc.getLayers().size(), layers);
        const size_t document = heapHeld() - before - text.size();
        EXPECT_LT (document / layers, c.documentMost);
        std::cout << c.name << ": " << reader / layers << " bytes a layer read, " << document / layers << " in the document\n";
    }
}
