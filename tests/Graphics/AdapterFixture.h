#pragma once

// The base of the adapter fixtures: the graphics types registered and the
// real logger for each test, and the adapter a test makes, released before
// the logger ends.

#include "Graphics/Adapter.h"
#include "Graphics/GraphicsTypes.h"
#include "Support/LoggerFixture.h"

#include <gtest/gtest.h>

namespace ke::test
{
class AdapterFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        graphics::RegisterGraphicsTypes();
    }
    void TearDown() override
    {
        adapter.reset();
        LoggerFixture::TearDown();
    }

    // The back end's adapter with the options, in `adapter`; null when it
    // could not be made.
    graphics::AdapterPtr& NewAdapter(graphics::AdapterType type, const graphics::GraphicsOptions& options)
    {
        graphics::AdapterDesc desc;
        desc.type = type;
        desc.options = options;
        adapter = graphics::CreateAdapter(desc);
        return adapter;
    }

    graphics::AdapterPtr adapter;
};
} // namespace ke::test
