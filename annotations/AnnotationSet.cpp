#include "annotations/AnnotationSet.h"

#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXml.h"
#include "annotations/RegionHandles.h"
#include "platform/gui/UserDialogs.h"
#include "platform/qn_test_events.h"

#include <unordered_map>

namespace
{
    const char* const unreadableTitle = "Annotation File Unreadable";
    const char* const saveFailedTitle = "Error Saving Annotations";
    const char* const movedAsideTitle = "Annotation File Kept";
    const char* const notShownTitle = "Annotations Not Shown";

    juce::XmlElement::TextFormat documentFormat()
    {
        // The toolkit's own layout, without a declaration line.
        juce::XmlElement::TextFormat format;
        format.addDefaultHeader = false;
        format.customEncoding = "UTF-8";
        return format;
    }

    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    }
}

AnnotationSet::AnnotationSet()
{
    juce::XmlElement empty ("Annotations");
    empty.setAttribute ("MicronsPerPixel", micronsPerPixelText);
    documentTemplate = std::make_unique<juce::XmlDocument> (empty.toString (documentFormat()));
    currentLayerId = -1;
}

AnnotationSet::~AnnotationSet()
{
    if (auto* view = regionView.getComponent(); view != nullptr && regionHandler != nullptr)
        detachRegions (*view, *regionHandler);
}

//==============================================================================
bool AnnotationSet::loadFromFile (int width, int height, const juce::String& path)
{
    imageWidth = width;
    imageHeight = height;
    openedPath = path;
    qn_test_events::post ("annotations-reading", path.toStdString());

    auto opened = annotation_file::open (path.toStdString());
    fileState = opened.state;
    knownPath = path;
    knownIdentity = opened.identity;
    if (fileState == annotation_file::State::absent)
        return false;

    std::unique_ptr<juce::XmlElement> root;
    annotation_xml::Document parsed;
    if (fileState == annotation_file::State::readable)
    {
        parsed = annotation_xml::parse (std::move (opened.text), opened.remarks, opened.unusedName);
        root = std::move (parsed.root);
        if (root == nullptr)
            opened.reason = "it is not well-formed XML";
        else if (! annotation_xml::isTag (*root, "Annotations"))
            opened.reason = "its root element is <" + root->getTagName().toStdString() + ">, not <Annotations>";
        if (! opened.reason.empty())
            fileState = annotation_file::State::unreadable;
    }

    if (fileState == annotation_file::State::unreadable)
    {
        // Another tool's file, or one damaged on the way: it is kept as it is
        // and never written over.
        unreadableReason = fromUtf8 (opened.reason);
        if (root != nullptr)
            readLayers (*root);
        userDialogs().showWarning (unreadableTitle,
                                   "The annotation file " + path + " cannot be read: " + unreadableReason
                                       + ". It is left as it is; the first save of this image's annotations "
                                         "moves it aside under a new name.");
        return false;
    }

    if (root->hasAttribute ("MicronsPerPixel"))
    {
        micronsPerPixelText = root->getStringAttribute ("MicronsPerPixel");
        textFromFile = true;
    }
    remarksBeforeRoot = std::move (parsed.beforeRoot);
    remarksAfterRoot = std::move (parsed.afterRoot);
    // The parsed tree is discarded afterwards: its regions and what is kept
    // of it are moved out rather than copied.
    readLayers (*root, true);

    if (const int kept = getKeptElementCount(); kept > 0)
        userDialogs().showInfo (notShownTitle,
                                kept == 1 ? "1 element of the annotation file " + path
                                                + " was not shown. It is kept as it is."
                                          : juce::String (kept) + " elements of the annotation file " + path
                                                + " were not shown. They are kept as they are.");
    return true;
}

bool AnnotationSet::readLayers (const juce::XmlElement& root)
{
    // Without taking, nothing of the tree is changed.
    return readLayers (const_cast<juce::XmlElement&> (root), false);
}

