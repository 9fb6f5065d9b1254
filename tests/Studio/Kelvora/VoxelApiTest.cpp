/*
 * Runs Lua chunks against the voxel queries, their filters and their result records, and compares
 * the text each chunk returns. The fixture puts two flat volumes into the process-wide KEVV
 * renderer, one with its surface at y = 6 m and one at y = 2 m, and ties the scene objects A and B
 * to them by entity id. A ray straight down therefore tells by the height of its hit which objects
 * the filter let through. Types are registered before the Lua bindings that use them, and the
 * scene comes last because its objects need the volumes' ids. Counters and logs belong to the
 * process, so the tests compare differences or reset the warning windows.
 */
#include "Studio/Kelvora/VoxelApi.h"

#include "Core/KEType/KEType.h"
#include "Core/Lua/CoreTypes.h"
#include "Core/Lua/LuaRegCore.h"
#include "Core/Script/Bind/LuaBind.h"
#include "Core/Script/LuaDocClass.h"
#include "Core/System/KELog.h"
#include "Scene/LuaScene.h"
#include "Scene/LuaShapes.h"
#include "Scene/Object.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Studio/Kelvora/FirstScene.h"
#include "Support/LoggerFixture.h"
#include "Support/Thrown.h"
#include "kvRendKEVV/KEVVRenderer.h"
#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
using ke::scene::HitType;
using ke::scene::LuaRegSceneClasses;
using ke::scene::LuaReg_Shapes;
using ke::scene::Object;
using ke::scene::Overlap;
using ke::scene::PhysSimEvent;
using ke::scene::PhysSimEventType;
using ke::scene::RateLimitedWarning;
using ke::scene::RegisterSceneEnum;
using ke::scene::RegisterSceneTypes;
using ke::scene::RegisterScriptTypes;
using ke::scene::RegisterShapeTypes;
using ke::scene::Scene;
using ke::scene::VVCollision;
namespace ShapeTypeId = ke::scene::ShapeTypeId;
namespace TypeId = ke::scene::TypeId;
using KERendVolume::_KEVVRenderer;
using ke::studio::FirstScene;
using KERendVolume::_PrecompiledRAtomManag;
using KERendVolume::_RendKEVVGraphNode;
using StateRec = _PrecompiledRAtomManag::_RAtomStateRec;

// A voxel of the root node is 2 m: the top faces of voxel row 2 (volume A)
// lie at y = 6 m, those of voxel row 0 (volume B) at y = 2 m.
constexpr int32_t kNodeSdp = 20; // the root node: 2^20 DC, 128 m

// Packs one quad into 64 bits: x from bit 0, y from bit 6, z from bit 12, width - 1 from bit 19
// and height - 1 from bit 58. Sizes are stored less one, so 32 becomes 31 and a size of 0 would
// wrap and spill over other fields. The width has five bits before the flag at bit 24, which
// limits it to 32; x and y must stay below 64.
uint64_t GElm(uint32_t x, uint32_t y, uint32_t z, uint32_t width, uint32_t height)
{
    const uint32_t low = x | y << 6 | z << 12 | (width - 1) << 19 | 1u << 24 | 1u << 26;
    const uint32_t high = (height - 1) << 26;
    return uint64_t{high} << 32 | low;
}

