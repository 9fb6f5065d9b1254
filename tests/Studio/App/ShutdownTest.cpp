// Shutdown gives the engine's registered timers back to their pool before
// it frees the pools, rather than at static destruction after them.

#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Support/TempDir.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"

#include <gtest/gtest.h>

#include <new>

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
} // namespace
