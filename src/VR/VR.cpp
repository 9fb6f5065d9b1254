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
    static Registry registry = [] {
        Registry made;
        made.max_load_factor(1.0f);
        made.rehash(8);
        return made;
    }();
    return registry;
}

// The lists exist before the entry runs, like the registrations.
[[maybe_unused]] const bool g_listsMade = (VR::Created(), VR::Destroyed(), true);
} // namespace

VR::~VR()
{
    Destroyed().Emit();
}

bool VR::RecreateSwapChain(void*)
{
    return false;
}

bool VR::QueryOpenXRVulkanRequirements(std::vector<std::string>&, std::vector<std::string>&)
{
    return false;
}

void VR::RegisterBackend(const std::string& name, Factory factory)
{
    GetRegistry()[name] = std::move(factory);
}

std::unique_ptr<VR> VR::CreateInstance(const std::string& name)
{
    // Reading the flags links every back end's registration in.
    [[maybe_unused]] const volatile bool linked =
        detail::g_openVRRegistered && detail::g_openXRRegistered && detail::g_oculusVRRegistered;

    KE_LOG_INFO("creating VR, class name {}", name);
    const Registry& registry = GetRegistry();
    const auto found = registry.find(name);
    if (found == registry.end())
    {
        KE_LOG_ERROR("{} is not a registered VR type", name);
        return nullptr;
    }
    std::unique_ptr<VR> made = found->second();
    if (!made || made->GetState() == 0)
        KE_LOG_ERROR("creating VR failed, class name {}", name);
    if (!made)
        return nullptr;
    Created().Emit(made.get());
    return made;
}

sigslot::signal<VR*>& VR::Created()
{
    static sigslot::signal<VR*> list;
    return list;
}

sigslot::signal<>& VR::Destroyed()
{
    static sigslot::signal<> list;
    return list;
}
} // namespace ke::studio
