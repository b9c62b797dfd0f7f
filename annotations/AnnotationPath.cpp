/*
 * AnnotationPath is one annotation region drawn as a component over the image. It holds an outline
 * in image coordinates, an optional label editor, and the region's data. That data is either a
 * juce::XmlElement, for regions made here or taken from XML, or a RegionRecord holding the raw
 * markup read from a file. Reads go to whichever is set, writeAttribute patches the record's
 * markup in place, and the non-const getElement turns the record into a tree for good. Every write
 * clears the caches (shown attributes, display outline, label bounds, outline bounds) and notifies
 * the watcher and the static change counters; updateBounds turns zoom, rotation, image size and
 * view offset into component and label bounds.
 */
#include "annotations/AnnotationPath.h"

#include "annotations/AnnotationReader.h"
#include "annotations/AnnotationTools.h"
#include "annotations/AnnotationValues.h"
#include "annotations/AnnotationXml.h"
#include "annotations/RegionIndex.h"
#include "annotations/LabelText.h"
#include "platform/gui/CharArrayInputStream.h"

#include <cmath>

extern const char* const cropIconSvg[];

namespace
{
    namespace values = annotation_values;
    namespace geometry = region_geometry;

    juce::Rectangle<int> toJuce (const geometry::IntRect& r)
    {
        return { r.x, r.y, r.width, r.height };
    }

    juce::AffineTransform toJuce (const geometry::DisplayTransform& t)
    {
        // The arguments follow AffineTransform's constructor order: the top row, then the bottom
        // row.
        return { t.m00, t.m01, t.m02, t.m10, t.m11, t.m12 };
    }

    juce::Point<double> toJuce (const geometry::Point& p)
    {
        return { p.x, p.y };
    }

    std::vector<geometry::Point> toGeometry (const std::vector<juce::Point<double>>& points)
    {
        std::vector<geometry::Point> out;
        out.reserve (points.size());
        for (const auto& p : points)
            out.push_back ({ p.x, p.y });
        return out;
    }

    std::string utf8 (const juce::String& s)
    {
        return s.toStdString();
    }

    // The text of a string the caller keeps alive, without a copy: what the
    // paint of every region reads on every repaint.
    std::string_view utf8View (const juce::String& s)
    {
        // The view spans the string's UTF-8 bytes without the terminating null, and is valid only
        // while s lives unchanged.
        return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
    }

    // The vertices of a <Region> whose "X" and "Y" are both numbers within
    // +-2^28, in order. Any other vertex counts as missing: nothing is drawn
    // from it, and the element keeps it as it came.
    std::vector<region_geometry::Point> completeVertices (const juce::XmlElement* region)
    {
        std::vector<region_geometry::Point> points;
        if (region == nullptr)
            return points;
        if (auto* vertices = annotation_xml::firstChild (*region, "Vertices"))
        {
            annotation_xml::forEachChild (*vertices, "Vertex", [&] (const juce::XmlElement& vertex)
            {
                // A vertex missing X or Y is skipped, not read as zero.
                if (! vertex.hasAttribute ("X") || ! vertex.hasAttribute ("Y"))
                    return;
                const auto x = values::parseCoordinate (utf8 (vertex.getStringAttribute ("X")));
                const auto y = values::parseCoordinate (utf8 (vertex.getStringAttribute ("Y")));
                if (x && y)
                    points.push_back ({ *x, *y });
            });
        }
        return points;
    }
}

// Shared by every region. It is loaded on the first create and freed only by deleteCropIcon.
juce::Drawable* AnnotationPath::cropIcon = nullptr;
// Bumped on every outline or label change of any region. They are relaxed counts, so readers can
// compare values but cannot order them against other memory.
std::atomic<uint64_t> AnnotationPath::outlineChanges { 0 };
std::atomic<uint64_t> AnnotationPath::labelChanges { 0 };

//==============================================================================
AnnotationPath::AnnotationPath (bool withLabel)
    : labelled (withLabel),
      mouseListener (nullptr, this)
{
    // Non-opaque: the region paints only its outline, and the image shows through everywhere else.
    setOpaque (false);
}

RegionLabelEditor* AnnotationPath::ensureLabelEditor()
{
    // An unlabelled region never gets an editor (null comes back), and an existing editor is
    // reused.
    if (! labelled || labelEditor != nullptr)
        return labelEditor.get();

    // A label costs the toolkit a whole text editor; a slide can carry a
    // hundred thousand regions, most without a word, so it is made only
    // for the regions that show or type one.
    labelEditor = std::make_unique<RegionLabelEditor>();
    auto& editor = *labelEditor;
    editor.setMultiLine (true, true);
    editor.setScrollbarsShown (false);
    // A new editor is read-only and takes no focus, so it only displays the label until something
    // makes it editable.
    editor.setReadOnly (true);
    editor.setWantsKeyboardFocus (false);
    editor.setReturnKeyStartsNewLine (false);
    editor.setTabKeyUsedAsCharacter (false);
    editor.setSelectAllWhenFocused (false);
    editor.setBounds (0, 0, 0, 0);
    editor.setFont (juce::Font (geometry::labelFontHeight));
    editor.setBorder (juce::BorderSize<int> (1));
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::black);
    // A label is laid out and drawn once, then shown from its picture
    // until it changes.
    editor.setBufferedToImage (true);
    editor.setColour (juce::TextEditor::backgroundColourId, labelColour);
    editor.takeText (getShownLabel().lines);
    addAndMakeVisible (editor);
    editor.addListener (this);
    // mouseListener's editor pointer is set here and cleared in releaseLabelEditor, so it names
    // the live editor or none.
    mouseListener.editor = labelEditor.get();
    editor.addMouseListener (&mouseListener, true);
    // Called last, because the look depends on the editor's text and background colour, which are
    // set above.
    updateLabelLook();
    return labelEditor.get();
}

