#include "app/LevelsCommand.h"

#include "core/qn_stream.h"
#include "dialogs/LUTFilter.h"
#include "views/FilterStateMap.h"
#include "views/ImageSettingsFile.h"
#include "views/ImageViewBase.h"

bool adjustViewLevels (ImageViewBase& view, ImageSettingsFile* settings)
{
    qn_ptr<qn_memoryWriteStream> stream;
    if (openMemoryWriteStream (stream, 64) != StreamResult_Ok || stream == nullptr)
        return false;
    stream->reserve (64);

    // The filter the view already has keeps its place in the view's list; a
    // new one is attached before its dialog runs, so the preview shows on
    // the view, and stays attached whatever the user answers.
    qn_ptr<ImageFilter> filter (view.findLevelsFilter());
    if (filter == nullptr)
    {
        auto created = qn_ptr<ImageFilter>::adopt (createLUTFilter());
        if (created == nullptr || ! view.prepareFilter (created.get()))
            return false;
        view.addFilter (created.get());
        filter = created;
    }

    if (! filter->runDialog (view) || ! filter->saveState (stream.get()) || stream->getSize() == 0)
        return false;

    const juce::MemoryBlock block (stream->getData(), stream->getSize());
    const juce::String id (filter->getId());
    // The view's own copy too: closing the document writes the view's saved
    // states into the file, and an older one there would undo this.
    view.storeFilterState (id, block);
    if (settings != nullptr)
        settings->setValue (juce::String (ImageSettingsKeys::filterPrefix) + id, FilterStateMap::encodeBase64 (block));
    return true;
}
