/*
 * Builds a layer from what the reader produced and writes it back as an <Annotation> element.
 * startRead resets the attributes, colour and regions and records the element's children;
 * readRegions then turns read regions into AnnotationPath objects a bounded number at a time,
 * recording where the kept parts of <Regions> stand among them; endRead supplies default column
 * headers when needed and empties the read layer. read runs those three in that order. write emits
 * the children in their recorded order, generating a new layer's <Attributes> and headers wherever
 * no markup was kept. A counter shared by all layers gives each change of a region list a fresh
 * version.
 */
#include "annotations/AnnotationLayer.h"

#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXml.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

namespace
{
    // Each new layer takes the next number from 1; copies keep the number they have, since the
    // defaulted copy constructor does not call this.
    uint64_t takeIdentity()
    {
        static uint64_t next = 1;
        return next++;
    }

    // Shared by every layer, so no version is ever handed out twice and two different region lists
    // never compare equal by version.
    std::atomic<uint64_t> regionsVersions { 1 };

    uint64_t takeRegionsVersion()
    {
        // fetch_add returns the value before the increment, so the counter always holds the
        // version the next change will take, which nextRegionsVersion reads.
        return regionsVersions.fetch_add (1, std::memory_order_relaxed);
    }

    struct ColumnHeader
    {
        const char* id;
        const char* name;
        const char* width;
    };

