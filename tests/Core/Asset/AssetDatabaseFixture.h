#pragma once

// The asset tests' fixture: the real logger, the test asset types, and the
// asset database emptied before and after each test.

#include "Core/Asset/Assets.h"
#include "Core/Asset/TestAssetTypes.h"
#include "Support/LoggerFixture.h"

namespace ke::test
{
class AssetDatabaseFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterTestAssetTypes();
        asset::detail::ResetDatabase();
    }
    void TearDown() override
    {
        asset::detail::ResetDatabase();
        LoggerFixture::TearDown();
    }
};
} // namespace ke::test
