#include "annotations/AnnotationLayer.h"

#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXml.h"

#include <unordered_map>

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

    // A child of a file's tree: unlinked from it when the tree is being
    // taken apart (the parent's children are taken in order, so each is
    // first in its list), else copied.
    std::unique_ptr<juce::XmlElement> takeOrCopy (juce::XmlElement* taking, juce::XmlElement* child)
    {
        if (taking == nullptr)
            return std::make_unique<juce::XmlElement> (*child);
        taking->removeChildElement (child, false);
        return std::unique_ptr<juce::XmlElement> (child);
    }

    std::vector<juce::XmlElement*> childrenOf (const juce::XmlElement& parent)
    {
        std::vector<juce::XmlElement*> children;
        for (auto* child : parent.getChildIterator())
            children.push_back (child);
        return children;
    }

    // Takes the children off an element, in order, without deleting them.
    std::vector<std::unique_ptr<juce::XmlElement>> unlinkChildren (juce::XmlElement& parent)
    {
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        while (auto* child = parent.getFirstChildElement())
        {
            parent.removeChildElement (child, false);
            children.emplace_back (child);
        }
        return children;
    }

    // Links children in order. Appending walks the whole list each time; the
    // children go to the front in reverse order instead.
    void linkChildren (juce::XmlElement& parent, const std::vector<juce::XmlElement*>& children)
    {
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            parent.prependChildElement (*it);
    }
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
    regionsOrder.push_back ({});
}

AnnotationLayer::AnnotationLayer (const AnnotationLayer& other)
    : element (std::make_unique<juce::XmlElement> (*other.element)),
      colour (other.colour),
      regions (other.regions),
      identity (other.identity),
      regionsOrder (other.regionsOrder),
      keptChildren (other.keptChildren)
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
        regionsOrder = other.regionsOrder;
        keptChildren = other.keptChildren;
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

bool AnnotationLayer::readLayerElement (const juce::XmlElement* annotation, juce::XmlElement* taking)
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

    // The children in file order: the first <Attributes> replaces the new
    // layer's, the first <Regions> is read into the layer's own, everything
    // else is kept where it was. What the file lacks of the two comes from
    // the new layer: <Attributes> first, <Regions> right after it.
    auto own = unlinkChildren (*element);
    std::unique_ptr<juce::XmlElement> attributes, ownRegions;
    for (auto& child : own)
        (annotation_xml::isTag (*child, "Attributes") ? attributes : ownRegions) = std::move (child);

    std::vector<std::unique_ptr<juce::XmlElement>> children;
    int attributesAt = -1, regionsAt = -1;
    keptChildren = 0;
    regionsOrder.assign (1, {});
    for (auto* child : childrenOf (*annotation))
    {
        if (attributesAt < 0 && annotation_xml::isTag (*child, "Attributes"))
        {
            attributesAt = static_cast<int> (children.size());
            attributes = takeOrCopy (taking, child);
            children.emplace_back();
        }
        else if (regionsAt < 0 && annotation_xml::isTag (*child, "Regions"))
        {
            regionsAt = static_cast<int> (children.size());
            readRegions (*child, taking, *ownRegions);
            children.emplace_back();
        }
        else
        {
            children.push_back (takeOrCopy (taking, child));
            if (! children.back()->isTextElement())
                ++keptChildren;
        }
    }
    if (attributesAt < 0)
    {
        children.insert (children.begin(), nullptr);
        attributesAt = 0;
        if (regionsAt >= 0)
            ++regionsAt;
    }
    if (regionsAt < 0)
    {
        regionsAt = attributesAt + 1;
        children.insert (children.begin() + regionsAt, nullptr);
    }
    children[static_cast<size_t> (attributesAt)] = std::move (attributes);
    children[static_cast<size_t> (regionsAt)] = std::move (ownRegions);

    std::vector<juce::XmlElement*> linked;
    for (auto& child : children)
        linked.push_back (child.release());
    linkChildren (*element, linked);
    return true;
}

void AnnotationLayer::readRegions (const juce::XmlElement& fileRegions, juce::XmlElement* taking,
                                   juce::XmlElement& ownRegions)
{
    for (int i = 0; i < fileRegions.getNumAttributes(); ++i)
        ownRegions.setAttribute (fileRegions.getAttributeName (i), fileRegions.getAttributeValue (i));

    // Each child is taken off the file's <Regions> as it is reached, so it
    // is always the first of the list and unlinking costs nothing.
    auto* takingRegions = taking != nullptr ? const_cast<juce::XmlElement*> (&fileRegions) : nullptr;
    regionsOrder.clear();
    bool headersRead = false;
    for (auto* child : childrenOf (fileRegions))
    {
        if (! headersRead && annotation_xml::isTag (*child, "RegionAttributeHeaders"))
        {
            headersRead = true;
            auto headers = takeOrCopy (takingRegions, child);
            if (auto* current = annotation_xml::firstChild (ownRegions, "RegionAttributeHeaders"))
                ownRegions.replaceChildElement (current, headers.release());
            else
                ownRegions.addChildElement (headers.release());
            regionsOrder.push_back ({});
        }
        else if (annotation_xml::isTag (*child, "Region"))
            readRegion (takeOrCopy (takingRegions, child));
        else
            keep (takeOrCopy (takingRegions, child));
    }
    if (! headersRead)
        regionsOrder.insert (regionsOrder.begin(), RegionsEntry {});
}

