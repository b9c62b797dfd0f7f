// Working with a region on the view: hitting its outline and handles, the
// cursors over them, reshaping it through a tool of its type, and editing
// its label. What an edit ends with: a crop area tells its listeners its new
// bounds, the profile line moves the docked graph, any other region marks
// its view's document modified.

#include "annotations/AnnotationPath.h"

#include "annotations/AnnotationCommands.h"
#include "annotations/AnnotationSet.h"
#include "annotations/AnnotationTools.h"
#include "annotations/LabelText.h"
#include "annotations/RegionHandles.h"
#include "platform/gui/UserDialogs.h"
#include "views/AnnotationHost.h"

namespace
{
    region_geometry::Point transformed (juce::Point<double> p, const juce::AffineTransform& t)
    {
        double x = p.x, y = p.y;
        t.transformPoint (x, y);
        return { x, y };
    }
}

juce::AffineTransform AnnotationPath::getPlacement() const
{
    return getDisplayTransform().first.translated (moveX, moveY);
}

//==============================================================================
bool AnnotationPath::hitTestOutline (juce::Point<float> regionPoint) const
{
    return region_handles::outlineHit (getDisplayOutline(), regionPoint);
}

int AnnotationPath::hitTestHandle (int x, int y) const
{
    const auto placement = getPlacement();
    return region_handles::hitTestHandle (getType(), transformed (anchorA, placement), transformed (anchorB, placement),
                                          x, y);
}

bool AnnotationPath::hitTest (int x, int y)
{
    if (editTool != nullptr)
        return false;
    if (labelEditor != nullptr && labelEditor->isVisible() && labelEditor->getBounds().contains (x, y))
        return true;
    return isSelected() && hitTestHandle (x, y) != region_handles::noHandle;
}

void AnnotationPath::mouseMove (const juce::MouseEvent& e)
{
    if (const auto cursor = region_handles::cursorForHandle (hitTestHandle (e.x, e.y)))
        setMouseCursor (*cursor);
}

void AnnotationPath::mouseEnter (const juce::MouseEvent& e)
{
    mouseMove (e);
}

void AnnotationPath::mouseDown (const juce::MouseEvent& e)
{
    pressHandle (e.getPosition());
}

void AnnotationPath::mouseDrag (const juce::MouseEvent& e)
{
    dragHandle (e.position, { e.getDistanceFromDragStartX(), e.getDistanceFromDragStartY() });
}

void AnnotationPath::mouseUp (const juce::MouseEvent& e)
{
    releaseHandle ({ e.getDistanceFromDragStartX(), e.getDistanceFromDragStartY() });
}

//==============================================================================
bool AnnotationPath::pressHandle (juce::Point<int> position)
{
    auto* view = getParentComponent();
    if (view == nullptr || editTool != nullptr)
        return false;

    const int handle = hitTestHandle (position.x, position.y);
    if (handle == region_handles::noHandle)
        return false;
    editHandle = handle;

    // The region covers every place the pointer can reach while it drags, so
    // that it sees the whole drag; the drag origin keeps the shape where it
    // was drawn.
    const int32_t type = getType();
    const bool whole = type == RegionType_Crop || type == RegionType_Graph;
    if (whole)
        wholeView = true;
    const auto r = region_handles::editRectangle (whole, view->getPosition(), view->getWidth(), view->getHeight(),
                                                  { viewOffsetX, viewOffsetY });
    editBounds = { r.x, r.y, r.width, r.height };
    dragOriginX = getX() - r.x;
    dragOriginY = getY() - r.y;
    const auto labelPosition = labelEditor != nullptr ? labelEditor->getPosition() : juce::Point<int>();
    setBounds (editBounds);
    if (labelEditor != nullptr)
        labelEditor->setTopLeftPosition (labelPosition + juce::Point<int> (dragOriginX, dragOriginY));

    // The ellipse is reshaped by its box: B, its centre, becomes the corner
    // opposite A.
    region_geometry::Point a { anchorA.x, anchorA.y }, b { anchorB.x, anchorB.y };
    if (type == RegionType_Ellipse)
        b = region_handles::ellipseFarCorner (a, b);

    auto tool = AnnotationToolBase::createForKind (type, micronsPerPixel);
    if (tool == nullptr)
        return true;
    if (type == RegionType_Freehand)
        editHandle = 0;

    editTransform = getPlacement().translated (static_cast<float> (dragOriginX), static_cast<float> (dragOriginY));
    const auto aEdit = transformed ({ a.x, a.y }, editTransform);
    const auto bEdit = transformed ({ b.x, b.y }, editTransform);

    // The region paints the tool and hands it the drags; the tool belongs to
    // no component.
    tool->setColor (colour);
    tool->setBounds (editBounds);

    if (type != RegionType_Freehand)
    {
        tool->beginEdit (aEdit, bEdit, editHandle);
        editTool = std::move (tool);
        return true;
    }

    std::vector<region_geometry::Point> points;
    for (const auto& v : getVertices())
        points.push_back (transformed (v, editTransform));
    if (points.empty())
    {
        editHandle = region_handles::noHandle;
        updateBounds();
        return false;
    }
    tool->beginEditPoints (points);
    editTool = std::move (tool);
    return true;
}

