/*
 * Fills the view's factory hooks with the annotation document, region and tool makers; each
 * assignment replaces whatever the hook held before.
 */
#include "annotations/AnnotationParts.h"

#include "annotations/AnnotationTools.h"
#include "annotations/ViewAnnotationSet.h"
#include "views/ViewAnnotationRegion.h"
#include "views/ViewportParts.h"

void installAnnotationParts()
{
    annotationDocumentFactory() = [] { return std::make_unique<ViewAnnotationSet>(); };
    annotationRegionFactory() = [] (bool full, bool withLabel) -> ViewAnnotationRegion*
    {
        return AnnotationPath::create (full, withLabel);
    };
    viewportParts().makeTool = [] (int kind, double micronsPerScreenPixel) -> std::unique_ptr<ViewportTool>
    {
        // The viewport arms the six drawing tools; the profile line's tool
        // only reshapes.
        if (kind < RegionType_Freehand || kind > RegionType_Crop)
            return nullptr;
        // A kind inside the range goes straight to the tool factory; any other kind gets no tool.
        return AnnotationToolBase::createForKind (kind, micronsPerScreenPixel);
    };
}
