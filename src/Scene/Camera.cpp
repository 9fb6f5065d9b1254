/*
 * Converts between world space and relative screen space, and edits and stores the projection this
 * needs. The pose is not kept here: each conversion fetches the owning object's transform, so a
 * camera without an object still holds and saves its projection but has nothing to convert with.
 * The setters filter their input and report real changes to the scene through one helper.
 */
#include "Core/File/XFile.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/XNode/XNode.h"
#include "Scene/Component.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Transform.h"

#include <cmath>

namespace ke::scene
{
void Camera::PushLua(lua_State* L) const
{
    if (auto self = SelfAs<Camera>())
        lua::Push(L, self);
    else
        lua::Push(L, lua::Nil{});
}

void Camera::XSave(XFile& file) const
{
    SaveStart(file, 1);
    m_projection.SaveXFile(file);
}

void Camera::XLoad(XFile& file)
{
    LoadStart(file, 1);
    m_projection.LoadXFile(file);
}

void Camera::XSer(XNode& node)
{
    Component::XSer(node);
    // On loading, a tree without this child leaves the projection as it was.
    if (!node.loading)
        m_projection.XSer(node.AddChild("Frustum"));
    else if (XNode* frustum = node.FindChild("Frustum"))
        m_projection.XSer(*frustum);
}

void Camera::Changed()
{
    if (Scene* scene = GetScene())
        scene->OnCameraChanged(*this);
}

void Camera::SetFovY(float fovY)
{
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(fovY > 0.0f && fovY < 180.0f) || fovY == m_projection.GetFovY())
        return;
    m_projection.SetFovY(fovY);
    Changed();
}

void Camera::SetNear(float zNear)
{
    if (!(zNear > 0.0f) || zNear == m_projection.GetNear())
        return;
    m_projection.SetNear(zNear);
    Changed();
}

void Camera::SetFar(float zFar)
{
    if (!(zFar > 0.0f) || zFar == m_projection.GetFar())
        return;
    m_projection.SetFar(zFar);
    Changed();
}

TVector3<float> Camera::WorldToScreen3f(const TVector3<float>& worldPos)
{
    const Transform* transform = GetObject() ? GetObject()->GetTransform() : nullptr;
    if (!transform)
        return {0.0f, 0.0f, 0.0f};
    const TVector4<float> view = TVector4<float>{worldPos.x, worldPos.y, worldPos.z, 1.0f} *
                                 transform->GetWorldToLocalMatrix();
    const TVector4<float> clip = view * m_projection.GetMatrix();
    const float x = clip.x / clip.w;
    const float y = clip.y / clip.w;
    const float z = clip.z / clip.w;
    // A w of zero has already produced infinities or NaN here; the negated test refuses it
    // together with a negative or NaN w.
    if (!(clip.w > 0.0f) || std::isnan(x) || std::isnan(y) || std::isnan(z))
        return {-1.0f, -1.0f, -1.0f};
    // Maps -1..1 to 0..1 and turns y over: (0.5, 0.5) after the divide becomes (0.75, 0.25).
    return {x * 0.5f + 0.5f, 0.5f - y * 0.5f, z};
}

bool Camera::IsPointVisible(const TVector3<float>& worldPos)
{
    const TVector3<float> s = WorldToScreen3f(worldPos);
    return s.x >= 0.0f && s.x <= 1.0f && s.y >= 0.0f && s.y <= 1.0f && s.z >= -1.0f && s.z <= 1.0f;
}

TVector3<float> Camera::ScreenToWorldRay(const TVector2<float>& screenRelPos)
{
    const Transform* transform = GetObject() ? GetObject()->GetTransform() : nullptr;
    if (!transform)
        return {0.0f, 0.0f, 0.0f};
    // Undoes the mapping of WorldToScreen3f: (0.75, 0.25) gives (0.5, 0.5) again. The depth of 0
    // only picks a point on the ray, since the length is normalised away below.
    const TVector4<float> ndc{(screenRelPos.x - 0.5f) * 2.0f, (0.5f - screenRelPos.y) * 2.0f, 0.0f, 1.0f};
    const TVector4<float> v = ndc * m_projection.GetMatrix().GetInverted();
    const TVector3<float> local{v.x / v.w, v.y / v.w, v.z / v.w};
    const TVector3<float> d = transform->LocalToWorld(local) - transform->GetWorldPosition();
    return d / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}
} // namespace ke::scene
