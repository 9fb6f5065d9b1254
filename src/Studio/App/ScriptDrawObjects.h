#pragma once

// What client scripts draw for one frame and the two screen effects they
// steer, held by named studio render objects:
//
//   "BillboardObject"          BillboardInstance records (atlas billboards)
//   "BillboardSphereObject",
//   "PointSpriteSphereObject"  spheres (position, radius, colour, shade)
//   "BillboardTextureObject"   quads with an adapter texture
//   "OutlineEffect"            the outline and highlight colours
//   "ScreenTransitionEffect"   the fade: mode, duration, direction, colour
//
// CreateScriptDrawObjects makes them (the options "disable-billboard-object",
// "disable-billboard-sphere-object", "disable-outline-effect" and
// "disable-postprocess" leave theirs out); FindRenderObjectByName finds one
// or null. Every Draw*/Set* function quietly does nothing while its object
// is absent. Draw items last until ClearScriptDrawItems at the end of the
// frame; colours and the rendering-off flag persist.
//
// LuaRegisterScriptDraw binds the global functions DrawBillboard,
// DrawBillboards, DrawBillboardSphere, DrawPointSpriteSphere,
// DrawBillboardTexture, SetOutlineColor, SetHighlightColor,
// EnableRenderingWithFadeEffect, DisableRenderingWithFadeEffect and
// ToggleRenderingWithFadeEffect. Wrongly typed arguments raise the binding's
// type errors ("stack index N, expected T, received U: <reason>"); a
// DrawBillboards entry that fails keeps the entries before it.
//
// Main dispatcher thread only.

#include "Core/Math/Vector.h"
#include "Core/Script/Bind/LuaFwd.h"
#include "Graphics/Objects.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ke
{
class CommandLine;
} // namespace ke

namespace ke::studio
{
// One atlas billboard, 48 bytes in this order.
struct BillboardInstance
{
    float position[3] = {0.0f, 0.0f, 0.0f};
    int32_t texture = 0;
    float halfDiagonal = 0.0f; // size x 0.5 x sqrt 2
    float sine = 0.0f;
    float cosine = 1.0f;
    float zero = 0.0f;
    float color[4] = {0.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(BillboardInstance) == 48);

class ScriptRenderObject
{
public:
    explicit ScriptRenderObject(std::string name) : m_name(std::move(name)) {}
    virtual ~ScriptRenderObject() = default;
    const std::string& GetName() const { return m_name; }
    // Drops what was added for the frame that ends.
    virtual void ClearFrameItems() {}

private:
    std::string m_name;
};

class BillboardObject : public ScriptRenderObject
{
public:
    BillboardObject() : ScriptRenderObject("BillboardObject") {}
    void ClearFrameItems() override { instances.clear(); }
    std::vector<BillboardInstance> instances;
};

class SphereObject : public ScriptRenderObject
{
public:
    struct Sphere
    {
        TVector3<float> position;
        float radius = 0.0f;
        TVector4<float> color;
        bool shade = false;
        int32_t kind = 1;
    };
    using ScriptRenderObject::ScriptRenderObject;
    void AddSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade,
                   int32_t kind)
    {
        spheres.push_back({position, radius, color, shade, kind});
    }
    void ClearFrameItems() override { spheres.clear(); }
    std::vector<Sphere> spheres;
};

class BillboardTextureObject : public ScriptRenderObject
{
public:
    struct Quad
    {
        graphics::RefPtr<graphics::ITexture> texture;
        TVector3<float> position;
        float size = 0.0f;
        TVector4<float> color;
        float angle = 0.0f; // radians
    };
    BillboardTextureObject() : ScriptRenderObject("BillboardTextureObject") {}
    void ClearFrameItems() override { quads.clear(); }
    std::vector<Quad> quads;
};

class OutlineEffect : public ScriptRenderObject
{
public:
    OutlineEffect() : ScriptRenderObject("OutlineEffect") {}
    std::array<float, 4> outlineColor{1.0f, 1.0f, 1.0f, 1.0f};
    std::array<float, 4> highlightColor{1.0f, 1.0f, 1.0f, 1.0f};
};

class ScreenTransitionEffect : public ScriptRenderObject
{
public:
    ScreenTransitionEffect() : ScriptRenderObject("ScreenTransitionEffect") {}
    // Starts the fade from its beginning in the given colour.
    void RestartAnimation(const std::array<uint8_t, 4>& color);
    // 0 at the restart, 1 once the duration has passed (1 without one).
    float GetProgress() const;

    int32_t mode = 0;
    float duration = 0.0f;
    bool fadeOut = false;
    std::array<uint8_t, 4> fadeColor{0, 0, 0, 0};
    int32_t restarts = 0;

private:
    double m_start = 0.0;
};

void CreateScriptDrawObjects(const CommandLine& commandLine);
void DestroyScriptDrawObjects();
ScriptRenderObject* FindRenderObjectByName(const std::string& name);
void ClearScriptDrawItems();

// While set the voxel scene is not drawn; false at start.
bool IsRenderingOff();

void DrawBillboard(int32_t texture, const TVector3<float>& position, float size, const TVector4<float>& color,
                   float angleDegrees);
void DrawBillboards(const lua::Table& entries);
void DrawBillboardSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade);
void DrawPointSpriteSphere(const TVector3<float>& position, float radius, const TVector4<float>& color, bool shade);
// `texture` is a Texture asset (Asset or AssetLink); anything else draws
// nothing.
void DrawBillboardTexture(const lua::Object& texture, const TVector3<float>& position, float size,
                          const TVector4<float>& color, float angleDegrees);
void SetOutlineColor(const TVector4<float>& color);
void SetHighlightColor(const TVector4<float>& color);
void EnableRenderingWithFade(int32_t type, float duration);
void DisableRenderingWithFade(int32_t type, float duration);
void ToggleRenderingWithFade(int32_t type, float duration);
void StartScreenTransition(int32_t type, float duration);

void LuaRegisterScriptDraw(lua::StateView lua);
} // namespace ke::studio
