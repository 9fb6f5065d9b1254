#include "VR/VR.h"

#include "Support/LoggerFixture.h"
#include "VR/Backends.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace ke::studio
{
namespace
{
// Counts what the notification lists report.
struct Listener : sigslot::slot_owner
{
    void OnCreated(VR* vr) { created.push_back(vr); }
    void OnDestroyed() { ++destroyed; }
    void OnPassThrough(OpenXR*, bool on) { passThrough.push_back(on); }
    std::vector<VR*> created;
    int destroyed = 0;
    std::vector<bool> passThrough;
};

class VRTest : public test::LoggerFixture
{
};

TEST_F(VRTest, EveryBackendIsRegisteredAndReportsNoHeadset)
{
    Listener listener;
    VR::Created().Connect(&listener, &Listener::OnCreated);
    VR::Destroyed().Connect(&listener, &Listener::OnDestroyed);
    OpenXR::PassThroughChanged().Connect(&listener, &Listener::OnPassThrough);

    for (const char* name : {"OpenVR", "OpenXR", "OculusVR"})
    {
        std::unique_ptr<VR> vr = VR::CreateInstance(name);
        ASSERT_NE(vr, nullptr) << name;
        EXPECT_EQ(vr->GetState(), 0);
        EXPECT_FALSE(vr->ReleaseSwapChain());
        EXPECT_FALSE(vr->RecreateSwapChain(nullptr));
        EXPECT_TRUE(Logged(std::string("creating VR, class name ").append(name)));
        EXPECT_TRUE(Logged(std::string("creating VR failed, class name ").append(name)));
        ASSERT_EQ(listener.created.size(), 1u);
        EXPECT_EQ(listener.created.back(), vr.get());
        if (auto* openXR = dynamic_cast<OpenXR*>(vr.get()))
        {
            EXPECT_FALSE(openXR->StartPassThrough()); // no session: nothing raised
        }
        listener.created.clear();
        vr.reset();
        EXPECT_EQ(listener.destroyed, 1) << name;
        listener.destroyed = 0;
    }
    // Only the OpenXR back end's destruction reports pass-through off.
    EXPECT_EQ(listener.passThrough, std::vector<bool>{false});
}

TEST_F(VRTest, NamesMatchByExactBytesAndALaterFactoryReplaces)
{
    EXPECT_EQ(VR::CreateInstance("openxr"), nullptr);
    EXPECT_TRUE(Logged("openxr is not a registered VR type"));

    struct Fake final : VR
    {
        int32_t GetState() const override { return 1; }
    };
    VR::RegisterBackend("TestVR", [] { return std::unique_ptr<VR>(); });
    EXPECT_EQ(VR::CreateInstance("TestVR"), nullptr);
    EXPECT_TRUE(Logged("creating VR failed, class name TestVR"));
    VR::RegisterBackend("TestVR", [] { return std::make_unique<Fake>(); });
    std::unique_ptr<VR> vr = VR::CreateInstance("TestVR");
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(vr->GetState(), 1);
    EXPECT_EQ(CountLogged("creating VR failed, class name TestVR"), 1u);
}
} // namespace
} // namespace ke::studio