void AnnotationPath::dragHandle (juce::Point<float> position, tool_rules::Distance distance)
{
    if (editTool == nullptr)
        return;

    // The crop area and the profile line stay on the image: the pointer is
    // kept inside it, and the drag distance with it.
    if (wholeView)
    {
        const auto kept = region_handles::clampIntoImage (position, { viewOffsetX, viewOffsetY }, displayedWidth,
                                                          displayedHeight);
        distance.x += juce::roundToInt (kept.x - position.x);
        distance.y += juce::roundToInt (kept.y - position.y);
        position = kept;
    }
    editTool->drag ({ position.x, position.y }, distance);
    repaint();
}

void AnnotationPath::releaseHandle (tool_rules::Distance distance)
{
    if (editTool != nullptr)
    {
        if (distance.x != 0 || distance.y != 0)
        {
            // The tool adds its position (the covered rectangle's origin) to
            // its points; taking that off again gives the coordinates the
            // edit transform maps back to image pixels.
            const auto toImage = juce::AffineTransform::translation (static_cast<float> (-editBounds.getX()),
                                                                     static_cast<float> (-editBounds.getY()))
                                     .followedBy (editTransform.inverted());
            editTool->createRegion (*this, toImage, micronsPerPixel);

            const int32_t type = getType();
            if (type == RegionType_Crop)
                notifyListeners (getVertexBounds());
            else if (type == RegionType_Graph)
                annotation_commands::send (annotation_commands::updateGraphFromLine);
            else
                annotationEdited();
        }
        editTool.reset();
        if (auto* view = getParentComponent())
            view->repaint();
    }
    editHandle = region_handles::noHandle;
    updateBounds();
}

void AnnotationPath::annotationEdited()
{
    // The document of the view this region lies on, whichever document the
    // main window holds active at this moment.
    if (auto* host = dynamic_cast<AnnotationHost*> (getParentComponent()))
        if (auto* document = host->getAnnotationSet())
            document->setModified();
    annotation_commands::send (annotation_commands::markAnnotationsChanged);
}

//==============================================================================
void AnnotationPath::commitLabel()
{
    if (labelEditor == nullptr || labelEditor->isReadOnly())
        return;

    labelEditor->setReadOnly (true);
    labelEditor->setWantsKeyboardFocus (false);
    labelEditor->setCaretVisible (false);

    const bool changed = setText (labelEditor->getText());
    // What the document cannot hold (control characters) is not kept on
    // screen either; the box shows the label's lines, which wrap again.
    if (labelEditor->getText() != getShownLabel().lines)
        labelEditor->takeText (getShownLabel().lines);
    updateBounds();

    if (changed)
        annotationEdited();
}

void AnnotationPath::startLabelEditing()
{
    if (labelEditor == nullptr || ! labelEditor->isReadOnly())
        return;
    if (refuseLongLabel())
        return;
    const auto text = getText();
    labelEditor->setMouseClickGrabsKeyboardFocus (true);
    labelEditor->setWantsKeyboardFocus (true);
    // One types into the text itself, not the lines its box showed.
    if (labelEditor->getText() != text)
        labelEditor->takeText (text);
    labelEditor->setReadOnly (false);
    updateBounds();
    labelEditor->grabKeyboardFocus();
    labelEditor->setCaretVisible (true);
}

bool AnnotationPath::refuseLongLabel()
{
    const auto text = getText();
    if (label_text::isEditable (text))
        return false;
    // Its box shows the start of it; the whole text stays as it is.
    userDialogs().showWarning ("Label Too Long",
                               "This label holds " + juce::String (text.length()) + " characters; a label of up to "
                                   + juce::String (label_text::mostEditableCharacters)
                                   + " characters can be typed in its box. It is kept as it is.");
    return true;
}

void AnnotationPath::textEditorTextChanged (juce::TextEditor& editor)
{
    if (! editor.isReadOnly() && labelEditor != nullptr && &editor == labelEditor.get() && ! labelEditor->isWrapping())
        labelEditor->wrapAsTextAllows();
}

void AnnotationPath::focusLabel()
{
    if (labelEditor == nullptr)
        return;
    labelEditor->grabKeyboardFocus();
    labelEditor->setCaretVisible (true);
}

void AnnotationPath::textEditorReturnKeyPressed (juce::TextEditor&)
{
    commitLabel();
}

void AnnotationPath::textEditorEscapeKeyPressed (juce::TextEditor&)
{
    commitLabel();
}

void AnnotationPath::textEditorFocusLost (juce::TextEditor&)
{
    if (labelEditor != nullptr)
        labelEditor->setCaretVisible (false);
}

void TextEditMouseListener::mouseUp (const juce::MouseEvent&)
{
    if (region != nullptr)
        region->focusLabel();
}

void TextEditMouseListener::mouseDoubleClick (const juce::MouseEvent&)
{
    if (region != nullptr)
        region->startLabelEditing();
}
