#pragma once
// Reads an annotation file in one pass of a streaming XML parser (expat),
// in time linear in its size, on whatever thread calls it: a piece at a
// time, each checked and handed to the parser as it comes, so that a file
// that is refused is read no further than the piece that shows why.
// Nothing of the file becomes an element tree: what the viewer shows (the
// layers and their regions) becomes records, and everything else is kept
// as the bytes it was (runs of other tools' elements, comments, processing
// instructions and text between the parts the viewer uses), written back
// byte for byte.
//
// A file is refused, with the reason in a few words, when it is not
// well-formed XML 1.0 in UTF-8 (a byte-order mark may lead; whatever
// encoding its declaration names, the bytes must be UTF-8), holds a
// character XML does not allow, a document type declaration (and so any
// entity), or an element other than <Annotations> at its root, is past one
// of the limits below, or is not a regular file this user may read (a
// folder, a FIFO, a device).

#include "annotations/AnnotationFile.h"
#include "annotations/AnnotationMarkup.h"
#include "annotations/RegionRecord.h"
#include "platform/qn_memory_limits.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace annotation_reader
{
    using annotation_markup::Markup;

    // Something kept as it was read: the bytes, and how many elements stand
    // at their top (what the user is told was not shown).
    struct Kept
    {
        Markup markup;
        int elements = 0;
    };

    // A region the viewer shows, with what its drawing is made of, built
    // where it was read.
    struct ReadRegion
    {
        RegionRecord record;
        juce::Path outline;
        std::optional<region_geometry::Point> anchorA, anchorB;
    };

    // The regions of a layer as read, in blocks that grow with the layer up
    // to a bound: a layer of many is read without moving what was read
    // before, and what is made of them goes from the front, a block at a
    // time; a layer of one region holds one.
    class ReadRegions
    {
    public:
        void push_back (ReadRegion&& region);
        // How many were read, taken or not.
        size_t size() const { return count; }
        const ReadRegion& operator[] (size_t i) const;

        bool allTaken() const { return taken == count; }
        // The first region not taken yet, moved out.
        ReadRegion take();

    private:
        static constexpr size_t mostABlock = 4096;
        std::vector<std::vector<ReadRegion>> blocks;
        size_t count = 0, taken = 0;
        size_t firstBlock = 0, inFirst = 0;   // where the next to take stands
    };

    // Something kept among the parts the viewer uses, with where it stands:
    // before the part of that number (their count when after the last). A
    // run of parts of one kind, many to a file, needs no record of its own.
    struct Placed
    {
        Kept kept;
        size_t before = 0;
    };

    // An <Annotation> with "Id": the layer. Its attributes are read from its
    // start tag when it is made. A layer of no children holds nothing more:
    // a file of millions of empty layers costs little more than its bytes.
    struct LayerData
    {
        Markup startTag;

        struct Contents
        {
            // Its children in order: the first <Attributes>, the first
            // <Regions>, and what is kept between them.
            struct Child
            {
                enum class Kind { attributes, regions, kept } kind = Kind::kept;
                Kept kept;   // the whole element for attributes
            };
            std::vector<Child> children;

            // The first <Regions>: its start tag, the regions shown, and
            // placed among them (by the number of regions read before), the
            // first <RegionAttributeHeaders> and what is kept.
            Markup regionsStartTag;
            ReadRegions regions;
            struct Part
            {
                bool headers = false;   // else kept
                Placed placed;          // before the region of that number
            };
            std::vector<Part> regionsParts;
            // The "Id"s of the <Region>s kept without being shown (0 when
            // not a number): a new region never takes one.
            std::vector<int64_t> keptRegionNumbers;
        };
        std::unique_ptr<Contents> contents;   // null while it has no children

        Contents& made()
        {
            if (contents == nullptr)
                contents = std::make_unique<Contents>();
            return *contents;
        }
    };

    struct Document
    {
        Markup rootStartTag;
        std::optional<std::string> micronsPerPixel;
        // Comments and processing instructions around the root (an XML
        // declaration is none), as one run each.
        Markup beforeRoot, afterRoot;

        // The root's children: the layers, in blocks (a file of millions of
        // small layers is read without the layers read so far moving at
        // every growth), and what is kept, placed among them.
        std::deque<LayerData> layers;
        std::deque<Placed> rootKept;
        size_t regionCount = 0;
    };

    struct Result
    {
        annotation_file::State state = annotation_file::State::absent;
        std::string reason;                   // unreadable: why, in a few words
        qn_safe_file::FileIdentity identity;  // what was there when it was read
        uint64_t bytes = 0;                   // how many bytes were read
        uint64_t parsed = 0;                  // how many of them the XML parser was given
        uint64_t charged = 0;                 // the memory the read counted it would take
        bool stopped = false;                 // the read was stopped before its end
        Document document;                    // readable: what was read
    };

    // The limits of what is read. Each bounds what reading costs, and none
    // is a model a file the viewer writes can pass on a computer that could
    // hold its document:
    // - memory: a read may take half of the memory this process can still
    //   have (qn_memory_limits: the computer's, its control group's, its
    //   address-space and data limits). What it counts is what a read and
    //   the document made of it hold at their peak (bench_annotation_reading
    //   measures both): the file's bytes, held whole; three times the most
    //   the parser holds of a token at once (its buffer, which only grows,
    //   and the values it decodes); every different name the parser keeps;
    //   every layer, region, vertex and byte of a label shown;
    // - nesting: every open element costs the parser about 120 bytes, and
    //   the viewer's own elements stand 6 deep;
    // - different attribute names, and different element names: the parser
    //   keeps every new name for the rest of the read, at about a
    //   microsecond each (5 s for the 4 million of a 64 MiB file). The
    //   names the viewer writes itself are not counted, so a file at the
    //   limit still reads back once saved.
    // Layers have no bound but their memory: the viewer adds them without
    // one, and reads back what it wrote.
    constexpr int maxDepth = 4096;
    constexpr size_t maxAttributeNames = 65536;
    constexpr size_t maxElementNames = 65536;
    constexpr uint64_t costPerFileByte = 1;
    constexpr uint64_t costPerHeldByte = 3;
    constexpr uint64_t costPerName = 128;
    constexpr uint64_t costPerNameByte = 2;
    constexpr uint64_t costPerLayer = 2048;
    constexpr uint64_t costPerRegion = 1536;
    constexpr uint64_t costPerVertex = 40;
    constexpr uint64_t costPerLabelByte = 2;
    constexpr uint64_t costPerKeptRegion = 16;

    // What a read may take, and what it is half of (in words, for the
    // reason a file is refused: "the 714 MiB that this process's
    // address-space limit (3.0 GiB) leaves"); empty for a figure given by
    // the caller.
    struct Budget
    {
        Budget (uint64_t allowed) : bytes (allowed) {}
        Budget (uint64_t allowed, std::string half) : bytes (allowed), of (std::move (half)) {}

        uint64_t bytes = 0;
        std::string of;
    };

    // Half of the memory this process can still have, read afresh (from the
    // sources given: a test hands in files of its own).
    Budget memoryBudget (const qn_memory_limits::Sources& sources = qn_memory_limits::systemSources());

    // The largest file that a read within memory may hold.
    constexpr uint64_t largestFile (uint64_t memory) { return memory / costPerFileByte; }

    // Reads the file at path, a piece at a time; a piece that shows it
    // cannot be read ends the read there. When stop becomes true the read
    // ends soon after, stopped. A read that would take more than the memory
    // allowed (counted as above) is refused, as is one for which an
    // allocation fails: "not enough memory" is then its reason.
    Result readFile (const std::string& path, const std::atomic<bool>* stop = nullptr, const Budget& memory = memoryBudget());

    // Reads a text held in memory as if it were the file's.
    Result readText (std::string text, const std::atomic<bool>* stop = nullptr, const Budget& memory = memoryBudget());
}
