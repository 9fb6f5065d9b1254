/*
 * Keeps a process-wide table of back-end factories and makes back ends from it by name.
 * RegisterBackend fills the table during static initialisation; CreateInstance later looks a name
 * up, runs the factory and announces the result through OnCreated, while the base destructor
 * raises the matching OnDestroyed. The remaining methods are neutral defaults for back ends that
 * do not override them.
 */
#include "VR/VR.h"

#include "Core/System/Log.h"
#include "VR/Backends.h"

#include <unordered_map>

namespace ke::studio
{
namespace
{
using Registry = std::unordered_map<std::string, VR::Factory>;

Registry& GetRegistry()
{
    // Built on first use, so a static initialiser in another source file can register before this
    // file's own statics are set up.
    static Registry registry;
    return registry;
}

// The lists exist before the entry runs, like the registrations.
[[maybe_unused]] const bool g_listsMade = (VR::OnCreated(), VR::OnDestroyed(), true);
} // namespace

const VRPose VRPose::kDefault{};

VR::~VR()
{
    OnDestroyed().Emit();
}

bool VR::IsFeatureSupported(int32_t) const
{
    return false;
}

bool VR::UpdateView(int32_t)
{
    return true;
}

const VRPose* VR::GetEyePose(int32_t) const
{
    // Never null: callers tell a missing pose by its valid flag, which is false here.
    return &VRPose::kDefault;
}

const VRPose* VR::GetPointerPose(int32_t hand) const
{
    return GetControllerPose(hand);
}

void VR::ApplyHapticFeedback(int32_t, const VRHapticFeedback*) {}

const VRPose* VR::GetEyeGazePose() const
{
    return &VRPose::kDefault;
}

void VR::StartPassthrough() {}

void VR::StopPassthrough() {}

bool VR::IsPassthroughEnabled() const
{
    return false;
}

bool VR::RecreateSwapChain(void*)
{
    return false;
}

bool VR::ReleaseSwapChain()
{
    return false;
}

bool VR::RegisterBackend(const std::string& name, Factory factory)
{
    GetRegistry()[name] = std::move(factory);
    return true;
}

std::unique_ptr<VR> VR::CreateInstance(std::string name)
{
    // Reading the flags links every back end's registration in.
    [[maybe_unused]] const volatile bool linked =
        detail::g_openVRRegistered && detail::g_openXRRegistered && detail::g_oculusVRRegistered;

    KE_LOG_INFO("creating VR, class name {}", name);
    // A lookup through find adds no entry for an unknown name, as operator[] would.
    const Registry& registry = GetRegistry();
    const auto found = registry.find(name);
    if (found == registry.end())
    {
        KE_LOG_ERROR("{} is not a registered VR type", name);
        return nullptr;
    }
    std::unique_ptr<VR> made = found->second();
    if (!made || !made->IsValid())
        KE_LOG_ERROR("creating VR failed, class name {}", name);
    // A null result raises no OnCreated, because no destructor would follow to balance it.
    if (!made)
        return nullptr;
    OnCreated().Emit(made.get());
    return made;
}

sigslot::signal<VR*>& VR::OnCreated()
{
    static sigslot::signal<VR*> list;
    return list;
}

sigslot::signal<>& VR::OnDestroyed()
{
    static sigslot::signal<> list;
    return list;
}
} // namespace ke::studio
