#pragma once
// What annotation code asks of the image view its regions lie on: the
// view's own annotation document, so that an edit marks the document it was
// made in (not whichever document the main window deems active), and a
// repaint after a change. The image view implements it; regions find it as
// their parent component, the annotations dialog is given it.

class AnnotationLayer;
class AnnotationSet;

class AnnotationHost
{
public:
    // The view's annotation document; null when it has none.
    virtual AnnotationSet* getAnnotationSet() = 0;

    // Draws the view again after its annotations changed.
    virtual void repaintAnnotations() = 0;

    // A layer's name and colour as edited in the annotations dialog, applied
    // to the document; the view repaints when that changed anything. This
    // default lives with the annotation document (annotations/AnnotationHost.cpp).
    virtual void updateAnnotationLayer (const AnnotationLayer& layer);

protected:
    ~AnnotationHost() = default;
};
