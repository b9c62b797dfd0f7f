#pragma once
// What the folders under the application declare and the application fills
// in: the settings files (views/SettingsFiles.h) from the settings store;
// the annotation document, regions and drawing tools of every view and
// viewport (views/ViewAnnotationDocument.h, views/ViewAnnotationRegion.h,
// views/ViewportParts.h) from annotations/; the levels filter a view
// restores from its image's settings (views/ImageFilter.h) from dialogs/.
//
// Called once at start-up, on the message thread, before any window opens
// (the test and benchmark programs that build windows call it likewise).
void installViewerHooks();
