#pragma once
// Reads an annotation file in one pass of a streaming XML parser (expat),
// in time linear in its size, on whatever thread calls it. Nothing of the
// file becomes an element tree: what the viewer shows (the layers and their
// regions) becomes records, and everything else is kept as the bytes it was
// (runs of other tools' elements, comments, processing instructions and
// text between the parts the viewer uses), written back byte for byte.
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

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <cstdint>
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

    // An <Annotation> with "Id": the layer.
    struct LayerData
    {
        Markup startTag;
        // The attributes a new layer has, as read (decoded), when present.
        std::optional<std::string> lineColor, id, name, visible, selected;

        // Its children in order: the first <Attributes>, the first
        // <Regions>, and what is kept between them.
        struct Child
        {
            enum class Kind { attributes, regions, kept } kind = Kind::kept;
            Kept kept;   // the whole element for attributes
        };
        std::vector<Child> children;

        // The first <Regions>: its start tag and its children in order (the
        // first <RegionAttributeHeaders>, the regions shown, what is kept).
        Markup regionsStartTag;
        struct RegionsChild
        {
            enum class Kind { headers, region, kept } kind = Kind::kept;
            Kept kept;           // the whole element for headers
            size_t region = 0;   // into regions
        };
        std::vector<RegionsChild> regionsChildren;
        std::vector<ReadRegion> regions;
        // The "Id"s of the <Region>s kept without being shown (0 when not a
        // number): a new region never takes one.
        std::vector<int64_t> keptRegionNumbers;
    };

    struct Document
    {
        Markup rootStartTag;
        std::optional<std::string> micronsPerPixel;
        // Comments and processing instructions around the root (an XML
        // declaration is none), as one run each.
        Markup beforeRoot, afterRoot;

        struct RootChild
        {
            bool isLayer = false;
            size_t layer = 0;   // into layers
            Kept kept;
        };
        std::vector<RootChild> rootChildren;
        std::vector<LayerData> layers;
        size_t regionCount = 0;
    };

    struct Result
    {
        annotation_file::State state = annotation_file::State::absent;
        std::string reason;                   // unreadable: why, in a few words
        qn_safe_file::FileIdentity identity;  // what was there when it was read
        uint64_t bytes = 0;                   // how many bytes were read
        bool stopped = false;                 // the read was stopped before its end
        Document document;                    // readable: what was read
    };

    // The limits of what is read. Each bounds what reading costs, and none
    // is a model a file the viewer writes can pass on a computer that could
    // hold its document:
    // - memory: a read may take half of this computer's memory, the file's
    //   bytes counted three times (held whole, and the parser's own use
    //   beside them is at most twice the file), and every layer and every
    //   region shown counted as the document objects made of it;
    // - nesting: every open element costs the parser about 120 bytes, and
    //   the viewer's own elements stand 6 deep;
    // - layers: the pass of the message loop that ends a read takes them
    //   all into the document at once, about a microsecond each while the
    //   window waits; the viewer makes a layer only when the user asks for
    //   one;
    // - different attribute names: the parser keeps every new name for the
    //   rest of the read, at about a microsecond each (5 s for the 4 million
    //   of a 64 MiB file). The names the viewer writes itself are not
    //   counted, so a file at the limit still reads back once saved.
    constexpr int maxDepth = 4096;
    constexpr size_t maxLayers = 100000;
    constexpr size_t maxAttributeNames = 65536;
    constexpr uint64_t costPerFileByte = 3;
    constexpr uint64_t costPerLayer = 2048;
    constexpr uint64_t costPerRegion = 4096;

    // Half of this computer's memory, in bytes.
    uint64_t memoryBudget();

    // The largest file that a read within memory may hold.
    constexpr uint64_t largestFile (uint64_t memory) { return memory / costPerFileByte; }

    // Reads the file at path. When stop becomes true the read ends soon
    // after, stopped. A read that would take more than memory bytes
    // (counted as above) is refused.
    Result readFile (const std::string& path, const std::atomic<bool>* stop = nullptr, uint64_t memory = memoryBudget());

    // Reads a text held in memory as if it were the file's.
    Result readText (std::string text, const std::atomic<bool>* stop = nullptr, uint64_t memory = memoryBudget());
}
