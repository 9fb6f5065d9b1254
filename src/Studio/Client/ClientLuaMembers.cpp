#include "Studio/Client/ClientLuaMembers.h"

#include "Core/Math/Color.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/Services/OSServices.h"
#include "Core/System/KELog.h"
#include "Graphics/Adapter.h"
#include "Graphics/ShaderConstants.h"
#include "Graphics/ShaderErrors.h"
#include "Renderer/Renderer.h"
#include "Studio/App/Context.h"
#include "Studio/App/ScriptDrawObjects.h"
#include "Studio/Client/Client.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ke::studio
{
namespace
{
using Vec4 = TVector4<float>;
using Writes = graphics::FrameStatistics::Writes;

constexpr std::array<const char*, 8> kBufferTypeNames{
    "unknown", "vertex", "index", "constant", "storage", "shader binding table", "auto", "other"};

const char* BufferTypeName(uint32_t type) { return kBufferTypeNames[std::min<uint32_t>(type, 7)]; }

// The last frame's record; an empty one without a renderer.
const graphics::FrameStatistics& LastFrameStats()
{
    static const graphics::FrameStatistics none;
    const renderer::Renderer* renderer = renderer::GetRenderer();
    return renderer ? renderer->renderStats : none;
}

// The voxel scene of the client's scene; null without either.
FirstScene* VoxelSceneOf(const Client& client) { return client.GetScene() ? FirstScene::Get() : nullptr; }

// The capsule from A to B (metres) in the player's bubble. Coinciding points
// give no direction, so that shape is refused rather than stored with a
// direction of 0/0.
void AddPlayerBubbleShape(const TVector3<float>& a, const TVector3<float>& b, float radius,
                          const TVector3<float>& velocity, float size)
{
    const float d[3] = {(b.x - a.x) * kDcPerMetre, (b.y - a.y) * kDcPerMetre, (b.z - a.z) * kDcPerMetre};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(length > 0.0f))
    {
        KE_LOG_WARN("Client:AddPlayerLODPriorityBubbleShape: the capsule's points A and B coincide; the shape is "
                    "refused");
        return;
    }
    const float capsule[8] = {a.x * kDcPerMetre, a.y * kDcPerMetre, a.z * kDcPerMetre, d[0] / length,
                              d[1] / length,     d[2] / length,     length,            radius * kDcPerMetre};
    const float speed[3] = {velocity.x, velocity.y, velocity.z};
    KERendVolume::_KEVVRenderer::Get().Bubbles().AddPlayerBubbleShape(capsule, speed, size * kDcPerMetre);
}

// The channel number is the index plus 1, counted unsigned from 0 so that
// the largest index has a successor too.
std::string ChannelValueName(int64_t which)
{
    return "alpha-channel-" +
           (which < 0 ? std::to_string(which + 1) : std::to_string(static_cast<uint64_t>(which) + 1));
}

lua::Table WritesRow(lua_State* L, const std::string& name, const char* type, const Writes& writes)
{
    lua::Table row = lua::Table::Create(L, 0, 4);
    row.RawSet("name", name);
    if (type)
        row.RawSet("type", type);
    row.RawSet("writes", static_cast<lua_Integer>(writes.writes));
    row.RawSet("bytes", static_cast<lua_Integer>(writes.bytes));
    return row;
}

lua::Table RenderStatsWrites(lua_State* L)
{
    const graphics::FrameStatistics& stats = LastFrameStats();
    std::vector<std::pair<std::string, uint32_t>> types;
    for (uint32_t type = 0; type < kBufferTypeNames.size(); ++type)
        types.emplace_back(kBufferTypeNames[type], type);
    std::sort(types.begin(), types.end());
    lua::Table byType = lua::Table::Create(L, static_cast<int>(types.size()));
    lua_Integer next = 1;
    for (const auto& [name, type] : types)
        byType.RawSet(next++, WritesRow(L, name, name.c_str(), stats.bufferWritesByType[type]));
    lua::Table buffers = lua::Table::Create(L, static_cast<int>(stats.bufferWritesByName.size()));
    next = 1;
    for (const auto& [name, writes] : stats.bufferWritesByName)
        buffers.RawSet(next++, WritesRow(L, name, BufferTypeName(writes.type), writes));
    lua::Table textures = lua::Table::Create(L, static_cast<int>(stats.textureWritesByName.size()));
    next = 1;
    for (const auto& [name, writes] : stats.textureWritesByName)
        textures.RawSet(next++, WritesRow(L, name, nullptr, writes));
    lua::Table result = lua::Table::Create(L, 0, 3);
    result.RawSet("buffersByType", byType);
    result.RawSet("buffers", buffers);
    result.RawSet("textures", textures);
    return result;
}

lua::Table RenderStats(lua_State* L)
{
    const graphics::FrameStatistics& s = LastFrameStats();
    const std::pair<const char*, uint64_t> counters[] = {
        {"draw calls", s.drawCalls},
        {"vertices", s.vertices},
        {"instances rendered", s.instancesRendered},
        {"set render target", s.setRenderTarget},
        {"clear render target", s.clearRenderTarget},
        {"blit render target", s.blitRenderTarget},
        {"shader switches", s.shaderSwitches},
        {"texture bindings", s.textureBindings},
        {"sampler bindings", s.samplerBindings},
        {"uniform buffer bindings", s.uniformBufferBindings},
        {"query shader constant", s.queryShaderConstant},
        {"buffer writes", s.bufferWrites},
        {"buffer bytes written", s.bufferBytesWritten},
        {"texture writes", s.textureWrites},
        {"texture bytes written", s.textureBytesWritten},
        {"cbuffer allocations", s.cbufferAllocations},
        {"cbuffer bytes allocated", s.cbufferBytesAllocated},
    };
    lua::Table rows = lua::Table::Create(L, static_cast<int>(std::size(counters)));
    lua_Integer next = 1;
    for (const auto& [name, value] : counters)
    {
        lua::Table row = lua::Table::Create(L, 2);
        row.RawSet(1, name);
        row.RawSet(2, value);
        rows.RawSet(next++, row);
    }
    return rows;
}
} // namespace