bool AnnotationSet::readLayers (juce::XmlElement& root, bool takeRegions)
{
    layers.clear();
    rootOrder.clear();
    rootAttributes.clear();
    if (! annotation_xml::isTag (root, "Annotations"))
        return false;

    for (int i = 0; i < root.getNumAttributes(); ++i)
        if (root.getAttributeName (i) != "MicronsPerPixel")
            rootAttributes.emplace_back (root.getAttributeName (i), root.getAttributeValue (i));

    // The children in file order. A tree about to be discarded gives them
    // up: unlinking the first child costs nothing, unlinking one further
    // down walks the list to it.
    std::vector<juce::XmlElement*> children;
    std::vector<std::unique_ptr<juce::XmlElement>> taken;
    if (takeRegions)
    {
        while (auto* child = root.getFirstChildElement())
        {
            root.removeChildElement (child, false);
            taken.emplace_back (child);
            children.push_back (child);
        }
    }
    else
    {
        for (auto* child : root.getChildIterator())
            children.push_back (child);
    }

    for (size_t k = 0; k < children.size(); ++k)
    {
        auto* child = children[k];
        if (annotation_xml::isTag (*child, "Annotation"))
        {
            AnnotationLayer layer;
            if (takeRegions ? layer.readLayerTakingRegions (child) : layer.readLayer (child))
            {
                if (layers.empty() || layer.isSelected())
                    makeCurrent (layer);
                rootOrder.push_back ({ layer.getIdentity(), nullptr });
                layers.push_back (std::move (layer));
                continue;
            }
        }

        // Another tool's element, a layer without "Id", a comment: kept as
        // it is.
        auto kept = takeRegions ? std::move (taken[k]) : std::make_unique<juce::XmlElement> (*child);
        rootOrder.push_back ({ 0, AnnotationLayer::KeptElement (kept.release()) });
    }
    return true;
}

int AnnotationSet::getKeptElementCount() const
{
    int count = 0;
    for (const auto& entry : rootOrder)
        if (entry.kept != nullptr && ! entry.kept->isTextElement())
            ++count;
    for (const auto& layer : layers)
        count += layer.getKeptElementCount();
    return count;
}

//==============================================================================
bool AnnotationSet::writeDocument (juce::OutputStream& out) const
{
    if (documentTemplate == nullptr)
        return false;
    auto root = documentTemplate->getDocumentElement();
    if (root == nullptr)
        return false;
    root->setAttribute ("MicronsPerPixel", micronsPerPixelText);
    for (const auto& [name, value] : rootAttributes)
        root->setAttribute (name, value);

    // The regions' and the kept elements are lent to the tree while it is
    // written; the lender takes them back before the tree goes. Layers and
    // kept elements in the order read; layers added since follow. The
    // children are linked at the end: appending one walks the whole list.
    AnnotationLayer::LentElements lent;
    std::vector<juce::XmlElement*> children;
    juce::XmlElement written ("Annotations");
    const auto writeLayer = [&] (const AnnotationLayer& layer) {
        layer.writeLayer (written, &lent);
        if (auto* element = written.getFirstChildElement())
        {
            written.removeChildElement (element, false);
            children.push_back (element);
        }
    };

    std::unordered_map<uint64_t, std::vector<size_t>> byIdentity;
    for (size_t i = layers.size(); i-- > 0;)
        byIdentity[layers[i].getIdentity()].push_back (i);
    std::vector<bool> done (layers.size(), false);
    for (const auto& entry : rootOrder)
    {
        if (entry.kept != nullptr)
        {
            children.push_back (lent.lend (*root, entry.kept.get()));
            continue;
        }
        const auto found = byIdentity.find (entry.layerIdentity);
        if (found != byIdentity.end() && ! found->second.empty())
        {
            const size_t i = found->second.back();
            found->second.pop_back();
            writeLayer (layers[i]);
            done[i] = true;
        }
    }
    for (size_t i = 0; i < layers.size(); ++i)
        if (! done[i])
            writeLayer (layers[i]);

    for (auto it = children.rbegin(); it != children.rend(); ++it)
        root->prependChildElement (*it);
    annotation_xml::write (out, *root, remarksBeforeRoot, remarksAfterRoot);
    return true;
}

