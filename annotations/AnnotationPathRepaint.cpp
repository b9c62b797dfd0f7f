// How regions reach the screen: the paint of one region, painting without
// the toolkit's clip, and the plain lines of neighbouring regions filled
// together by the first of them.
//
// A slide shows hundreds of regions at once, most of them plain: a line in
// the layer's colour and nothing else (no label, selection, dashes or
// handles). Filling each one's kept runs costs the renderer more for its
// setup (a clip made from the runs, a state saved and restored) than for
// the pixels. So the first plain region of a row of plain siblings fills
// the runs of those after it too (RegionRunBatch), and they paint nothing
// when the toolkit reaches them.

#include "annotations/AnnotationPath.h"

#include "annotations/AnnotationTools.h"
#include "annotations/RegionRunBatch.h"

namespace
{
    // Every paint of a region takes the next number (the message thread
    // paints): a region whose line an earlier sibling filled knows by it
    // whether that happened in the paint under way.
    uint64_t paintsSoFar = 0;

    // Whether the toolkit, painting a parent's children in clipBounds (the
    // parent's coordinates), calls the paint of this child with that clip as
    // it is: a visible child whose bounds meet the clip, not transformed,
    // without a picture of itself, not wholly transparent, painted without
    // the toolkit's clip, with no child of its own that could take part of
    // the clip from it.
    bool paintsInItsParentsClip (const juce::Component& child, juce::Rectangle<int> clipBounds)
    {
        if (! child.isVisible() || child.isTransformed() || ! child.isPaintingUnclipped()
            || child.getCachedComponentImage() != nullptr || child.getAlpha() <= 0.0f
            || ! clipBounds.intersects (child.getBounds()))
            return false;
        for (auto* grandchild : child.getChildren())
            if (grandchild->isVisible() && ! grandchild->getBounds().isEmpty())
                return false;
        return true;
    }
}

AnnotationPath::PlainLines::PlainLines() = default;
AnnotationPath::PlainLines::~PlainLines() = default;

void AnnotationPath::paint (juce::Graphics& g)
{
    if (getParentComponent() == nullptr)
        return;

    plainLines.paintNumber = ++paintsSoFar;
    if (lineFilledByLeader (g))
    {
        plainLines.batch.reset();
        return;
    }
    if (const auto line = preparePlainLine(); line && leadPlainLines (g, *line))
        return;
    plainLines.batch.reset();

    // Painted without the toolkit's clip (see updatePaintClipping), the
    // region keeps its drawing inside its bounds itself.
    const auto bounds = getLocalBounds();
    const juce::Rectangle<int>* keepInside = isPaintingUnclipped() ? &bounds : nullptr;

    // While a handle is dragged, the editing tool shows the new shape.
    if (editTool != nullptr)
    {
        const juce::Graphics::ScopedSaveState saved (g);
        if (keepInside == nullptr || g.reduceClipRegion (bounds))
            editTool->paint (g);
        return;
    }

    const auto [transform, scale] = getDisplayTransform();
    auto placed = transform.translated (moveX, moveY);
    if (editHandle >= 0)
        placed = placed.translated (static_cast<float> (dragOriginX), static_cast<float> (dragOriginY));
    // Handles held: the shape moves with the pointer, nothing is kept.
    drawRegion (g, placed, colour, scale, editHandle >= 0 ? nullptr : &strokeCache, keepInside);
}

//==============================================================================
void AnnotationPath::updatePaintClipping()
{
    // The toolkit clips each child to its bounds before painting it, and
    // takes from that clip every later sibling that is opaque: a pass over
    // the later siblings for every region, half a million steps for a
    // thousand regions on every repaint. A region draws inside its bounds
    // by itself (paint), so the clip is only needed while a child of its
    // own, the label, reaches out of them: the toolkit clips a child to the
    // child's bounds, not to its parent's.
    bool childrenInside = true;
    for (auto* child : getChildren())
        if (! child->getBounds().isEmpty() && ! getLocalBounds().contains (child->getBounds()))
            childrenInside = false;
    setPaintingIsUnclipped (childrenInside);
}

void AnnotationPath::resized()
{
    updatePaintClipping();
}

void AnnotationPath::childBoundsChanged (juce::Component*)
{
    updatePaintClipping();
}

