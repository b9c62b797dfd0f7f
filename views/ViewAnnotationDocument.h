#pragma once
// What an image view asks of the annotation document that lives beside its
// image (the XML file named after the image): load it for the image's
// full-resolution size, read the microns per pixel it was measured with,
// attach its regions to the view and detach them again, and tell it and its
// regions the microns per pixel the view measures with.
//
// This base is the document that loads nothing and holds no regions; the
// annotation document derives from it.

#include <string>

class ImageView;

class ViewAnnotationDocument
{
public:
    virtual ~ViewAnnotationDocument() = default;

    // Reads the document at path for an image of fullWidth x fullHeight
    // pixels; false when there is none or it cannot be read.
    virtual bool loadFromFile (const std::string& /*path*/, int /*fullWidth*/, int /*fullHeight*/) { return false; }

    // The microns per pixel the document was drawn with, as stored (empty
    // when it says nothing).
    virtual std::string getMicronsPerPixelText() const { return {}; }

    // Puts the document's regions on the view, and takes them off.
    virtual void attachRegions (ImageView& /*view*/) {}
    virtual void detachRegions() {}

    // The microns per pixel for the document and every region in it;
    // fallback is set when the value is the default, not the slide's or the
    // document's own.
    virtual void setMicronsPerPixel (double /*micronsPerPixel*/, bool /*fallback*/) {}
};