juce::String AnnotationSet::toXmlString() const
{
    juce::MemoryOutputStream text;
    return writeDocument (text) ? text.toUTF8() : juce::String();
}

AnnotationSet::SaveResult AnnotationSet::saveToFile (const juce::String& path)
{
    SaveResult result;
    const auto failed = [&] (const juce::String& message) {
        userDialogs().showWarning (saveFailedTitle, message);
        return result;
    };

    juce::MemoryOutputStream text;
    if (! writeDocument (text))
    {
        result.reason = "the document could not be made";
        return failed ("Unable to save the annotations to " + path + ": " + result.reason + ".");
    }

    // What the file there needs before it is replaced: an unreadable one is
    // moved aside, a readable one is kept as ".bak" by the first save. A
    // path this document did not open is looked at now.
    annotation_file::SavePlan plan;
    if (! firstSaveDone)
    {
        auto state = fileState;
        if (path != openedPath)
        {
            const auto there = annotation_file::open (path.toStdString());
            state = there.state;
            unreadableReason = fromUtf8 (there.reason);
        }
        plan.moveAsideFirst = state == annotation_file::State::unreadable;
        plan.keepBackup = ! plan.moveAsideFirst;
    }
    // Another viewer (another user, another machine) may have saved the same
    // file since this document read or wrote it: that file is kept.
    if (path == knownPath)
    {
        plan.checkIdentity = true;
        plan.expected = knownIdentity;
    }

    const auto saved = annotation_file::save (path.toStdString(), text.getData(), text.getDataSize(), plan);
    const auto movedTo = fromUtf8 (saved.movedTo);
    if (saved.moved)
    {
        // The file moved is safe and never moved twice; nothing is there now.
        firstSaveDone = true;
        knownPath = path;
        knownIdentity = {};
        result.keptAs = movedTo;
    }

    if (! saved.ok)
    {
        result.reason = fromUtf8 (saved.reason);
        auto message = "Unable to save the annotations to " + path + ": " + result.reason + ".";
        if (saved.moved && movedTo.isNotEmpty())
            message << (saved.changed ? " The file that was there, changed since these annotations were read, is kept as "
                                      : " The unreadable file that was there is kept as ")
                    << movedTo << ".";
        else if (saved.changed)
            message << " The file there changed since these annotations were read and could not be moved aside, "
                       "so nothing was written over it.";
        else if (plan.moveAsideFirst)
            message << " The unreadable file there could not be moved aside, so nothing was written over it.";
        return failed (message);
    }

    firstSaveDone = true;
    knownPath = path;
    knownIdentity = saved.written;
    if (saved.moved && movedTo.isNotEmpty())
    {
        if (saved.changed)
            userDialogs().showInfo (movedAsideTitle,
                                    "The annotation file " + path + " was changed by someone else after these "
                                    "annotations were read or saved. It is kept as " + movedTo
                                        + ", and these annotations were saved to " + path + ".");
        else
            userDialogs().showInfo (movedAsideTitle,
                                    "The annotation file " + path + " could not be read (" + unreadableReason
                                        + "). It is kept as " + movedTo
                                        + ", and the annotations were saved to " + path + ".");
    }
    if (path == openedPath)
        fileState = annotation_file::State::readable;
    result.ok = true;
    return result;
}

//==============================================================================
AnnotationLayer& AnnotationSet::addLayer()
{
    std::vector<int64_t> ids;
    for (const auto& layer : layers)
        ids.push_back (layer.getId());

    AnnotationLayer layer;
    layer.setId (annotation_values::nextFreeNumber (ids));
    rootOrder.push_back ({ layer.getIdentity(), nullptr });
    layers.push_back (std::move (layer));
    makeCurrent (layers.back());
    return layers.back();
}

void AnnotationSet::makeCurrent (const AnnotationLayer& layer)
{
    currentLayerId = layer.getId();
    currentLayerIdentity = layer.getIdentity();
}

