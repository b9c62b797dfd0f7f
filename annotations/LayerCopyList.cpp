/*
 * Keeps the dialog's copies of a document's layers in step with that document, which it reaches
 * through the loaded view on every call. load takes fresh copies and makes row 0 current. Each
 * edit changes a copy first and then passes the same change to the document or view. Rename and
 * delete return small structs saying which side changed, so the table knows whether to repaint the
 * view.
 */
#include "annotations/LayerCopyList.h"

#include "annotations/AnnotationSet.h"
#include "views/AnnotationHost.h"

AnnotationSet* LayerCopyList::getDocument() const
{
    // Null until load has been called, or when the view has no annotation set.
    return view != nullptr ? view->getAnnotationSet() : nullptr;
}

void LayerCopyList::load (AnnotationHost& newView)
{
    view = &newView;
    currentRow = 0;
    copies.clear();
    if (auto* document = getDocument())
        copies = document->getLayers();
}

bool LayerCopyList::choose (int row)
{
    if (! isRow (row) || row == currentRow)
        return false;
    // The row becomes current even without a document, so the table's selection and currentRow
    // stay in step.
    currentRow = row;
    if (auto* document = getDocument())
        document->setCurrentLayer (copies[static_cast<size_t> (row)]);
    return true;
}

LayerCopyList::Renaming LayerCopyList::rename (int row, const juce::String& name)
{
    Renaming result;
    auto* copy = getCopy (row);
    auto* document = getDocument();
    // When setName reports no change, the document is not touched and both flags stay false.
    if (copy == nullptr || document == nullptr || ! copy->setName (name))
        return result;
    result.copyChanged = true;
    result.documentChanged = document->updateLayer (*copy);
    return result;
}

bool LayerCopyList::recolour (int row, juce::Colour colour)
{
    auto* copy = getCopy (row);
    if (copy == nullptr || view == nullptr || ! copy->setColorIfChanged (colour))
        return false;
    view->updateAnnotationLayer (*copy);
    return true;
}

int LayerCopyList::addLayer()
{
    auto* document = getDocument();
    if (document == nullptr)
        return -1;
    // The copy is appended, so its row is the last one: 3 copies become 4 and row 3 is returned.
    copies.push_back (document->addLayer());
    return size() - 1;
}

LayerCopyList::Deletion LayerCopyList::deleteRow (int row)
{
    Deletion result;
    auto* document = getDocument();
    if (! isRow (row) || document == nullptr)
        return result;

    result.deleted = true;
    // The row leaves the copies even when the document did not hold its layer; removed only
    // reports that.
    result.removed = document->removeLayer (copies[static_cast<size_t> (row)]);
    if (copies.size() == 1)
    {
        copies.clear();
        return result;
    }
    copies.erase (copies.begin() + row);
    // With no current row, choose accepts rowToSelect even when it equals the old current index.
    currentRow = -1;
    // This keeps the same place, or the new last row: deleting row 2 of 3 gives min(2, 1) = 1, and
    // deleting row 0 of 3 gives 0.
    result.rowToSelect = std::min (row, size() - 1);
    return result;
}

void LayerCopyList::removeRegion (int row, int32_t runtimeId)
{
    if (auto* copy = getCopy (row))
        copy->removeRegion (runtimeId);
}
