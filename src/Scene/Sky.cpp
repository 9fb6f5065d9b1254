/*
 * Ties a component's lifetime to a SkyboxObject: Attach creates the drawing object, Detach and
 * Destroy drop it, and in between the setters forward their changes. The component keeps its own
 * copy of the settings, so the setters also work with no skybox present, and Render hands the
 * current values over on each draw. Saved records carry the two flags but not the parameters or
 * the rotation.
 */
#include "Core/File/XFile.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Scene/Component.h"
#include "Scene/SkyboxObject.h"

namespace ke::scene
{
Sky::Sky() = default;

Sky::~Sky() = default;

void Sky::PushLua(lua_State* L) const
{
    if (auto self = SelfAs<Sky>())
        lua::Push(L, self);
    else
        lua::Push(L, lua::Nil{});
}

void Sky::Destroy()
{
    if (IsDestroyed())
        return;
    // The base destroy drops the self reference, which may be the last one.
    const std::shared_ptr<Component> keep = GetSelf();
    Component::Destroy();
    m_skybox.reset();
}

bool Sky::Attach()
{
    if (IsAttached())
        return false;
    if (!m_skybox)
        m_skybox = std::make_unique<SkyboxObject>();
    // Runs on every attach, since the flag may have been set or loaded while no skybox existed.
    m_skybox->SetProceduralMode(proceduralSky);
    return Component::Attach();
}

void Sky::SetParams(const SkyParams& changed)
{
    params = changed;
    if (m_skybox)
        m_skybox->MarkChanged();
}

void Sky::SetProcedural(bool on)
{
    proceduralSky = on;
    if (m_skybox)
        m_skybox->SetProceduralMode(on);
}

void Sky::Detach()
{
    m_skybox.reset();
    // Parameters and rotation go back to their defaults while proceduralSky survives, so the mode
    // carries over to a later Attach.
    params = SkyParams();
    yRotation = 0.0f;
    Component::Detach();
}

void Sky::Update()
{
    if (m_skybox)
        m_skybox->UpdateViewport(0);
}

void Sky::Render(const RenderParams& /*params*/)
{
    if (m_skybox)
        m_skybox->Draw(params, yRotation);
}

size_t Sky::GetMemorySize() const
{
    return sizeof(*this) + (m_skybox ? m_skybox->GetMemoryUsage() : 0);
}

void Sky::XSer(XNode& node)
{
    Component::XSer(node);
    for (auto [key, flag] : {std::pair<const char*, bool*>{"Enabled", &render}, {"ProceduralSky", &proceduralSky}})
    {
        if (!node.loading)
            node.AddChild(key).value.SetBool(*flag);
        else if (XNode* child = node.FindChild(key))
            *flag = child->value.GetBool();
    }
}

void Sky::XSave(XFile& file) const
{
    SaveStart(file, 2);
    file.WriteUInt8(render ? 1 : 0);
    file.WriteUInt8(proceduralSky ? 1 : 0);
}

void Sky::XLoad(XFile& file)
{
    const uint16_t version = LoadStart(file, 2);
    render = file.ReadUInt8() != 0;
    // A version 1 record ends after the first byte, so proceduralSky keeps the value it had.
    if (version >= 2)
        proceduralSky = file.ReadUInt8() != 0;
}
} // namespace ke::scene
