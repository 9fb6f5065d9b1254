#include "Scene/Script.h"

#include "Core/Asset/Asset.h"
#include "Core/File/XFile.h"
#include "Core/Script/LuaState.h"
#include "Core/System/Log.h"
#include "Core/XNode/XNode.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"

#include <stdexcept>

namespace ke::scene
{
void Script::PushLua(lua_State* L) const
{
    if (const auto self = SelfAs<Script>())
        lua::Push(L, self);
    else
        lua::Push(L, lua::Nil{});
}

LuaState* Script::Lua() const
{
    Scene* scene = GetScene();
    return scene ? scene->GetLuaState() : nullptr;
}

bool Script::IsValid() const
{
    const LuaState* lua = Lua();
    return m_instance.Valid() && lua && lua->IsOpen();
}

bool Script::Compile()
{
    m_instance.Reset();
    LuaState* lua = Lua();
    if (!lua || !lua->IsOpen())
        return false;
    if (file.empty() && !luaAsset)
    {
        KE_LOG_ERROR("Script::Compile - no script file: {}", name);
        return false;
    }
    const std::string& source = luaAsset ? luaAsset->filepath : file;
    LuaResult result = luaAsset ? lua->DoFile(luaAsset.get(), luaAsset->name) : lua->DoFile(file);
    if (!result.ok)
    {
        KE_LOG_ERROR("Script::Compile - {} failed: {}", source, result.error);
        return false;
    }
    if (result.values.empty() || result.values.front().Type() != LUA_TTABLE)
    {
        KE_LOG_ERROR("Script::Compile - {} returns no table", source);
        return false;
    }
    m_instance = result.values.front();
    return true;
}

bool Script::Attach()
{
    if (IsAttached() || IsDestroyed() || !GetScene())
        return false;
    if (!Component::Attach())
        return false;
    Call("Attach", false);
    return true;
}

void Script::Detach()
{
    if (!IsAttached() || IsDestroyed())
        return;
    Call("Detach", false);
    Component::Detach();
}

void Script::Start()
{
    m_started = true;
    Call("Start");
}

void Script::Destroy()
{
    m_instance.Reset();
    Component::Destroy();
}

void Script::CheckActivation()
{
    if (!IsAttached() || IsDestroyed() || !IsValid() || !GetObject())
        return;
    const bool active = IsActiveInHierarchy();
    if (m_lastActive && *m_lastActive == active)
        return;
    const bool changed = m_lastActive.has_value() || active;
    m_lastActive = active;
    if (changed)
        Call(active ? "OnActivate" : "OnDeactivate", false);
}

void Script::Reset()
{
    Component::Detach();
    m_started = false;
    m_lastActive.reset();
    m_instance.Reset();
}

const lua::Reference& Script::GetInstance() const
{
    if (IsDestroyed())
        throw std::runtime_error("Component is destroyed");
    return m_instance;
}

void Script::Call(const char* callback, bool needsActive)
{
    if (!IsValid() || (needsActive && !IsActiveInHierarchy()))
        return;
    const lua::Table table = m_instance.As<lua::Table>();
    lua::Reference function;
    try
    {
        function = table.RawGet(callback);
    }
    catch (const std::exception& error)
    {
        Lua()->ReportAndLogError(error.what());
        return;
    }
    if (function.Type() != LUA_TFUNCTION)
        return;
    const auto self = std::static_pointer_cast<Script>(GetSelf());
    const lua::ProtectedResult result = function.As<lua::Function>().Call(m_instance, self);
    if (!result.ok)
        Lua()->ReportAndLogError(result.error);
}

void Script::XSer(XNode& node)
{
    Component::XSer(node);
    if (!node.loading)
    {
        node.AddChild("Name").value.SetText(name);
        node.AddChild("Priority").value.SetInt64(priority);
        node.AddChild("File").value.SetText(file);
        return;
    }
    if (XNode* key = node.FindChild("Name"))
        name = key->value.GetText();
    if (XNode* key = node.FindChild("Priority"))
        priority = static_cast<int32_t>(key->value.GetInt64());
    if (XNode* key = node.FindChild("File"))
        file = key->value.GetText();
}

void Script::XSave(XFile& out) const
{
    SaveStart(out, 1);
    out.WritePackedString(name);
    out.WriteUInt32(static_cast<uint32_t>(priority));
    out.WritePackedString(file);
}

void Script::XLoad(XFile& in)
{
    LoadStart(in, 1);
    in.ReadPackedString(name);
    priority = static_cast<int32_t>(in.ReadUInt32());
    in.ReadPackedString(file);
}
} // namespace ke::scene