juce::TextEditor* AnnotationPath::getLabelEditor()
{
    if (labelEditor != nullptr || ! labelled)
        return labelEditor.get();
    // One made when asked for on a selected region is its box to type into.
    ensureLabelEditor();
    // Only a selected region with an outline expands an empty label into its small typing box.
    if (isSelected() && ! isOutlineEmpty())
        expandEmptyLabel();
    return labelEditor.get();
}

void AnnotationPath::releaseLabelEditor()
{
    // An editor that is being typed in (not read-only) or holds focus is kept, so typing is never
    // cut off.
    if (labelEditor == nullptr || ! labelEditor->isReadOnly() || labelEditor->hasKeyboardFocus (true))
        return;
    // The listeners are detached before the editor is destroyed, so no callback reaches a deleted
    // object.
    labelEditor->removeMouseListener (&mouseListener);
    labelEditor->removeListener (this);
    mouseListener.editor = nullptr;
    labelEditor.reset();
    // The layout is marked stale so the next follow() recomputes the bounds without the label.
    layoutStale = true;
}

AnnotationPath::~AnnotationPath()
{
    // The watcher hears of the removal first, while the region is still whole.
    if (watcher != nullptr)
        watcher->regionGone (*this);

    if (labelEditor != nullptr)
    {
        labelEditor->removeMouseListener (&mouseListener);
        labelEditor->removeListener (this);
        labelEditor.reset();
    }

    // Leaves the parent's parameter broadcasts and its child list, so neither keeps a pointer to
    // this region.
    if (auto* parent = getParentComponent())
    {
        if (auto* handler = dynamic_cast<ParamListenerHandler*> (parent))
            handler->removeListener (this);
        parent->removeChildComponent (this);
    }

    editTool.reset();
    element.reset();
}

void AnnotationPath::tellWatcher()
{
    if (watcher != nullptr)
        watcher->regionChanged (*this);
}

int32_t AnnotationPath::takeRuntimeId()
{
    // Ids start at 1 and rise by one per call across all regions. create gives -1 to regions that
    // are not full.
    static int32_t counter = 1;
    return counter++;
}

void AnnotationPath::loadCropIcon()
{
    // Loaded only once; later calls do nothing until deleteCropIcon.
    if (cropIcon == nullptr)
        cropIcon = createDrawableFromLines (cropIconSvg).release();
}

void AnnotationPath::deleteCropIcon()
{
    delete cropIcon;
    cropIcon = nullptr;
}

AnnotationPath* AnnotationPath::create (bool full, bool withLabel)
{
    auto* region = new AnnotationPath (withLabel);
    // A runtimeId of -1 marks a temporary region. measureRegion then clears its vertices without
    // writing new ones.
    region->runtimeId = full ? takeRuntimeId() : -1;

    auto e = std::make_unique<juce::XmlElement> ("Region");
    e->setAttribute ("Id", "0");
    e->setAttribute ("Type", "-1");
    e->createNewChildElement ("Vertices");
    e->setAttribute ("Selected", "1");
    e->setAttribute ("Zoom", "1");
    // Only full regions get the measurement, label and analysis attributes.
    if (full)
    {
        e->createNewChildElement ("Attributes");
        e->setAttribute ("ImageLocation", "");
        e->setAttribute ("ImageFocus", "0");
        e->setAttribute ("Length", "0");
        e->setAttribute ("Area", "0");
        e->setAttribute ("LengthMicrons", "0");
        e->setAttribute ("AreaMicrons", "0");
        e->setAttribute ("Text", "");
        e->setAttribute ("NegativeROA", "0");
        e->setAttribute ("Analyze", "0");
    }
    region->element = std::move (e);
    // Forces getShownAttributes to read the new element.
    region->shownAttributesRead = false;

    loadCropIcon();
    // The region comes back with one reference already taken for the caller.
    region->addRef();
    return region;
}

AnnotationPath* AnnotationPath::createFromXml()
{
    // Labelled and numbered, but with neither element nor record: readRecord or readRegionXml
    // supplies the data later.
    auto* region = new AnnotationPath (true);
    region->runtimeId = takeRuntimeId();
    loadCropIcon();
    region->addRef();
    return region;
}

