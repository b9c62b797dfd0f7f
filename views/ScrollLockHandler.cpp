/*
 * Implements lock groups and the view side of joining one. A group is made with one reference for
 * its maker, and each member's held reference keeps it alive; join puts two views in one group and
 * relays the anchor's zoom, scroll fractions and rotation to the rest. Every relay walks a copy of
 * the member set, skips the sender and members that left meanwhile, and drops any relay that
 * starts while another is running. The MyViewport overrides forward to the client-side relays, and
 * ViewportLockMember reads a viewport's view for the state that joining views are aligned to.
 */
#include "views/ScrollLockHandler.h"

#include "views/MyViewport.h"

#include <vector>

namespace
{
    // Each constructed group takes the current value, then the counter advances: the first group
    // gets serial 0, and nextSerial then reports 1.
    int serialCounter = 0;
    // Groups constructed minus groups destroyed.
    int liveGroups = 0;
}

ScrollLockHandler* ScrollLockHandler::create()
{
    auto* group = new ScrollLockHandler();
    // This is the caller's one reference; join takes it over with adopt rather than adding
    // another.
    group->addRef();
    return group;
}

ScrollLockHandler::ScrollLockHandler() : serial (serialCounter++)
{
    ++liveGroups;
}

ScrollLockHandler::~ScrollLockHandler()
{
    --liveGroups;
}

int ScrollLockHandler::liveInstances()
{
    return liveGroups;
}

int ScrollLockHandler::nextSerial()
{
    return serialCounter;
}

template <class Tell>
void ScrollLockHandler::relay (ScrollLockClient* sender, Tell&& tell)
{
    // A relay set off by a member's reaction to this one returns here without telling anyone, so
    // the reaction cannot bounce back and forth.
    if (busy)
        return;
    // A member's reaction may make a member leave, or drop the last
    // reference to the group: the group stays until the relay ends, and
    // a member that left meanwhile is not told.
    const qn_ptr<ScrollLockHandler> keep (this);
    busy = true;
    // A copy, because a member's reaction may change members while the loop runs.
    const std::vector<ScrollLockClient*> snapshot (members.begin(), members.end());
    for (ScrollLockClient* member : snapshot)
        if (member != sender && members.count (member) != 0)
            tell (*member);
    busy = false;
}

void ScrollLockHandler::relayZoomFrom (ScrollLockClient* sender, double zoomPercent)
{
    relay (sender, [zoomPercent] (ScrollLockClient& m) { m.lockedZoomChanged (zoomPercent); });
}

void ScrollLockHandler::relayRotationFrom (int quarterTurns, ScrollLockClient* sender)
{
    relay (sender, [quarterTurns] (ScrollLockClient& m) { m.lockedRotationChanged (quarterTurns); });
}

void ScrollLockHandler::relayScrollFrom (ScrollLockClient* sender, double fractionX, double fractionY)
{
    relay (sender, [fractionX, fractionY] (ScrollLockClient& m) { m.lockedScrollChanged (fractionX, fractionY); });
}

// A MyViewport converts to the ScrollLockClient the sets hold, so the viewport's side and the
// client side reach the same members.
void ScrollLockHandler::relayZoom (MyViewport* sender, double zoomPercent)
{
    relayZoomFrom (sender, zoomPercent);
}

void ScrollLockHandler::relayRotation (int quarterTurns, MyViewport* sender)
{
    relayRotationFrom (quarterTurns, sender);
}

void ScrollLockHandler::relayScroll (MyViewport* sender, double fractionX, double fractionY)
{
    relayScrollFrom (sender, fractionX, fractionY);
}

void ScrollLockHandler::removeMember (MyViewport* member)
{
    // This only leaves the set; the viewport's held reference to the group is not touched here.
    eraseMember (member);
}

//==============================================================================
namespace ScrollLockGroups
{
    ScrollLockHandler* groupOf (LockMember& member)
    {
        return dynamic_cast<ScrollLockHandler*> (member.getHeldLockGroup());
    }

    int groupSize (LockMember& member)
    {
        auto* group = groupOf (member);
        return group != nullptr ? group->getMemberCount() : 0;
    }

    void setGroup (LockMember& member, ScrollLockHandler* group)
    {
        // The member leaves the old set before holdLockGroup releases the old reference, which may
        // be the group's last.
        if (ScrollLockHandler* old = groupOf (member))
            old->eraseMember (member.getLockClient());
        member.holdLockGroup (group);
        if (group != nullptr)
            group->addMember (member.getLockClient());
    }

    void join (LockMember& anchor, LockMember& view)
    {
        // The counted local keeps the group alive through the relays below, even while the member
        // references change.
        qn_ptr<ScrollLockHandler> group (groupOf (anchor));
        if (group == nullptr)
        {
            group = qn_ptr<ScrollLockHandler>::adopt (ScrollLockHandler::create());
            setGroup (anchor, group.get());
        }
        // A view that is already in another group leaves that group here.
        setGroup (view, group.get());

        double fractionX = 0.0, fractionY = 0.0;
        anchor.getLockScrollFractions (fractionX, fractionY);
        // The anchor is the sender, so it is not told; the other members, the joining view
        // included, are aligned to it in the order zoom, scroll and rotation.
        ScrollLockClient* sender = anchor.getLockClient();
        group->relayZoomFrom (sender, anchor.getLockZoom());
        group->relayScrollFrom (sender, fractionX, fractionY);
        group->relayRotationFrom (anchor.getLockRotation(), sender);
    }
}

//==============================================================================
ScrollLockClient* ViewportLockMember::getLockClient()
{
    return &viewport;
}

ViewLockGroup* ViewportLockMember::getHeldLockGroup()
{
    return viewport.getLockGroup();
}

void ViewportLockMember::holdLockGroup (ViewLockGroup* group)
{
    viewport.setLockGroup (group);
}

double ViewportLockMember::getLockZoom()
{
    ImageView* view = viewport.getView();
    // Without a view, the zoom reads as 0.
    return view != nullptr ? view->getZoomPercent() : 0.0;
}

void ViewportLockMember::getLockScrollFractions (double& fractionX, double& fractionY)
{
    const ViewportFrame f = viewport.getFrame();
    fractionX = scrollFraction (f.scrollX, f.contentWidth, f.viewportWidth);
    fractionY = scrollFraction (f.scrollY, f.contentHeight, f.viewportHeight);
}

int ViewportLockMember::getLockRotation()
{
    ImageView* view = viewport.getView();
    return view != nullptr ? view->getRotation() : 0;
}
