#pragma once
// Puts the annotation code behind the interfaces the image view and its
// viewport were built against: every new view gets the annotation document,
// regions are annotation regions, and the drawing tools are the real ones.
// The application calls it once at start-up, on the message thread.

void installAnnotationParts();
