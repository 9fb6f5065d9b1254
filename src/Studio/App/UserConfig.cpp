// The flavour's user configuration file: "StudioCfg.keConfig",
// "ServerCfg.keConfig" or "UserCfg.keConfig" in the user data folder, in the
// XFile file form of the configuration map. ke::ConfigFile does the reading
// and the atomic writing; it is made on the main dispatcher thread, so every
// save, also one asked for on another thread, is written there.

#include "Core/File/Paths.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/Studio.h"

namespace ke::studio
{
namespace
{
constexpr double kConfigSavePeriod = 60.0;
}

FilePath Studio::UserConfigFileName() const
{
    const Context& context = GetContext();
    const char* name = "UserCfg.keConfig";
    if (context.RunsServer())
        name = context.RunsClient() ? "StudioCfg.keConfig" : "ServerCfg.keConfig";
    return JoinPath(context.GetUserDataPath(), name);
}

void Studio::LoadUserConfig()
{
    mUserConfigFile = std::make_unique<ConfigFile>(GetUserConfig(), UserConfigFileName());
    mUserConfigFile->Load();
}

void Studio::SaveUserConfig()
{
    const Context& context = GetContext();
    const bool onMainThread = context.GetMainDispatcher() && Dispatcher::Current() == context.GetMainDispatcher().get();
    if (onMainThread)
        mNextConfigSaveTime = FrameBudget::Get().appTime + kConfigSavePeriod;
    if (mUserConfigFile)
        mUserConfigFile->Save();
}
} // namespace ke::studio