// A KEVV stream entity of the process's renderer: its root node (the cube
// [0, 128 m]) holds one state whose upward quads cover voxel row `row`.
struct PlaneVolume
{
    // Builds the whole chain a query walks: source, entity, root node, timeline, state. The source
    // keeps a plain pointer to this object's stream, so the object must stay at its address and
    // outlive the renderer's entity; TearDown clears the renderer before it frees the volumes.
    PlaneVolume(_KEVVRenderer& renderer, uint32_t row)
    {
        sourceId = renderer.SourceMan().CreateSource();
        _KEVVRenderer::_Source* source = renderer.GetSource(sourceId);
        source->streamInfo.minLevel = 1;
        source->streamInfo.maxLevel = 5;
        // The box is the root node itself: 2^20 DC on each side, or 128 m.
        source->streamInfo.boxDC = {0, 0, 0, 1 << 20, 1 << 20, 1 << 20};
        source->inStream = &stream;
        entityId = renderer.CreateEntity(sourceId, -1);
        _KEVVRenderer::_Entity* entity = renderer.GetLiveEntity(entityId);
        // Both bits together put the volume in the class that a new query looks at by default,
        // globalVisibleLocalVisible. Without them the default queries would find nothing.
        entity->renderFlags |= _KEVVRenderer::kRenderGloballyVisible | _KEVVRenderer::kRenderLocallyVisible;
        _RendKEVVGraphNode* root = entity->rootSlots[0].node;
        root->SetStatus(KERendVolume::NODE_STATUS_DATA);
        root->SetOctEmpty(0xFF);
        // Slots can be null, and the root already has its mask from above, so both are passed
        // over.
        for (_KEVVRenderer::RootSlot& slot : entity->rootSlots)
            if (slot.node && slot.node != root)
                slot.node->SetOctEmpty(0xFF);

        // Four quads of 32 x 32 voxels, at 0 and 32 along x and z, tile the full 64 x 64 face. At
        // 2 m a voxel that covers the node's 128 m without a gap.
        std::vector<uint64_t> gelms;
        for (uint32_t x : {0u, 32u})
            for (uint32_t z : {0u, 32u})
                gelms.push_back(GElm(x, row, z, 32, 32));
        const int32_t line = stream.GetTimelineMan().GetOrAlloc(0, 0, 0, int8_t(kNodeSdp - 13), 1);
        StateRec rec;
        rec.Reset(0, 10);
        // One gelm is one uint64_t, hence 8 bytes here and in the buffer length below. The four
        // quads fill 32 bytes, more than the 24 bytes of a chunk of 3 gelms.
        rec.geom.header.gelmSize = 8;
        rec.geom.header.gelmsPerGChunk = 3;
        rec.tsegms.header.resX = rec.tsegms.header.resY = 64;
        rec.tsegms.header.bitsPerSample = 32;
        const int32_t index = stream.AddRAtomStateHeader(255, line, rec);
        // The data goes into the record held by the timeline; the local one only supplied the
        // headers. The pointer is taken after the state was added and is found by the returned
        // index.
        StateRec* state = &stream.GetTimelineMan().GetTimeline(line).states[index];
        state->geom.AddGChunksFromBuffer(stream.GetSizedElmMan(state->geom.GetGChunkSize()), gelms.data(),
                                         int32_t(gelms.size() * 8), true);
        // One 32-bit colour for each of the 64 x 64 samples, 16384 bytes, which has to agree with
        // resX, resY and bitsPerSample in the header above.
        const std::vector<uint32_t> solid(64 * 64, 0xFF808080u);
        state->tsegms.AddTSegmsFromBuffer(stream.GetSizedElmMan(state->tsegms.GetTSegmSize()), solid.data(),
                                          int32_t(solid.size() * 4), true);
        // Set last, once both geometry and colours are in place.
        state->loaded = 1;
    }

    // Initialised before the constructor's body runs, which already passes its address to the
    // source.
    _PrecompiledRAtomManag stream{&KERendVolume::CoderMan::Get()};
    int32_t sourceId = -1;
    int32_t entityId = -1;
};