//==============================================================================
juce::String AnnotationPath::attribute (const char* name) const
{
    // The element is preferred. A record's markup is searched and decoded anew on every call.
    if (element != nullptr)
        return element->getStringAttribute (name);
    if (record != nullptr)
    {
        if (const auto value = annotation_markup::findAttribute (record->markup.view(), name))
            return juce::String::fromUTF8 (value->data(), static_cast<int> (value->size()));
    }
    return {};
}

void AnnotationPath::writeAttribute (const char* name, const juce::String& value)
{
    // Every write clears the cached shown attributes and label bounds and notifies the watcher,
    // whichever store takes the value.
    shownAttributesRead = false;
    tellWatcher();
    drawnLabelBounds.reset();
    // Only "Text" moves the label counter.
    if (std::string_view (name) == "Text")
        labelChanges.fetch_add (1, std::memory_order_relaxed);
    if (element != nullptr)
    {
        element->setAttribute (name, value);
        return;
    }
    if (record == nullptr)
        return;

    // The markup takes the new value in its start tag; what is read of it
    // often follows. Everything after the start tag moves by as much as the
    // tag grew.
    const auto text = utf8 (value);
    // Example: if the start tag grows from 120 to 132 bytes, verticesBegin moves from 200 to 212,
    // because the <Vertices> child lies after the tag.
    const auto before = record->markup.size();
    // The new markup owns its bytes and no longer shares the file's buffer.
    record->markup = annotation_markup::Markup (annotation_markup::withAttribute (record->markup.view(), name, text));
    const auto grown = static_cast<std::ptrdiff_t> (record->markup.size()) - static_cast<std::ptrdiff_t> (before);
    record->verticesBegin = static_cast<size_t> (static_cast<std::ptrdiff_t> (record->verticesBegin) + grown);
    record->verticesEnd = static_cast<size_t> (static_cast<std::ptrdiff_t> (record->verticesEnd) + grown);
    // The cached tree was built from the old bytes.
    recordTree.reset();

    const std::string_view changed (name);
    // The record's parsed copies are kept in step, so the getters below do not reparse the markup.
    if (changed == "Id")
        record->id = values::parseInt (text).value_or (0);
    else if (changed == "Type")
        record->type = values::parseInt (text).value_or (RegionType_Unset);
    else if (changed == "Selected")
        record->selected = values::parseBool (text);
    else if (changed == "NegativeROA")
        record->negative = values::parseBool (text);
    else if (changed == "LengthMicrons")
        record->lengthMicrons = values::parseNumber (text).value_or (0.0);
    else if (changed == "Text")
        record->text = value;
}

std::vector<region_geometry::Point> AnnotationPath::currentVertices() const
{
    // A region read from a file keeps its vertices in its markup alone (its
    // outline is made of them): they are read again only when it is edited.
    if (record != nullptr)
        return completeVertices (annotation_xml::buildElement (record->markup.view()).get());
    return completeVertices (element.get());
}

std::vector<AnnotationPath::Vertex> AnnotationPath::getVertices() const
{
    std::vector<Vertex> vertices;
    const auto points = currentVertices();
    vertices.reserve (points.size());
    for (const auto& p : points)
        vertices.push_back (toJuce (p));
    return vertices;
}

juce::XmlElement* AnnotationPath::getElement()
{
    // Whoever holds the tree writable may change what the region shows.
    shownAttributesRead = false;
    tellWatcher();
    drawnLabelBounds.reset();
    labelChanges.fetch_add (1, std::memory_order_relaxed);
    if (record != nullptr)
    {
        // From now on the region is its tree (a markup read is always one).
        if (auto tree = annotation_xml::buildElement (record->markup.view()))
        {
            element = std::move (tree);
            record.reset();
            recordTree.reset();
        }
    }
    return element.get();
}

const juce::XmlElement* AnnotationPath::getElement() const
{
    if (record != nullptr)
    {
        // The const path builds a cached tree but keeps the record, so writes still go to the
        // markup. writeAttribute and writeRecordVertices drop this cache.
        if (recordTree == nullptr)
            recordTree = annotation_xml::buildElement (record->markup.view());
        return recordTree.get();
    }
    return element.get();
}

void AnnotationPath::writeXml (juce::OutputStream& out, int indent) const
{
    if (record != nullptr)
    {
        // Only the first line gets the indent; the rest of the markup keeps the layout it had in
        // the file.
        annotation_xml::writeSpaces (out, indent);
        const auto bytes = record->markup.view();
        out.write (bytes.data(), bytes.size());
    }
    else if (element != nullptr)
        annotation_xml::writeElement (out, *element, indent);
}

void AnnotationPath::readRecord (annotation_reader::ReadRegion&& read)
{
    record = std::make_unique<RegionRecord> (std::move (read.record));
    // The vertices live only in the markup and are reread when needed (see currentVertices), so
    // the parsed copy is freed.
    record->vertices.clear();
    record->vertices.shrink_to_fit();
    element.reset();
    recordTree.reset();
    shownAttributesRead = false;

    takeReadShape (std::move (read.outline), read.anchorA, read.anchorB);
}