void AnnotationLayer::readRegion (const juce::XmlElement& regionElement)
{
    readRegion (std::make_unique<juce::XmlElement> (regionElement));
}

void AnnotationLayer::readRegion (std::unique_ptr<juce::XmlElement> regionElement)
{
    auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
    if (region->readRegionXml (regionElement))
    {
        region->setLineColor (colour);
        appendRegion (region.get());
    }
    else if (regionElement != nullptr)
    {
        // Without "Id", "Type", "Zoom" or a usable vertex it cannot be shown,
        // but it is somebody's annotation all the same.
        keep (std::move (regionElement));
    }
}

void AnnotationLayer::keep (std::unique_ptr<juce::XmlElement> kept)
{
    RegionsEntry entry;
    entry.kind = RegionsEntry::Kind::kept;
    entry.kept = KeptElement (kept.release());
    regionsOrder.push_back (std::move (entry));
}

int AnnotationLayer::getKeptElementCount() const
{
    int count = keptChildren;
    for (const auto& entry : regionsOrder)
        if (entry.kind == RegionsEntry::Kind::kept && ! entry.kept->isTextElement())
            ++count;
    return count;
}

std::vector<int64_t> AnnotationLayer::getKeptRegionNumbers() const
{
    std::vector<int64_t> numbers;
    for (const auto& entry : regionsOrder)
        if (entry.kind == RegionsEntry::Kind::kept && annotation_xml::isTag (*entry.kept, "Region"))
            numbers.push_back (annotation_values::parseInt (entry.kept->getStringAttribute ("Id").toStdString()).value_or (0));
    return numbers;
}

AnnotationLayer::LentElements::~LentElements()
{
    // Every parent's children are taken off and the tree's own linked back:
    // unlinking the first child costs nothing, unlinking one further down
    // walks the list to it (a root of many layers and kept elements).
    std::unordered_set<juce::XmlElement*> parents;
    for (auto& [parent, element] : lent)
    {
        if (! parents.insert (parent).second)
            continue;
        std::vector<juce::XmlElement*> own;
        for (auto& child : unlinkChildren (*parent))
            if (lentElements.count (child.get()) == 0)
                own.push_back (child.release());
            else
                child.release();
        linkChildren (*parent, own);
    }
}

juce::XmlElement* AnnotationLayer::LentElements::lend (juce::XmlElement& parent, juce::XmlElement* element)
{
    if (! lentElements.insert (element).second)
        return new juce::XmlElement (*element);
    lent.emplace_back (&parent, element);
    return element;
}

void AnnotationLayer::writeLayer (juce::XmlElement& root, LentElements* lend) const
{
    auto copy = std::make_unique<juce::XmlElement> (*element);
    auto* list = annotation_xml::firstChild (*copy, "Regions");
    if (list == nullptr)
        return;

    // <Regions> is rebuilt in its order: the column headers (all its copy
    // holds), the regions that still belong to the layer, the kept elements;
    // regions the order does not know yet follow.
    auto headers = unlinkChildren (*list);
    std::unordered_map<int32_t, const AnnotationPath*> present;
    for (const auto& region : regions)
        present.emplace (region->getRuntimeId(), region.get());

    std::vector<juce::XmlElement*> children;
    // Recorded as lent before they are linked: whatever happens, a lent
    // element is never deleted with the tree.
    auto add = [&] (const juce::XmlElement* shared) {
        auto* element = const_cast<juce::XmlElement*> (shared);
        children.push_back (lend != nullptr ? lend->lend (*list, element) : new juce::XmlElement (*element));
    };
    for (const auto& entry : regionsOrder)
    {
        switch (entry.kind)
        {
            case RegionsEntry::Kind::headers:
                for (auto& header : headers)
                    children.push_back (header.release());
                break;
            case RegionsEntry::Kind::region:
                if (const auto it = present.find (entry.runtimeId); it != present.end())
                {
                    if (const auto* regionElement = it->second->getElement())
                        add (regionElement);
                    present.erase (it);
                }
                break;
            case RegionsEntry::Kind::kept:
                add (entry.kept.get());
                break;
        }
    }
    for (const auto& region : regions)
        if (present.count (region->getRuntimeId()) > 0 && region->getElement() != nullptr)
            add (region->getElement());
    for (auto& header : headers)
        if (header != nullptr)
            children.push_back (header.release());

    linkChildren (*list, children);
    root.addChildElement (copy.release());
}

void AnnotationLayer::appendRegion (AnnotationPath* region)
{
    regions.emplace_back (region);
    RegionsEntry entry;
    entry.kind = RegionsEntry::Kind::region;
    entry.runtimeId = region->getRuntimeId();
    regionsOrder.push_back (std::move (entry));
}

void AnnotationLayer::removeRegion (int32_t runtimeId)
{
    for (auto it = regions.begin(); it != regions.end(); ++it)
    {
        if ((*it)->getRuntimeId() == runtimeId)
        {
            regions.erase (it);
            break;
        }
    }
    for (auto it = regionsOrder.begin(); it != regionsOrder.end(); ++it)
    {
        if (it->kind == RegionsEntry::Kind::region && it->runtimeId == runtimeId)
        {
            regionsOrder.erase (it);
            return;
        }
    }
}
