#pragma once
// "Adjust Image Levels" on a view: runs the levels dialog on the view's
// levels filter (attaching a new one first when it has none), and keeps what
// the user confirmed both in the image's settings file and among the view's
// saved filter states, which the view writes back when its document closes.

class ImageSettingsFile;
class ImageViewBase;

// True when the user confirmed a state and it was stored. Without a
// settings file the state is kept by the view alone. Nothing happens when
// the view cannot take a levels filter (no image shown, or data the filter
// refuses).
bool adjustViewLevels (ImageViewBase& view, ImageSettingsFile* settings);