void AnnotationPath::takeReadShape (juce::Path shape, std::optional<region_geometry::Point> a,
                                    std::optional<region_geometry::Point> b)
{
    // Each outline is a fresh shared immutable path, so a holder of the old one keeps a consistent
    // shape.
    outline = std::make_shared<const juce::Path> (std::move (shape));
    // A new version makes getOutlineBounds recompute its cached bounds.
    ++outlineVersion;
    tellWatcher();
    outlineChanges.fetch_add (1, std::memory_order_relaxed);
    labelChanges.fetch_add (1, std::memory_order_relaxed);
    if (a)
        anchorA = toJuce (*a);
    if (b)
        anchorB = toJuce (*b);

    // An existing editor takes the new text and colour; a missing one is not created here.
    if (labelEditor != nullptr)
    {
        labelEditor->setColour (juce::TextEditor::backgroundColourId, labelColour);
        labelEditor->takeText (getShownLabel().lines);
        updateLabelLook();
    }
    layoutStale = true;

    if (isSelected())
        expandEmptyLabel();
}

void AnnotationPath::writeRecordVertices (const std::vector<region_geometry::Point>& vertices)
{
    // The <Vertices> keeps its start tag; what it holds is written anew,
    // a vertex a line, indented below it.
    const auto markup = record->markup.view();
    // list spans the whole <Vertices> element. contentBegin is the first byte after its start tag.
    const auto list = markup.substr (record->verticesBegin, record->verticesEnd - record->verticesBegin);
    const auto contentBegin = record->verticesBegin + annotation_markup::startTagEnd (list);
    const auto lineStart = markup.rfind ('\n', record->verticesBegin);
    const auto blanks = markup.substr (lineStart == std::string_view::npos ? 0 : lineStart + 1,
                                       record->verticesBegin - (lineStart == std::string_view::npos ? 0 : lineStart + 1));
    // The indent is the run of spaces before <Vertices> on its line; anything else on that line
    // gives 0. Example: "    <Vertices>" gives 4, so each vertex gets 6.
    const int indent = blanks.find_first_not_of (' ') == std::string_view::npos ? static_cast<int> (blanks.size()) : 0;

    annotation_xml::TextOutputStream written;
    // Everything up to the end of <Vertices>'s start tag is kept as it was.
    written.write (markup.data(), contentBegin);
    for (const auto& p : vertices)
    {
        written << annotation_xml::newLine;
        annotation_xml::StartTag vertex (written, "Vertex", indent + 2);
        const auto x = values::formatNumber (p.x);
        const auto y = values::formatNumber (p.y);
        vertex.attribute ("X", std::string_view (x));
        vertex.attribute ("Y", std::string_view (y));
        vertex.closeEmpty();
    }
    written << annotation_xml::newLine;
    annotation_xml::writeSpaces (written, indent);
    written << "</Vertices>";
    // verticesEnd is one past the closing tag, so newEnd is taken just after "</Vertices>" is
    // written.
    const auto newEnd = static_cast<size_t> (written.getPosition());
    // The bytes after the old closing tag follow unchanged.
    written.write (markup.data() + record->verticesEnd, markup.size() - record->verticesEnd);

    record->markup = annotation_markup::Markup (std::move (written.text));
    record->verticesEnd = newEnd;
    recordTree.reset();
}

bool AnnotationPath::readRegionXml (const juce::XmlElement& source)
{
    // A copy is read, so the caller's element is left alone.
    auto copy = std::make_unique<juce::XmlElement> (source);
    return readRegionXml (copy);
}

bool AnnotationPath::readRegionXml (std::unique_ptr<juce::XmlElement>& source)
{
    // Id, Type, Zoom and at least one usable vertex are required. On failure nothing changes and
    // the caller keeps source.
    if (source == nullptr || ! source->hasAttribute ("Id") || ! source->hasAttribute ("Type")
        || ! source->hasAttribute ("Zoom") || completeVertices (source.get()).empty())
        return false;

    element = std::move (source);
    record.reset();
    recordTree.reset();
    shownAttributesRead = false;
    const auto vertices = completeVertices (element.get());
    // getType reads the new element, because the shown attributes were just invalidated.
    const int32_t type = getType();

    const auto anchors = geometry::anchorsWhenRead (type, vertices);
    takeReadShape (makePath (geometry::outlineWhenRead (type, vertices)), anchors.a, anchors.b);
    return true;
}

