// Shutdown gives the engine's registered timers back to their pool before
// it frees the pools, rather than at static destruction after them, and
// releases the UI meshes that a window nobody closed left behind before the
// renderer goes.

#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Support/TempDir.h"
#include "UI/UIDrawList.h"
#include "UI/UIMeshPresenter.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

namespace
{
TEST(ShutdownTest, TheRegisteredTimersGoBackToTheirPool)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    int32_t index = -1;
    ke::studio::GetSessionHooks().serverPreUpdate = [&] {
        if (index >= 0)
            return;
        index = kvTimerRegistry.Add(new (TContTypeRecord::GetKvTimer()->AllocElm()) _KvTimer);
        ke::studio::GetContext().RequestExitApp("timer registered");
    };
    EXPECT_FALSE(studio.Run("kelvora-server", "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30"));
    ASSERT_GE(index, 0);
    EXPECT_EQ(kvTimerRegistry.Get(index), nullptr);
    EXPECT_EQ(kvTimerRegistry.CountRegistered(), 0);
}

TEST(ShutdownTest, UIMeshesLeftAliveAreReleasedBeforeTheRenderer)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    // A presenter that nothing closes, drawing two lists.
    auto presenter = std::make_unique<ke::ui::UIMeshPresenter>();
    ke::ui::UIDrawList first;
    ke::ui::UIDrawList second;
    size_t drawn = 0;
    ke::studio::GetSessionHooks().serverPreUpdate = [&] {
        if (drawn > 0)
            return;
        presenter->SetDrawLists({{&first}, {&second}});
        drawn = presenter->GetMeshCount();
        ke::studio::GetContext().RequestExitApp("meshes made");
    };
    testing::internal::CaptureStdout();
    const bool failed =
        studio.Run("kelvora-server", "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(failed);
    ASSERT_EQ(drawn, 2u);
    EXPECT_NE(log.find("Studio::Deinit: 2 UI render objects still alive (leaked window?), releasing"),
              std::string::npos);
    EXPECT_EQ(presenter->GetMeshCount(), 0u);
    EXPECT_EQ(first.meshObject.object, nullptr);
    EXPECT_EQ(ke::ui::UIMeshPresenter::CountLiveMeshes(), 0u);
}
} // namespace