// Every test gets a fresh Lua state, scene and pair of volumes, while the renderer, the type
// registry and the logger are shared by the whole process. SetUp must therefore tolerate types
// that are registered already, and TearDown must leave the renderer empty.
class VoxelApiTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        RegisterSceneTypes();
        RegisterScriptTypes();
        RegisterShapeTypes();
        VVCollision::RegisterType();
        // The registration outlives a test, so it runs once for this suite, and the lookup inside
        // skips an id that already has an entry. The LuaBindEnum calls further down rely on both
        // ids being known.
        static std::once_flag once;
        std::call_once(once, [] {
            // Another suite of this program may have registered the kinds first.
            for (const KEType id : {KEType(1104), KEType(1105)})
                if (KETypeTryGetInfo(id)->id == 0)
                    RegisterSceneEnum(id);
        });
        // The warning windows are shared between tests. Lines used up by an earlier test would
        // otherwise be missing from the ten that a later one expects.
        VVCollision::ResetWarningWindowsForTest();

        _KEVVRenderer& renderer = _KEVVRenderer::Get();
        const int32_t viewport[2] = {640, 400};
        const int32_t hints[2] = {17, 20};
        renderer.SetCommonParams(1, 1.0f, viewport, hints, -1, -1);
        // The renderer's clock is held at 0, so query results do not depend on how long a test
        // takes.
        renderer.Clock().SetManualUs(0);
        upper = std::make_unique<PlaneVolume>(renderer, 2);
        lower = std::make_unique<PlaneVolume>(renderer, 0);

        luaL_openlibs(lua.Lua());
        ke::LuaReg_Core(lua, false);
        LuaRegSceneClasses(lua);
        LuaReg_Shapes(lua);
        VVCollision::LuaReg(lua);
        LuaBindEnum(lua, 1104);
        LuaBindEnum(lua, 1105);
        UseScene(std::make_shared<Scene>("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr));
    }
    // The scene global and the objects go first. RemoveAll then drops the entities while the
    // streams they read are still alive, and only after that are the volumes freed.
    void TearDown() override
    {
        lua.Set("Scene", ke::lua::Nil{});
        if (scene)
            scene->ForceDestroyAllObjects();
        _KEVVRenderer::Get().RemoveAll();
        upper.reset();
        lower.reset();
        LoggerFixture::TearDown();
    }

    // Makes the scene the state's, with objects A on the upper volume, B on
    // the lower one and C without a volume, as globals of the same names.
    void UseScene(std::shared_ptr<Scene> next)
    {
        // The scene made by SetUp is replaced when a test asks for a client scene. Its objects are
        // destroyed before the new scene creates its own A, B and C.
        if (scene)
            scene->ForceDestroyAllObjects();
        scene = std::move(next);
        lua.Set("Scene", scene);
        a = scene->CreateObject(nullptr, "A");
        b = scene->CreateObject(nullptr, "B");
        c = scene->CreateObject(nullptr, "C");
        // These ids are the only link between objects and volumes. C keeps the id it was created
        // with and so has no volume. On a server scene they are the renderer's own ids; a client
        // scene treats them as server ids and translates them first.
        a->mEntityId = upper->entityId;
        b->mEntityId = lower->entityId;
        lua.Set("A", a);
        lua.Set("B", b);
        lua.Set("C", c);
    }

    // The first result as text, or the error message.
    std::string Run(const std::string& chunk)
    {
        // A Lua error comes back as text, so a failing chunk shows its message in the comparison
        // instead of ending the test.
        ke::lua::ProtectedResult result = lua.Run(chunk, "=test");
        if (!result.ok)
            return result.error;
        // A chunk that returns nothing gives an empty string, and results after the first are
        // dropped.
        return result.values.empty() ? std::string() : result.values.front().As<std::string>();
    }
    // The error's message without the traceback after it.
    std::string Error(const std::string& chunk)
    {
        const std::string text = Run(chunk);
        // Text without a line break is returned whole. The call does not check that the chunk
        // failed: one that succeeds yields the first line of its result.
        return text.substr(0, text.find('\n'));
    }

    // Declared first and so destroyed last, after the scene and object pointers below.
    ke::lua::State lua;
    std::unique_ptr<PlaneVolume> upper;
    std::unique_ptr<PlaneVolume> lower;
    std::shared_ptr<Scene> scene;
    std::shared_ptr<Object> a, b, c;
};

// The 20 x 20 rays start at 3 m and step by 6 m up to 117 m, all inside the 128 m face. Each must
// give exactly one hit, with x and z unchanged and a distance of 10 - y, since it starts at y = 10
// and runs straight down. The height itself may be off by one voxel, 2 m.
TEST_F(VoxelApiTest, AGridOfRaysFindsThePlaneOnceEach)
{
    const float before = KELog::Get().GetValue("VV-Raycasts", 0.0f);
    const std::string result = Run(R"(
        local q = VVCollision.new()
        q.filter.forceList = { A }
        local hits, worst, far = 0, 0, 0
        for i = 0, 19 do
          for j = 0, 19 do
            local x, z = 3 + 6 * i, 3 + 6 * j
            local t = q:RaycastTo(Vec3(x, 10, z), Vec3(x, -10, z))
            if #t == 1 and t[2] == nil then
              hits = hits + 1
              local h = t[1]
              worst = math.max(worst, math.abs(h.pos.y - 6))
              far = math.max(far, math.abs(h.distance - (10 - h.pos.y)), math.abs(h.pos.x - x), math.abs(h.pos.z - z))
              assert(h.type == 0 and h.obj == nil)
            end
          end
        end
        return string.format('%d %s %s', hits, tostring(worst <= 2), tostring(far < 1e-3)))");
    EXPECT_EQ(result, "400 true true");
    // Each query raises the counter by one, so the difference equals the number of rays.
    EXPECT_EQ(KELog::Get().GetValue("VV-Raycasts", 0.0f) - before, 400.0f);
}