void LuaRegisterClientStats(lua::Usertype<Client>& type)
{
    type.Function("GetMainDispatcherStats", [](const Client&, lua_State* L) {
        const auto& times = GetContext().GetFrameTaskTimes();
        lua::Table table = lua::Table::Create(L, 0, static_cast<int>(times.size()));
        for (const auto& [name, value] : times)
            table.RawSet(name, value);
        return table;
    });
    type.Function("GetRenderStats", [](const Client&, lua_State* L) { return RenderStats(L); });
    type.Function("GetRenderStatsWrites", [](const Client&, lua_State* L) { return RenderStatsWrites(L); });
    type.Function("GetRenderStatsEnabled", [](const Client&) {
        const renderer::Renderer* renderer = renderer::GetRenderer();
        return renderer && renderer->adapter && renderer->adapter->frameStatistics != nullptr;
    });
    type.Function("SetRenderStatsEnabled", [](Client&, bool enable) {
        if (renderer::Renderer* renderer = renderer::GetRenderer())
            renderer->SetRenderStatsEnabled(enable);
    });
    type.Function("GetShaderErrors", [](const Client&, lua_State* L) {
        const std::vector<graphics::ShaderError> errors = graphics::GetShaderErrors();
        lua::Table rows = lua::Table::Create(L, static_cast<int>(errors.size()));
        lua_Integer next = 1;
        for (const graphics::ShaderError& error : errors)
        {
            lua::Table row = lua::Table::Create(L, 0, 4);
            row.RawSet("effect", error.effect);
            row.RawSet("stage", error.stage);
            row.RawSet("message", error.message);
            row.RawSet("count", static_cast<lua_Integer>(error.count));
            rows.RawSet(next++, row);
        }
        return rows;
    });
    type.Function("GetErrors", [](const Client&, lua_State* L) {
        return lua::Table::CreateArray(L, KELog::Get().GetErrorMessages());
    });
    type.Function("GetMemoryUsage", [](const Client&) { return static_cast<int64_t>(system::GetProcessMemoryMB()); });
    type.Function("GetMemoryLimit", [](const Client&) { return system::GetMemoryLimitMB(); });
    type.Function("ToggleChannelRendering", [](Client&) {
        Context& context = GetContext();
        context.SetChannelView(context.GetChannelView() == 0 ? 1 : 0);
    });
    type.Function("GetRenderChannelsCount",
                  [](const Client&) { return static_cast<int64_t>(GetContext().GetChannelView()); });
    type.Function("GetRenderChannelOpacity",
                  [](const Client&, int64_t which) { return KELog::Get().GetValue(ChannelValueName(which), 0.0f); });
    // Every channel number makes a value of its own, so a script walking the
    // integers would grow the registry past its own memory limit: new names
    // count against the allowance of script-made values.
    type.Function("SetRenderChannelOpacity", [](Client&, int64_t which, float value) {
        if (!KELog::Get().SetOutsideValue(ChannelValueName(which), value))
            throw std::runtime_error(fmt::format(
                "Client:SetRenderChannelOpacity: no room for the value of channel {} (scripts make at most {} values)",
                which, KELog::kMaxOutsideValues));
    });
}