bool AnnotationPath::measureRegion (const std::vector<Vertex>& given, const juce::Path& newOutline, int32_t type,
                                    double mpp)
{
    const auto vertices = toGeometry (given);
    // Nothing changes when the region has no data (hasXml) or fewer vertices than verticesNeeded
    // gives for the type.
    if (! hasXml() || vertices.empty() || vertices.size() < geometry::verticesNeeded (type))
        return false;

    outline = std::make_shared<const juce::Path> (newOutline);
    ++outlineVersion;
    tellWatcher();
    outlineChanges.fetch_add (1, std::memory_order_relaxed);
    layoutStale = true;
    // Type is written first; this clears the shown attributes, so later getType calls see the new
    // type.
    writeAttribute ("Type", juce::String (type));

    const auto measures = geometry::measure (type, vertices, mpp);
    // Only the measures the geometry gives are written; any other keeps its old value.
    if (measures.length)
        writeAttribute ("Length", juce::String (*measures.length));
    if (measures.area)
        writeAttribute ("Area", juce::String (*measures.area));
    if (measures.lengthMicrons)
        writeAttribute ("LengthMicrons", juce::String (*measures.lengthMicrons));
    if (measures.areaMicrons)
        writeAttribute ("AreaMicrons", juce::String (*measures.areaMicrons));
    if (measures.wholeView)
        wholeView = true;

    const auto anchors = geometry::anchorsWhenMeasured (type, vertices);
    if (anchors.a)
        anchorA = toJuce (*anchors.a);
    if (anchors.b)
        anchorB = toJuce (*anchors.b);

    if (record != nullptr)
    {
        // A region read from a file has its <Vertices>: it was shown.
        writeRecordVertices (geometry::verticesWhenMeasured (type, vertices));
        return true;
    }

    auto* list = annotation_xml::firstChild (*element, "Vertices");
    if (list == nullptr)
        return false;

    // The old vertices are removed even for a preview region.
    list->deleteAllChildElements();
    // A temporary region (a drawing tool's preview) is drawn and dropped;
    // its vertices are never written anywhere.
    if (runtimeId < 0)
        return true;

    // Appending walks the whole child list every time; a long freehand line
    // is written from its end, each vertex put in front, in linear time.
    const auto measured = geometry::verticesWhenMeasured (type, vertices);
    // Prepending from the end keeps the order: for A, B, C it puts C, then B in front, then A,
    // leaving A, B, C.
    for (auto p = measured.rbegin(); p != measured.rend(); ++p)
    {
        auto* vertex = new juce::XmlElement ("Vertex");
        vertex->setAttribute ("X", juce::String (values::formatNumber (p->x)));
        vertex->setAttribute ("Y", juce::String (values::formatNumber (p->y)));
        list->prependChildElement (vertex);
    }
    return true;
}

//==============================================================================
const AnnotationPath::ShownAttributes& AnnotationPath::getShownAttributes() const
{
    if (! shownAttributesRead)
    {
        // Reset first, so a region with neither element nor record reports the defaults.
        shownAttributes = {};
        if (record != nullptr)
        {
            shownAttributes.type = record->type;
            shownAttributes.selected = record->selected;
            shownAttributes.negative = record->negative;
            shownAttributes.hasText = record->text.isNotEmpty();
        }
        else if (element != nullptr)
        {
            // A "Type" that is no number names no shape: nothing is built or drawn.
            shownAttributes.type = values::parseInt (utf8View (element->getStringAttribute ("Type"))).value_or (RegionType_Unset);
            shownAttributes.selected = values::parseBool (utf8View (element->getStringAttribute ("Selected")));
            shownAttributes.negative = values::parseBool (utf8View (element->getStringAttribute ("NegativeROA")));
            shownAttributes.hasText = element->getStringAttribute ("Text").isNotEmpty();
        }
        shownAttributesRead = true;
    }
    return shownAttributes;
}

int32_t AnnotationPath::getType() const
{
    return getShownAttributes().type;
}

int32_t AnnotationPath::getId() const
{
    if (record != nullptr)
        return record->id;
    // -1 without any data; 0 for an Id that is not a number.
    if (element == nullptr)
        return -1;
    return values::parseInt (utf8 (element->getStringAttribute ("Id"))).value_or (0);
}

bool AnnotationPath::isNegative() const
{
    return getShownAttributes().negative;
}

bool AnnotationPath::isSelected() const
{
    return getShownAttributes().selected;
}

juce::String AnnotationPath::getText() const
{
    if (record != nullptr)
        return record->text;
    return attribute ("Text");
}

double AnnotationPath::getLengthMicrons() const
{
    if (record != nullptr)
        return record->lengthMicrons;
    if (element == nullptr)
        return 0.0;
    return values::parseNumber (utf8 (element->getStringAttribute ("LengthMicrons"))).value_or (0.0);
}

bool AnnotationPath::setText (const juce::String& text)
{
    // An unlabelled region gets no editor here, so setText fails for it.
    if (! hasXml() || ensureLabelEditor() == nullptr)
        return false;

    // Control characters would be written as references that XML 1.0
    // readers refuse, making the whole file unreadable.
    const auto clean = juce::String::fromUTF8 (values::cleanLabelText (utf8 (text)).c_str());
    // Unchanged text writes nothing, notifies nobody and returns false.
    if (clean == getText())
        return false;

    writeAttribute ("Text", clean);
    // The editor shows the cleaned text, and the bounds are redone for its size.
    labelEditor->takeText (getShownLabel().lines);
    updateBounds();
    return true;
}

void AnnotationPath::setZoomAttribute (double zoomValue)
{
    writeAttribute ("Zoom", juce::String (values::formatNumber (zoomValue)));
}

void AnnotationPath::setIdAttribute (int32_t id)
{
    writeAttribute ("Id", juce::String (id));
}

void AnnotationPath::setSelectedAttribute (bool selected)
{
    writeAttribute ("Selected", selected ? "1" : "0");
}