// Degenerate input must end in an empty table, not in an error or nil, so a script can index the
// result without checking it first.
TEST_F(VoxelApiTest, QueriesWithoutAnswerGiveEmptyTablesAndStillCount)
{
    const struct
    {
        const char* name;
        const char* chunk;
    } cases[] = {
        {"into the air", "return q:RaycastTo(Vec3(3, 10, 3), Vec3(3, 30, 3))"},
        {"beside the volumes", "return q:RaycastTo(Vec3(-30, 10, 3), Vec3(-30, -10, 3))"},
        {"zero direction", "return q:Raycast(Vec3(3, 10, 3), Vec3(0, 0, 0))"},
        {"equal points", "return q:RaycastTo(Vec3(3, 10, 3), Vec3(3, 10, 3))"},
        {"too short to reach", "return q:Raycast(Vec3(3, 10, 3), Vec3(0, -0.4, 0))"},
        {"no visibility class",
         "q.globalVisibleLocalVisible = false; q.globalVisibleLocalInvisible = false; "
         "q.globalInvisibleLocalVisible = false; q.globalInvisibleLocalInvisible = false; "
         "return q:RaycastTo(Vec3(3, 10, 3), Vec3(3, -10, 3))"},
        {"only another visibility class",
         "q.globalVisibleLocalVisible = false; q.globalInvisibleLocalInvisible = true; "
         "return q:RaycastTo(Vec3(3, 10, 3), Vec3(3, -10, 3))"},
        {"everything ignored", "q.filter.ignoreList = { A, B }; return q:RaycastTo(Vec3(3, 10, 3), Vec3(3, -10, 3))"},
        // A script's arithmetic can hand a query NaN or infinities.
        {"NaN direction", "return q:Raycast(Vec3(3, 10, 3), Vec3(0, 0/0, 0))"},
        {"NaN origin", "return q:Raycast(Vec3(0/0, 10, 3), Vec3(0, -20, 0))"},
        {"infinite end", "return q:RaycastTo(Vec3(3, 10, 3), Vec3(3, -math.huge, 3))"},
    };
    for (const auto& c : cases)
    {
        const float before = KELog::Get().GetValue("VV-Raycasts-Total", 0.0f);
        // The inner function lets each case use its own return statement. The length operator sees
        // only the sequence part of a table, so next(t) also rules out any other key.
        EXPECT_EQ(Run(std::string("q = VVCollision.new(); local t = (function() ") + c.chunk +
                      " end)(); return tostring(#t) .. ' ' .. tostring(next(t))"),
                  "0 nil")
            << c.name;
        EXPECT_EQ(KELog::Get().GetValue("VV-Raycasts-Total", 0.0f) - before, 1.0f) << c.name;
    }
}

// A direction is not normalised: its length is how far the ray goes. In the last part a Vec4
// serves as rayDir, and the ray from y = 7 with 3 m of reach would end at 4, so it meets the upper
// plane at 6 after 1 m.
TEST_F(VoxelApiTest, TheDirectionsLengthIsTheReachAndDistancesStartAtTheOrigin)
{
    // The upper plane lies 4 m below the origin: a 0.4 m ray misses, a 4.5 m one hits.
    EXPECT_EQ(Run("local q = VVCollision.new(); q.filter = nil\n"
                  "local short = q:Raycast(Vec3(3, 10, 3), Vec3(0, -0.45, 0))\n"
                  "local long = q:Raycast(Vec3(3, 10, 3), Vec3(0, -4.5, 0))\n"
                  "return #short .. ' ' .. #long .. ' ' .. string.format('%.3f', long[1].distance)"),
              "0 1 4.000");
    // Without arguments: rayPos and rayDir, by default 1 m from the origin along +x.
    EXPECT_EQ(Run("local q = VVCollision.new()\n"
                  "local d = q.rayDir\n"
                  "local before = #q:Raycast()\n"
                  "q.rayPos = Vec3(50, 7, 50); q.rayDir = Vec4(0, -3, 0, 9)\n"
                  "local t = q:Raycast()\n"
                  "return string.format('%g %g %g %d %d %.3f', d.x, d.y, d.z, before, #t, t[1].pos.y)"),
              "1 0 0 0 1 6.000");
    // Raycast takes either both vectors or none; one alone matches no overload.
    EXPECT_NE(Error("local q = VVCollision.new(); return q:Raycast(Vec3(1, 2, 3))").find("no matching function"),
              std::string::npos);
    // The type is checked when the field is assigned, before any query runs.
    EXPECT_NE(Error("local q = VVCollision.new(); q.rayPos = 5").find("expected Vec3, Vec4 or Color"),
              std::string::npos);
}

