/*
 * Passes an edited layer to the document and repaints only when the document reports it changed.
 */
#include "views/AnnotationHost.h"

#include "annotations/AnnotationSet.h"

void AnnotationHost::updateAnnotationLayer (const AnnotationLayer& layer)
{
    if (auto* document = getAnnotationSet())
        if (document->updateLayer (layer))
            repaintAnnotations();
}
