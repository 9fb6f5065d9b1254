#include "Tools/studioprobe/Studioprobe.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/File/Paths.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaState.h"
#include "Core/Time/FrameBudget.h"
#include "Studio/App/Context.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/Programs/Registration/Registration.h"

#include <cstdio>
#include <memory>

namespace ke::studioprobe
{
namespace
{
// Everything the script printed or raised in its session so far.
void PrintSession(LuaState& lua, uint64_t session)
{
    for (const std::string& line : lua.GetPrintsBySessionId(session))
        std::printf("%s\n", line.c_str());
    for (const std::string& line : lua.GetErrorsBySessionId(session))
        std::fprintf(stderr, "error: %s\n", line.c_str());
    lua.ClearSession(session);
}

// A folder as an asset source, named by its path; one that is a source
// already is kept.
void AddFolderSource(const FilePath& folder)
{
    const std::string root = PathToUtf8(folder);
    Assets::AddSource(root, root, false, false, true, true);
}
} // namespace

ProbeLua::ProbeLua() : m_lua(std::make_unique<LuaState>(false, nullptr)) {}

ProbeLua::~ProbeLua()
{
    m_lua->CloseLua();
}

bool ProbeLua::Open(const std::string& file, const std::string& systemFolder)
{
    const FilePath systemRoot = Utf8ToGenericPath(systemFolder);
    studio::GetContext().SetFlavour(studio::Flavour::Client);
    const FilePath path = GetAbsolutePath(Utf8ToGenericPath(file));
    AddFolderSource(systemRoot);
    AddFolderSource(path.parent_path());
    if (!m_lua->OpenLua(path.parent_path(), systemRoot))
    {
        std::fputs("studioprobe: the Lua state could not be opened\n", stderr);
        return false;
    }
    // The client's state: the program's registration, then the draw functions.
    const lua::StateView state(m_lua->state->Lua());
    studio::LuaReg_Studio(state, true, false);
    studio::LuaRegisterScriptDraw(state);
    // The probe has no client session: its script reaches the screen colour
    // as a client script does, through Client:SetScreenColor.
    const lua::Table client = state.CreateTable();
    client.SetFunction(
        "SetScreenColor",
        [](const lua::Table&, const TVector4<float>& color) { studio::SetScreenColor(color, false); },
        [](const lua::Table&, const TVector4<float>& color, bool permanent) { studio::SetScreenColor(color, permanent); });
    state.Set("Client", client);
    if (!m_lua->InitLua() || !m_lua->DoFile("ke/bootstrap.lua"))
    {
        std::fprintf(stderr, "studioprobe: the Lua state could not be opened from %s\n", systemFolder.c_str());
        return false;
    }
    m_lua->ExitSystemScriptMode();
    m_lua->SetSessionId(kSession);
    const std::shared_ptr<Asset> asset = Assets::GetAssetByPath(PathToUtf8(path));
    if (!asset)
    {
        std::fprintf(stderr, "studioprobe: cannot read %s\n", file.c_str());
        return false;
    }
    const LuaResult result = m_lua->DoFile(asset.get(), PathToUtf8(path.filename()));
    PrintSession(*m_lua, kSession);
    return result.ok;
}

void ProbeLua::Update()
{
    FrameBudget& clock = FrameBudget::Get();
    m_lua->UpdateTimeTable();
    m_lua->CallbackUpdate(clock.deltaTime);
    m_lua->StepGarbageCollector();
    m_lua->ReadTimeScale();
    PrintSession(*m_lua, kSession);
}
} // namespace ke::studioprobe
