#pragma once

#include "CvEventConduit.h"

#include <gtest/gtest.h>

// The events conduit as built, its resources from the staged bundle.
class TestEventsConduit : public CvEventConduit
{
public:
    TestEventsConduit()
    {
        const auto staged = Kx::Bundle::open(QStringLiteral(EVENTS_BUNDLE));
        EXPECT_TRUE(staged) << qPrintable(staged.message());
        if (staged)
            mConduitBundle = *staged;
    }
};
