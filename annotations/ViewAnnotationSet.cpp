#include "annotations/ViewAnnotationSet.h"

#include "views/ImageView.h"

ViewAnnotationSet::~ViewAnnotationSet()
{
    detachRegions();
}

bool ViewAnnotationSet::loadFromFile (const std::string& path, int fullWidth, int fullHeight)
{
    return document.loadFromFile (fullWidth, fullHeight, juce::String (path));
}

std::string ViewAnnotationSet::getMicronsPerPixelText() const
{
    return document.getMicronsPerPixelText().toStdString();
}

void ViewAnnotationSet::attachRegions (ImageView& view)
{
    if (attachedTo != nullptr && attachedTo != &view)
        detachRegions();
    attachedTo = &view;
    // A view over a loader made elsewhere (the merged channels) reads no
    // document, which then learns the image's size here: regions are turned
    // about it.
    int width = 0, height = 0;
    view.getFullSize (width, height);
    if (width > 0 && height > 0)
        document.setImageSize (width, height);
    document.attachRegions (view, view);
}

void ViewAnnotationSet::detachRegions()
{
    if (attachedTo != nullptr)
        document.detachRegions (*attachedTo, *attachedTo);
    attachedTo = nullptr;
}

void ViewAnnotationSet::setMicronsPerPixel (double micronsPerPixel, bool fallback)
{
    document.setMicronsPerPixel (micronsPerPixel, fallback);
}

void ViewAnnotationSet::addRegionToCurrentLayer (ViewAnnotationRegion* region)
{
    // Only the annotation code makes the regions a view hands over.
    if (auto* path = dynamic_cast<AnnotationPath*> (region))
        document.addRegionToCurrentLayer (path);
}

bool ViewAnnotationSet::saveToFile (const std::string& path)
{
    return document.saveToFile (juce::String (path)).ok;
}