// The ray passes both planes and reports the nearer one, so 6.0 means A was tested and 2.0 means
// only B was. Filter.new takes the ignore list first, then the force list. With ({ C }, { B }) the
// C is dropped, leaving B forced and a hit at 2.0. A force list of just C becomes empty, which
// lifts the restriction instead of excluding everything, so the hit is at 6.0.
TEST_F(VoxelApiTest, FiltersTestOnlyTheForcedOrSkipTheIgnoredObjects)
{
    const struct
    {
        const char* setup;
        const char* expected; // the hit's height, or "none"
    } cases[] = {
        {"", "6.0"},
        {"q.filter = nil", "6.0"},
        {"q.filter.forceList = { B }", "2.0"},
        {"q.filter.forceList = { A }", "6.0"},
        {"q.filter.ignoreList = { A }", "2.0"},
        {"q.filter.ignoreList = { B }", "6.0"},
        {"q.filter.ignoreList = { A, B }", "none"},
        // Objects without a volume are dropped before the two lists are compared.
        {"q.filter = Filter.new({ C }, { B })", "2.0"},
        {"q.filter = Filter.new({ A }, { C })", "2.0"},
        {"q.filter.forceList = { C }", "6.0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(std::string("local q = VVCollision.new(); ") + c.setup +
                      "\nlocal t = q:RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40))\n"
                      "return t[1] and string.format('%.1f', t[1].pos.y) or 'none'"),
                  c.expected)
            << c.setup;

    // A and B both have volumes, so neither list is emptied and the conflict remains. Position 0
    // means that the message begins with this text, with no script position before it.
    EXPECT_EQ(Error("local q = VVCollision.new(); q.filter = Filter.new({ A }, { B }); "
                    "return q:RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40))")
                  .find("use either forceList or ignoreList, not both"),
              0u);
    // The capsule query applies the same check as the ray query.
    EXPECT_EQ(Error("local q = VVCollision.new(); q.filter = Filter.new({ A }, { B }); "
                    "return q:CapsuleOverlap(Vec3(40, 7, 40), Vec3(40, 5, 40), 1)")
                  .find("use either forceList or ignoreList, not both"),
              0u);
}

TEST_F(VoxelApiTest, CapsulesReportTheirContactAndEqualEndsTestASphere)
{
    const float before = KELog::Get().GetValue("CapsuleOverlaps", 0.0f);
    const struct
    {
        const char* call;
        const char* expected;
    } cases[] = {
        {"q:CapsuleOverlap(Vec3(40, 9, 40), Vec3(40, 5, 40), 0.5)", "1"},
        {"q:CapsuleOverlap(Vec3(40, 6.5, 40), Vec3(40, 6.5, 40), 1)", "1"},
        {"q:CapsuleOverlap(Vec3(40, 9, 40), Vec3(40, 9, 40), 1)", "0"},
        {"q:CapsuleOverlap(Vec3(40, 9, 40), Vec3(60, 9, 40), 0.5)", "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(std::string("local q = VVCollision.new(); q.filter.forceList = { A }; local t = ") + c.call +
                      "; return tostring(#t)"),
                  c.expected)
            << c.call;
    // Queries that find nothing count too: four calls, two of them without a contact, add 4.
    EXPECT_EQ(KELog::Get().GetValue("CapsuleOverlaps", 0.0f) - before, 4.0f);

    // The contact lies on the plane, within the capsule's radius of its axis.
    EXPECT_EQ(Run("local q = VVCollision.new(); q.filter.forceList = { A }\n"
                  "local h = q:CapsuleOverlap(Vec3(40, 9, 40), Vec3(40, 5, 40), 0.5)[1]\n"
                  "return tostring(math.abs(h.pos.y - 6) <= 2 and math.abs(h.pos.x - 40) <= 0.5 "
                  "and math.abs(h.pos.z - 40) <= 0.5)"),
              "true");
}

