#pragma once
// The annotation document as the image view and its viewport reach it: the
// view's document interface answered by an AnnotationSet, which it holds.
// It remembers the view it attached the regions to, so that it can take
// them off again.

#include "annotations/AnnotationSet.h"
#include "views/ViewAnnotationDocument.h"

class ViewAnnotationSet final : public ViewAnnotationDocument
{
public:
    ViewAnnotationSet() = default;
    ~ViewAnnotationSet() override;

    bool loadFromFile (const std::string& path, int fullWidth, int fullHeight) override;
    std::string getMicronsPerPixelText() const override;
    void attachRegions (ImageView& view) override;
    void detachRegions() override;
    void setMicronsPerPixel (double micronsPerPixel, bool fallback) override;
    AnnotationSet* getAnnotationSet() override { return &document; }

    void addRegionToCurrentLayer (ViewAnnotationRegion* region) override;
    void setViewOffset (int x, int y) override { document.setViewOffset (x, y); }
    void selectRegionAt (juce::Point<int> viewPoint) override { document.selectRegionAt (viewPoint); }
    void commitSelectedLabels() override { document.commitSelectedLabels(); }
    bool deleteSelectedRegion() override { return document.deleteSelectedRegion(); }
    bool updateLayer (const AnnotationLayer& layer) override { return document.updateLayer (layer); }
    void paintRulerLabels (juce::Graphics& g, const juce::AffineTransform& imageToPainted) override
    {
        document.paintRulerLabels (g, imageToPainted);
    }
    // The alert of a failed save is shown by the document itself.
    bool saveToFile (const std::string& path) override;
    bool isModified() const override { return document.isModified(); }
    void setModified() override { document.setModified(); }

private:
    AnnotationSet document;
    ImageView* attachedTo = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ViewAnnotationSet)
};