void AnnotationPath::setLineColor (juce::Colour newColour)
{
    labelColour = newColour;
    if (labelEditor != nullptr)
    {
        // The editor keeps its picture until it is told to paint again.
        if (labelEditor->findColour (juce::TextEditor::backgroundColourId) != newColour)
        {
            labelEditor->setColour (juce::TextEditor::backgroundColourId, newColour);
            labelEditor->repaint();
        }
        updateLabelLook();
    }
    // The crop area is always grey, whatever layer colour it is given.
    const auto given = getType() == RegionType_Crop ? juce::Colour (80, 80, 80) : newColour;
    // The watcher hears only of a real change in the drawn colour, but the region repaints either
    // way.
    if (given != colour)
    {
        colour = given;
        tellWatcher();
    }
    repaint();
}

void AnnotationPath::setImageSize (int width, int height)
{
    // The sizes are compared before they are stored; any change makes the layout stale.
    if (width != imageWidth || height != imageHeight)
        layoutStale = true;
    imageWidth = width;
    imageHeight = height;
}

bool AnnotationPath::setViewOffset (int x, int y)
{
    // Returns whether the offset moved. Only then is the layout marked stale.
    if (x == viewOffsetX && y == viewOffsetY)
        return false;
    viewOffsetX = x;
    viewOffsetY = y;
    layoutStale = true;
    return true;
}

//==============================================================================
juce::Rectangle<int> AnnotationPath::getVertexBounds() const
{
    return toJuce (geometry::vertexBounds (currentVertices()));
}

void AnnotationPath::clipToImage()
{
    // The vertex bounds are clipped to the image, and the region becomes that rectangle, given by
    // two corners. measureRegion writes its vertices and measures under the current type.
    const auto b = geometry::clipToImage (geometry::vertexBounds (currentVertices()), imageWidth, imageHeight);
    const std::vector<Vertex> corners { { static_cast<double> (b.x), static_cast<double> (b.y) },
                                       { static_cast<double> (b.x) + b.width, static_cast<double> (b.y) + b.height } };
    juce::Path rectangle;
    rectangle.addRectangle (static_cast<float> (b.x), static_cast<float> (b.y), static_cast<float> (b.width),
                            static_cast<float> (b.height));
    measureRegion (corners, rectangle, getType(), micronsPerPixel);
    updateBounds();
    repaint();
}

std::pair<juce::AffineTransform, float> AnnotationPath::getDisplayTransform() const
{
    const auto t = geometry::displayTransform (rotation, zoom, imageWidth, imageHeight);
    return { toJuce (t), t.scale };
}

std::pair<int, int> AnnotationPath::getLabelSize()
{
    geometry::LabelInput in;
    in.hasEditor = labelEditor != nullptr;
    // With no editor there is no label, so the size is 0 by 0.
    if (! in.hasEditor)
        return { 0, 0 };

    const auto text = getText();
    in.readOnly = labelEditor->isReadOnly();
    in.textEmpty = text.isEmpty();
    in.selected = isSelected();
    in.editorHeight = labelEditor->getHeight();

    const auto border = labelEditor->getBorder();
    in.borderLeft = border.getLeft();
    in.borderRight = border.getRight();
    in.borderTop = border.getTop();
    in.borderBottom = border.getBottom();

    // Text sizes are passed only for a read-only label with text; an editable or empty one is
    // sized from the editor's height and border.
    if (in.readOnly && ! in.textEmpty)
    {
        const auto& shown = getShownLabel();
        in.textWidth = shown.width;
        in.textHeight = shown.height;
    }

    const auto size = geometry::labelSize (in);
    // The empty box is 16 wide and the font height plus 12 tall, the same as in expandEmptyLabel.
    if (size.showEmptyBox)
        labelEditor->setBounds (labelEditor->getX(), labelEditor->getY(), 16,
                                static_cast<int> (geometry::labelFontHeight + 12.0f));
    return { size.width, size.height };
}

const AnnotationPath::ShownLabel& AnnotationPath::getShownLabel()
{
    // The same string as before is found at once: a region hands out the
    // text it holds, not a copy.
    const auto text = getText();
    if (text == shownLabel.source)
        return shownLabel;
    // The lines and their size are recomputed only when the text differs from the cached source.
    const auto shown = label_text::shownLines (text);
    shownLabel.source = text;
    shownLabel.lines = shown.lines;
    shownLabel.width = shown.width;
    shownLabel.height = shown.height;
    return shownLabel;
}

juce::Rectangle<int> AnnotationPath::getDrawnLabelBounds (juce::Rectangle<int> shown)
{
    // Cached per shown area; writeAttribute, getElement and updateBounds clear it.
    if (drawnLabelBounds && drawnLabelShown == shown)
        return *drawnLabelBounds;
    drawnLabelShown = shown;
    if (! hasText() || getOutline().isEmpty())
        return {};

    const auto& label = getShownLabel();
    const auto size = label_text::boxSize (label.width, label.height);
    const auto t = geometry::displayTransform (rotation, zoom, imageWidth, imageHeight);
    const auto b = getOutline().getBoundsTransformed (toJuce (t));
    const auto l = geometry::layout (t, rotation, { b.getX(), b.getY(), b.getWidth(), b.getHeight() }, size.width,
                                     size.height, viewOffsetX, viewOffsetY,
                                     { shown.getX(), shown.getY(), shown.getWidth(), shown.getHeight() });
    // l.label is relative to the component, so it is shifted by the component's origin.
    drawnLabelBounds = toJuce (l.label) + juce::Point<int> (l.component.x, l.component.y);
    return *drawnLabelBounds;
}

