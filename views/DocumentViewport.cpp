/*
 * Finds the DocumentViewport of a document component, checking the component itself before its
 * direct children in child order; grandchildren are not searched.
 */
#include "views/DocumentViewport.h"

#include <juce_gui_basics/juce_gui_basics.h>

DocumentViewport* DocumentViewport::of (juce::Component* document)
{
    if (document == nullptr)
        return nullptr;
    if (auto* viewport = dynamic_cast<DocumentViewport*> (document))
        return viewport;
    for (auto* child : document->getChildren())
        if (auto* viewport = dynamic_cast<DocumentViewport*> (child))
            return viewport;
    return nullptr;
}
