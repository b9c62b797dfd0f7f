#pragma once
// The commands' view of a document's viewport: what the command table's
// conditions read and what the viewport commands do, answered by the
// viewport and its view.

#include "app/ViewerCommandActions.h"

class MyViewport;

class ViewportCommands : public ViewportCommandHooks
{
public:
    // The viewport commands act on; null for none.
    void setViewport (MyViewport* newViewport) { viewport = newViewport; }
    MyViewport* getViewport() const { return viewport; }

    void describeForCommands (ViewerCommandState& state) override;
    bool hasView() override;
    int getRotation() override;
    void setRotation (int quarterTurns, bool relay) override;
    void refreshVisibleArea() override;
    void toggleJoystick() override;
    bool zoomIn (bool relay) override;
    bool zoomOut (bool relay) override;
    std::vector<juce::Point<int>> getFileLevelSizes() override;
    void showLevel (int width, int height) override;
    void setAnnotationsModified() override;
    bool getTileLabels() override;
    void setTileLabels (bool on) override;
    void emptyTileMap() override;
    bool getSmoothZoom() override;
    void setSmoothZoom (bool on) override;
    void setViewSmoothing (bool on) override;
    void setTool (int kind) override;
    void editAnnotations() override;
    void toggleMagnifier() override;

private:
    MyViewport* viewport = nullptr;
};