// On a client, an object's entity id is the server's and has to be looked up in the streaming
// entity map before it can select a volume. An object whose id cannot be translated is dropped
// from its list with a warning naming the list and the object.
TEST_F(VoxelApiTest, AClientTranslatesServerIdsAndWarnsAboutObjectsWithoutOne)
{
    UseScene(std::make_shared<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr));
    // A client's state holds its scene by plain pointer.
    lua.Set("Scene", scene.get());
    // No voxel scene object: every listed object is left out, with a warning.
    EXPECT_EQ(Run("local q = VVCollision.new(); q.filter.forceList = { B }\n"
                  "local t = q:RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40))\n"
                  "return string.format('%.1f', t[1].pos.y)"),
              "6.0");
    // Dropping B left the force list empty, which is why the ray above was free to hit the upper
    // volume at 6.0.
    EXPECT_TRUE(Logged("CheckFilter.forceList : no client id found B"));

    // The server's entity ids 7 and 8 are this client's upper and lower volumes.
    FirstScene voxelScene(false, false);
    // The scene gets a plain pointer to a local object, so it has to be cleared again before this
    // test returns.
    scene->SetVoxelScene(&voxelScene);
    KERendVolume::_Streaming& streaming = _KEVVRenderer::Get().Streaming();
    streaming.entityMap.Set(7, upper->entityId);
    streaming.entityMap.Set(8, lower->entityId);
    a->mEntityId = 7;
    b->mEntityId = 8;
    // Id 9 has no entry in the map, so C stays untranslatable even with a voxel scene present.
    c->mEntityId = 9;
    EXPECT_EQ(voxelScene.GetClientRendEntityIndex(8), lower->entityId);
    // A negative id is answered with -1.
    EXPECT_EQ(voxelScene.GetClientRendEntityIndex(-3), -1);
    EXPECT_EQ(Run("local q = VVCollision.new(); q.filter.forceList = { B }\n"
                  "local t = q:RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40))\n"
                  "return string.format('%.1f', t[1].pos.y)"),
              "2.0");
    // A translates from 7 to the upper volume and is ignored, so the hit falls to 2.0. C, listed
    // before it, is dropped without disturbing the rest of the list.
    EXPECT_EQ(Run("local q = VVCollision.new(); q.filter.ignoreList = { C, A }\n"
                  "local t = q:RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40))\n"
                  "return string.format('%.1f', t[1].pos.y)"),
              "2.0");
    EXPECT_TRUE(Logged("CheckFilter.ignoreList : no client id found C"));
    // With this flag set the lookup does not use the map: even the mapped id 8 gives -2.
    streaming.isServerRenderer = 1;
    EXPECT_EQ(voxelScene.GetClientRendEntityIndex(8), -2);
    // The streaming state belongs to the shared renderer, so the flag and the map are put back for
    // the tests that follow.
    streaming.isServerRenderer = 0;
    streaming.entityMap.Clear();
    scene->SetVoxelScene(nullptr);
}

TEST_F(VoxelApiTest, EachWarningIsWrittenTenTimesPerWindow)
{
    // No voxel scene is set, so both B and C fail to translate in every query and both lists end
    // up empty; the last ray therefore still finds one hit.
    UseScene(std::make_shared<Scene>("ClientScene", nullptr, nullptr, nullptr, nullptr, false, nullptr));
    c->mEntityId = 9;
    // Two objects take turns, so that the log's filter of repeated lines lets each through.
    EXPECT_EQ(Run("local q = VVCollision.new(); q.filter.forceList = { B, C }\n"
                  "for i = 1, 6 do q:RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40)) end\n"
                  "q.filter = Filter.new({ B, C }, {})\n"
                  "return tostring(#q:RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40)))"),
              "1");
    // Six queries with two objects ask for 12 lines, of which 10 are written. The ignore list has
    // its own window, so its 2 lines still appear although the force list has used up its
    // allowance.
    EXPECT_EQ(CountLogged("CheckFilter.forceList : no client id found "), 10u);
    EXPECT_EQ(CountLogged("CheckFilter.ignoreList : no client id found "), 2u);

    // The window restarts once 30 s have passed since it opened.
    RateLimitedWarning warning;
    // The window opens at 100.0 and its ten lines are spent at 109.0. At 129.9 it is still closed,
    // while 130.0 is exactly 30 s after the opening and starts a new one. The refused attempts at
    // 110.0 and 129.9 do not extend the wait.
    const struct
    {
        double time;
        bool written;
    } steps[] = {{100.0, true}, {101.0, true}, {102.0, true}, {103.0, true}, {104.0, true},
                 {105.0, true},  {106.0, true}, {107.0, true}, {108.0, true}, {109.0, true},
                 {110.0, false}, {129.9, false}, {130.0, true}, {131.0, true}};
    for (const auto& step : steps)
        EXPECT_EQ(warning.Allow(step.time), step.written) << step.time;
}

