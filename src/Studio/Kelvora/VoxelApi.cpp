/*
 * Gives Lua scripts ray casts and capsule overlap tests against the voxel renderer, and registers
 * the classes they work with. A call goes from its Lua binding to RaycastHit or CapsuleOverlapHit,
 * which starts a timer, converts the shape from metres to DC, turns the filter's objects into
 * entity ids and calls the renderer with or without a force list. A result that is no hit becomes
 * an empty optional and then an empty Lua table; a hit's point is converted back to metres. The
 * two warning limiters are shared by all queries in the process.
 */
#include "Studio/Kelvora/VoxelApi.h"

#include "Core/KEType/KEType.h"
#include "Core/Script/LuaConversions.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/Script/LuaUsertype.h"
#include "Core/Script/LuaVectorChecks.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Scene/LuaShapes.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Studio/Kelvora/FirstScene.h"
#include "kvRendKEVV/KEVVRenderer.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>

namespace ke::scene
{
namespace
{
using Vec3f = TVector3<float>;
using KERendVolume::CDCapsule;
using KERendVolume::CDParams;
using KERendVolume::CDRay;
using KERendVolume::CDResult;
using KERendVolume::_KEVVRenderer;
using ke::studio::kDcPerMetre;

// A power of two, so scaling by it costs a float no precision. The float itself is the limit: from
// 8388608 DC (1024 m) on, neighbouring values are a whole DC apart.
constexpr float kMetresPerDc = 1.0f / 8192.0f;

// Each list has its own limiter, so a flood of warnings about one doesn't silence the other.
RateLimitedWarning g_ignoreListWarning;
RateLimitedWarning g_forceListWarning;

float LengthOf(const Vec3f& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

void Store(const Vec3f& v, float out[3])
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

Vec3f MetresFromDc(const double point[3])
{
    return {float(point[0]) * kMetresPerDc, float(point[1]) * kMetresPerDc, float(point[2]) * kMetresPerDc};
}

double SteadySeconds()
{
    // Only differences of this value mean anything: its zero point is arbitrary, but it never runs
    // backwards, which the warning window relies on.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A length in metres as whole DC: truncated, saturated at the 32-bit limits,
// NaN as 0, so that no script value reaches an undefined conversion.
int32_t MetresToDcInt(float metres)
{
    // 0.15 m is about 1228.8 DC and gives 1228; anything shorter than 1/8192 m gives 0.
    const double dc = std::trunc(double(metres) * kDcPerMetre);
    // NaN has to be caught first: it fails both comparisons below and would reach the cast.
    // Infinities are caught by the limits.
    if (std::isnan(dc))
        return 0;
    if (dc >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (dc <= double(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return int32_t(dc);
}

Scene* RequireScene(lua_State* L, const char* message)
{
    // A runtime_error from the lookup and a null scene end in the same message for the script;
    // other exceptions pass through.
    Scene* scene = nullptr;
    try
    {
        scene = Scene::FromLua(L);
    }
    catch (const std::runtime_error&)
    {
    }
    if (!scene)
        throw std::runtime_error(message);
    return scene;
}

// The id of the object's volume in this side's renderer, or -1 (the object
// is left out; a client's missing translation is warned about).
int32_t EntityIdOnThisSide(const Scene& scene, const Object& object, RateLimitedWarning& warning, const char* list)
{
    // The object carries the server's id. A negative one means it has no volume, and it is left
    // out without a warning.
    const int32_t id = object.mEntityId;
    if (id < 0)
        return -1;
    if (scene.IsServer())
        return id;
    // The client's renderer numbers its volumes differently, so the id is translated through the
    // voxel scene. A voxel scene that is null or of another type leaves the cast null and counts
    // as a missing translation.
    const auto* voxelScene = dynamic_cast<const studio::FirstScene*>(scene.GetVoxelScene());
    const int32_t clientId = voxelScene ? voxelScene->GetClientRendEntityIndex(id) : -1;
    // The limiter is asked only after a failed translation, so successful lookups don't use up its
    // allowance.
    if (clientId < 0 && warning.Allow(SteadySeconds()))
        KE_LOG_WARN("CheckFilter.{} : no client id found {}", list, object.GetName());
    return clientId < 0 ? -1 : clientId;
}

CDParams QueryParams(const VVCollision& query)
{
    // Rays and capsules share these settings, so a change here alters both kinds of query. Only
    // the mask, the geometry detail and the stop size come from the script's query object.
    CDParams params;
    params.skipSampleTest = 0;
    params.cullBackFaces = 1;
    params.quadTolerance = 0.05f;
    params.mEntityVisibilityMask = int32_t(query.VisibilityMask());
    params.detectionGeometryDetail = query.detectionGeometryDetail;
    params.traversalStopVxSize = MetresToDcInt(query.traversalStopVxSize);
    params.time = 0;
    params.flags = 0x100;
    params.slowQueryUs = 0;
    params.reportPeriodHitUs = 100000;
    params.reportPeriodOtherUs = 1000000;
    return params;
}

const int32_t* OrNull(const std::vector<int32_t>& ids)
{
    // data() of an empty vector may or may not be null, so an empty list is passed as a definite
    // null.
    return ids.empty() ? nullptr : ids.data();
}

// The figures a query counts itself in, found once: scripts cast many rays
// a frame, and a name lookup costs as much as a short ray.
struct QueryFigures
{
    QueryFigures(const char* countName, const char* totalName, const char* timerName)
        : count(KELog::Get().ValueEntry(countName)), total(KELog::Get().ValueEntry(totalName)),
          timer(KELog::Get().TimerRefOf(timerName))
    {
    }
    // These point at entries owned by KELog and are kept for the rest of the process, so the
    // entries must not move or go away.
    float* count;
    float* total;
    KELog::TimerRef timer;
};

const QueryFigures& RaycastFigures()
{
    // Built by the first ray cast; the language makes this initialisation run once even when
    // several threads arrive together.
    static const QueryFigures figures("VV-Raycasts", "VV-Raycasts-Total", "ZIDu/VV-Raycasts");
    return figures;
}

const QueryFigures& CapsuleFigures()
{
    static const QueryFigures figures("CapsuleOverlaps", "CapsuleOverlaps-Total", "ZIDu/CapsuleOverlaps");
    return figures;
}

// Counts the query and adds its time to the timer however it ends, as one
// span: clock readings and lock takings cost a good part of a short ray.
class QueryTimer
{
public:
    explicit QueryTimer(const QueryFigures& figures)
        : m_figures(figures), m_span(KELog::Get().BeginSpanAt(figures.timer))
    {
    }
    // Doing this in the destructor means that a query ended by an exception, such as the one
    // CheckFilter throws for two lists, is counted too.
    ~QueryTimer() { KELog::Get().EndSpanAt({m_figures.count, m_figures.total}, m_figures.timer, m_span); }
    QueryTimer(const QueryTimer&) = delete;
    QueryTimer& operator=(const QueryTimer&) = delete;

private:
    // A reference, so the figures must outlive the timer; the function-local statics above do.
    const QueryFigures& m_figures;
    const KELog::Span m_span;
};

lua::Table HitTable(lua_State* L, const std::optional<Hit>& hit)
{
    // A miss gives an empty table rather than nil, and a hit sits at index 1, so scripts can test
    // the first element without a nil check on the table.
    lua::Table table = lua::Table::Create(L, 1);
    if (hit)
        table.RawSet(lua_Integer{1}, *hit);
    return table;
}

lua::Table ObjectTable(lua_State* L, const std::vector<std::shared_ptr<Object>>& objects)
{
    // Each read of a filter's list builds a new table. Changing that table in Lua leaves the
    // filter as it was; the script has to assign the table back.
    lua::Table table = lua::Table::Create(L, static_cast<int>(objects.size()));
    lua_Integer next = 1;
    for (const auto& object : objects)
        table.RawSet(next++, object);
    return table;
}

// Only the server's query reads normals, colours and materials; a hit without
// them says so instead of handing out a default.
[[noreturn]] void NotAvailable(const char* field)
{
    std::string text = "hit.";
    text.append(field);
    text.append(" is not available on the client - normal/color/material are read by the server raycast only");
    throw std::runtime_error(text);
}

std::shared_ptr<Object> LinkedObject(Hit& hit, lua_State* L)
{
    // The object is looked up when the script reads the field, not when the hit is made, which is
    // why the getter needs the Lua state and a hit it may change.
    hit.obj.Resolve(L);
    return hit.obj.object;
}

void RegFilter(lua::StateView lua)
{
    // The three factories are told apart by their arguments: none, two tables or two booleans.
    // Each one takes the scene from the calling Lua state and throws when there is none.
    LuaRegisterTypedClass<Filter>(
        lua, "Filter",
        [](lua_State* L) { return std::make_shared<Filter>(RequireScene(L, "Requires valid scene")); },
        [](const lua::Table& ignoreList, const lua::Table& forceList, lua_State* L) {
            // Filling both lists is accepted here; the conflict is reported only when a query runs
            // CheckFilter.
            auto filter = std::make_shared<Filter>(RequireScene(L, "Requires valid scene"));
            lua::TableToVectorAny(ignoreList, filter->ignoreList);
            lua::TableToVectorAny(forceList, filter->forceList);
            return filter;
        },
        [](bool useStatic, bool useNotStatic, lua_State* L) {
            auto filter = std::make_shared<Filter>(RequireScene(L, "Requires valid scene"));
            filter->useStatic = useStatic;
            filter->useNotStatic = useNotStatic;
            return filter;
        })
        .Property("useStatic", &Filter::useStatic)
        .Property("useNotStatic", &Filter::useNotStatic)
        .Property("useTmpStatic", &Filter::useTmpStatic)
        .Property("useTmpNotStatic", &Filter::useTmpNotStatic)
        .Property(
            "ignoreList", [](const Filter& f, lua_State* L) { return ObjectTable(L, f.ignoreList); },
            [](Filter& f, const lua::Table& t) { lua::TableToVectorAny(t, f.ignoreList); })
        .Property(
            "forceList", [](const Filter& f, lua_State* L) { return ObjectTable(L, f.forceList); },
            [](Filter& f, const lua::Table& t) { lua::TableToVectorAny(t, f.forceList); });

    // The documentation is a separate hand-written list, not derived from the bindings above, so a
    // property added or renamed there has to be changed here as well.
    LuaDocClass doc("Filter");
    doc.AddConstructors({{"Filter", {}, {"Filter"}, ""},
                         {"Filter", {"ignoreList : Object[]", "forceList : Object[]"}, {"Filter"}, ""},
                         {"Filter", {"useStatic : boolean", "useNotStatic : boolean"}, {"Filter"}, ""}});
    doc.AddProperties({{"useStatic : boolean", ""},
                       {"useNotStatic : boolean", ""},
                       {"useTmpStatic : boolean", ""},
                       {"useTmpNotStatic : boolean", ""},
                       {"ignoreList : Object[]", ""},
                       {"forceList : Object[]", ""}});
    doc.PushToLua(lua);
}

void RegHit(lua::StateView lua)
{
    LuaRegisterTypedClass<Hit>(lua, "Hit")
        .Property("pos", [](const Hit& h) { return h.pos; })
        .Property("distance", [](const Hit& h) { return h.distance; })
        .Property("normal",
                  [](const Hit& h) {
                      // The flag is tested on each read, so a script can use the rest of the hit
                      // and gets the error only when it asks for this field.
                      if (!h.hasNormal)
                          NotAvailable("normal");
                      return h.normal;
                  })
        .Property("color",
                  [](const Hit& h) {
                      if (!h.hasColor)
                          NotAvailable("color");
                      return h.color;
                  })
        .Property("material",
                  [](const Hit& h) {
                      if (!h.hasMaterial)
                          NotAvailable("material");
                      return h.material;
                  })
        .Property("type", [](const Hit& h) { return static_cast<lua_Integer>(h.type); })
        .Property("obj", &LinkedObject,
                  [](Hit& h, const std::shared_ptr<Object>& object) { h.LuaSetObject(object); });

    LuaDocClass doc("Hit");
    doc.AddProperties({{"pos : Vec3 : readonly", ""},
                       {"distance : float : readonly", ""},
                       {"normal : Vec3? : readonly", ""},
                       {"color : Color? : readonly", ""},
                       {"material : string? : readonly", ""},
                       {"type : HitType : readonly", ""},
                       {"obj : Object?", ""}});
    doc.PushToLua(lua);
}

void RegVVCollision(lua::StateView lua)
{
    LuaRegisterTypedClass<VVCollision>(lua, "VVCollision",
                                       [](lua_State* L) {
                                           // A new query starts with an empty-handed filter of its
                                           // own, made by the VVCollision constructor.
                                           return std::make_shared<VVCollision>(
                                               RequireScene(L, "Required valid scene"));
                                       })
        .Property(
            "filter", [](const VVCollision& c) { return c.filter; },
            [](VVCollision& c, const std::shared_ptr<Filter>& f) { c.filter = f; })
        .Property("traversalStopVxSize", &VVCollision::traversalStopVxSize)
        .Property("detectionGeometryDetail", &VVCollision::detectionGeometryDetail)
        .Property("globalVisibleLocalVisible", &VVCollision::globalVisibleLocalVisible)
        .Property("globalInvisibleLocalVisible", &VVCollision::globalInvisibleLocalVisible)
        .Property("globalVisibleLocalInvisible", &VVCollision::globalVisibleLocalInvisible)
        .Property("globalInvisibleLocalInvisible", &VVCollision::globalInvisibleLocalInvisible)
        .Property(
            "rayPos", [](const VVCollision& c) { return c.rayPos; }, [](VVCollision& c, const Vec3f& v) { c.rayPos = v; })
        .Property(
            "rayDir", [](const VVCollision& c) { return c.rayDir; }, [](VVCollision& c, const Vec3f& v) { c.rayDir = v; })
        .Function(
            "Raycast",
            [](const VVCollision& c, const Vec3f& pos, const Vec3f& dir, lua_State* L) {
                // The length of dir is the reach of the ray in metres, not just its heading: (0,
                // 0, 2) looks 2 m ahead. The form without arguments uses the stored rayPos and
                // rayDir in the same way.
                return HitTable(L, c.RaycastHit(pos, dir));
            },
            [](const VVCollision& c, lua_State* L) { return HitTable(L, c.RaycastHit(c.rayPos, c.rayDir)); })
        .Function("RaycastTo",
                  [](const VVCollision& c, const Vec3f& start, const Vec3f& end, lua_State* L) {
                      // The difference carries both heading and reach: from (0, 0, 0) to (0, 3, 4)
                      // the ray is 5 m long. Equal points give a zero length, which RaycastHit
                      // answers with no hit.
                      return HitTable(L, c.RaycastHit(start, end - start));
                  })
        .Function("CapsuleOverlap", [](const VVCollision& c, const Vec3f& pos1, const Vec3f& pos2, float radius,
                                       lua_State* L) {
            // The two end points are split into a unit direction and a length, the form
            // CapsuleOverlapHit takes.
            const Vec3f axis = pos2 - pos1;
            const float length = LengthOf(axis);
            // Equal ends make a sphere: any direction will do, +y is the renderer's own.
            const Vec3f direction = length > 0.0f ? axis / length : Vec3f{0.0f, 1.0f, 0.0f};
            return HitTable(L, c.CapsuleOverlapHit(pos1, direction, length, radius));
        });

    LuaDocClass doc("VVCollision");
    doc.AddConstructors({{"VVCollision", {}, {"VVCollision"}, ""}});
    doc.AddProperties({{"filter : Filter", ""},
                       {"traversalStopVxSize : float", ""},
                       {"detectionGeometryDetail : float", ""},
                       {"globalVisibleLocalVisible : boolean", ""},
                       {"globalInvisibleLocalVisible : boolean", ""},
                       {"globalVisibleLocalInvisible : boolean", ""},
                       {"globalInvisibleLocalInvisible : boolean", ""},
                       {"rayPos : Vec3", ""},
                       {"rayDir : Vec3", ""}});
    // Both Raycast arguments are marked optional, but the bindings take either both or neither.
    doc.AddFunctions({{"Raycast", {"pos : Vec3?", "dir : Vec3?"}, {"Hit[]"}, ""},
                      {"RaycastTo",
                       {"startPos : Vec3", "endPos : Vec3"},
                       {"table"},
                       "Raycasts from startPos to endPos. Equivalent to Raycast but computes the direction internally, "
                       "avoiding a Vec3 allocation on the Lua side."},
                      {"CapsuleOverlap", {"pos1 : Vec3", "pos2 : Vec3", "radius : float"}, {"Hit[]"}, ""}});
    doc.PushToLua(lua);
}

void RegOverlap(lua::StateView lua)
{
    // The shape passes through a conversion in both directions, while the other fields are handed
    // over as they are.
    LuaRegisterTypedClass<Overlap>(lua, "Overlap")
        .Property(
            "center", [](const Overlap& o) { return o.center; }, [](Overlap& o, const Vec3f& v) { o.center = v; })
        .Property("radius", &Overlap::radius)
        .Property(
            "obj", [](const Overlap& o) { return o.obj; },
            [](Overlap& o, const std::shared_ptr<Object>& object) { o.obj = object; })
        .Property(
            "shape", [](const Overlap& o, lua_State* L) { return ShapeToSolObject(o.shape, L); },
            [](Overlap& o, const lua::Reference& value) { o.shape = ShapeFromSolObject(value); });

    LuaDocClass doc("Overlap");
    doc.AddProperties({{"center : Vec3", ""}, {"radius : float", ""}, {"obj : Object", ""}, {"shape : Shape", ""}});
    doc.PushToLua(lua);
}

void RegPhysSimEvent(lua::StateView lua)
{
    // The properties have getters only, so scripts can read an event but not alter it. Both enum
    // fields reach Lua as plain integers.
    LuaRegisterTypedClass<PhysSimEvent>(lua, "PhysSimEvent")
        .Property("pos", [](const PhysSimEvent& e) { return e.pos; })
        .Property("impactNormal", [](const PhysSimEvent& e) { return e.impactNormal; })
        .Property("size", [](const PhysSimEvent& e) { return e.size; })
        .Property("cldeeNormal", [](const PhysSimEvent& e) { return e.cldeeNormal; })
        .Property("cldr", [](const PhysSimEvent& e) { return e.cldr; })
        .Property("cldee", [](const PhysSimEvent& e) { return e.cldee; })
        .Property("eventType", [](const PhysSimEvent& e) { return static_cast<lua_Integer>(e.eventType); })
        .Property("targetType", [](const PhysSimEvent& e) { return static_cast<lua_Integer>(e.targetType); })
        .Property("cldeeMaterial", [](const PhysSimEvent& e) { return e.cldeeMaterial; });

    LuaDocClass doc("PhysSimEvent");
    doc.AddProperties({{"pos : Vec3 : readonly", ""},
                       {"impactNormal : Vec3 : readonly", ""},
                       {"size : float : readonly", ""},
                       {"cldeeNormal : Vec3 : readonly", ""},
                       {"cldr : Object : readonly", ""},
                       {"cldee : Object : readonly", ""},
                       {"eventType : PhysSimEventType : readonly", ""},
                       {"targetType : HitType : readonly", ""},
                       {"cldeeMaterial : string : readonly", ""}});
    doc.PushToLua(lua);
}
} // namespace

bool RateLimitedWarning::Allow(double nowSeconds)
{
    // The first call, or one at least kWindowSeconds after the window began, opens a new window
    // and counts as its first warning. The window starts at that call and isn't aligned to the
    // clock.
    if (!open || nowSeconds - windowStart >= kWindowSeconds)
    {
        open = true;
        windowStart = nowSeconds;
        count = 1;
    }
    else if (count <= kLimit)
        ++count;
    return count <= kLimit;
}

// Starting with a filter lets scripts set its fields right away; CheckFilter still copes with a
// null one.
VVCollision::VVCollision(Scene* owner) : scene(owner), filter(std::make_shared<Filter>(owner)) {}

uint32_t VVCollision::VisibilityMask() const
{
    // Each flag has its own bit, so they combine freely: the two flags ending in LocalVisible give
    // 8 + 2 = 10, and none of them gives 0.
    return (globalVisibleLocalVisible ? 8u : 0u) | (globalVisibleLocalInvisible ? 4u : 0u) |
           (globalInvisibleLocalVisible ? 2u : 0u) | (globalInvisibleLocalInvisible ? 1u : 0u);
}

void VVCollision::CheckFilter(std::vector<int32_t>& ignoreIds, std::vector<int32_t>& forceIds) const
{
    // Without a filter or a scene both lists stay as they came in, and the query runs
    // unrestricted.
    if (!filter || !scene)
        return;
    // Ids are appended, so the caller has to pass empty vectors. Null entries and objects without
    // an id on this side are skipped.
    for (const auto& object : filter->ignoreList)
        if (object)
            if (const int32_t id = EntityIdOnThisSide(*scene, *object, g_ignoreListWarning, "ignoreList"); id >= 0)
                ignoreIds.push_back(id);
    for (const auto& object : filter->forceList)
        if (object)
            if (const int32_t id = EntityIdOnThisSide(*scene, *object, g_forceListWarning, "forceList"); id >= 0)
                forceIds.push_back(id);
    // The test looks at the ids that were found, not at the script's lists, so a list whose
    // objects all dropped out causes no conflict.
    if (!ignoreIds.empty() && !forceIds.empty())
        throw std::runtime_error("use either forceList or ignoreList, not both");
}

std::optional<Hit> VVCollision::RaycastHit(const Vec3f& pos, const Vec3f& dir) const
{
    // Every path returns this one: made in the caller's place, never moved there.
    std::optional<Hit> hit;
    // The timer starts before the length check, so a ray of zero length is counted as a query as
    // well.
    QueryTimer timer(RaycastFigures());
    const float len = LengthOf(dir);
    // Written as a negation so that a NaN length also ends here; it would pass a test for len <= 0
    // and spoil the division below.
    if (!(len > 0.0f))
        return hit;
    CDRay ray{};
    // Origin and length are scaled to DC while the direction is made a unit vector: a dir of (0,
    // 0, 2) becomes direction (0, 0, 1) and length 16384.
    Store(pos * kDcPerMetre, ray.origin);
    Store(dir / len, ray.direction);
    ray.length = len * kDcPerMetre;

    std::vector<int32_t> ignoreIds;
    std::vector<int32_t> forceIds;
    // This can throw, so it runs before the renderer is called; the timer still closes its span.
    CheckFilter(ignoreIds, forceIds);
    const CDParams params = QueryParams(*this);
    CDResult result;
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    // A force list goes to the listed call, which takes no ignore list. CheckFilter has ruled out
    // having both, so no ignored ids are lost here.
    if (!forceIds.empty())
        renderer.RayCastListed(forceIds.data(), int32_t(forceIds.size()), ray, result, params);
    else
        renderer.RayCast(ray, result, params, OrNull(ignoreIds), int32_t(ignoreIds.size()));
    // Code 3 is the only result treated as a hit; the others all look alike to the script.
    if (result.code != 3)
        return hit;
    // Only the position and the distance are filled in; the other fields keep the values a new Hit
    // has.
    hit.emplace();
    hit->pos = MetresFromDc(result.point);
    // The distance is measured in metres from the caller's own start point to the converted hit
    // point, not taken from the renderer's result as the capsule test does.
    hit->distance = LengthOf(hit->pos - pos);
    return hit;
}

std::optional<Hit> VVCollision::CapsuleOverlapHit(const Vec3f& start, const Vec3f& direction, float length,
                                                  float radius) const
{
    // Every path returns this one, as a ray's.
    std::optional<Hit> hit;
    QueryTimer timer(CapsuleFigures());
    // Both ends are converted first, and direction and length are then taken from them again, so
    // the direction passed in needn't be exactly of unit length. From the origin along (0, 1, 0)
    // with length 2 and radius 0.5, the capsule gets length 16384 and radius 4096.
    const Vec3f startDc = start * kDcPerMetre;
    const Vec3f endDc = (start + direction * length) * kDcPerMetre;
    const Vec3f axisDc = endDc - startDc;
    const float lengthDc = LengthOf(axisDc);
    CDCapsule capsule{};
    Store(startDc, capsule.start);
    // A zero-length capsule keeps +y: the renderer tests it as a sphere.
    Store(lengthDc > 0.0f ? axisDc / lengthDc : Vec3f{0.0f, 1.0f, 0.0f}, capsule.direction);
    capsule.length = lengthDc;
    capsule.radius = radius * kDcPerMetre;

    std::vector<int32_t> ignoreIds;
    std::vector<int32_t> forceIds;
    CheckFilter(ignoreIds, forceIds);
    const CDParams params = QueryParams(*this);
    CDResult result;
    _KEVVRenderer& renderer = _KEVVRenderer::Get();
    // The same choice as for a ray: forced ids take the listed call, and otherwise the ignored
    // ids, if there are any, go along.
    if (!forceIds.empty())
        renderer.CapsuleOverlapTestListed(forceIds.data(), int32_t(forceIds.size()), capsule, result, params);
    else
        renderer.CapsuleOverlapTest(capsule, result, params, OrNull(ignoreIds), int32_t(ignoreIds.size()));
    if (result.code != 3)
        return hit;
    hit.emplace();
    hit->pos = MetresFromDc(result.point);
    // This distance comes from the renderer in DC and only needs scaling to metres.
    hit->distance = float(result.distance) * kMetresPerDc;
    return hit;
}

void VVCollision::LuaReg(lua::StateView lua)
{
    // One call registers the query's own classes together with Overlap and PhysSimEvent, which the
    // queries here don't use.
    RegFilter(lua);
    RegHit(lua);
    RegVVCollision(lua);
    RegOverlap(lua);
    RegPhysSimEvent(lua);
}

void VVCollision::RegisterType()
{
    static std::once_flag once;
    // Repeated calls register the type once, and a thread that arrives during the first call waits
    // until it has finished.
    std::call_once(once, [] {
        KETypeInfo* info = KETypeRegisterShared<VVCollision>(TypeId::VVCollision, 1);
        // Both conversions are the shared_ptr forms, to match the shared registration above; the
        // plain forms would treat the holder as the object.
        info->ToLua = &KETypeToLuaObjImpl<std::shared_ptr<VVCollision>>;
        info->FromLua = &KETypeFromLuaObjSharedImpl<VVCollision>;
    });
}

void VVCollision::ResetWarningWindowsForTest()
{
    // The limiters are globals, so counts from one test would otherwise carry over into the next
    // and hold back its warnings.
    g_ignoreListWarning = {};
    g_forceListWarning = {};
}
} // namespace ke::scene
