/*
 * Implements the dialog's rules on plain indices and group keys: buildList chooses the rows,
 * planOk turns ticks into a Plan of leaves, an anchor and joins, and lockingPossible decides
 * whether the command is offered. Callers map the indices back to their viewports.
 */
#include "views/LockListRules.h"

#include <algorithm>

namespace LockListRules
{
    // Example: documents A (group 5, size 2), B (none), C (group 5, size 2) and D (group 7, size
    // 2), opened for B. B has no group, so listGroup becomes 5, taken from A, and the rows are A,
    // B and C; D is left out.
    std::vector<int> buildList (const std::vector<Document>& documents, int openedFor)
    {
        std::vector<int> rows;
        const int count = static_cast<int> (documents.size());
        // An invalid opened-for index gives no rows.
        if (openedFor < 0 || openedFor >= count)
            return rows;

        // A group of one still counts here as the opened-for view's group; only the search among
        // the others requires two or more members.
        int listGroup = documents[size_t (openedFor)].group;
        if (listGroup < 0)
            for (int i = 0; i < count; ++i)
                if (i != openedFor && documents[size_t (i)].group >= 0 && documents[size_t (i)].groupSize > 1)
                {
                    listGroup = documents[size_t (i)].group;
                    break;
                }

        for (int i = 0; i < count; ++i)
        {
            const Document& d = documents[size_t (i)];
            // Listed when it is the opened-for document, in the list's group, or not locked to
            // anything.
            if (i == openedFor || (listGroup >= 0 && d.group == listGroup) || ! startsTicked (d))
                rows.push_back (i);
        }
        return rows;
    }

    Plan planOk (const std::vector<Row>& rows, int preferredAnchor)
    {
        Plan plan;
        const int count = static_cast<int> (rows.size());
        int ticked = 0;
        for (const Row& r : rows)
            ticked += r.ticked ? 1 : 0;

        // With one tick or none, every row that is in any group leaves it, including a group of
        // one.
        if (ticked < 2)
        {
            for (int i = 0; i < count; ++i)
                if (rows[size_t (i)].group >= 0)
                    plan.leaves.push_back (i);
            return plan;
        }

        auto locked = [] (const Row& r) { return r.group >= 0 && r.groupSize > 1; };
        // Priority for the anchor: the first ticked row that is already locked, then the preferred
        // row if ticked, then the first ticked row.
        for (int i = 0; i < count && plan.anchor < 0; ++i)
            if (rows[size_t (i)].ticked && locked (rows[size_t (i)]))
                plan.anchor = i;
        if (plan.anchor < 0 && preferredAnchor >= 0 && preferredAnchor < count && rows[size_t (preferredAnchor)].ticked)
            plan.anchor = preferredAnchor;
        for (int i = 0; i < count && plan.anchor < 0; ++i)
            if (rows[size_t (i)].ticked)
                plan.anchor = i;

        // At least two rows are ticked here, so one of the loops above has set the anchor.
        const Row& anchor = rows[size_t (plan.anchor)];
        const int keptGroup = locked (anchor) ? anchor.group : -1;

        // Leaving first: a view the user unticked is not moved by the
        // alignment of the views that join.
        for (int i = 0; i < count; ++i)
            if (! rows[size_t (i)].ticked && locked (rows[size_t (i)]))
                plan.leaves.push_back (i);

        // An unlocked anchor joins first, so that a group exists for the others to join.
        if (keptGroup < 0)
            plan.joins.push_back (plan.anchor);
        for (int i = 0; i < count; ++i)
        {
            const Row& r = rows[size_t (i)];
            // Example: row 0 ticked (group 5, size 2), row 1 ticked (no group), row 2 unticked
            // (group 5, size 2). The anchor is 0 and group 5 is kept, so leaves is [2] and joins
            // is [1].
            if (i != plan.anchor && r.ticked && (keptGroup < 0 || r.group != keptGroup))
                plan.joins.push_back (i);
        }
        return plan;
    }

    // Needs two documents and a valid active index. It is true when the active document is locked,
    // or when any document, the active one included, is unlocked.
    bool lockingPossible (const std::vector<Document>& documents, int active)
    {
        if (documents.size() < 2 || active < 0 || active >= static_cast<int> (documents.size()))
            return false;
        if (startsTicked (documents[size_t (active)]))
            return true;
        return std::any_of (documents.begin(), documents.end(), [] (const Document& d) { return ! startsTicked (d); });
    }
}