    // The attributes of a layer, in the order written, with a new layer's
    // values: "LineColor" first, the first thing a new layer is given.
    constexpr annotation_markup::TagAttributes::Own layerAttributes[] = {
        { "LineColor", "65280" }, { "Id", "1" }, { "Name", "" }, { "Visible", "1" }, { "Selected", "0" },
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

// Packs the colour as blue*65536 + green*256 + red, dropping alpha: pure green (0,255,0) gives
// 255*256 = 65280, the default "LineColor".
int32_t AnnotationLayer::colourToValue (juce::Colour c)
{
    return static_cast<int32_t> (c.getBlue()) * 65536 + static_cast<int32_t> (c.getGreen()) * 256
         + static_cast<int32_t> (c.getRed());
}

// The low byte is red, the next green and the third blue; any higher bits are ignored. For
// example, 16777471 (0x10000FF) reads as opaque red.
juce::Colour AnnotationLayer::valueToColour (int32_t value)
{
    const auto v = static_cast<uint32_t> (value);
    return juce::Colour (static_cast<juce::uint8> (v & 255), static_cast<juce::uint8> ((v >> 8) & 255),
                         static_cast<juce::uint8> ((v >> 16) & 255));
}

AnnotationLayer::AnnotationLayer()
    : attributes (layerAttributes),
      colour (0, 255, 0),
      identity (takeIdentity()),
      regionsVersion (takeRegionsVersion())
{
    // Ties defaultColourValue to the "65280" text in layerAttributes, which cannot be compared
    // with it at compile time.
    static_assert (defaultColourValue == 65280, "the table holds a new layer's colour");
}

void AnnotationLayer::setId (int32_t newId)
{
    id = newId;
    // The number and the written "Id" attribute are kept in step.
    attributes.set ("Id", juce::String (newId));
}

const std::vector<int64_t>& AnnotationLayer::getKeptRegionNumbers() const
{
    // A static empty list lets a layer without file parts return a reference without allocating
    // anything.
    static const std::vector<int64_t> none;
    return parts.held != nullptr ? parts.held->keptRegionNumbers : none;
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
    // Parsed from the attribute text each time it is asked; no flag is stored.
    return annotation_values::parseBool (attributes.get ("Selected").toStdString());
}

void AnnotationLayer::setColor (juce::Colour newColour)
{
    colour = newColour;
    // Regions are shared with copies of the layer, so those copies' regions take the new line
    // colour too.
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
    // The whole layer in one pass: readRegions without a limit until it makes nothing, then
    // endRead, which empties the layer it is given.
    startRead (layer);
    ReadCursor at;
    while (readRegions (layer, at, SIZE_MAX, micronsPerPixel) > 0) {}
    endRead (layer);
}

void AnnotationLayer::startRead (annotation_reader::LayerData& layer)
{
    using Read = annotation_reader::LayerData::Contents;

    // Attributes the layer has keep their place and take the file's value;
    // the others follow in file order.
    attributes = annotation_markup::TagAttributes (layerAttributes);
    // Starting again from the table means a layer that is read twice keeps nothing of its earlier
    // attributes.
    attributes.setFileTag (layer.startTag);
    id = annotation_values::parseInt (attributes.get ("Id").toStdString()).value_or (0);

    // The colour is rewritten from its number; a value that is not one
    // reads as black. Only a colour that differs from what the file says
    // is written apart.
    const auto colourText = attributes.get ("LineColor");
    // The colour text round-trips through the number: "65280" stays as it is, while "abc" gives 0,
    // black, and is rewritten as "0"; 16777471 reads as red and is rewritten as "255".
    colour = valueToColour (annotation_values::parseInt (colourText.toStdString()).value_or (0));
    if (juce::String (colourToValue (colour)) != colourText)
        attributes.set ("LineColor", juce::String (colourToValue (colour)));

    regions.clear();
    // A new version tells any index built over the old list that it no longer holds these regions.
    regionsChanged();
    parts.held.reset();
    // Without contents the layer keeps no FileParts, and write then produces a new layer's
    // children.
    if (layer.contents == nullptr)
        return;

    // The children in file order. What the file lacks of <Attributes> and
    // <Regions> comes from the new layer: <Attributes> first, <Regions>
    // right after it.
    const auto& read = *layer.contents;
    parts.held = std::make_unique<FileParts>();
    auto& held = *parts.held;
    auto& children = held.children;
    bool hasAttributes = false, hasRegions = false;
    for (auto& child : read.children)
    {
        switch (child.kind)
        {
            case Read::Child::Kind::attributes:
                hasAttributes = true;
                children.push_back ({ Child::Kind::attributes, child.kept.markup });
                break;
            case Read::Child::Kind::regions:
                hasRegions = true;
                // <Regions> holds no markup: it is written from regionsAttributes and
                // regionsOrder.
                children.push_back ({ Child::Kind::regions, {} });
                break;
            case Read::Child::Kind::kept:
                held.keptElements += child.kept.elements;
                children.push_back ({ Child::Kind::kept, child.kept.markup });
                break;
        }
    }
    // Example: for children [kept, attributes] with no <Regions>, attributesAt stops at 1 and
    // <Regions> is inserted at 2. With no <Attributes>, an empty one goes in at 0, attributesAt
    // stays 0, and <Regions> goes in at 1.
    size_t attributesAt = 0;
    if (! hasAttributes)
        children.insert (children.begin(), { Child::Kind::attributes, {} });
    else
        while (children[attributesAt].kind != Child::Kind::attributes)
            ++attributesAt;
    if (! hasRegions)
        children.insert (children.begin() + static_cast<std::ptrdiff_t> (attributesAt + 1), { Child::Kind::regions, {} });

    held.regionsAttributes.setFileTag (read.regionsStartTag);
    // Reserving room for every read region keeps the vector from reallocating while it is filled
    // piece by piece.
    regions.reserve (read.regions.size());
}

size_t AnnotationLayer::readRegions (annotation_reader::LayerData& layer, ReadCursor& at, size_t count,
                                     double micronsPerPixel)
{
    // Nothing can be taken when the layer had no contents or startRead left no parts.
    if (layer.contents == nullptr || parts.held == nullptr)
        return 0;
    auto& read = *layer.contents;
    auto& order = parts.held->regionsOrder;
    size_t made = 0;
    while (made < count)
    {
        // A part is due once as many regions have been taken as stood before it in the file. For
        // example, a part with before = 2 is placed after the second region is made and ahead of
        // the third. Each part and each region counts as one of count.
        if (at.part < read.regionsParts.size() && read.regionsParts[at.part].placed.before <= at.region)
        {
            // The regions made since the last part stand before this one.
            for (; at.inOrder < regions.size(); ++at.inOrder)
                order.push_back ({ RegionsEntry::Kind::region, regions[at.inOrder]->getRuntimeId(), {} });
            auto& part = read.regionsParts[at.part++];
            if (part.headers)
                order.push_back ({ RegionsEntry::Kind::headers, -1, std::move (part.placed.kept.markup) });
            else
            {
                parts.held->keptElements += part.placed.kept.elements;
                order.push_back ({ RegionsEntry::Kind::kept, -1, std::move (part.placed.kept.markup) });
            }
        }
        else if (! read.regions.allTaken())
        {
            // What was read of the regions goes as they are made.
            auto region = qn_ptr<AnnotationPath>::adopt (AnnotationPath::createFromXml());
            region->readRecord (read.regions.take());
            ++at.region;
            region->setLineColor (colour);
            region->setMicronsPerPixel (micronsPerPixel);
            regions.push_back (std::move (region));
        }
        else
            break;
        ++made;
    }
    return made;
}

void AnnotationLayer::endRead (annotation_reader::LayerData& layer)
{
    if (parts.held != nullptr)
    {
        auto& held = *parts.held;
        // An order without column headers begins with the new layer's.
        auto& order = held.regionsOrder;
        // Headers exist only if the file had them. When the order holds anything without headers,
        // a default entry (kind headers, empty markup) goes first, so the five default headers are
        // written before it. An empty order needs no entry, since writeRegions substitutes
        // newOrder.
        const bool headersRead = std::any_of (order.begin(), order.end(), [] (const RegionsEntry& e) { return e.kind == RegionsEntry::Kind::headers; });
        if (! order.empty() && ! headersRead)
            order.insert (order.begin(), RegionsEntry {});
        if (layer.contents != nullptr)
            held.keptRegionNumbers = std::move (layer.contents->keptRegionNumbers);
    }
    // Empties the read layer, releasing what was read of it.
    layer = {};
}

namespace
{
    void writeMarkup (juce::OutputStream& out, const annotation_markup::Markup& markup, int indent)
    {
        // Each kept element starts on a new line at the given indent and is written as its stored
        // bytes.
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

    // A layer without file parts writes a new layer's <Attributes> followed by its <Regions>.
    static const std::vector<Child> newChildren { { Child::Kind::attributes, {} }, { Child::Kind::regions, {} } };
    for (const auto& child : parts.held != nullptr ? parts.held->children : newChildren)
    {
        switch (child.kind)
        {
            case Child::Kind::kept:
                writeMarkup (out, child.markup, indent + 2);
                break;
            case Child::Kind::attributes:
                // Empty markup marks an <Attributes> inserted by startRead, or a new layer's. It
                // is written as an empty list holding one "Description" attribute with an empty
                // value.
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
                // writeRegions starts its tag without a line break, so the break is written here.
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
    if (parts.held != nullptr)
        parts.held->regionsAttributes.forEach ([&] (std::string_view name, const juce::String& value) { start.attribute (name, value); });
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

    static const std::vector<RegionsEntry> newOrder { RegionsEntry {} };
    // With an empty order, newOrder's one default entry writes the five default headers, and every
    // region then follows through the trailing loop.
    const auto& order = parts.held != nullptr && ! parts.held->regionsOrder.empty() ? parts.held->regionsOrder : newOrder;
    for (const auto& entry : order)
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
                // An entry whose region is no longer in the layer writes nothing.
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
    // Regions the order never named (appended since the read, or read after the last kept part)
    // are written in list order.
    for (const auto& region : regions)
        if (present.count (region->getRuntimeId()) > 0)
            writeRegion (*region);
    writeEndTag (out, "Regions", indent);
}

uint64_t AnnotationLayer::nextRegionsVersion()
{
    // Reads the counter without taking a version.
    return regionsVersions.load (std::memory_order_relaxed);
}

void AnnotationLayer::regionsChanged()
{
    regionsVersion = takeRegionsVersion();
}

void AnnotationLayer::appendRegion (AnnotationPath* region)
{
    // It follows every region and everything kept: it needs no place in
    // the order.
    regions.emplace_back (region);
    regionsChanged();
}

void AnnotationLayer::removeRegion (int32_t runtimeId)
{
    // Only the first match is removed; an id that is not found changes nothing and takes no new
    // version.
    for (auto it = regions.begin(); it != regions.end(); ++it)
    {
        if ((*it)->getRuntimeId() == runtimeId)
        {
            regions.erase (it);
            regionsChanged();
            break;
        }
    }
    if (parts.held == nullptr)
        return;
    auto& order = parts.held->regionsOrder;
    // The order entry is removed as well, so the order does not keep ids that writeRegions would
    // only skip.
    for (auto it = order.begin(); it != order.end(); ++it)
    {
        if (it->kind == RegionsEntry::Kind::region && it->runtimeId == runtimeId)
        {
            order.erase (it);
            return;
        }
    }
}