void AnnotationSet::setCurrentLayer (int32_t id)
{
    for (const auto& layer : layers)
    {
        if (layer.getId() == id)
        {
            makeCurrent (layer);
            return;
        }
    }
}

void AnnotationSet::setCurrentLayer (const AnnotationLayer& copy)
{
    for (const auto& layer : layers)
    {
        if (layer.getIdentity() == copy.getIdentity())
        {
            makeCurrent (layer);
            return;
        }
    }
}

int32_t AnnotationSet::getCurrentLayerId() const
{
    return currentLayerId;
}

const AnnotationLayer* AnnotationSet::getCurrentLayer() const
{
    return const_cast<AnnotationSet*> (this)->findCurrentLayer();
}

AnnotationLayer* AnnotationSet::findCurrentLayer()
{
    // The current layer is kept by identity: with two layers of the same
    // "Id" in a file, new drawings go to the one that was made current.
    for (auto& layer : layers)
        if (layer.getIdentity() == currentLayerIdentity)
            return &layer;
    return nullptr;
}

bool AnnotationSet::removeLayer (const AnnotationLayer& layer)
{
    // The layer given may be one of ours, gone once erased.
    const uint64_t identity = layer.getIdentity();
    for (auto it = layers.begin(); it != layers.end(); ++it)
    {
        if (it->getIdentity() == identity)
        {
            layers.erase (it);
            for (auto entry = rootOrder.begin(); entry != rootOrder.end(); ++entry)
            {
                if (entry->kept == nullptr && entry->layerIdentity == identity)
                {
                    rootOrder.erase (entry);
                    break;
                }
            }
            modified = true;
            updateRegionsOnView();
            return true;
        }
    }
    return false;
}

bool AnnotationSet::updateLayer (const AnnotationLayer& changed)
{
    for (auto& layer : layers)
    {
        if (layer.getIdentity() != changed.getIdentity())
            continue;
        const bool colourChanged = layer.setColorIfChanged (changed.getColor());
        const bool nameChanged = layer.setName (changed.getName());
        if (colourChanged || nameChanged)
        {
            modified = true;
            return true;
        }
        return false;
    }
    return false;
}

void AnnotationSet::setMicronsPerPixel (double mpp, bool fallback)
{
    micronsPerPixel = mpp;
    for (auto& layer : layers)
        for (auto& region : layer.getRegions())
            region->setMicronsPerPixel (mpp);

    // Written as the view has it, so that measures computed from the file
    // agree with the slide after reopening; a document that was read keeps
    // the text it came with.
    if (! textFromFile)
        micronsPerPixelText = fallback ? juce::String ("0") : juce::String (annotation_values::formatNumber (mpp));
}

//==============================================================================
void AnnotationSet::addRegionToCurrentLayer (ViewAnnotationRegion* drawn)
{
    auto* region = dynamic_cast<AnnotationPath*> (drawn);
    if (region == nullptr)
        return;
    if (layers.empty())
        addLayer();

    auto* layer = findCurrentLayer();
    if (layer == nullptr)
    {
        // The current layer was removed: drawings go to the first layer
        // rather than nowhere.
        makeCurrent (layers.front());
        layer = &layers.front();
    }

    // Numbers of regions kept without being shown are taken as well: two
    // regions of one layer never share one.
    std::vector<int64_t> numbers = layer->getKeptRegionNumbers();
    for (const auto& existing : layer->getRegions())
    {
        // Read through a const region: a writable element would have each
        // region read its shown attributes again.
        const AnnotationPath& kept = *existing;
        numbers.push_back (kept.getElement() != nullptr ? kept.getId() : -1);
    }

    layer->appendRegion (region);
    region->setIdAttribute (annotation_values::nextFreeNumber (numbers));
    region->setLineColor (layer->getColor());

    const int32_t id = region->getRuntimeId();
    for (auto& each : layers)
        for (auto& r : each.getRegions())
            r->setSelectedById (id);

    modified = true;
}

