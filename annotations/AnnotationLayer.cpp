#include "annotations/AnnotationLayer.h"

#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXml.h"

namespace
{
    uint64_t takeIdentity()
    {
        static uint64_t next = 1;
        return next++;
    }

    struct ColumnHeader
    {
        const char* id;
        const char* name;
        const char* width;
    };

    // The region table's columns of a new layer, in the order they show.
    constexpr ColumnHeader columnHeaders[] = {
        { "9999", "Region", "45" },
        { "9997", "Length", "70" },
        { "9996", "Area", "70" },
        { "9998", "Text", "296" },
        { "1", "Description", "83" },
    };
}

int32_t AnnotationLayer::colourToValue (juce::Colour c)
{
    return static_cast<int32_t> (c.getBlue()) * 65536 + static_cast<int32_t> (c.getGreen()) * 256
         + static_cast<int32_t> (c.getRed());
}

juce::Colour AnnotationLayer::valueToColour (int32_t value)
{
    const auto v = static_cast<uint32_t> (value);
    return juce::Colour (static_cast<juce::uint8> (v & 255), static_cast<juce::uint8> ((v >> 8) & 255),
                         static_cast<juce::uint8> ((v >> 16) & 255));
}

AnnotationLayer::AnnotationLayer()
    : element (std::make_unique<juce::XmlElement> ("Annotation")),
      identity (takeIdentity())
{
    setColor (juce::Colour (0, 255, 0));
    element->setAttribute ("Id", "1");
    element->setAttribute ("Name", "");
    element->setAttribute ("Visible", "1");
    element->setAttribute ("LineColor", juce::String (colourToValue (colour)));
    element->setAttribute ("Selected", "0");

    auto* attribute = element->createNewChildElement ("Attributes")->createNewChildElement ("Attribute");
    attribute->setAttribute ("Name", "Description");
    attribute->setAttribute ("Value", "");

    auto* headers = element->createNewChildElement ("Regions")->createNewChildElement ("RegionAttributeHeaders");
    for (const auto& column : columnHeaders)
    {
        auto* header = headers->createNewChildElement ("AttributeHeader");
        header->setAttribute ("Id", column.id);
        header->setAttribute ("Name", column.name);
        header->setAttribute ("ColumnWidth", column.width);
    }
}

AnnotationLayer::AnnotationLayer (const AnnotationLayer& other)
    : element (std::make_unique<juce::XmlElement> (*other.element)),
      colour (other.colour),
      regions (other.regions),
      identity (other.identity)
{
}

AnnotationLayer& AnnotationLayer::operator= (const AnnotationLayer& other)
{
    if (this != &other)
    {
        element = std::make_unique<juce::XmlElement> (*other.element);
        colour = other.colour;
        regions = other.regions;
        identity = other.identity;
    }
    return *this;
}

AnnotationLayer::AnnotationLayer (AnnotationLayer&& other) noexcept = default;
AnnotationLayer& AnnotationLayer::operator= (AnnotationLayer&& other) noexcept = default;
AnnotationLayer::~AnnotationLayer() = default;

int32_t AnnotationLayer::getId() const
{
    return annotation_values::parseInt (element->getStringAttribute ("Id").toStdString()).value_or (0);
}

void AnnotationLayer::setId (int32_t id)
{
    element->setAttribute ("Id", juce::String (id));
}

juce::String AnnotationLayer::getName() const
{
    return element->getStringAttribute ("Name");
}

bool AnnotationLayer::setName (const juce::String& name)
{
    if (name == getName())
        return false;
    element->setAttribute ("Name", name);
    return true;
}

bool AnnotationLayer::isSelected() const
{
    return annotation_values::parseBool (element->getStringAttribute ("Selected").toStdString());
}

void AnnotationLayer::setColor (juce::Colour newColour)
{
    colour = newColour;
    for (auto& region : regions)
        region->setLineColor (colour);
    element->setAttribute ("LineColor", juce::String (colourToValue (colour)));
}

bool AnnotationLayer::setColorIfChanged (juce::Colour newColour)
{
    if (newColour == colour)
        return false;
    setColor (newColour);
    return true;
}

bool AnnotationLayer::readLayer (const juce::XmlElement* annotation)
{
    return readLayerElement (annotation, nullptr);
}

bool AnnotationLayer::readLayerTakingRegions (juce::XmlElement* annotation)
{
    return readLayerElement (annotation, annotation);
}

