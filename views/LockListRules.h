#pragma once
// The "Set Locked Views" dialog's rules apart from the toolkit: which
// documents it lists, which rows start ticked, what OK does with the ticks,
// and when the command that opens it is offered. Documents are described by
// the group their viewport holds (a key, -1 for none) and that group's size.

#include <vector>

namespace LockListRules
{
    struct Document
    {
        int group = -1;       // the group's key, -1 without one
        int groupSize = 0;    // members of that group
    };

    // The rows, as indices into documents (panel order): the document the
    // dialog was opened for; the other members of its group or, when it has
    // none, of the first other document's group of two or more members; and
    // every other document in no group of two or more. Documents in any
    // other group of two or more are not listed. The rows keep the panel's
    // order, whichever document the dialog was opened for and whatever is
    // ticked: a row stays where it was the last time the dialog was open.
    std::vector<int> buildList (const std::vector<Document>& documents, int openedFor);

    // A row starts ticked when its viewport is locked to another one.
    inline bool startsTicked (const Document& d) { return d.group >= 0 && d.groupSize > 1; }

    struct Row
    {
        bool ticked = false;
        int group = -1;
        int groupSize = 0;
    };

    // What OK does, as row indices.
    struct Plan
    {
        int anchor = -1;             // the viewport the others join
        std::vector<int> leaves;     // leave their group, done first
        std::vector<int> joins;      // join the anchor, in this order (the anchor first when it needs a group)
    };

    // Two or more ticked: the ticked rows end up in one group. When a
    // ticked row is in a group of two or more, that group is kept and its
    // first ticked member is the anchor; otherwise the preferred row is
    // (the document the dialog was opened for) when it is ticked, else the
    // first ticked row. Ticked rows not in the anchor's group join it;
    // unticked rows in a group of two or more leave it. One or none ticked:
    // every row in a group leaves it.
    Plan planOk (const std::vector<Row>& rows, int preferredAnchor = -1);

    // When "Scroll lock" is offered: two documents or more, an active one,
    // and either the active one is locked to another or some document is
    // not locked to any.
    bool lockingPossible (const std::vector<Document>& documents, int active);
}
