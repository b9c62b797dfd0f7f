// The start-up picture's going: the area it covered, with room for its
// shadow, is handed on once to be repainted, whether the picture is deleted
// (its own timer) or hidden first.

#include "app/SplashCover.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

TEST (SplashCover, TheCoveredAreaIsRepaintedOnceWhenThePictureGoes)
{
    for (const bool hiddenFirst : { false, true })
    {
        SCOPED_TRACE (hiddenFirst ? "hidden, then deleted" : "deleted");
        auto picture = std::make_unique<juce::Component>();
        picture->setBounds (686, 570, 228, 59);
        picture->setVisible (true);
        std::vector<juce::Rectangle<int>> uncovered;
        SplashCover cover (*picture, [&] (juce::Rectangle<int> area) { uncovered.push_back (area); });
        EXPECT_TRUE (uncovered.empty());

        if (hiddenFirst)
            picture->setVisible (false);
        picture = nullptr;
        const int room = SplashCover::shadowRoom;
        ASSERT_EQ (uncovered.size(), 1u);
        EXPECT_EQ (uncovered[0], juce::Rectangle<int> (686 - room, 570 - room, 228 + 2 * room, 59 + 2 * room));
    }
}

TEST (SplashCover, APictureStillUpWhenTheCoverGoesIsLeftAlone)
{
    juce::Component picture;
    picture.setVisible (true);
    int calls = 0;
    {
        SplashCover cover (picture, [&] (juce::Rectangle<int>) { ++calls; });
    }
    picture.setVisible (false);
    EXPECT_EQ (calls, 0);
}