// The first chunks fix the defaults and the order of the constructor's arguments. A list is read
// up to the first nil, so { A, nil, B } keeps only A. A filter taken off a query stays usable and
// can be assigned again.
TEST_F(VoxelApiTest, FilterConstructorsAndLists)
{
    const struct
    {
        const char* chunk;
        const char* expected;
    } cases[] = {
        {"local f = Filter.new(); return tostring(f.useStatic) .. tostring(f.useNotStatic) .. "
         "tostring(f.useTmpStatic) .. tostring(f.useTmpNotStatic) .. #f.ignoreList .. #f.forceList",
         "truetruefalsefalse00"},
        {"local f = Filter.new(false, true); return tostring(f.useStatic) .. tostring(f.useNotStatic)", "falsetrue"},
        {"local f = Filter.new({ A, B }, { C }); return f.ignoreList[1].name .. f.ignoreList[2].name .. "
         "f.forceList[1].name .. #f.ignoreList .. #f.forceList",
         "ABC21"},
        {"local f = Filter.new(); f.ignoreList = { A, nil, B }; return tostring(#f.ignoreList)", "1"},
        {"local f = Filter.new(); f.useTmpStatic = true; return tostring(f.useTmpStatic)", "true"},
        {"return Filter.ketypestr .. VVCollision.ketype .. Overlap.ketype .. PhysSimEvent.ketype", "Filter603606607"},
        {"local q = VVCollision.new(); return string.format('%.2f %.2f %s %s', q.detectionGeometryDetail, "
         "q.traversalStopVxSize, tostring(q.globalVisibleLocalVisible), tostring(q.globalInvisibleLocalVisible))",
         "0.01 0.05 true false"},
        {"local q = VVCollision.new(); local f = q.filter; q.filter = nil; local gone = q.filter == nil; "
         "q.filter = f; return tostring(gone) .. tostring(q.filter.useStatic)",
         "truetrue"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run(c.chunk), c.expected) << c.chunk;

    // A bad element fails at its key and keeps the objects before it.
    EXPECT_EQ(Run("f = Filter.new(); local ok, e = pcall(function() f.forceList = { A, 5 } end); "
                  "return tostring(ok) .. ' ' .. e:sub(1, 56) .. ' ' .. #f.forceList .. f.forceList[1].name"),
              "false value of invalid type in table at key : 2 (lua_type : 3) 1A");
    // The failed assignment is not undone: the list now holds A, the element before the number at
    // key 2. The sub call above cuts the message at 56 characters, just behind the Lua type, which
    // is 3 for a number.
    EXPECT_TRUE(Logged("Unexpected type in table: "));
}

// The constructors look for the state's global Scene, so setting it to nil is enough to make them
// fail, even though the scene itself still exists.
TEST_F(VoxelApiTest, ConstructionNeedsTheStatesSceneAndRecordsHaveNoConstructor)
{
    lua.Set("Scene", ke::lua::Nil{});
    const struct
    {
        const char* chunk;
        const char* expected;
    } cases[] = {
        {"return Filter.new()", "Requires valid scene"},
        {"return Filter.new(true, false)", "Requires valid scene"},
        {"return VVCollision.new()", "Required valid scene"},
    };
    for (const auto& c : cases)
        EXPECT_NE(Error(c.chunk).find(c.expected), std::string::npos) << c.chunk << ": " << Error(c.chunk);
    // Hit, Overlap and PhysSimEvent reach scripts only as results. Only the failure is checked
    // here, not its text.
    for (const char* chunk : {"return Hit.new()", "return Overlap.new()", "return PhysSimEvent.new()"})
        EXPECT_FALSE(lua.Run(chunk, "=test").ok) << chunk;
}

// Events can only be read by a script, while an overlap can also be written. Both are handed to
// Lua as shared pointers, so the script works on the same record as the C++ side. An object field
// that was never set reads as nil, as cldee does here.
TEST_F(VoxelApiTest, EventsAndOverlapsReadTheirRecords)
{
    auto event = std::make_shared<PhysSimEvent>();
    event->pos = {1.0f, 2.0f, 3.0f};
    event->size = 0.5f;
    event->cldr = a;
    event->eventType = PhysSimEventType::Force;
    event->targetType = HitType::ObjectVoxel;
    event->cldeeMaterial = "Granite";
    ke::lua::Reference value;
    KETypeGetInfo(TypeId::PhysSimEvent)->ToLua(value, &event, lua.Lua());
    value.Push(lua.Lua());
    lua_setglobal(lua.Lua(), "e");
    EXPECT_EQ(Run("return string.format('%g %g %s %s %d %d %s', e.pos.z, e.size, e.cldr.name, tostring(e.cldee), "
                  "e.eventType, e.targetType, e.cldeeMaterial)"),
              "3 0.5 A nil 2 3 Granite");
    EXPECT_FALSE(lua.Run("e.size = 2", "=test").ok);
    // Force is 2 and Impulse is 1, the same numbers the eventType field returns.
    EXPECT_EQ(Run("return tostring(PhysSimEventType.Force) .. tostring(PhysSimEventType.Impulse)"), "21");

    auto overlap = std::make_shared<Overlap>();
    KETypeGetInfo(TypeId::Overlap)->ToLua(value, &overlap, lua.Lua());
    value.Push(lua.Lua());
    lua_setglobal(lua.Lua(), "o");
    EXPECT_EQ(Run("local before = tostring(o.shape) .. tostring(o.obj)\n"
                  "o.shape = Sphere(Vec3(1, 2, 3), 4); o.obj = B; o.radius = 2; o.center = Vec3(5, 6, 7)\n"
                  "return before .. ' ' .. o.shape.ketypestr .. o.shape.radius .. o.obj.name .. o.center.y"),
              "nilnil Sphere4.0B6.0");
    // The script's assignments must have arrived in the C++ record, which shows that Lua did not
    // get a copy of it.
    EXPECT_EQ(overlap->obj, b);
    ASSERT_NE(overlap->shape, nullptr);
    EXPECT_EQ(overlap->shape->GetType(), ShapeTypeId::Sphere);
}

// GetCollisions joins the scene's two event lists for the body's physics id, list A before list B.
// Without an argument, or with Unspecified, all 3 events come back. Force selects 2: one from list
// A, then the late one from list B.
TEST_F(VoxelApiTest, ARigidBodyHandsOutTheScenesEventRecords)
{
    // The id is the key under which the events are filed below, so both sides must use the same 4.
    a->mQvObjId = 4;
    auto body = scene->AddRigidBodyComponent(a.get());
    ASSERT_NE(body, nullptr);
    lua.Set("body", body);
    for (const PhysSimEventType type : {PhysSimEventType::Impulse, PhysSimEventType::Force})
    {
        auto event = std::make_shared<PhysSimEvent>();
        event->eventType = type;
        event->cldr = a;
        scene->PhysSimEventListA(4).push_back(event);
    }
    auto late = std::make_shared<PhysSimEvent>();
    late->eventType = PhysSimEventType::Force;
    scene->PhysSimEventListB(4).push_back(late);
    EXPECT_EQ(Run("local all, none, forces = body:GetCollisions(), body:GetCollisions(PhysSimEventType.Unspecified), "
                  "body:GetCollisions(PhysSimEventType.Force)\n"
                  "return string.format('%d %d %d %d %d %s', #all, #none, #forces, all[1].eventType, "
                  "forces[2].eventType, all[1].cldr.name)"),
              "3 3 2 1 2 A");
    // The component still exists, but a physics id of -1 makes the body invalid and the call
    // raises an error instead of returning an empty table.
    a->mQvObjId = -1;
    EXPECT_NE(Error("return body:GetCollisions()").find("Not a valid RigidBody"), std::string::npos);
}

// The query itself succeeds; the error comes from reading the normal field of its hit. SetUp's
// server scene is in use here, and the message is still the one that speaks of the client. The
// whole first line is compared, so any change to the wording shows up.
TEST_F(VoxelApiTest, AQueryHitHoldsNoNormalOnEitherSide)
{
    EXPECT_EQ(Error("local t = VVCollision.new():RaycastTo(Vec3(40, 10, 40), Vec3(40, -10, 40)); return t[1].normal"),
              "hit.normal is not available on the client - normal/color/material are read by the server raycast only");
}
} // namespace
