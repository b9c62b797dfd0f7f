#include "annotations/AnnotationLayer.h"

#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXml.h"

#include <atomic>
#include <unordered_map>

namespace
{
    uint64_t takeIdentity()
    {
        static uint64_t next = 1;
        return next++;
    }

    std::atomic<uint64_t> regionsVersions { 1 };

    uint64_t takeRegionsVersion()
    {
        return regionsVersions.fetch_add (1, std::memory_order_relaxed);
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
    : identity (takeIdentity()),
      regionsVersion (takeRegionsVersion())
{
    // "LineColor" first: the colour is the first thing a new layer is given.
    colour = juce::Colour (0, 255, 0);
    attributes.addOwn ("LineColor", juce::String (colourToValue (colour)));
    attributes.addOwn ("Id", "1");
    attributes.addOwn ("Name", "");
    attributes.addOwn ("Visible", "1");
    attributes.addOwn ("Selected", "0");
    children.push_back ({ Child::Kind::attributes, {} });
    children.push_back ({ Child::Kind::regions, {} });
    regionsOrder.push_back ({});
}

int32_t AnnotationLayer::getId() const
{
    return annotation_values::parseInt (attributes.get ("Id").toStdString()).value_or (0);
}

void AnnotationLayer::setId (int32_t id)
{
    attributes.set ("Id", juce::String (id));
}

juce::String AnnotationLayer::getName() const
{
    return attributes.get ("Name");
}

bool AnnotationLayer::setName (const juce::String& name)
{
    if (name == getName())
        return false;
    attributes.set ("Name", name);
    return true;
}

bool AnnotationLayer::isSelected() const
{
    return annotation_values::parseBool (attributes.get ("Selected").toStdString());
}

void AnnotationLayer::setColor (juce::Colour newColour)
{
    colour = newColour;
    for (auto& region : regions)
        region->setLineColor (colour);
    attributes.set ("LineColor", juce::String (colourToValue (colour)));
}

bool AnnotationLayer::setColorIfChanged (juce::Colour newColour)
{
    if (newColour == colour)
        return false;
    setColor (newColour);
    return true;
}

void AnnotationLayer::read (annotation_reader::LayerData&& layer, double micronsPerPixel)
{
    startRead (layer);
    readRegions (layer, 0, layer.regionsChildren.size(), micronsPerPixel);
    endRead (layer);
}

void AnnotationLayer::startRead (annotation_reader::LayerData& layer)
{
    using Read = annotation_reader::LayerData;

    // Attributes the layer has keep their place and take the file's value;
    // the others follow in file order.
    const std::pair<const char*, const std::optional<std::string>*> own[] = {
        { "LineColor", &layer.lineColor }, { "Id", &layer.id }, { "Name", &layer.name },
        { "Visible", &layer.visible }, { "Selected", &layer.selected },
    };
    for (const auto& [name, value] : own)
        if (value->has_value())
            attributes.set (name, juce::String::fromUTF8 ((*value)->data(), static_cast<int> ((*value)->size())));
    attributes.setFileTag (layer.startTag);

    // The colour is rewritten from its number; a value that is not one
    // reads as black.
    const auto value = annotation_values::parseInt (attributes.get ("LineColor").toStdString());
    setColor (valueToColour (value.value_or (0)));

    // The children in file order. What the file lacks of <Attributes> and
    // <Regions> comes from the new layer: <Attributes> first, <Regions>
    // right after it.
    children.clear();
    keptElements = 0;
    bool hasAttributes = false, hasRegions = false;
    for (auto& child : layer.children)
    {
        switch (child.kind)
        {
            case Read::Child::Kind::attributes:
                hasAttributes = true;
                children.push_back ({ Child::Kind::attributes, child.kept.markup });
                break;
            case Read::Child::Kind::regions:
                hasRegions = true;
                children.push_back ({ Child::Kind::regions, {} });
                break;
            case Read::Child::Kind::kept:
                keptElements += child.kept.elements;
                children.push_back ({ Child::Kind::kept, child.kept.markup });
                break;
        }
    }
    size_t attributesAt = 0;
    if (! hasAttributes)
        children.insert (children.begin(), { Child::Kind::attributes, {} });
    else
        while (children[attributesAt].kind != Child::Kind::attributes)
            ++attributesAt;
    if (! hasRegions)
        children.insert (children.begin() + static_cast<std::ptrdiff_t> (attributesAt + 1), { Child::Kind::regions, {} });

    regionsAttributes.setFileTag (layer.regionsStartTag);
    headersRead = false;
    regionsOrder.clear();
    regionsOrder.reserve (layer.regionsChildren.size() + 1);
    regions.clear();
    regionsChanged();
    regions.reserve (layer.regions.size());
}

size_t AnnotationLayer::readRegions (annotation_reader::LayerData& layer, size_t from, size_t count,
                                     double micronsPerPixel)
{
    using Read = annotation_reader::LayerData;
    const size_t end = std::min (layer.regionsChildren.size(), from + std::min (count, layer.regionsChildren.size()));
    for (size_t i = from; i < end; ++i)
    {
        auto& child = layer.regionsChildren[i];
        switch (child.kind)
        {
            case Read::RegionsChild::Kind::headers:
                headersRead = true;
                regionsOrder.push_back ({ RegionsEntry::Kind::headers, -1, std::move (child.kept.markup) });
                break;
            case Read::RegionsChild::Kind::region:
            {
                auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
                region->readRecord (std::move (layer.regions[child.region]));
                region->setLineColor (colour);
                region->setMicronsPerPixel (micronsPerPixel);
                regionsOrder.push_back ({ RegionsEntry::Kind::region, region->getRuntimeId(), {} });
                regions.push_back (std::move (region));
                break;
            }
            case Read::RegionsChild::Kind::kept:
                keptElements += child.kept.elements;
                regionsOrder.push_back ({ RegionsEntry::Kind::kept, -1, std::move (child.kept.markup) });
                break;
        }
    }
    return end;
}

void AnnotationLayer::endRead (annotation_reader::LayerData& layer)
{
    if (! headersRead)
        regionsOrder.insert (regionsOrder.begin(), RegionsEntry {});
    keptRegionNumbers = std::move (layer.keptRegionNumbers);
    layer = {};
}

namespace
{
    void writeMarkup (juce::OutputStream& out, const annotation_markup::Markup& markup, int indent)
    {
        out << annotation_xml::newLine;
        annotation_xml::writeSpaces (out, indent);
        const auto bytes = markup.view();
        out.write (bytes.data(), bytes.size());
    }

    void writeEndTag (juce::OutputStream& out, const char* tag, int indent)
    {
        out << annotation_xml::newLine;
        annotation_xml::writeSpaces (out, indent);
        out << "</" << tag << ">";
    }
}

void AnnotationLayer::write (juce::OutputStream& out, int indent) const
{
    annotation_xml::StartTag start (out, "Annotation", indent);
    attributes.forEach ([&] (std::string_view name, const juce::String& value) { start.attribute (name, value); });
    start.close();

    for (const auto& child : children)
    {
        switch (child.kind)
        {
            case Child::Kind::kept:
                writeMarkup (out, child.markup, indent + 2);
                break;
            case Child::Kind::attributes:
                if (! child.markup.empty())
                    writeMarkup (out, child.markup, indent + 2);
                else
                {
                    out << annotation_xml::newLine;
                    annotation_xml::StartTag list (out, "Attributes", indent + 2);
                    list.close();
                    out << annotation_xml::newLine;
                    annotation_xml::StartTag attribute (out, "Attribute", indent + 4);
                    attribute.attribute ("Name", std::string_view ("Description"));
                    attribute.attribute ("Value", std::string_view());
                    attribute.closeEmpty();
                    writeEndTag (out, "Attributes", indent + 2);
                }
                break;
            case Child::Kind::regions:
                out << annotation_xml::newLine;
                writeRegions (out, indent + 2);
                break;
        }
    }
    writeEndTag (out, "Annotation", indent);
}

void AnnotationLayer::writeRegions (juce::OutputStream& out, int indent) const
{
    annotation_xml::StartTag start (out, "Regions", indent);
    regionsAttributes.forEach ([&] (std::string_view name, const juce::String& value) { start.attribute (name, value); });
    start.close();

    // The regions that still belong to the layer, in the order read or
    // drawn; regions the order does not know yet follow.
    std::unordered_map<int32_t, const AnnotationPath*> present;
    for (const auto& region : regions)
        present.emplace (region->getRuntimeId(), region.get());
    const auto writeRegion = [&] (const AnnotationPath& region) {
        if (! region.hasXml())
            return;
        out << annotation_xml::newLine;
        region.writeXml (out, indent + 2);
    };

    for (const auto& entry : regionsOrder)
    {
        switch (entry.kind)
        {
            case RegionsEntry::Kind::headers:
                if (! entry.markup.empty())
                    writeMarkup (out, entry.markup, indent + 2);
                else
                {
                    out << annotation_xml::newLine;
                    annotation_xml::StartTag list (out, "RegionAttributeHeaders", indent + 2);
                    list.close();
                    for (const auto& column : columnHeaders)
                    {
                        out << annotation_xml::newLine;
                        annotation_xml::StartTag header (out, "AttributeHeader", indent + 4);
                        header.attribute ("Id", std::string_view (column.id));
                        header.attribute ("Name", std::string_view (column.name));
                        header.attribute ("ColumnWidth", std::string_view (column.width));
                        header.closeEmpty();
                    }
                    writeEndTag (out, "RegionAttributeHeaders", indent + 2);
                }
                break;
            case RegionsEntry::Kind::region:
                if (const auto it = present.find (entry.runtimeId); it != present.end())
                {
                    writeRegion (*it->second);
                    present.erase (it);
                }
                break;
            case RegionsEntry::Kind::kept:
                writeMarkup (out, entry.markup, indent + 2);
                break;
        }
    }
    for (const auto& region : regions)
        if (present.count (region->getRuntimeId()) > 0)
            writeRegion (*region);
    writeEndTag (out, "Regions", indent);
}

uint64_t AnnotationLayer::nextRegionsVersion()
{
    return regionsVersions.load (std::memory_order_relaxed);
}

void AnnotationLayer::regionsChanged()
{
    regionsVersion = takeRegionsVersion();
}

void AnnotationLayer::appendRegion (AnnotationPath* region)
{
    regions.emplace_back (region);
    regionsChanged();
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
            regionsChanged();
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