void LuaRegisterClientDrawing(lua::Usertype<Client>& type)
{
    type.Function("SetIntersectionTint", [](Client& self, const Colorf& color) {
        if (FirstScene* voxels = VoxelSceneOf(self))
            voxels->SetIntersectionTint({color.r, color.g, color.b, color.a});
    });
    type.Function("SetIntersectionBox",
                  [](Client& self, const TVector3<float>& centre, const Quatf& rotation, const TVector3<float>& size) {
                      if (FirstScene* voxels = VoxelSceneOf(self))
                          voxels->SetIntersectionBox(centre, rotation, size);
                  });
    type.Function("SetIntersectionSphere", [](Client& self, const TVector3<float>& centre, float radius) {
        if (FirstScene* voxels = VoxelSceneOf(self))
            voxels->SetIntersectionSphere({centre.x, centre.y, centre.z, radius});
    });
    type.Function("ResetPlayerLODPriorityBubble",
                  [](Client&) { KERendVolume::_KEVVRenderer::Get().Bubbles().Reset(); });
    type.Function("AddPlayerLODPriorityBubbleShape",
                  [](Client&, const TVector3<float>& a, const TVector3<float>& b, float radius,
                     const TVector3<float>& velocity,
                     float size) { AddPlayerBubbleShape(a, b, radius, velocity, size); });
    type.Function(
        "SetScreenColor",
        [](Client&, const Colorf& color) {
            SetScreenColor({color.r, color.g, color.b, color.a}, false);
        },
        [](Client&, const Colorf& color, bool permanent) {
            SetScreenColor({color.r, color.g, color.b, color.a}, permanent);
        });
    type.Function("EnableRenderingWithFadeEffect",
                  [](Client&, int32_t type, float duration) { EnableRenderingWithFade(type, duration); });
    type.Function("DisableRenderingWithFadeEffect",
                  [](Client&, int32_t type, float duration) { DisableRenderingWithFade(type, duration); });
    type.Function("ToggleRenderingWithFadeEffect",
                  [](Client&, int32_t type, float duration) { ToggleRenderingWithFade(type, duration); });
    type.Function("SetOutlineColor", [](Client&, const Vec4& color) { SetOutlineColor(color); });
    type.Function("SetHighlightColor", [](Client&, const Vec4& color) { SetHighlightColor(color); });
    type.Function("DrawPointSpriteSphere", [](Client&, const TVector3<float>& position, float radius, const Vec4& color,
                                              bool shade) { DrawPointSpriteSphere(position, radius, color, shade); });
    type.Function("DrawBillboardSphere", [](Client&, const TVector3<float>& position, float radius, const Vec4& color,
                                            bool shade) { DrawBillboardSphere(position, radius, color, shade); });
    type.Function("DrawBillboard",
                  [](Client&, int32_t texture, const TVector3<float>& position, float size, const Vec4& color,
                     float angle) { DrawBillboard(texture, position, size, color, angle); });
    type.Function("DrawBillboards", [](Client&, const lua::Table& entries) { DrawBillboards(entries); });
    type.Function("DrawBillboardTexture",
                  [](Client&, const lua::Object& texture, const TVector3<float>& position, float size,
                     const Vec4& color, float angle) { DrawBillboardTexture(texture, position, size, color, angle); });
}
} // namespace ke::studio
