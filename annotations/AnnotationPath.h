#pragma once
// One annotation region: its <Region> element of the annotation file, its
// geometry in image pixels, and a transparent component over the image view
// that draws the shape at the view's zoom and rotation. Regions are shared
// through reference counts (a layer, the view, the annotations dialog); the
// view's child list and listener registry do not own them. The view and its
// viewport know a region as a ViewAnnotationRegion.

#include "annotations/AnnotationPathListener.h"
#include "annotations/RegionDrawing.h"
#include "annotations/RegionGeometry.h"
#include "annotations/RegionRecord.h"
#include "annotations/RegionStrokeCache.h"
#include "annotations/ToolRules.h"
#include "views/ViewAnnotationRegion.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class AnnotationPath;
class AnnotationToolBase;
class RegionWatcher;

namespace annotation_reader
{
    struct ReadRegion;
}

// Listens to the mouse on a region's label editor and its children: a
// release gives the editor the keyboard focus, a double click makes a
// read-only label editable.
class TextEditMouseListener : public juce::MouseListener
{
public:
    TextEditMouseListener (juce::TextEditor* labelEditor, AnnotationPath* owner)
        : editor (labelEditor), region (owner) {}

    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    juce::TextEditor* editor = nullptr;
    AnnotationPath* region = nullptr;
};

// A region's label editor. Its box is hidden while the label is empty and
// not being typed: it draws nothing then, yet still takes the double click
// that opens the label for typing.
//
// The toolkit's editor wraps a run without spaces that is wider than a line
// by laying out all that is left of it again for every line: seconds a
// keystroke in a pasted report of a script without spaces. A text holding
// such a run is typed on lines that do not wrap, scrolled to the caret; the
// editor stops wrapping before such a run is put in (typed or pasted), and
// wraps again once the text holds none.
class RegionLabelEditor : public juce::TextEditor
{
public:
    void setBoxShown (bool shown);
    bool isBoxShown() const { return boxShown; }

    // Wraps its lines unless its text holds a run wider than a line; the
    // second form decides before it takes a new text.
    void wrapAsTextAllows();
    void takeText (const juce::String& text);
    bool isWrapping() const { return wrapping; }

    // Selects the word at a point, as a double click on the editor does.
    void selectWordAt (juce::Point<int> position);

    void insertTextAtCaret (const juce::String& textToInsert) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;

private:
    bool boxShown = false;
    bool wrapping = true;
    void setWrapping (bool wrap);
};

