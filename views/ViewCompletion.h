#pragma once
// When a view has something new to tell a window test: every visible tile
// drawn at its level, in a state (level, zoom, rotation, channel, scroll
// position, place on the screen) it has not been told complete in since it
// was last incomplete. A view drawn anew in the same state (a filter
// changed, so its tiles were rendered again) is told again.

#include <cstdint>
#include <string>

struct ViewCompletionState
{
    int32_t level = 0;
    int32_t zoom = 100;
    int32_t rotation = 0;
    int32_t channel = 0;
    // The top-left corner of the visible area in the view.
    int32_t scrollX = 0, scrollY = 0;
    // The visible area on the screen.
    int32_t screenX = 0, screenY = 0, width = 0, height = 0;
    // The full-resolution image point at the middle of the visible area,
    // rounded (before or past the image when the middle is in the border).
    int32_t middleX = 0, middleY = 0;

    bool operator== (const ViewCompletionState& other) const;
    bool operator!= (const ViewCompletionState& other) const { return ! (*this == other); }

    // "level=<n> zoom=<percent> rotation=<q> channel=<c> at=<x>,<y>
    // screen=<x>,<y>,<w>,<h> middle=<x>,<y>"
    std::string describe() const;
};

class ViewCompletion
{
public:
    // One poll's findings: whether every visible tile has its own tile
    // rendered (no placeholder, nothing missing) and whether any picture
    // was rendered since the last poll. True when the view is complete and
    // that is news: then it is to be told.
    bool poll (bool everyTileRendered, bool renderedSinceLastPoll, const ViewCompletionState& state);

private:
    bool told = false;
    ViewCompletionState toldState;
};

// The displayed layer's number from the full resolution (0) for its scale
// (1, 2, 4, ...): how many times it is halved.
int32_t levelOfScale (int32_t scale);
