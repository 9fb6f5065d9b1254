// Switching VR on and off: the one back end of the process, whether the
// option "vr" at start-up or a client script at run time asks for it.

#include "Core/System/Log.h"
#include "Core/UI/SystemWindow.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Studio/App/Context.h"
#include "VR/VR.h"

namespace ke::studio
{
namespace
{
constexpr uint64_t kVRFlag = static_cast<uint64_t>(renderer::RendererStateFlags::VR);
constexpr uint64_t kMultiViewFlag = static_cast<uint64_t>(renderer::RendererStateFlags::MultiView);
} // namespace

bool Context::EnableVR(const std::string& name)
{
    if (mVR)
        return true;
    // A back end binds its runtime to the adapter, so it is made after it.
    std::unique_ptr<VR> vr = VR::CreateInstance(name);
    if (vr && !vr->IsValid())
        vr.reset();
    if (!vr)
        return false;
    mVR = std::move(vr);
    KE_LOG_INFO("Multi view rendering enabled: {}", mVR->IsMultiView());
    if (renderer::Renderer* renderer = renderer::GetRenderer())
    {
        renderer->SetFlagsTo(kMultiViewFlag, mVR->IsMultiView());
        renderer->SetFlags(kVRFlag);
    }
    void* display = nullptr;
    unsigned long window = 0;
    if (mSystemWindow)
        mSystemWindow->GetNativeWindowParams(display, window);
    mVR->RecreateSwapChain(reinterpret_cast<void*>(window));
    return true;
}

void Context::DisableVR()
{
    if (!mVR)
        return;
    renderer::Renderer* renderer = renderer::GetRenderer();
    // The runtime frees its swap-chain images: the GPU is done with them first.
    if (renderer && renderer->adapter)
    {
        renderer->adapter->Flush(true);
        renderer->adapter->Finish();
    }
    mVR.reset();
    if (renderer)
        renderer->ClearFlags(kVRFlag | kMultiViewFlag);
}
} // namespace ke::studio