void AnnotationPath::updateBounds()
{
    // A label shows on a selected region (an empty one as a small box to
    // type into) and, with text, on a region on the view; the document
    // draws the others without one. A region off every view has no editor
    // (it is made when the region joins one).
    if (labelled && labelEditor == nullptr && getParentComponent() != nullptr && (isSelected() || hasText()))
        ensureLabelEditor();

    const auto t = geometry::displayTransform (rotation, zoom, imageWidth, imageHeight);
    const auto transform = toJuce (t);
    const auto b = getOutline().getBoundsTransformed (transform);
    // Measured before the layout, because getLabelSize may first resize an empty box.
    const auto [labelWidth, labelHeight] = getLabelSize();

    // What the window shows of the view: the label is kept on the screen.
    geometry::IntRect shown;
    if (auto* view = getParentComponent())
        if (auto* viewport = view->findParentComponentOfClass<juce::Viewport>();
            viewport != nullptr && viewport->getViewedComponent() == view)
        {
            const auto area = viewport->getViewArea();
            shown = { area.getX(), area.getY(), area.getWidth(), area.getHeight() };
        }

    const auto l = geometry::layout (t, rotation, { b.getX(), b.getY(), b.getWidth(), b.getHeight() },
                                     labelWidth, labelHeight, viewOffsetX, viewOffsetY, shown);
    displayedWidth = l.displayedWidth;
    displayedHeight = l.displayedHeight;
    moveX = l.moveX;
    moveY = l.moveY;

    // The display outline is rebuilt on its next request, under the new placement.
    displayOutlineMade = false;
    layoutStale = false;
    drawnLabelBounds.reset();

    setBounds (toJuce (l.component));
    if (labelEditor != nullptr)
    {
        labelEditor->setBounds (toJuce (l.label));
        // A region with nothing to draw (too few usable vertices, a type this
        // system does not draw) shows no label either: it would float at the
        // image's corner, belonging to nothing on screen.
        labelEditor->setVisible (! isOutlineEmpty());
        updateLabelLook();
    }
}

const juce::Path& AnnotationPath::getDisplayOutline() const
{
    if (! displayOutlineMade)
    {
        displayOutline = getOutline();
        displayOutline.applyTransform (getPlacement());
        displayOutlineMade = true;
    }
    return displayOutline;
}

bool AnnotationPath::follow (double exactZoomPercent, int32_t newRotation)
{
    // Exact comparison. A stale layout forces an update even when zoom and rotation are unchanged.
    if (exactZoomPercent == zoom && newRotation == rotation && ! layoutStale)
        return false;
    zoom = exactZoomPercent;
    rotation = newRotation;
    updateBounds();
    return true;
}

bool AnnotationPath::isBeingEdited() const
{
    // A region counts as edited while a tool holds it, a handle is grabbed, or its label is
    // writable.
    return editTool != nullptr || editHandle >= 0 || (labelEditor != nullptr && ! labelEditor->isReadOnly());
}

bool AnnotationPath::hasText() const
{
    return getShownAttributes().hasText;
}

juce::Rectangle<float> AnnotationPath::getOutlineBounds() const
{
    // Recomputed only when outlineVersion has moved since the last call.
    if (outlineBoundsVersion != outlineVersion)
    {
        outlineBounds = getOutline().getBounds();
        outlineBoundsVersion = outlineVersion;
    }
    return outlineBounds;
}

void AnnotationPath::updateLabelLook()
{
    if (labelEditor == nullptr)
        return;
    const auto background = labelEditor->findColour (juce::TextEditor::backgroundColourId);
    const auto look = geometry::labelLook (labelEditor->isReadOnly(), labelEditor->isEmpty(), background.getRed(),
                                           background.getGreen(), background.getBlue(), background.getAlpha());
    // Read-only state, emptiness and background colour decide whether the box is drawn and which
    // ink it uses.
    labelEditor->setBoxShown (look.drawn);

    // The look's caret and text colours are made for its own white boxes;
    // this box takes the layer's colour.
    const auto ink = look.blackInk ? juce::Colours::black : juce::Colours::white;
    if (labelEditor->findColour (juce::TextEditor::textColourId) != ink)
    {
        // Existing text is recoloured only when the ink changes, sparing the buffered image a
        // redraw.
        labelEditor->applyColourToAllText (ink, true);
        labelEditor->repaint();
    }
    labelEditor->setColour (juce::CaretComponent::caretColourId, ink);
}

//==============================================================================
void RegionLabelEditor::setBoxShown (bool shown)
{
    if (shown != boxShown)
    {
        // The box repaints only when the shown state changes.
        boxShown = shown;
        repaint();
    }
}

