#pragma once
// One layer of an annotation document: its <Annotation> element without the
// regions, its line colour, and counted references to its regions. A layer
// is a value: a copy has its own element and shares the regions (the
// annotations dialog edits such copies). Every layer has a runtime identity
// that its copies share, so that a copy finds its original even when a file
// gave two layers the same "Id".
//
// What the layer does not take from its <Annotation> element (children of
// another tool, a second <Attributes>, children of <Regions> that are not
// regions, a <Region> that cannot be read, comments and processing
// instructions) is kept as it was read and written back unchanged, in its
// place among its siblings; it is never shown or edited.

#include "annotations/AnnotationPath.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

class AnnotationLayer
{
public:
    // A new layer: green, "Id" 1, empty name, visible, not selected, one
    // "Description" attribute and the five region column headers.
    AnnotationLayer();

    AnnotationLayer (const AnnotationLayer& other);
    AnnotationLayer& operator= (const AnnotationLayer& other);
    AnnotationLayer (AnnotationLayer&& other) noexcept;
    AnnotationLayer& operator= (AnnotationLayer&& other) noexcept;
    ~AnnotationLayer();

    // "Id", 0 when absent or not a number.
    int32_t getId() const;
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

    // Takes over an <Annotation> element read from a file (attributes,
    // <Attributes>, column headers and regions); false without "Id". The
    // second form moves the <Region> elements out of a tree that is about to
    // be discarded instead of copying them.
    bool readLayer (const juce::XmlElement* annotation);
    bool readLayerTakingRegions (juce::XmlElement* annotation);

    // Offers a <Region> element; a region that reads joins the layer, one
    // that does not is kept as an element.
    void readRegion (const juce::XmlElement& region);
    void readRegion (std::unique_ptr<juce::XmlElement> region);

    // An element kept as it was read. Copies of the layer share it; nothing
    // changes it.
    using KeptElement = std::shared_ptr<juce::XmlElement>;

    // How many elements (text aside) the layer keeps without showing them.
    int getKeptElementCount() const;
    // The "Id" numbers of the kept <Region> elements (0 when not a number):
    // a new region never takes one of them.
    std::vector<int64_t> getKeptRegionNumbers() const;

    // Region elements lent to a document tree for the time of one rendering
    // (the regions keep owning them); unlent when this goes.
    class LentElements
    {
    public:
        LentElements() = default;
        ~LentElements();
        LentElements (const LentElements&) = delete;
        LentElements& operator= (const LentElements&) = delete;

        // The element to link into parent: the element itself, or a copy
        // that the tree owns when it is lent already (an element can be in
        // one list only).
        juce::XmlElement* lend (juce::XmlElement& parent, juce::XmlElement* element);

    private:
        std::vector<std::pair<juce::XmlElement*, juce::XmlElement*>> lent;
        std::unordered_set<juce::XmlElement*> lentElements;
    };

    // Appends the layer, with its regions, to a document root; a layer
    // element without <Regions> is not written. The region elements are
    // copied, or, given somewhere to record them, lent (a save of a large
    // document then copies nothing of its vertices).
    void writeLayer (juce::XmlElement& root, LentElements* lend = nullptr) const;

    // Appends a region, taking a reference of its own.
    void appendRegion (AnnotationPath* region);
    // Unlinks the first region with that runtime id and releases it.
    void removeRegion (int32_t runtimeId);

    const std::vector<qn_ptr<AnnotationPath>>& getRegions() const { return regions; }
    const juce::XmlElement& getElement() const { return *element; }
    uint64_t getIdentity() const { return identity; }

    static constexpr int32_t defaultColourValue = 65280;
    static int32_t colourToValue (juce::Colour c);
    static juce::Colour valueToColour (int32_t value);

private:
    std::unique_ptr<juce::XmlElement> element;
    juce::Colour colour;
    std::vector<qn_ptr<AnnotationPath>> regions;
    uint64_t identity = 0;

    // What <Regions> holds, in order: the column headers (the element's own
    // <Regions> child holds them), the regions by runtime id, and kept
    // elements. A region drawn later is appended.
    struct RegionsEntry
    {
        enum class Kind { headers, region, kept } kind = Kind::headers;
        int32_t runtimeId = -1;
        KeptElement kept;
    };
    std::vector<RegionsEntry> regionsOrder;
    // Kept children of the <Annotation> itself, in the element (text aside).
    int keptChildren = 0;

    bool readLayerElement (const juce::XmlElement* annotation, juce::XmlElement* taking);
    void readRegions (const juce::XmlElement& fileRegions, juce::XmlElement* taking, juce::XmlElement& ownRegions);
    void keep (std::unique_ptr<juce::XmlElement> kept);
};
