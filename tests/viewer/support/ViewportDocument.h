#pragma once
// A document's viewport holding an image view of a fake loader's image,
// without a window, with the viewer's own parts (lens, zoom panel, cursors)
// installed: shared by the tests of the lens, the zoom panel, locked views
// and channel views.

#include "ViewTestUtils.h"

#include "views/MyViewport.h"
#include "views/ViewAnnotationDocument.h"

#include <memory>
#include <string>
#include <vector>

namespace viewtest
{
    struct ViewportDocument
    {
        ViewportDocument (const std::vector<qn_level_size>& levels, const std::string& path, int type = 4,
                          int width = 800, int height = 600, int tile = 256)
        {
            loader = makeLoader (levels, tile, type);
            viewport = std::make_unique<MyViewport> (juce::String (path), 0);
            viewport->setSize (width, height);
            auto v = std::make_unique<ImageView>();
            EXPECT_TRUE (v->loadFromLoader (loader.get(), path, width, height));
            v->setViewId (nextId++);
            view = v.get();
            viewport->attachView (std::move (v));
        }

        ~ViewportDocument()
        {
            if (viewport != nullptr && viewport->getView() != nullptr)
                viewport->attachView (nullptr);
        }

        // Polls the viewport until its visible tiles are all there.
        bool pollUntilVisibleComplete()
        {
            return chaintest::waitFor ([&] {
                viewport->pollTick();
                return isComplete (*view, viewport->getViewArea());
            });
        }

        qn_ptr<FakeTileLoader> loader;
        std::unique_ptr<MyViewport> viewport;
        ImageView* view = nullptr;

        static inline int nextId = 1;
    };
}
