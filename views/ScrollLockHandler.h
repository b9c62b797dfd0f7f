#pragma once
// Groups of locked views. A group is a counted set of viewports: each member
// holds a counted reference to its group, the group holds its members as
// plain pointers (a viewport leaves before it goes). Zooming, turning or
// scrolling one member is relayed to every other member; a relay that
// arrives while the group is relaying is dropped, so a member's reaction,
// which relays again, never loops. Message thread only.

#include "views/ViewportParts.h"

#include <cstdint>
#include <set>

class MyViewport;

class ScrollLockHandler : public ViewLockGroup
{
public:
    // A new group with one reference for the caller and the next serial.
    static ScrollLockHandler* create();
    ~ScrollLockHandler() override;

    int getSerial() const { return serial; }
    bool isBusy() const { return busy; }
    int getMemberCount() const { return static_cast<int> (members.size()); }
    bool hasMember (const ScrollLockClient* member) const { return members.count (const_cast<ScrollLockClient*> (member)) != 0; }
    const std::set<ScrollLockClient*>& getMembers() const { return members; }

    void addMember (ScrollLockClient* member) { members.insert (member); }
    void eraseMember (ScrollLockClient* member) { members.erase (member); }

    // Each member but the sender is told, in the set's order.
    void relayZoomFrom (ScrollLockClient* sender, double zoomPercent);
    void relayRotationFrom (int quarterTurns, ScrollLockClient* sender);
    void relayScrollFrom (ScrollLockClient* sender, double fractionX, double fractionY);

    // --- ViewLockGroup (the viewport's side).
    void relayZoom (MyViewport* sender, double zoomPercent) override;
    void relayRotation (int quarterTurns, MyViewport* sender) override;
    void relayScroll (MyViewport* sender, double fractionX, double fractionY) override;
    void removeMember (MyViewport* member) override;

    // Groups alive in the process (tests).
    static int liveInstances();
    // The serial the next group gets.
    static int nextSerial();

private:
    ScrollLockHandler();

    template <class Tell>
    void relay (ScrollLockClient* sender, Tell&& tell);

    bool busy = false;
    int32_t serial = 0;
    std::set<ScrollLockClient*> members;
};

// What the group operations need of a view beyond its ScrollLockClient side:
// the group reference it holds and the state joining views are aligned to.
class LockMember
{
public:
    // The member as the group's sets know it.
    virtual ScrollLockClient* getLockClient() = 0;
    // The group it holds a reference to, or null.
    virtual ViewLockGroup* getHeldLockGroup() = 0;
    // Replaces the held reference: the new group referenced, the old released.
    virtual void holdLockGroup (ViewLockGroup* group) = 0;
    // What a joining view is aligned to.
    virtual double getLockZoom() = 0;
    virtual void getLockScrollFractions (double& fractionX, double& fractionY) = 0;
    virtual int getLockRotation() = 0;

protected:
    ~LockMember() = default;
};

namespace ScrollLockGroups
{
    // The group a member holds, when it is one of ours.
    ScrollLockHandler* groupOf (LockMember& member);
    // Members of the member's group (0 without one).
    int groupSize (LockMember& member);

    // Moves the member from its group to group (null: to none). The old
    // group goes when this was its last reference.
    void setGroup (LockMember& member, ScrollLockHandler* group);

    // Puts view in anchor's group (made for the anchor when it has none),
    // then aligns the group to the anchor: its zoom, its scroll fractions
    // and its rotation are relayed.
    void join (LockMember& anchor, LockMember& view);
}

// A document's viewport as a group member.
class ViewportLockMember : public LockMember
{
public:
    explicit ViewportLockMember (MyViewport& v) : viewport (v) {}

    ScrollLockClient* getLockClient() override;
    ViewLockGroup* getHeldLockGroup() override;
    void holdLockGroup (ViewLockGroup* group) override;
    double getLockZoom() override;
    void getLockScrollFractions (double& fractionX, double& fractionY) override;
    int getLockRotation() override;

private:
    MyViewport& viewport;
};