bool AnnotationLayer::readLayerElement (const juce::XmlElement* annotation, juce::XmlElement* regionsToTake)
{
    if (annotation == nullptr || ! annotation->hasAttribute ("Id"))
        return false;

    // Attributes the layer has keep their place and take the file's value;
    // the others follow in file order.
    for (int i = 0; i < annotation->getNumAttributes(); ++i)
        element->setAttribute (annotation->getAttributeName (i), annotation->getAttributeValue (i));

    // The colour is rewritten from its number; a value that is not one
    // reads as black.
    const auto value = annotation_values::parseInt (element->getStringAttribute ("LineColor").toStdString());
    setColor (valueToColour (value.value_or (0)));

    using annotation_xml::firstChild;
    if (auto* attributes = firstChild (*annotation, "Attributes"))
        element->replaceChildElement (firstChild (*element, "Attributes"), new juce::XmlElement (*attributes));

    auto* fileRegions = firstChild (*annotation, "Regions");
    if (fileRegions == nullptr)
        return true;

    if (auto* headers = firstChild (*fileRegions, "RegionAttributeHeaders"))
    {
        auto* own = firstChild (*element, "Regions");
        own->replaceChildElement (firstChild (*own, "RegionAttributeHeaders"), new juce::XmlElement (*headers));
    }

    if (regionsToTake == nullptr)
    {
        annotation_xml::forEachChild (*fileRegions, "Region", [this] (const juce::XmlElement& region)
        {
            readRegion (region);
        });
        return true;
    }

    // Each <Region> is unlinked as it is reached; it is then always close to
    // the front of the list, so unlinking costs nothing.
    for (auto* child = fileRegions->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (annotation_xml::isTag (*child, "Region"))
        {
            fileRegions->removeChildElement (child, false);
            readRegion (std::unique_ptr<juce::XmlElement> (child));
        }
        child = next;
    }
    return true;
}

void AnnotationLayer::readRegion (const juce::XmlElement& regionElement)
{
    readRegion (std::make_unique<juce::XmlElement> (regionElement));
}

void AnnotationLayer::readRegion (std::unique_ptr<juce::XmlElement> regionElement)
{
    auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
    if (region->readRegionXml (std::move (regionElement)))
    {
        region->setLineColor (colour);
        regions.push_back (std::move (region));
    }
}

AnnotationLayer::LentElements::~LentElements()
{
    // In the order they were lent, each is the first region of its parent's
    // list, which keeps the unlinking cheap.
    for (auto& [parent, element] : lent)
        parent->removeChildElement (element, false);
}

void AnnotationLayer::LentElements::lend (juce::XmlElement& parent, juce::XmlElement* element)
{
    lent.emplace_back (&parent, element);
}

void AnnotationLayer::writeLayer (juce::XmlElement& root, LentElements* lend) const
{
    auto copy = std::make_unique<juce::XmlElement> (*element);
    auto* list = annotation_xml::firstChild (*copy, "Regions");
    if (list == nullptr)
        return;

    // Regions go after what <Regions> already holds (its column headers).
    // Appending walks the whole list each time; the children are taken off,
    // and everything is put back at the front in reverse order instead.
    std::vector<juce::XmlElement*> children;
    while (auto* child = list->getFirstChildElement())
    {
        list->removeChildElement (child, false);
        children.push_back (child);
    }
    std::vector<juce::XmlElement*> regionElements;
    for (const auto& region : regions)
        if (auto* regionElement = region->getElement())
            regionElements.push_back (lend != nullptr ? regionElement : new juce::XmlElement (*regionElement));

    // Recorded before they are linked: whatever happens, a lent element is
    // never deleted with the tree.
    if (lend != nullptr)
        for (auto* regionElement : regionElements)
            lend->lend (*list, regionElement);
    for (auto it = regionElements.rbegin(); it != regionElements.rend(); ++it)
        list->prependChildElement (*it);
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        list->prependChildElement (*it);

    root.addChildElement (copy.release());
}

void AnnotationLayer::attachRegions (juce::Component& view, ParamListenerHandler& handler, int imageWidth,
                                     int imageHeight)
{
    for (auto& region : regions)
    {
        region->setImageSize (imageWidth, imageHeight);
        region->setLineColor (colour);
        if (region->getParentComponent() == nullptr)
        {
            handler.addListener (region.get());
            view.addAndMakeVisible (region.get());
        }
    }
}

void AnnotationLayer::detachRegions (juce::Component& view, ParamListenerHandler& handler)
{
    for (auto& region : regions)
    {
        if (region->getParentComponent() != nullptr)
        {
            handler.removeListener (region.get());
            view.removeChildComponent (region.get());
        }
    }
}

void AnnotationLayer::appendRegion (AnnotationPath* region)
{
    regions.emplace_back (region);
}

void AnnotationLayer::removeRegion (int32_t runtimeId)
{
    for (auto it = regions.begin(); it != regions.end(); ++it)
    {
        if ((*it)->getRuntimeId() == runtimeId)
        {
            regions.erase (it);
            return;
        }
    }
}
