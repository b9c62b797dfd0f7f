#pragma once
// One layer of an annotation document: its <Annotation> element without the
// regions (attributes, <Attributes>, and <Regions> with its column headers),
// its line colour, and counted references to its regions. A layer is a
// value: a copy has its own attributes and shares the regions (the
// annotations dialog edits such copies). Every layer has a runtime identity
// that its copies share, so that a copy finds its original even when a file
// gave two layers the same "Id".
//
// What the layer does not take from its <Annotation> element (children of
// another tool, a second <Attributes>, children of <Regions> that are not
// regions, a <Region> that cannot be shown, comments and processing
// instructions) is kept as the bytes it was read as and written back
// unchanged, in its place among its siblings; it is never shown or edited.
// So are its <Attributes> and column headers as read: the viewer shows
// neither.

#include "annotations/AnnotationMarkup.h"
#include "annotations/AnnotationPath.h"
#include "annotations/AnnotationReader.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <vector>

class AnnotationLayer
{
public:
    // A new layer: green, "Id" 1, empty name, visible, not selected, one
    // "Description" attribute and the five region column headers.
    AnnotationLayer();

    AnnotationLayer (const AnnotationLayer& other) = default;
    AnnotationLayer& operator= (const AnnotationLayer& other) = default;
    AnnotationLayer (AnnotationLayer&& other) noexcept = default;
    AnnotationLayer& operator= (AnnotationLayer&& other) noexcept = default;
    ~AnnotationLayer() = default;

    // "Id", 0 when absent or not a number.
    int32_t getId() const { return id; }
    void setId (int32_t id);

    juce::String getName() const;
    // Writes "Name" when it differs; true then.
    bool setName (const juce::String& name);

    juce::Colour getColor() const { return colour; }
    // Stores the colour, gives it to every region and writes "LineColor".
    void setColor (juce::Colour newColour);
    bool setColorIfChanged (juce::Colour newColour);

    // The layer's "Selected" as read from a file.
    bool isSelected() const;

    // Any attribute of the <Annotation>, as it will be written.
    juce::String getAttribute (std::string_view name) const { return attributes.get (name); }

    // Takes over a layer read from a file: its attributes, <Attributes>,
    // column headers, the regions it shows (made here, on the message
    // thread, measured with micronsPerPixel) and what it keeps.
    void read (annotation_reader::LayerData&& layer, double micronsPerPixel = 0.0);

    // The same a piece at a time, so that a layer of many regions becomes
    // the document between passes of the message loop: the start (its
    // attributes and children), then the children of its <Regions> from
    // where the cursor stands, at most count of them (returns how many it
    // took: none once all are), then the end. What was taken of the read
    // layer is left empty.
    struct ReadCursor
    {
        size_t region = 0, part = 0;   // how many of the read layer's were taken
        size_t inOrder = 0;            // the regions placed among the parts
    };
    void startRead (annotation_reader::LayerData& layer);
    size_t readRegions (annotation_reader::LayerData& layer, ReadCursor& at, size_t count, double micronsPerPixel);
    void endRead (annotation_reader::LayerData& layer);

    // How many elements the layer keeps without showing them.
    int getKeptElementCount() const { return parts.held != nullptr ? parts.held->keptElements : 0; }
    // The "Id" numbers of the kept <Region> elements (0 when not a number):
    // a new region never takes one of them.
    const std::vector<int64_t>& getKeptRegionNumbers() const;

    // Writes the <Annotation> element with its regions, its first line
    // indented by indent.
    void write (juce::OutputStream& out, int indent) const;

    // Appends a region, taking a reference of its own.
    void appendRegion (AnnotationPath* region);
    // Unlinks the first region with that runtime id and releases it.
    void removeRegion (int32_t runtimeId);

    const std::vector<qn_ptr<AnnotationPath>>& getRegions() const { return regions; }
    uint64_t getIdentity() const { return identity; }
    // Changes whenever the list of regions does (a region appended or
    // removed, the layer read) and is never the same for two lists: what
    // an index of the regions compares to know it still holds them all. A
    // copy of a layer has its version until either changes.
    uint64_t getRegionsVersion() const { return regionsVersion; }
    // The version the next change of any layer's regions will take: while it
    // stays the same, no layer anywhere was made or had its regions changed.
    static uint64_t nextRegionsVersion();

    static constexpr int32_t defaultColourValue = 65280;
    static int32_t colourToValue (juce::Colour c);
    static juce::Colour valueToColour (int32_t value);

private:
    using Markup = annotation_markup::Markup;

    annotation_markup::TagAttributes attributes;
    juce::Colour colour;
    int32_t id = 1;   // "Id" as a number
    std::vector<qn_ptr<AnnotationPath>> regions;
    uint64_t identity = 0;
    uint64_t regionsVersion = 0;
    void regionsChanged();

    // What a layer read from a file keeps of its <Annotation> beside the
    // attributes and regions. A layer without it (a new one, or one read
    // without children) has the new layer's <Attributes> and <Regions>:
    // a file of millions of layers is held in little more than its bytes.
    struct Child
    {
        enum class Kind { attributes, regions, kept } kind = Kind::kept;
        Markup markup;
    };
    struct RegionsEntry
    {
        enum class Kind { headers, region, kept } kind = Kind::headers;
        int32_t runtimeId = -1;
        Markup markup;
    };
    struct FileParts
    {
        // The <Annotation>'s children in order: its <Attributes> (as read,
        // or the new layer's when the markup is empty), its <Regions>, and
        // what is kept.
        std::vector<Child> children;
        // The <Regions>: the attributes read, and its children in order:
        // the column headers (as read, or the new layer's five when the
        // markup is empty), what is kept, and the regions that stand
        // before something kept, by runtime id. The other regions follow,
        // in the order read or drawn; so they do all when the order is
        // empty, after the new layer's headers.
        annotation_markup::TagAttributes regionsAttributes;
        std::vector<RegionsEntry> regionsOrder;
        std::vector<int64_t> keptRegionNumbers;
        int keptElements = 0;
    };
    // Held apart, and copied with the layer.
    struct Parts
    {
        std::unique_ptr<FileParts> held;

        Parts() = default;
        Parts (const Parts& other) : held (other.held != nullptr ? std::make_unique<FileParts> (*other.held) : nullptr) {}
        Parts& operator= (const Parts& other)
        {
            if (this != &other)
                held = other.held != nullptr ? std::make_unique<FileParts> (*other.held) : nullptr;
            return *this;
        }
        Parts (Parts&&) noexcept = default;
        Parts& operator= (Parts&&) noexcept = default;
    };
    Parts parts;

    void writeRegions (juce::OutputStream& out, int indent) const;
};