// The bases, in order: Component, ParamListener and qn_refcount (through
// ViewAnnotationRegion), TextEditor::Listener, AnnotationPathListenerHandler.
// Vertices and anchors are in image pixels of level 0.
class AnnotationPath : public ViewAnnotationRegion,
                       public juce::TextEditor::Listener,
                       public AnnotationPathListenerHandler
{
public:
    // A new region with one reference for the caller. A full region is made
    // for the document (runtime id, the complete attribute set); a temporary
    // one previews a drawing (runtime id -1, the first four attributes).
    static AnnotationPath* create (bool full, bool withLabel);

    // A region that is about to read its element from a file: label editor,
    // runtime id, no element yet. One reference for the caller.
    static AnnotationPath* createFromXml();

    // Takes over a <Region> element when it has "Id", "Type", "Zoom" and a
    // <Vertices> child with at least one complete vertex; builds outline and
    // anchors from the complete vertices. The element is written back as it
    // came until the region is edited. The first form copies the element;
    // the second takes it when it reads and leaves a refused one with the
    // caller.
    bool readRegionXml (const juce::XmlElement& element);
    bool readRegionXml (std::unique_ptr<juce::XmlElement>& element);

    // Takes over a region the reader found it can show: its markup and what
    // is read of it, its outline and anchors. Until something changes it,
    // the region is written back as that markup, byte for byte; a change of
    // an attribute ("Selected", "Text", "Id", "Zoom", the measures) or of
    // the vertices is made in the markup, which keeps the rest as it was.
    void readRecord (annotation_reader::ReadRegion&& read);

    // Whether the region has its XML (an element or a record), and writes
    // it, its first line indented by indent.
    bool hasXml() const { return element != nullptr || record != nullptr; }
    void writeXml (juce::OutputStream& out, int indent) const;

    // Takes the finished vertices and outline of a drawing: writes "Type",
    // the measures and the vertices, sets the anchors.
    bool measureRegion (const std::vector<Vertex>& vertices, const juce::Path& outline, int32_t type,
                        double micronsPerPixel) override;

    int32_t getType() const override;
    int32_t getId() const;
    bool isSelected() const;
    juce::String getText() const;
    double getLengthMicrons() const;
    // How far past a ruler's end, on the screen, its handle and end tick
    // reach: what its label keeps clear of.
    static float rulerEndReach();

    // The label text; characters XML 1.0 cannot carry are dropped.
    bool setText (const juce::String& text);
    void setZoomAttribute (double zoom) override;
    void setLineColor (juce::Colour colour) override;
    juce::Colour getLineColor() const { return colour; }
    // The colour its line is drawn in (a ruler's is grey).
    juce::Colour getLineShade() const { return region_drawing::lineShadeOf (getType(), colour); }
    bool isOutlineEmpty() const { return getOutline().isEmpty(); }

    // The region's number in its layer ("Id") and its "Selected" flag.
    void setIdAttribute (int32_t id);
    void setSelectedAttribute (bool selected) override;

    juce::Rectangle<int> getVertexBounds() const override;
    void clipToImage();

    // The view's transform for the current zoom and rotation, and its scale.
    std::pair<juce::AffineTransform, float> getDisplayTransform() const;
    void updateBounds() override;
    std::pair<int, int> getLabelSize();

    // The label as its box shows it when no one types into it: at most a
    // few lines of its text (see label_text), and the size they take. Made
    // again when the text changes.
    struct ShownLabel
    {
        juce::String source, lines;
        float width = 0.0f, height = 0.0f;
    };
    const ShownLabel& getShownLabel();
    // The colour of the label's box: the layer's.
    juce::Colour getLabelColour() const { return labelColour; }
    // Where the box of a label the document draws goes, for a region that
    // is not on the view, laid out for the view as it is (see follow): the
    // view's coordinates, kept to shown (the part of the view on the screen,
    // empty when not known) as a component's label is. Placed when the
    // region is laid out and again when shown moves (a pan pushes a box
    // kept to the old edge of the screen back beside its region). Empty
    // without text.
    juce::Rectangle<int> getDrawnLabelBounds (juce::Rectangle<int> shown);

    // With a cache, the shape's line (a ruler's line and ticks, an arrow's
    // body) is filled from the pixel runs kept for this layout instead of
    // being stroked again. With keepInside, nothing is drawn outside it.
    void drawRegion (juce::Graphics& g, const juce::AffineTransform& transform, juce::Colour lineColour, float scale,
                     RegionStrokeCache* cache = nullptr, const juce::Rectangle<int>* keepInside = nullptr);
    void paint (juce::Graphics& g) override;
    // What paint draws, in the region's coordinates as laid out.
    void paintShape (juce::Graphics& g);

    // A region that is not on a view hears of no zoom or rotation: whoever
    // hits it lays it out for the view's first. True when the layout
    // changed.
    bool follow (double exactZoomPercent, int32_t newRotation);
    // Whether the region is being worked on: a handle held, or its label
    // typed in.
    bool isBeingEdited() const;
    // Whether "Text" holds anything (read with the shown attributes).
    bool hasText() const;
    // The bounds of the outline in image pixels, as drawn (no line width).
    juce::Rectangle<float> getOutlineBounds() const;
    // Counts every change of any region's outline, in any document: what
    // an index of outlines checks to know it is still right.
    static uint64_t getOutlineChanges() { return outlineChanges.load (std::memory_order_relaxed); }
    // The same for the labels' texts.
    static uint64_t getLabelChanges() { return labelChanges.load (std::memory_order_relaxed); }

    void resized() override;
    void childBoundsChanged (juce::Component* child) override;
    void childrenChanged() override;

    // --- Selection, handles and editing.
    //
    // A selected region takes presses on its handles (and on its label);
    // every other press falls through to the view, which selects by outline
    // on the release. From a press on a handle to the release the region
    // covers the area the pointer can reach and reshapes itself through a
    // tool of its type; the release writes the new shape and reports it.

    // Whether a point of the region's coordinates hits the drawn outline.
    bool hitTestOutline (juce::Point<float> regionPoint) const;
    // The handle under a point of the region's coordinates, -1 for none.
    int hitTestHandle (int x, int y) const;
    bool hitTest (int x, int y) override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // The same without a mouse: positions in the region's coordinates at
    // the time of the event, distances from the press in whole pixels.
    // pressHandle is true when an edit started.
    bool pressHandle (juce::Point<int> position);
    void dragHandle (juce::Point<float> position, tool_rules::Distance distanceFromPress);
    void releaseHandle (tool_rules::Distance distanceFromPress);

    int getEditHandle() const { return editHandle; }
    AnnotationToolBase* getEditTool() const { return editTool.get(); }
    juce::Point<int> getDragOrigin() const { return { dragOriginX, dragOriginY }; }

    // --- The label.

    // Ends the editing of the label: read-only again, its text written to
    // "Text"; a changed text marks the document modified and is reported.
    void commitLabel();
    // A double click on the label: it becomes editable and takes the focus.
    // A label too long to be typed in its box (see label_text) is kept as it
    // is, and the user is told (refuseLongLabel, which is true then).
    void startLabelEditing();
    bool refuseLongLabel();
    // A click on the label: it takes the keyboard focus and shows its caret.
    void focusLabel();

    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    void textEditorFocusLost (juce::TextEditor&) override;
    void textEditorTextChanged (juce::TextEditor&) override;

    void rotationChanged (int32_t rotation) override;
    void channelChanged (int32_t, bool) override {}
    void zoomChanged (double zoomPercent, double exactZoomPercent) override;
    void filterAdded (ImageFilter*) override {}
    void filterRemoved (ImageFilter*) override {}
    void filterChanged (ImageFilter*) override {}

    // Selects this region when the id is its runtime id, else deselects it.
    void setSelectedById (int32_t runtimeId);
    void expandEmptyLabel() override;
    void collapseEmptyLabel();

    int32_t getRuntimeId() const { return runtimeId; }

    // The index of the document the region belongs to, which hears of
    // every change of what the region shows, and the region's place there.
    void setWatcher (RegionWatcher* newWatcher, uint32_t slot)
    {
        watcher = newWatcher;
        watchSlot = slot;
    }
    RegionWatcher* getWatcher() const { return watcher; }
    uint32_t getWatchSlot() const { return watchSlot; }
    // The region's XML as an element tree. Whoever holds it writable may
    // change what the region shows: its type, selection and dashes are read
    // again before the next paint, and a region read from a file is written
    // from the tree from then on. Read-only, a region read from a file
    // stays what it was read as (the tree is a copy made for the asking).
    juce::XmlElement* getElement();
    const juce::XmlElement* getElement() const;
    // The label editor of a region that has a label, made when first asked
    // for; null for a region without one.
    juce::TextEditor* getLabelEditor() override;
    bool hasLabel() const { return labelled; }
    // Whether the label editor exists now (a region's label is made only
    // when it is shown, typed or asked for).
    bool hasLabelEditor() const { return labelEditor != nullptr; }
    // Drops the label editor while it is not being typed in; it is made
    // again, from "Text", when next needed.
    void releaseLabelEditor();

    void setImageSize (int width, int height) override;
    // Returns whether the offset changed; the caller lays the region out.
    bool setViewOffset (int x, int y) override;
    juce::Point<int> getViewOffset() const override { return { viewOffsetX, viewOffsetY }; }
    void setMicronsPerPixel (double mpp) { micronsPerPixel = mpp; }
    double getMicronsPerPixel() const { return micronsPerPixel; }

    Vertex getAnchorA() const { return anchorA; }
    Vertex getAnchorB() const { return anchorB; }
    const juce::Path& getOutline() const { return outline != nullptr ? *outline : noOutline(); }
    // The outline as it is now, shared: it is never changed, only replaced,
    // so whoever holds it may read it on any thread.
    std::shared_ptr<const juce::Path> getSharedOutline() const { return outline; }
    // What drawing the shape needs (its outline, type, anchors and flags);
    // the outline it points to is the region's own.
    region_drawing::Look getLook() const;
    const juce::Path& getDisplayOutline() const;
    bool isWholeView() const { return wholeView; }
    int getRotation() const { return rotation; }
    double getZoom() const { return zoom; }
    juce::Point<int> getDisplayedImageSize() const { return { displayedWidth, displayedHeight }; }

    // The complete vertices of the element ("X" and "Y" both numbers within
    // +-2^28), in order.
    std::vector<Vertex> getVertices() const;

    // The crop handle's picture, shared by every region. Made on the message
    // thread by the first region factory that runs; deleted by the main
    // window when it shuts down.
    static const juce::Drawable* getCropIcon() { return cropIcon; }
    static void deleteCropIcon();

    // Turns an outline description into a path.
    static juce::Path makePath (const region_geometry::Outline& outline);

    ~AnnotationPath() override;

private:
    explicit AnnotationPath (bool withLabel);

    std::unique_ptr<RegionLabelEditor> labelEditor;
    bool labelled = false;
    TextEditMouseListener mouseListener;
    // The XML: an element tree (a region drawn here, or given one), or the
    // record of a region read from a file; never both.
    std::unique_ptr<juce::XmlElement> element;
    std::unique_ptr<RegionRecord> record;
    mutable std::unique_ptr<juce::XmlElement> recordTree;   // a copy asked for read-only
    Vertex anchorA, anchorB;
    int32_t runtimeId = -1;
    RegionWatcher* watcher = nullptr;
    uint32_t watchSlot = 0;
    // Tells the watcher that what the region shows may have changed.
    void tellWatcher();
    std::shared_ptr<const juce::Path> outline;
    static const juce::Path& noOutline();
    // The outline as laid out, made when asked for: most regions of a large
    // document are drawn from their kept runs and never hit.
    mutable juce::Path displayOutline;
    mutable bool displayOutlineMade = false;
    // Something the layout depends on changed while nobody laid it out.
    bool layoutStale = true;
    int rotation = 0;
    double zoom = 0.0;
    int imageWidth = 0, imageHeight = 0;
    int viewOffsetX = 0, viewOffsetY = 0;
    int displayedWidth = 0, displayedHeight = 0;
    juce::Colour colour { juce::Colours::transparentBlack };
    juce::Colour labelColour { juce::Colours::transparentBlack };
    ShownLabel shownLabel;
    // The drawn label's box as last placed, and the part of the view shown
    // then; made again after a layout or once another part is shown.
    std::optional<juce::Rectangle<int>> drawnLabelBounds;
    juce::Rectangle<int> drawnLabelShown;
    int editHandle = -1;
    std::unique_ptr<AnnotationToolBase> editTool;
    int dragOriginX = 0, dragOriginY = 0;
    double micronsPerPixel = 0.0;
    bool wholeView = false;

    // The move that puts the shape 8 pixels inside the component.
    float moveX = 0.0f, moveY = 0.0f;

    // The line as laid out now, kept between repaints; the outline's
    // version tells it when the shape changed.
    RegionStrokeCache strokeCache;
    uint32_t outlineVersion = 0;

    // "Type", "Selected" and "NegativeROA" as last read from the element:
    // every repaint and hit test asks for them, and finding an attribute
    // by name costs a string comparison per attribute before it. Read again
    // after every write to the element and whenever it is handed out
    // writable.
    struct ShownAttributes
    {
        int32_t type = RegionType_Unset;
        bool selected = false;
        bool negative = false;
        bool hasText = false;
    };
    mutable ShownAttributes shownAttributes;
    mutable bool shownAttributesRead = false;
    const ShownAttributes& getShownAttributes() const;

    // While a handle is dragged: the rectangle the region covers and the
    // transform from image pixels to the region's coordinates then.
    juce::Rectangle<int> editBounds;
    juce::AffineTransform editTransform;

    static juce::Drawable* cropIcon;
    static void loadCropIcon();
    static std::atomic<uint64_t> outlineChanges;
    static std::atomic<uint64_t> labelChanges;

    // The label editor, made for a region with a label when first needed.
    RegionLabelEditor* ensureLabelEditor();
    // The outline's bounds, kept for its version.
    mutable juce::Rectangle<float> outlineBounds;
    mutable uint32_t outlineBoundsVersion = ~uint32_t (0);
    static int32_t takeRuntimeId();

    // Paints without the toolkit's clip to the bounds while every child
    // lies inside them.
    void updatePaintClipping();

    // The label's box shown or hidden, its text and caret in the ink that
    // reads on its colour; after every change of its state, text or colour.
    void updateLabelLook();

    // The transform that places the shape in the component as laid out.
    juce::AffineTransform getPlacement() const;
    // "NegativeROA": the outline is drawn dashed when not selected.
    bool isNegative() const;
    // An edit of this annotation ended: its view's document is marked
    // modified and the main window told.
    void annotationEdited();
    void drawHandle (juce::Graphics& g, juce::Point<float> centre, juce::Colour fill) const;
    juce::String attribute (const char* name) const;
    // Writes an attribute of the element or the record.
    void writeAttribute (const char* name, const juce::String& value);
    // The vertices that are drawn: "X" and "Y" both coordinates.
    std::vector<region_geometry::Point> currentVertices() const;
    // The record's <Vertices> given these vertices ("%.9g").
    void writeRecordVertices (const std::vector<region_geometry::Point>& vertices);
    // The outline and anchors of a region read, its label's text; an empty
    // label box shown when it is selected.
    void takeReadShape (juce::Path shape, std::optional<region_geometry::Point> a, std::optional<region_geometry::Point> b);

    JUCE_DECLARE_NON_COPYABLE (AnnotationPath)
};
