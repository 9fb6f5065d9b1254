/*
 * Answers shader uniforms that the renderer supplies itself: a table maps the uniform's name to a
 * handler, which takes its value from the query's provider, the view stack, the light data, the
 * clock or global shader settings. Plain values reach q.dst through Put, which cuts them to
 * q.room, and textures go through PutTexture or PutPair. A handler returns false when it refuses;
 * q.skip with a true result means answered without writing. View-dependent handlers need a level
 * on the renderer's context stack and currentEye set beforehand. Cube faces, HU normals and the
 * last light-probe query are kept in function-local statics shared by all providers.
 */
#include "Renderer/BuiltInUniforms.h"

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetContent.h"
#include "Core/Asset/AssetLink.h"
#include "Core/Math/Camera.h"
#include "Core/Script/ConfigMapBasic.h"
#include "Core/System/Log.h"
#include "Core/Time/FrameBudget.h"
#include "Renderer/LightData.h"
#include "Renderer/Material.h"
#include "Renderer/Renderer.h"
#include "Renderer/RenderTarget.h"
#include "Renderer/ShaderConstantProvider.h"
#include "Renderer/ShaderGlobals.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "kvGfxStructs/keVMatTable.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace ke::renderer
{
namespace
{
// Sizes both the static buffer and the copy in HUNormalArray, so the two cannot drift apart.
constexpr size_t kHUNormalBytes = 65536;
constexpr const char* kHUNormalDataId = "0221e5e1c95e0515ba3f7de19a5b8d46";

using Float4 = std::array<float, 4>;

// Logs the line the first time the provider meets it.
template <typename... Args>
void ErrorOnce(const BuiltInQuery& q, fmt::format_string<Args...> format, Args&&... args)
{
    // The finished text is the key, so the same fault under another uniform name or with another
    // size is still logged. The set belongs to the provider: a second provider reports the fault
    // again.
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    if (q.provider.reportedBuiltInErrors.insert(line).second)
        KE_LOG_ERROR("{}", line);
}

// A value that is no texture for a texture declaration: a faulty shader.
[[gnu::cold, gnu::noinline]] bool RefuseForTexture(const BuiltInQuery& q)
{
    ErrorOnce(q, "Built-in uniform '{}' is no texture, but the shader declares it as one", q.name);
    return false;
}

// Writes `bytes` from `src`, at most the declaration's room. A texture
// declaration has no room but for its pair (PutPair), so that a value of
// another kind is refused here without a test of its own on every write.
bool Put(BuiltInQuery& q, const void* src, uint64_t bytes)
{
    // One test sends both rare cases aside, so an ordinary write costs a comparison and a copy.
    // Zero bytes must also leave here, because an empty vector may hand over a null pointer, which
    // memcpy does not allow.
    if (bytes > q.room || bytes == 0)
    {
        // Tested before the cut: a texture declaration would otherwise be treated as a plain one
        // that is too small, and the shader's mistake would be reported as a size error.
        if (q.textureDeclared)
            return RefuseForTexture(q);
        if (bytes > q.room)
        {
            ErrorOnce(q, "Built-in uniform '{}' of {} bytes is cut to its declaration of {} bytes", q.name, bytes,
                      q.room);
            // A 64-byte matrix for a 48-byte declaration writes its first 48 bytes and still
            // counts as answered. With no room at all nothing is written, and the result is true
            // as well.
            bytes = q.room;
        }
        if (bytes == 0)
            return true;
    }
    std::memcpy(q.dst, src, bytes);
    return true;
}

// Copies the bytes of the object as they lie in memory, so T must be trivially copyable and laid
// out as the shader declares it. Its type alone decides the size: a double passed by mistake would
// write eight bytes.
template <typename T>
bool PutValue(BuiltInQuery& q, const T& value)
{
    return Put(q, &value, sizeof value);
}

// A texture and its sampler: the first element of a texture declaration,
// the leading bytes of any other.
bool PutPair(BuiltInQuery& q, const graphics::ShaderTextureBinding& pair)
{
    if (!q.textureDeclared)
        return PutValue(q, pair);
    // q.room is not consulted here, so whoever fills in a query for a texture declaration must
    // point dst at space for at least one whole pair.
    std::memcpy(q.dst, &pair, sizeof pair);
    return true;
}

// Writes the elements without gaps. Fewer elements than declared leave the rest of the destination
// as it was, and an empty vector writes nothing.
template <typename T>
bool PutAll(BuiltInQuery& q, const std::vector<T>& values)
{
    return Put(q, values.data(), values.size() * sizeof(T));
}

// An arraySize of 0 counts as one element, so a uniform that is no array takes the same path as an
// array of one.
uint32_t DeclaredCount(const BuiltInQuery& q)
{
    return std::max(q.arraySize, 1u);
}

// The provider's renderer must be set before a handler that reaches through here runs; the pointer
// is dereferenced as it is.
Renderer& RendererOf(const BuiltInQuery& q)
{
    return *q.provider.renderer;
}

// The views of the innermost level. At least one level must be on the stack, since back() of an
// empty vector is undefined, and the reference holds only until the stack changes.
const std::vector<Context>& Views(const BuiltInQuery& q)
{
    return RendererOf(q).contextStack.back();
}

// The current view; a default one while the level holds no such view.
const Context& CurrentView(const BuiltInQuery& q)
{
    // Static because a reference to it is returned and must outlive the call.
    static const Context kNone;
    const std::vector<Context>& views = Views(q);
    const uint64_t eye = RendererOf(q).currentEye;
    return eye < views.size() ? views[eye] : kNone;
}

// The first view whatever currentEye says, for values that must be the same for both eyes.
const Context& FirstView(const BuiltInQuery& q)
{
    static const Context kNone;
    const std::vector<Context>& views = Views(q);
    return views.empty() ? kNone : views.front();
}

// Divides by the length, so the vector must not be zero. For example (3, 0, 4) has length 5 and
// becomes (0.6, 0, 0.8).
TVector3<float> Normalised(const TVector3<float>& v)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

// A matrix of the current view.
template <TMatrix4<float> Context::*Field>
bool CurrentMatrix(BuiltInQuery& q)
{
    return PutValue(q, CurrentView(q).*Field);
}

// One value per view, element i from view i: never more elements than
// views.
bool PerView(BuiltInQuery& q, TMatrix4<float> (*value)(const BuiltInQuery&, const Context&))
{
    const std::vector<Context>& views = Views(q);
    const uint32_t declared = DeclaredCount(q);
    // Only too large a declaration is reported. With two views, a declaration of 4 logs and
    // receives two matrices, the other two elements staying untouched; a declaration of 1 silently
    // receives the first view's.
    if (declared > views.size())
        KE_LOG_ERROR("arraySize > viewCount");
    std::vector<TMatrix4<float>> values;
    for (size_t i = 0; i < std::min<size_t>(declared, views.size()); ++i)
        values.push_back(value(q, views[i]));
    return PutAll(q, values);
}

template <TMatrix4<float> Context::*Field>
bool EachViewMatrix(BuiltInQuery& q)
{
    // The lambda captures nothing, so it converts to the plain function pointer PerView takes;
    // Field is a template argument and needs no capture.
    return PerView(q, [](const BuiltInQuery&, const Context& view) { return view.*Field; });
}

TMatrix4<float> ModelView(const BuiltInQuery& q, const Context& view)
{
    // Vectors are rows here, so the left matrix applies first: object to world, then world to eye.
    // Swapping the factors would give a different transform.
    return q.provider.modelMatrix * view.eyeInv;
}

TMatrix4<float> ModelViewProjection(const BuiltInQuery& q, const Context& view)
{
    return q.provider.modelMatrix * view.viewProjPersp;
}

bool ProjOrtho(BuiltInQuery& q)
{
    const Context::Viewport& viewport = CurrentView(q).viewport;
    const auto w = static_cast<float>(viewport[2]);
    const auto h = static_cast<float>(viewport[3]);
    // Maps pixels, with y pointing down, to clip space: x' = 2x/w - 1 and y' = 1 - 2y/h. In a 1920
    // x 1080 viewport pixel (0, 0) goes to (-1, 1) and (1920, 1080) to (1, -1). The translation
    // sits in the last row, as row vectors need.
    const TMatrix4<float> ortho({2.0f / w, 0, 0, 0}, {0, -2.0f / h, 0, 0}, {0, 0, -1, 0}, {-1, 1, -0.0f, 1});
    return PutValue(q, ortho);
}

bool ViewportSize(BuiltInQuery& q)
{
    // Elements 2 and 3 of the viewport are its width and height; the two before them are left out.
    const Context::Viewport& viewport = CurrentView(q).viewport;
    const std::array<float, 2> size{static_cast<float>(viewport[2]), static_cast<float>(viewport[3])};
    return PutValue(q, size);
}

bool NearFarPlanes(BuiltInQuery& q)
{
    const CameraProjection& projection = CurrentView(q).projection;
    // The shader reads near from the first component and far from the second, so the order
    // matters.
    const std::array<float, 2> planes{projection.GetNear(), projection.GetFar()};
    return PutValue(q, planes);
}

bool DistanceToUpp(BuiltInQuery& q)
{
    return PutValue(q, CurrentView(q).pixelSizeFactor);
}

bool CameraPos(BuiltInQuery& q)
{
    // Row 3 of the eye matrix holds its translation, which is the eye's position; w is dropped and
    // three floats go out.
    const TVector4<float>& row = CurrentView(q).eye.rows[3];
    return PutValue(q, TVector3<float>{row.x, row.y, row.z});
}

bool EyeMiddle(BuiltInQuery& q)
{
    return PutValue(q, RendererOf(q).GetMidEyePosition());
}

bool CamMidposEyepos(BuiltInQuery& q)
{
    const TVector4<float>& row = FirstView(q).eye.rows[3];
    // The factor is applied to w too: a position (0.5, 0, 2, 1) goes out as (4096, 0, 16384,
    // 8192). Both array elements receive this same vector, from the first view and not the current
    // one.
    const Float4 scaled{row.x * 8192.0f, row.y * 8192.0f, row.z * 8192.0f, row.w * 8192.0f};
    return PutValue(q, std::array<Float4, 2>{scaled, scaled});
}

// The view's frustum in its own space: eye at the origin looking along -z.
Frustum ViewFrustum(const Context& view)
{
    return Frustum(view.projection, TMatrix4<float>());
}

// Widens each vector to four floats with w = 0, giving the 16-byte step between elements of a vec4
// array. It stops at the smaller of count and N, so a large declaration cannot read past the
// frustum's array.
template <size_t N>
void AppendPoints(std::vector<Float4>& out, const TVector3<float> (&points)[N], size_t count)
{
    for (size_t i = 0; i < std::min(count, N); ++i)
        out.push_back({points[i].x, points[i].y, points[i].z, 0.0f});
}

bool FrustumPoints(BuiltInQuery& q)
{
    const uint32_t declared = DeclaredCount(q);
    // Another size is logged and then served as far as it goes: a declaration of 4 receives the
    // first four points, 64 bytes.
    if (declared != 10)
        KE_LOG_ERROR("arraySize == points.size()");
    std::vector<Float4> points;
    AppendPoints(points, ViewFrustum(CurrentView(q)).points, declared);
    return PutAll(q, points);
}

bool FrustumVectors(BuiltInQuery& q)
{
    const uint32_t declared = DeclaredCount(q);
    // Works as FrustumPoints does, with twelve vectors in place of ten points.
    if (declared != 12)
        KE_LOG_ERROR("arraySize == vectors.size()");
    std::vector<Float4> vectors;
    AppendPoints(vectors, ViewFrustum(CurrentView(q)).vectors, declared);
    return PutAll(q, vectors);
}

// Every existing view's points (or vectors) in view order, never more than
// declared.
bool FrustumPointsPerView(BuiltInQuery& q)
{
    const std::vector<Context>& views = Views(q);
    // Two views call for exactly 20 elements, the second view's points starting at element 10. Any
    // other size is logged on every query, as this is not ErrorOnce.
    if (DeclaredCount(q) != views.size() * 10)
        KE_LOG_ERROR("arraySize != viewCount * 10");
    std::vector<Float4> points;
    for (const Context& view : views)
        AppendPoints(points, ViewFrustum(view).points, 10);
    // The minimum means resize can only shorten, never pad with zeros. Declared as 10 with two
    // views, the uniform keeps the first view's ten points.
    points.resize(std::min<size_t>(points.size(), DeclaredCount(q)));
    return PutAll(q, points);
}

bool FrustumVectorsPerView(BuiltInQuery& q)
{
    const std::vector<Context>& views = Views(q);
    // Twelve vectors for each view, so two views call for 24 elements.
    if (DeclaredCount(q) != views.size() * 12)
        KE_LOG_ERROR("arraySize != viewCount * 12");
    std::vector<Float4> vectors;
    for (const Context& view : views)
        AppendPoints(vectors, ViewFrustum(view).vectors, 12);
    vectors.resize(std::min<size_t>(vectors.size(), DeclaredCount(q)));
    return PutAll(q, vectors);
}

bool Ui(BuiltInQuery& q)
{
    return PutValue(q, RendererOf(q).uiMatrix);
}

// The drawn object.

bool Model(BuiltInQuery& q)
{
    return PutValue(q, q.provider.modelMatrix);
}

bool NormalMatrix(BuiltInQuery& q)
{
    const TMatrix4<float>& m = q.provider.modelMatrix;
    TMatrix3<float> upper;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            upper(r, c) = m(r, c);
    // Normals need the inverse transpose to stay perpendicular to the surface under uneven
    // scaling: a scale of (2, 1, 1) gives (0.5, 1, 1). Translation plays no part, hence the 3x3
    // block, which must be invertible. Lengths are not preserved.
    const TMatrix3<float> inverseTranspose = upper.GetInverted().GetTransposed();
    // Only the upper 3x3 block is overwritten below; the fourth row and column keep what the
    // default matrix holds.
    TMatrix4<float> normal;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            normal(r, c) = inverseTranspose(r, c);
    return PutValue(q, normal);
}

bool LightDirInObjectSpace(BuiltInQuery& q)
{
    const TVector3<float>& d = GetLightData().lightDir;
    // The provider's inverse must belong to the same object as its modelMatrix, since nothing is
    // inverted here.
    const TMatrix4<float>& n = q.provider.inverseModelMatrix;
    TVector3<float> local;
    // Multiplies the direction, as a row vector, by the upper 3x3 block. The translation row is
    // left out because a direction has no position; scaling in the matrix may change the length,
    // so the result is normalised afterwards.
    for (int j = 0; j < 3; ++j)
        ke::math::detail::Component(local, j) = d.x * n(0, j) + d.y * n(1, j) + d.z * n(2, j);
    return PutValue(q, Normalised(local));
}

// Time.

bool TotalTime(BuiltInQuery& q)
{
    return PutValue(q, static_cast<float>(FrameBudget::Get().appTime));
}

bool SinTotalTime(BuiltInQuery& q)
{
    // The sine is taken before the cast, so that the angle is not rounded to float first.
    return PutValue(q, static_cast<float>(std::sin(FrameBudget::Get().appTime)));
}

bool DeltaTime(BuiltInQuery& q)
{
    return PutValue(q, static_cast<float>(FrameBudget::Get().deltaTime));
}

// Light, shadows and image-based lighting.

bool LightPos(BuiltInQuery& q)
{
    return PutValue(q, GetLightData().lightPos);
}

bool LightDir(BuiltInQuery& q)
{
    // Normalised on the way out, so the stored direction may have any length but zero.
    return PutValue(q, Normalised(GetLightData().lightDir));
}

bool LightMatrices(BuiltInQuery& q)
{
    // The number of matrices follows the light data, not the declaration: surplus ones are cut by
    // Put with one error, missing ones leave their elements untouched.
    return PutAll(q, GetLightData().lightMatrices);
}

bool Intervals(BuiltInQuery& q)
{
    return PutValue(q, GetLightData().intervals);
}

bool FarPlane(BuiltInQuery& q)
{
    // A fixed value, independent of the camera's far plane that h_nearFarPlanes gives.
    return PutValue(q, 1000.0f);
}

// Leaves the destination alone so that no back end takes stale bytes for
// a texture.
bool NoTexture(BuiltInQuery& q)
{
    const graphics::IAdapter* adapter = RendererOf(q).adapter.get();
    // On Vulkan the missing texture is reported as a failed query. Any other adapter, or none,
    // gets success with skip set, so the caller must look at skip before using the destination.
    if (adapter != nullptr && adapter->GetType() == graphics::AdapterType::Vulkan)
        return false;
    q.skip = true;
    return true;
}

bool PutTexture(BuiltInQuery& q, graphics::ITexture* texture, graphics::ISampler* sampler)
{
    // Only the texture decides whether there is a pair; the sampler is passed on without a test.
    if (texture == nullptr)
        return NoTexture(q);
    return PutPair(q, graphics::ShaderTextureBinding{texture, sampler});
}

bool ShadowMap(BuiltInQuery& q)
{
    const std::shared_ptr<RenderTarget>& target = CascadeShadowMapTarget();
    // The order matters: the target must exist before its layers are read, and the list must hold
    // a layer before front() is called.
    if (!target || target->layerTargets.empty() || !target->layerTargets.front())
    {
        ErrorOnce(q, "Built-in uniform 'c_shadowMap': there is no cascade shadow-map target");
        return NoTexture(q);
    }
    graphics::ITexture* depth =
        target->layerTargets.front()->GetAttachment(static_cast<uint64_t>(graphics::RTAttachmentFlags::Depth));
    // A separate message from the one above, so that the log tells a missing target from one
    // without a depth attachment.
    if (depth == nullptr)
    {
        ErrorOnce(q, "Built-in uniform 'c_shadowMap': the cascade shadow-map target has no depth texture");
        return NoTexture(q);
    }
    return PutTexture(q, depth, ShaderConstantProvider::GetRendRes(q.provider.shadowSamplerLink));
}

// Accepts null, so callers can pass on a render target that has not been made yet.
graphics::ITexture* ColorTexture(graphics::IRenderTarget* target)
{
    return target == nullptr ? nullptr
                             : target->GetAttachment(static_cast<uint64_t>(graphics::RTAttachmentFlags::Color0));
}

// The image-based-lighting maps: while the renderer has none, an object
// that computes its own binds them on its material under the same names.
bool MaterialTextureOrNone(BuiltInQuery& q)
{
    // The lookup uses the queried name itself, so a material has to bind its map as exactly
    // "h_brdfLUT", for example. The pair keeps the material's own sampler.
    const ShaderConstantValue* value = q.provider.material ? q.provider.material->FindValue(q.name) : nullptr;
    graphics::ShaderTextureBinding pair;
    if (value == nullptr || !GetShaderConstantTexture(*value, pair) || pair.texture == nullptr)
        return NoTexture(q);
    return PutPair(q, pair);
}

bool BrdfLut(BuiltInQuery& q)
{
    // The renderer's own table wins; the material is asked only while that is absent.
    graphics::ITexture* texture = ColorTexture(RendererOf(q).brdfLut.Get());
    if (texture == nullptr)
        return MaterialTextureOrNone(q);
    return PutTexture(q, texture, ShaderConstantProvider::GetRendRes(q.provider.lutSamplerLink));
}

bool IrradianceMap(BuiltInQuery& q)
{
    const std::unique_ptr<IblMaps>& maps = RendererOf(q).iblMaps;
    // Entry 1 must be a render target, whose colour attachment is the map. The static_cast checks
    // nothing at run time, so a new order of the entries has to be followed here.
    graphics::ITexture* texture =
        maps ? ColorTexture(static_cast<graphics::IRenderTarget*>(maps->entries[1].Get())) : nullptr;
    if (texture == nullptr)
        return MaterialTextureOrNone(q);
    return PutTexture(q, texture, ShaderConstantProvider::GetRendRes(q.provider.lutSamplerLink));
}

bool PrefilterMap(BuiltInQuery& q)
{
    const std::unique_ptr<IblMaps>& maps = RendererOf(q).iblMaps;
    // Unlike entry 1, entry 3 is the texture itself, so no attachment is fetched. It also goes out
    // with a sampler of its own.
    auto* texture = maps ? static_cast<graphics::ITexture*>(maps->entries[3].Get()) : nullptr;
    if (texture == nullptr)
        return MaterialTextureOrNone(q);
    return PutTexture(q, texture, ShaderConstantProvider::GetRendRes(q.provider.prefilterSamplerLink));
}

// Light probes, normals and materials.

// The shared object of a built-in asset of that type, loaded when needed;
// null after an error naming the uniform.
template <typename T>
T* BuiltInObject(const BuiltInQuery& q, AssetLink& link, KEType type)
{
    Asset* asset = link.GetAsset();
    if (asset != nullptr && asset->object.IsEmpty())
        asset->EnsureLoaded();
    // The type is compared before the untyped pointer is cast below, so T and type must name the
    // same class at each call. This one test covers a missing asset, a load that produced nothing
    // and an asset of another type.
    if (asset == nullptr || asset->object.GetType() != type || asset->object.GetObject() == nullptr)
    {
        ErrorOnce(q, "Built-in uniform '{}': its asset {} is missing", q.name, link.id.ToHexString());
        return nullptr;
    }
    // The asset keeps ownership through its shared pointer; the raw pointer is meant for use
    // within the query and not for keeping.
    return static_cast<const std::shared_ptr<T>*>(asset->object.GetObject())->get();
}

bool LightProbeFrame(BuiltInQuery& q)
{
    // The OpenGL path asks once per draw: a second ask of the frame into
    // the same place has been answered already.
    static uint64_t lastFrame = ~uint64_t{0};
    // Part of the key beside the frame, because another destination has not been filled yet even
    // within the same frame.
    static const void* lastDestination = nullptr;
    const graphics::IAdapter* adapter = RendererOf(q).adapter.get();
    if (adapter == nullptr || adapter->GetType() != graphics::AdapterType::Vulkan)
    {
        const uint64_t frame = FrameBudget::Get().appFrame;
        // If two draws of frame 7 ask with the same dst, the first gets the pair and the second
        // only skip. The initial frame number, the largest 64-bit value, keeps frame 0 from
        // matching by accident.
        if (frame == lastFrame && q.dst == lastDestination)
        {
            q.skip = true;
            return true;
        }
        // Remembered before the asset is looked up, so a missing asset is also tried only once per
        // frame for the same destination. Vulkan never comes through here and is answered on every
        // query.
        lastFrame = frame;
        lastDestination = q.dst;
    }
    auto* probes = BuiltInObject<LightProbeTexture>(q, q.provider.lightProbeTextureLink, kLightProbeTextureTypeId);
    if (probes == nullptr)
        return NoTexture(q);
    // The resource is created on first use and must exist before texture is read below.
    if (!probes->IsInitialised())
        probes->CreateResource();
    return PutTexture(q, probes->texture.Get(), ShaderConstantProvider::GetRendRes(probes->samplerLink));
}

bool HUNormalsTable(BuiltInQuery& q)
{
    auto* table = BuiltInObject<HUNormalsTexture>(q, q.provider.huNormalsTextureLink, kHUNormalsTextureTypeId);
    if (table == nullptr)
        return NoTexture(q);
    if (!table->IsInitialised())
        table->CreateResource();
    return PutTexture(q, table->texture.Get(), ShaderConstantProvider::GetRendRes(table->samplerLink));
}

bool HUNormalArray(BuiltInQuery& q)
{
    alignas(32) static std::array<uint8_t, kHUNormalBytes> normals{};
    static bool loaded = false;
    // The conversion runs once per process; later queries only copy the finished buffer.
    if (!loaded)
    {
        // A static built by a lambda, so the id is parsed once even when several queries pass
        // before the asset can be loaded.
        static AssetLink link = [] {
            AssetLink made;
            made.id = Guid::ParseHexString(kHUNormalDataId);
            made.type = CoreTypeId::BinData;
            return made;
        }();
        const BinData* data = BuiltInObject<BinData>(q, link, CoreTypeId::BinData);
        // Without the asset the zeros go out and the next query tries again.
        if (data != nullptr)
        {
            // The flag is set only after the copy, so the buffer counts as loaded only once it is
            // filled.
            ShaderConstantProvider::CopyHUNormals(data->data, normals);
            loaded = true;
        }
    }
    return Put(q, normals.data(), normals.size());
}

bool LightProbeTexResInv(BuiltInQuery& q)
{
    return PutValue(q, GetShaderGlobals().lightProbeTexResInv);
}

bool LightProbeParams(BuiltInQuery& q)
{
    return PutValue(q, GetShaderGlobals().lightProbeParams);
}

// What the shaders declare of the palette ("material_arr", two entries per
// uvec4): another size is named, yet copied as far as the declaration goes.
constexpr size_t kPbrPaletteEntries = 128;

bool MaterialPalette(BuiltInQuery& q)
{
    // The shaders take the volume material table's palette as it stands:
    // two packed words per entry.
    static_assert(sizeof(KE_VOLUME_MAT::_PbrMatEntry) == 8);
    const std::vector<KE_VOLUME_MAT::_PbrMatEntry>& entries = KE_VOLUME_MAT::g_PbrMatTable.entries;
    // Reported on every query, yet the copy goes ahead. 100 entries write 800 bytes and leave the
    // rest of the declaration untouched; the expected 128 write 1024 bytes, or 64 uvec4.
    if (entries.size() != kPbrPaletteEntries)
        KE_LOG_ERROR("pbr materials size mismatch");
    return Put(q, entries.data(), entries.size() * sizeof(KE_VOLUME_MAT::_PbrMatEntry));
}

// Shader parameters of the shell and the voxel scene.
template <auto Field>
bool Global(BuiltInQuery& q)
{
    // Field is an auto parameter, so members of different types share this handler, and the
    // member's type sets the number of bytes written.
    return PutValue(q, GetShaderGlobals().*Field);
}

bool UserScale(BuiltInQuery& q)
{
    // Read from the configuration on every query, so a change takes effect without a restart; 1.0
    // applies when the key is absent.
    return PutValue(q, GetUserConfig().Get<float>("Camera/VR/UserScale", 1.0f));
}

// Cube faces, demonstration lights and markers.

std::array<TMatrix4<float>, 6> MakeCubeFaces()
{
    TMatrix4<float> flip;
    // Replaces column 1 by (0, -1, 0, 0), which with row vectors negates y and leaves the other
    // coordinates alone.
    for (int r = 0; r < 4; ++r)
        flip(r, 1) = r == 1 ? -1.0f : -0.0f;
    // Turns (x, y, z, 1) into (x, y, -z, -z): after the division by w the field of view is 90
    // degrees, just one cube face, and the depth is 1 for every point in front.
    const TMatrix4<float> projection({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -0.0f, 0});
    // The usual cube-map order +X, -X, +Y, -Y, +Z, -Z; viewprojs[0] to viewprojs[5] depend on it.
    const TVector3<float> targets[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    // An up vector must not be parallel to its viewing direction, so the two Y faces take one
    // along z where the others use -y.
    const TVector3<float> ups[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
    std::array<TMatrix4<float>, 6> faces;
    // Read from left to right: into the face's view, then the flip, then the projection.
    for (size_t i = 0; i < faces.size(); ++i)
        faces[i] = TMatrix4<float>::LookAt({0, 0, 0}, targets[i], ups[i]) * flip * projection;
    return faces;
}

const std::array<TMatrix4<float>, 6>& CubeFaces()
{
    static const std::array<TMatrix4<float>, 6> faces = MakeCubeFaces();
    return faces;
}

bool AllCubeFaces(BuiltInQuery& q)
{
    return PutValue(q, CubeFaces());
}

// The index is not checked at run time, so Face must be below 6.
template <size_t Face>
bool CubeFace(BuiltInQuery& q)
{
    return PutValue(q, CubeFaces()[Face]);
}

// The four lights circle once a second, from the whole wall-clock second.
std::array<Float4, 8> DemoLights()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // Seconds are whole, so the value jumps once a second and stays between -5 and 5. It shifts x
    // alone: two lights range from -15 to -5 and two from 5 to 15, while y and z stay fixed.
    const auto s = static_cast<float>(5.0 * std::sin(5.0 * static_cast<double>(seconds)));
    const Float4 color{300, 300, 300, 0};
    // Colour and position alternate: light k has its colour at 2k and its position at 2k + 1, so
    // light 2 uses entries 4 and 5. The LightEntry indices in the table rely on this order.
    return {color, Float4{s - 10, 10, 10, 0}, color, Float4{s + 10, 10, 10, 0},
            color, Float4{s - 10, -10, 10, 0}, color, Float4{s + 10, -10, 10, 0}};
}

bool Lights(BuiltInQuery& q)
{
    return PutValue(q, DemoLights());
}

template <size_t Entry>
bool LightEntry(BuiltInQuery& q)
{
    return PutValue(q, DemoLights()[Entry]);
}

bool Nothing(BuiltInQuery& q)
{
    // Accepts the name without writing and, unlike FillMemberByMember, without setting skip.
    return q.textureDeclared ? RefuseForTexture(q) : true;
}

// The block of the project's loose values: filled member by member.
bool FillMemberByMember(BuiltInQuery& q)
{
    q.skip = true;
    return true;
}
} // namespace

const std::unordered_map<std::string, BuiltInHandler>& BuiltInUniforms()
{
    // Built on the first call and constant afterwards, so the returned reference stays valid. Keys
    // must match the shader's spelling exactly: the "h_" names with a trailing underscore are
    // arrays covering all views, and their counterparts without it serve the current view.
    static const std::unordered_map<std::string, BuiltInHandler> table = {
        {"h_eye", &CurrentMatrix<&Context::eye>},
        {"h_eye_", &EachViewMatrix<&Context::eye>},
        {"h_eyeInv", &CurrentMatrix<&Context::eyeInv>},
        {"h_eyeInv_", &EachViewMatrix<&Context::eyeInv>},
        {"h_projPersp", &CurrentMatrix<&Context::projPersp>},
        {"h_projPersp_", &EachViewMatrix<&Context::projPersp>},
        {"h_projPerspInv", &CurrentMatrix<&Context::projPerspInv>},
        {"h_projPerspInv_", &EachViewMatrix<&Context::projPerspInv>},
        {"h_viewProjPersp", &CurrentMatrix<&Context::viewProjPersp>},
        {"h_viewProjPersp_", &EachViewMatrix<&Context::viewProjPersp>},
        {"h_viewProjPerspInv", &CurrentMatrix<&Context::viewProjPerspInv>},
        {"h_viewProjPerspInv_", &EachViewMatrix<&Context::viewProjPerspInv>},
        {"h_viewRotProjPersp", &CurrentMatrix<&Context::viewRotProjPersp>},
        {"h_viewRotProjPersp_", &EachViewMatrix<&Context::viewRotProjPersp>},
        {"h_hmd", &CurrentMatrix<&Context::hmd>},
        {"h_hmdInv", &CurrentMatrix<&Context::hmdInv>},
        {"h_modelView", [](BuiltInQuery& q) { return PutValue(q, ModelView(q, CurrentView(q))); }},
        {"h_modelView_", [](BuiltInQuery& q) { return PerView(q, &ModelView); }},
        {"h_modelViewProjPersp", [](BuiltInQuery& q) { return PutValue(q, ModelViewProjection(q, CurrentView(q))); }},
        {"h_modelViewProjPersp_", [](BuiltInQuery& q) { return PerView(q, &ModelViewProjection); }},
        {"h_projOrtho", &ProjOrtho},
        {"h_viewportSize", &ViewportSize},
        {"h_nearFarPlanes", &NearFarPlanes},
        {"h_distanceToUpp", &DistanceToUpp},
        {"h_cameraPos", &CameraPos},
        {"h_eyeMiddle", &EyeMiddle},
        {"cam_midpos_eyepos", &CamMidposEyepos},
        {"h_frustumPoints", &FrustumPoints},
        {"h_frustumPoints_", &FrustumPointsPerView},
        {"h_frustumVectors", &FrustumVectors},
        {"h_frustumVectors_", &FrustumVectorsPerView},
        {"h_ui", &Ui},

        {"h_model", &Model},
        {"h_normal_t", &NormalMatrix},
        {"h_lightDirDc", &LightDirInObjectSpace},

        {"h_totalTime", &TotalTime},
        {"h_sinTotalTime", &SinTotalTime},
        {"h_deltaTime", &DeltaTime},

        {"h_lightPos", &LightPos},
        {"h_lightDir", &LightDir},
        {"h_lightMatrix", &LightMatrices},
        {"c_intervals", &Intervals},
        {"c_shadowMap", &ShadowMap},
        {"h_farPlane", &FarPlane},
        {"h_brdfLUT", &BrdfLut},
        {"h_irradianceMap", &IrradianceMap},
        {"h_prefilterMap", &PrefilterMap},

        {"LProbeTexFrame", &LightProbeFrame},
        {"hu_normals_texture", &HUNormalsTable},
        {"hu_normal_arr", &HUNormalArray},
        {"lprobe_tex_res_inv", &LightProbeTexResInv},
        {"lprobe_uvw0res_arr", &LightProbeParams},
        {"material_arr", &MaterialPalette},

        {"brightness", &Global<&ShaderGlobals::brightness>},
        {"contrast", &Global<&ShaderGlobals::contrast>},
        {"input_brightness", &Global<&ShaderGlobals::inputBrightness>},
        {"input_contrast", &Global<&ShaderGlobals::inputContrast>},
        {"input_gamma", &Global<&ShaderGlobals::inputGamma>},
        {"input_saturation", &Global<&ShaderGlobals::inputSaturation>},
        {"h_fog_params", &Global<&ShaderGlobals::fogParams>},
        {"h_fog_color", &Global<&ShaderGlobals::fogColor>},
        {"intersectionTint", &Global<&ShaderGlobals::intersectionTint>},
        {"intersectionSphere", &Global<&ShaderGlobals::intersectionSphere>},
        {"intersectionBoxMin", &Global<&ShaderGlobals::intersectionBoxMin>},
        {"intersectionBoxMax", &Global<&ShaderGlobals::intersectionBoxMax>},
        {"intersectionBoxTM", &Global<&ShaderGlobals::intersectionBoxTransform>},
        {"h_userScale", &UserScale},

        {"viewprojs", &AllCubeFaces},
        {"viewprojs[0]", &CubeFace<0>},
        {"viewprojs[1]", &CubeFace<1>},
        {"viewprojs[2]", &CubeFace<2>},
        {"viewprojs[3]", &CubeFace<3>},
        {"viewprojs[4]", &CubeFace<4>},
        {"viewprojs[5]", &CubeFace<5>},
        {"lights", &Lights},
        {"lights[0].color", &LightEntry<0>},
        {"lights[1].color", &LightEntry<2>},
        {"lights[2].color", &LightEntry<4>},
        {"lights[3].color", &LightEntry<6>},
        {"lights[0].position", &LightEntry<1>},
        {"lights[1].position", &LightEntry<3>},
        {"lights[2].position", &LightEntry<5>},
        {"lights[3].position", &LightEntry<7>},
        {"lights.color", &Nothing},
        {"lights.position", &Nothing},
        {"mat", &FillMemberByMember},
    };
    return table;
}
} // namespace ke::renderer
