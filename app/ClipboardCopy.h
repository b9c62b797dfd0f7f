#pragma once
// The picture of "Copy to Clipboard": the view's visible area, rendered at
// the size and rotation on screen with the view's filters (a container of
// 8-bit B, G, R), handed to the clipboard as a 24-bit device-independent
// bitmap.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <string>
#include <vector>

class ImageViewBase;
class imageContainer;
class X11ImageClipboard;

// The bitmap of a picture whose first row is the bottom one (a rendered
// container after imageContainer::mirror): the 40-byte header, then its rows
// copied at the bitmap's row step. False, with out empty, for a container
// that is not 8-bit B, G, R with pixels, a picture whose bitmap would pass
// the format's 32-bit sizes, or memory that cannot be had.
bool buildClipboardDib (imageContainer* mirroredPicture, std::vector<uint8_t>& out);

// The command's steps after rendering: mirror the rendered container (it is
// the caller's and is changed), build the bitmap, offer it. False when any
// step fails, with why in words for the user when given.
bool copyRenderedPictureToClipboard (imageContainer* rendered, X11ImageClipboard& clipboard, std::string* why = nullptr);

// The whole copy of a view's area (in painted pixels, already within the
// image): rendered (tiles that cannot be read as the view's hatch), then
// offered. Empty when the picture is on the clipboard, else why it could
// not be made, in words for the user's alert.
std::string copyViewPicture (ImageViewBase& view, juce::Rectangle<int> area, X11ImageClipboard& clipboard);
