#pragma once
// The annotation code installed behind the view's interfaces for one test,
// as the application installs it at start-up; the previous parts come back
// afterwards. The viewport's command invocations are recorded.

#include "annotations/AnnotationParts.h"
#include "views/ViewAnnotationDocument.h"
#include "views/ViewAnnotationRegion.h"
#include "views/ViewportParts.h"

#include <vector>

class AnnotationPartsGuard
{
public:
    AnnotationPartsGuard()
        : savedParts (viewportParts()), savedRegions (annotationRegionFactory()),
          savedDocuments (annotationDocumentFactory())
    {
        installAnnotationParts();
        viewportParts().invokeCommand = [this] (int id) { commands.push_back (id); };
    }

    ~AnnotationPartsGuard()
    {
        viewportParts() = savedParts;
        annotationRegionFactory() = savedRegions;
        annotationDocumentFactory() = savedDocuments;
    }

    AnnotationPartsGuard (const AnnotationPartsGuard&) = delete;
    AnnotationPartsGuard& operator= (const AnnotationPartsGuard&) = delete;

    std::vector<int> commands;

private:
    ViewportParts savedParts;
    AnnotationRegionFactory savedRegions;
    AnnotationDocumentFactory savedDocuments;
};