void RegionLabelEditor::setWrapping (bool wrap)
{
    if (wrap != wrapping)
    {
        wrapping = wrap;
        // The second argument turns word wrapping on or off.
        setMultiLine (true, wrap);
    }
}

void RegionLabelEditor::wrapAsTextAllows()
{
    // The text wraps unless label_text finds a run wider than a line.
    setWrapping (! label_text::hasRunWiderThanALine (getText()));
}

void RegionLabelEditor::takeText (const juce::String& text)
{
    setWrapping (! label_text::hasRunWiderThanALine (text));
    setText (text, false);
}

void RegionLabelEditor::selectWordAt (juce::Point<int> position)
{
    // A word: letters, digits and any character past ASCII, as the
    // toolkit's editor takes one.
    const auto inWord = [] (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c) || c > 128; };
    const auto text = getText();
    const auto start = text.getCharPointer();
    // The scan goes forward from the clicked index, then backward. Example: in "foo bar" a click
    // on index 5 gives from 4 and last 7, selecting "bar".
    const int at = getTextIndexAt (position);
    auto end = start + at;
    int last = at;
    while (! end.isEmpty() && inWord (*end))
    {
        ++end;
        ++last;
    }
    auto first = start + at;
    int from = at;
    while (first != start)
    {
        auto before = first;
        --before;
        if (! inWord (*before))
            break;
        first = before;
        --from;
    }
    // last is one past the word, so the range is {from, last}.
    setHighlightedRegion ({ from, last });
}

void RegionLabelEditor::insertTextAtCaret (const juce::String& textToInsert)
{
    // Decided before the text goes in: the editor lays it out at once, and
    // hears of the change only later.
    if (wrapping && textToInsert.isNotEmpty())
    {
        // The runs the new text joins: from the blank before the selection
        // to the blank after it.
        const auto text = getText();
        const auto selected = getHighlightedRegion();
        const auto start = text.getCharPointer();
        // The pointers step by characters, matching the editor's character indices.
        const auto caret = start + selected.getStart();
        const auto selectionEnd = caret + selected.getLength();
        auto from = caret;
        while (from != start)
        {
            auto before = from;
            --before;
            if (before.isWhitespace())
                break;
            from = before;
        }
        auto to = selectionEnd;
        while (! to.isEmpty() && ! to.isWhitespace())
            ++to;
        // The joined run is tested with the new text replacing the selection. Wrapping is only
        // switched off here; takeText and wrapAsTextAllows can switch it back on.
        if (label_text::hasRunWiderThanALine (juce::String (from, caret) + textToInsert + juce::String (selectionEnd, to)))
            setWrapping (false);
    }
    juce::TextEditor::insertTextAtCaret (textToInsert);
}

void RegionLabelEditor::paint (juce::Graphics& g)
{
    // A hidden box draws nothing, neither itself nor over its children.
    if (boxShown)
        juce::TextEditor::paint (g);
}

void RegionLabelEditor::paintOverChildren (juce::Graphics& g)
{
    if (boxShown)
        juce::TextEditor::paintOverChildren (g);
}

//==============================================================================
void AnnotationPath::rotationChanged (int32_t newRotation)
{
    // Relayout happens only when the rotation really changes.
    if (newRotation != rotation)
    {
        rotation = newRotation;
        updateBounds();
    }
}

void AnnotationPath::zoomChanged (double, double exactZoomPercent)
{
    // Regions follow the painted tiles, which the exact zoom measures.
    if (exactZoomPercent != zoom)
    {
        zoom = exactZoomPercent;
        updateBounds();
    }
}

//==============================================================================
void AnnotationPath::setSelectedById (int32_t id)
{
    // The region whose runtimeId matches is selected. Any other region that was selected is
    // deselected and its label collapsed.
    if (id == runtimeId)
    {
        setSelectedAttribute (true);
        expandEmptyLabel();
        repaint();
    }
    else if (isSelected())
    {
        commitLabel();
        setSelectedAttribute (false);
        commitLabel();
        collapseEmptyLabel();
        repaint();
    }
}

void AnnotationPath::expandEmptyLabel()
{
    if (labelEditor == nullptr && getParentComponent() == nullptr)
        return;
    // Only a read-only, empty label is expanded; one being typed in or holding text is left as it
    // is.
    if (ensureLabelEditor() == nullptr || ! labelEditor->isReadOnly() || ! labelEditor->isEmpty())
        return;
    labelEditor->setBounds (labelEditor->getX(), labelEditor->getY(), 16,
                            static_cast<int> (geometry::labelFontHeight + 12.0f));
    updateBounds();
}

void AnnotationPath::collapseEmptyLabel()
{
    if (labelEditor == nullptr)
        return;
    // Hides the caret and stops clicks from taking focus. An empty label then shrinks to nothing
    // and the bounds are redone.
    labelEditor->setCaretVisible (false);
    labelEditor->setMouseClickGrabsKeyboardFocus (false);
    if (labelEditor->isEmpty())
    {
        labelEditor->setSize (0, 0);
        updateBounds();
    }
}