void AnnotationPath::childrenChanged()
{
    updatePaintClipping();
}

//==============================================================================
int AnnotationPath::indexAmongSiblings()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return -1;
    if (parent->getChildComponent (plainLines.siblingIndex) != this)
        plainLines.siblingIndex = parent->getIndexOfChildComponent (this);
    return plainLines.siblingIndex;
}

std::optional<AnnotationPath::PlainLine> AnnotationPath::preparePlainLine()
{
    // Only a region the toolkit paints as it is, showing its line and
    // nothing else, in one opaque colour, from runs kept inside its bounds.
    if (getParentComponent() == nullptr || editTool != nullptr || editHandle >= 0 || outline.isEmpty()
        || getComponentEffect() != nullptr || getAlpha() < 1.0f)
        return {};
    if (! paintsInItsParentsClip (*this, getBounds()))
        return {};

    const auto& shown = getShownAttributes();
    if (shown.selected || (shown.negative && shown.type != RegionType_Ruler && shown.type != RegionType_Graph))
        return {};
    const auto shade = lineShadeOf (shown.type, colour);
    if (! shade.isOpaque())
        return {};

    const auto [transform, scale] = getDisplayTransform();
    const auto placed = transform.translated (moveX, moveY);
    OutlineOnScreen shapeOnScreen (outline, placed);
    if (! prepareLine (strokeCache, placed, scale, shown.type, shapeOnScreen)
        || ! getLocalBounds().contains (strokeCache.getBounds()))
        return {};
    return PlainLine { &strokeCache, shade };
}

bool AnnotationPath::leadPlainLines (juce::Graphics& g, const PlainLine& line)
{
    // Lines are joined at whole pixels of the screen; a clip within this
    // region (a small repaint, or the region painted on its own) leaves the
    // others to paint themselves.
    const auto clip = g.getClipBounds();
    if (g.getInternalContext().getPhysicalPixelScaleFactor() != 1.0f || getLocalBounds().contains (clip))
        return false;

    auto* parent = getParentComponent();
    if (plainLines.batch == nullptr)
        plainLines.batch = std::make_unique<RegionRunBatch>();
    auto& batch = *plainLines.batch;
    batch.begin (*line.runs, line.shade);

    // The siblings painted after this one, in the toolkit's order, as long
    // as they are plain regions that may join. One the toolkit does not
    // paint in this clip (hidden, or outside it) paints nothing and is passed
    // over, up to a bound: most regions of a large slide lie outside the
    // view, and their lines are neither made nor filled here. Anything else
    // ends the row.
    const auto clipInParent = clip + getPosition();
    int passedOver = 0;
    for (int i = indexAmongSiblings() + 1; i < parent->getNumChildComponents(); ++i)
    {
        auto* sibling = parent->getChildComponent (i);
        if (! sibling->isVisible() || (! sibling->isTransformed() && ! clipInParent.intersects (sibling->getBounds())))
        {
            if (++passedOver > RegionRunBatch::mostRegions)
                break;
            continue;
        }
        auto* region = dynamic_cast<AnnotationPath*> (sibling);
        if (region == nullptr)
            break;
        const auto next = region->preparePlainLine();
        if (! next)
            break;
        const auto offset = region->getPosition() - getPosition();
        if (! batch.canTake (*next->runs, offset, next->shade))
            break;
        batch.take (*next->runs, offset, next->shade);
        region->plainLines.siblingIndex = i;
        region->plainLines.leader = this;
        region->plainLines.leaderPaintNumber = plainLines.paintNumber;
    }
    batch.fill (g);
    return true;
}

bool AnnotationPath::lineFilledByLeader (juce::Graphics& g)
{
    // The leader's last paint filled this line. It did so in the paint under
    // way when the toolkit painted the leader in it, before this region: a
    // region the leader took paints without the toolkit's clip and with
    // nothing of its own taken from it, so its clip is the one its parent
    // paints all its children in, the leader too.
    auto* leader = plainLines.leader.getComponent();
    if (leader == nullptr || leader->plainLines.paintNumber != plainLines.leaderPaintNumber
        || leader->getParentComponent() != getParentComponent())
        return false;
    if (! paintsInItsParentsClip (*leader, g.getClipBounds() + getPosition()))
        return false;
    return leader->indexAmongSiblings() < indexAmongSiblings();
}