namespace
{
    // The regions of every layer, held while each hears from the document:
    // a region may report an edit to the main window on the way.
    std::vector<qn_ptr<AnnotationPath>> allRegions (const std::vector<AnnotationLayer>& layers)
    {
        std::vector<qn_ptr<AnnotationPath>> regions;
        for (const auto& layer : layers)
            regions.insert (regions.end(), layer.getRegions().begin(), layer.getRegions().end());
        return regions;
    }
}

bool AnnotationSet::deleteSelectedRegion()
{
    for (auto& layer : layers)
    {
        const auto& regions = layer.getRegions();
        for (size_t index = 0; index < regions.size(); ++index)
        {
            if (! regions[index]->isSelected())
                continue;

            if (! userDialogs().askYesNo ("Delete Annotation", "Do you want to delete the selected annotation?"))
                return false;

            const int next = region_handles::neighbourAfterDelete (index, regions.size());
            if (next >= 0)
            {
                auto& neighbour = regions[static_cast<size_t> (next)];
                neighbour->setSelectedAttribute (true);
                neighbour->expandEmptyLabel();
                neighbour->repaint();
            }
            layer.removeRegion (regions[index]->getRuntimeId());
            modified = true;
            updateRegionsOnView();
            return true;
        }
    }
    return false;
}

void AnnotationSet::commitSelectedLabels()
{
    for (const auto& region : allRegions (layers))
        if (region->isSelected())
            region->commitLabel();
}

bool AnnotationSet::removeRegion (AnnotationPath* region)
{
    if (region == nullptr)
        return false;
    const int32_t id = region->getRuntimeId();
    for (auto& layer : layers)
    {
        for (auto& r : layer.getRegions())
        {
            if (r->getRuntimeId() == id)
            {
                layer.removeRegion (id);
                modified = true;
                updateRegionsOnView();
                return true;
            }
        }
    }
    return false;
}

void AnnotationSet::paintRulerLabels (juce::Graphics& g, const juce::AffineTransform& imageToView) const
{
    juce::Graphics::ScopedSaveState state (g);

    // Only the rulers near the clip: a label stands right of and below its
    // ruler's middle, at most a label's width and a few lines away.
    const float reach = region_geometry::labelMaxWidth + 20.0f;
    const auto toImage = imageToView.inverted();
    const auto area = g.getClipBounds().toFloat().expanded (reach).transformedBy (toImage);
    const auto& index = indexRegions();
    std::vector<uint32_t> found;
    index.grid.query (area, found);

    for (const uint32_t number : found)
    {
        const auto& region = index.regions[number];
        const auto& layer = layers[index.layerOf[number]];
        {
            // The type is kept with the region; the length is read from its
            // text only for a ruler.
            if (region->getType() != RegionType_Ruler || region->getOutline().isEmpty())
                continue;
            const double microns = region->getLengthMicrons();
            if (microns == 0.0)
                continue;

            const auto text = juce::String (annotation_values::formatMeasure (microns)) + " um";
            const auto a = region->getAnchorA();
            const auto b = region->getAnchorB();
            auto position = juce::Point<float> (static_cast<float> (std::min (a.x, b.x) + std::abs (a.x - b.x) / 2.0),
                                                static_cast<float> (std::min (a.y, b.y) + std::abs (a.y - b.y) / 2.0))
                                .transformedBy (imageToView);

            juce::AttributedString attributed (text);
            attributed.setFont (juce::Font (region_geometry::labelFontHeight));
            attributed.setJustification (juce::Justification::centredLeft);
            attributed.setColour (juce::Colours::black);
            juce::TextLayout textLayout;
            textLayout.createLayout (attributed, region_geometry::labelMaxWidth);
            const float w = textLayout.getWidth(), h = textLayout.getHeight();

            g.setColour (layer.getColor());
            g.fillRect (position.x - 1.0f, position.y - 1.0f, w + 2.0f, h + 2.0f);
            g.setColour (juce::Colours::black);
            g.drawRect (juce::Rectangle<float> (position.x - 2.0f, position.y - 2.0f, w + 4.0f, h + 4.0f), 1.0f);
            const auto origin = position.roundToInt().toFloat();
            textLayout.draw (g, { origin.x, origin.y, w, h });
        }
    }
}
