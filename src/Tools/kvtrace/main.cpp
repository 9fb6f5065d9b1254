// kvtrace: the CPU ray tracer over a .kv scene.
//
//   kvtrace --kv SCENE.kv [--sky SKY.png] [--data DIR] [--rays N] [--depth D]
//           [--diffuse N] [--specular N] [--sky-only] [--origin X,Y,Z]
//           [--dir X,Y,Z] [--first DC] [--sky-debug OUT.png|OUT.bmp]
//           [--image WxH --out OUT.png [--view V] [--remote-block NAME]...]
//
// The scene becomes collection 0 of a demo project core (its layers under
// their bare standard names), the sky image the texture of the scene's sky
// object (from which the tracer builds its dome sky), DIR the
// data folder of the direction sets' sample files (none: they are only
// computed). N rays (1024 by default) leave the origin (the scene's content
// centre, 1 m up, by default) along --dir, or spread over the upper half
// sphere without it, their first segment ending at --first DC (327,680, the
// 40 m of the default parameters). --depth, --diffuse and --specular give a
// parameter record (defaults 1, 0, 0); --sky-only gives every ray the sky.
//
// Printed: the tracer's own lines, then "rays=N hits=H sky=S unresolved=U
// queries=MIN..MAX", the first hit's normal bytes and smallest SDP, the
// work histogram and, with --sky-only, the largest deviation of a record
// from the level-0 sky sample.
//
// --image renders a W x H picture instead (both 1 to 8192): the camera at
// the origin looks along --dir (+z by default) with a 90 degree horizontal
// field, image row 0 at the top; the picture is traced in 32 x 32 tiles
// into the tracer's result maps and saved as the preview of view V (0 to
// 17, 0 by default: the tone-mapped colour; 6 the normals, 17 the march
// palette) to OUT.png. Printed: "image WxH view V tiles T records R".
// Each --remote-block maps the shared-memory object "/NAME" (made by a
// worker) as a block of the project's shared memory and attaches the
// blocks to the tracer: after its own tiles the tracer collects the
// finished tiles of the workers into the picture, and "remote tiles N" is
// printed before the image line.
//
// Exit 0, 1 when the scene, sky, batch or picture fails, 2 on bad arguments.

#include "Core/System/LogSetup.h"
#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "ke_raytrace/Tracer.h"
#include "kvImport2D/kvImport2D.h"
#include "kvRendScene/kvRendVolumeSettings.h"
#include "kvPhys/LegacyObjectSetup.h"
#include "kvPhys/ObjWorld.h"
#include "kv_t/PrintStream.h"
#include "proj_demo_interact/ProjCore.h"
#include "proj_demo_interact/RemoteJobBlocks.h"
#include "proj_demo_interact/TraceQuery.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace
{
struct Options
{
    std::string kv, sky, data, skyDebug, out;
    std::vector<std::string> remoteBlocks;
    int32_t imageWidth = 0, imageHeight = 0, view = 0;
    int32_t rays = 1024;
    KvTraceParams params = KvTraceParams::Defaults(0);
    bool paramsGiven = false;
    bool originGiven = false, dirGiven = false;
    KvVec3f origin{0.0f, 0.0f, 0.0f}, dir{0.0f, 0.0f, 1.0f};
    float first = 327680.0f;
};

bool ParseVec(const char* text, KvVec3f& out)
{
    char* end = nullptr;
    float v[3];
    const char* p = text;
    for (int i = 0; i < 3; ++i)
    {
        v[i] = std::strtof(p, &end);
        if (end == p || (i < 2 && *end != ',') || (i == 2 && *end != '\0'))
            return false;
        p = end + 1;
    }
    out = {v[0], v[1], v[2]};
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool ParseInt(const char* text, int32_t low, int32_t high, int32_t& out)
{
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high)
        return false;
    out = int32_t(v);
    return true;
}

bool ParseSize(const char* text, int32_t& width, int32_t& height)
{
    const char* x = std::strchr(text, 'x');
    return x && ParseInt(std::string(text, x).c_str(), 1, 8192, width) && ParseInt(x + 1, 1, 8192, height);
}

bool Parse(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        bool ok = true;
        if (a == "--sky-only")
        {
            o.params.skyOnly = 1;
            o.paramsGiven = true;
            continue;
        }
        if (!value)
            return false;
        ++i;
        if (a == "--kv")
            o.kv = value;
        else if (a == "--sky")
            o.sky = value;
        else if (a == "--data")
            o.data = value;
        else if (a == "--sky-debug")
            o.skyDebug = value;
        else if (a == "--image")
            ok = ParseSize(value, o.imageWidth, o.imageHeight);
        else if (a == "--view")
            ok = ParseInt(value, 0, KvTraceMaps::kViewCount - 1, o.view);
        else if (a == "--out")
            o.out = value;
        else if (a == "--remote-block")
            o.remoteBlocks.push_back(std::string("/") + value);
        else if (a == "--rays")
            ok = ParseInt(value, 1, 1024, o.rays);
        else if (a == "--depth")
            ok = ParseInt(value, 0, 16, o.params.maxDepth), o.paramsGiven = true;
        else if (a == "--diffuse")
            ok = ParseInt(value, 0, 100000, o.params.diffuseSamples), o.paramsGiven = true;
        else if (a == "--specular")
            ok = ParseInt(value, 0, 100000, o.params.specularSamples), o.paramsGiven = true;
        else if (a == "--origin")
            ok = ParseVec(value, o.origin), o.originGiven = true;
        else if (a == "--dir")
            ok = ParseVec(value, o.dir) && KvLength(o.dir) > 1e-6f, o.dirGiven = true;
        else if (a == "--first")
        {
            char* end = nullptr;
            o.first = std::strtof(value, &end);
            ok = end != value && *end == '\0' && o.first > 0.0f && std::isfinite(o.first);
        }
        else
            return false;
        if (!ok)
            return false;
    }
    // A picture needs a file to go to, and the file and remote tiles a
    // picture.
    return !o.kv.empty() && (o.imageWidth > 0) == !o.out.empty() && (o.imageWidth > 0 || o.remoteBlocks.empty());
}

// The camera of the picture: at the origin, forward along the direction,
// the x axis forward x (0, 1, 0) and the up axis pointing down the image so
// that row 0 is its top.
void SetImageCamera(_KERaytrace::_Job& job, const Options& o, const KvVec3f& origin)
{
    const KvVec3f forward = o.dir / KvLength(o.dir);
    KvVec3f x = KvCross(forward, KvVec3f{0.0f, 1.0f, 0.0f});
    if (KvLength(x) < 1e-6f)
        x = KvVec3f{1.0f, 0.0f, 0.0f};
    x = x / KvLength(x);
    const KvVec3f up = KvCross(forward, x);
    const float position[3] = {origin.x, origin.y, origin.z};
    for (int a = 0; a < 3; ++a)
    {
        job.cameraPositionInt[a] = int32_t(std::floor(position[a]));
        job.cameraPosition[a] = position[a];
        job.forward[a] = forward[a];
        job.xAxis[a] = x[a];
        job.up[a] = up[a];
    }
    job.nearDistance = 1.0f;
    job.farDistance = job.params.maxDistance;
    job.tanHalf[0] = 1.0f;
    job.tanHalf[1] = float(o.imageHeight) / float(o.imageWidth);
    job.invTanHalf[0] = 1.0f / job.tanHalf[0];
    job.invTanHalf[1] = 1.0f / job.tanHalf[1];
    job.width = o.imageWidth;
    job.height = o.imageHeight;
    job.invSize[0] = 1.0f / float(o.imageWidth);
    job.invSize[1] = 1.0f / float(o.imageHeight);
    job.rayCount = 0;
}

// Traces the picture tile by tile into the result maps and saves the view.
int RenderImage(_KERaytrace& tracer, const Options& o, const KvVec3f& origin, int32_t minTermSdp)
{
    _KERaytrace::_Tracer& t = tracer.State();
    if (t.maps.targetMap.Init(o.imageWidth, o.imageHeight, true) != 0 ||
        t.maps.propsMap.Init(o.imageWidth, o.imageHeight, true) != 0)
    {
        std::fprintf(stderr, "kvtrace: no memory for a %dx%d picture\n", o.imageWidth, o.imageHeight);
        return 1;
    }
    t.selectedPreview = o.view;
    auto job = std::make_unique<_KERaytrace::_Job>();
    job->InitTemplate();
    job->params = o.params;
    job->params.minTermSdp = minTermSdp;
    SetImageCamera(*job, o, origin);
    job->tileSize = 32;
    int32_t tiles = 0;
    for (int32_t y = 0; y < o.imageHeight; y += 32)
        for (int32_t x = 0; x < o.imageWidth; x += 32)
        {
            job->tileX = x;
            job->tileY = y;
            job->jobIndex = tiles++;
            job->stats = {};
            tracer.RunJob(*job);
            t.stats = t.stats + job->stats;
        }
    if (t.remoteBlocks)
        fmt::print("\nremote tiles {}", tracer._RemoteProcessing(0));
    // Once more over the whole picture: the statistics views scale by the
    // totals, which only the last tile knows; view 9 by the brightest
    // material, as the tiles' own conversions do.
    const KvMapScales scales{t.stats.queries, t.stats.recordWork, int32_t(t.stats.records),
                             tracer.MaxMaterialLuminance()};
    if (t.maps.SaveMap(o.view, 0, 0, o.imageWidth - 1, o.imageHeight - 1, scales) != 0)
        return 1;
    if (const unsigned error = t.maps.helperBitmap.SavePNG(o.out.c_str()); error != 0)
    {
        std::fprintf(stderr, "kvtrace: cannot write %s (PNG error %u)\n", o.out.c_str(), error);
        return 1;
    }
    fmt::print("\nimage {}x{} view {} tiles {} records {}\n", o.imageWidth, o.imageHeight, o.view, tiles,
               t.stats.records);
    return 0;
}

// The sky image as the scene's sky object: a texture record with its
// pixels, a material whose slot 0 names it and an object of that material,
// the collection container's sky object. False when the image is unreadable.
bool AddSkyObject(_KvProjCore& core, const std::string& path)
{
    auto texture = std::make_unique<QvObjTexture>();
    if (ke::KvImportImage(texture->bitmap, path.c_str()) != 0)
        return false;
    texture->name = std::filesystem::path(path).filename().string();
    texture->hasPixels = true;
    QvObjWorld& world = QvObjWorld::Get();
    world.textures.push_back(std::move(texture));
    const int32_t textureId = int32_t(world.textures.size()) - 1;
    if (world.materialCount >= QvObjWorld::kMaterialCapacity)
        return false;
    const int32_t materialId = world.materialCount++;
    QvObjMaterial& material = world.materials[size_t(materialId)];
    material.slots.pairs[0][0] = 1;
    material.slots.pairs[0][1] = textureId;
    LegacyPhysics::LegacyObjectSetup setup;
    const int32_t object = setup.CreateLegacyObject("sky", nullptr, 1.0f);
    if (object < 0)
        return false;
    world.objects.Get(object)->materialIndex = materialId;
    core.skyboxObject = object;
    return true;
}

std::vector<KvRayRecord> MakeRays(const Options& o, const KvVec3f& origin)
{
    std::vector<KvRayRecord> rays;
    const KvVec3f along = o.dir / KvLength(o.dir);
    for (int32_t i = 0; i < o.rays; ++i)
    {
        KvVec3f d = along;
        if (!o.dirGiven)
        {
            // A spiral over the upper half sphere.
            const float y = 1.0f - (float(i) + 0.5f) / float(o.rays);
            const float r = std::sqrt(std::max(0.0f, 1.0f - y * y));
            const float a = float(i) * 2.3999632f;
            d = {r * std::cos(a), y, r * std::sin(a)};
        }
        rays.push_back(KvRayRecord::FromInput({origin, d, o.first, 0.0f}));
    }
    return rays;
}
} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!Parse(argc, argv, o))
    {
        std::fputs("usage: kvtrace --kv SCENE.kv [--sky SKY.png] [--data DIR] [--rays N] [--depth D] [--diffuse N] "
                   "[--specular N] [--sky-only] [--origin X,Y,Z] [--dir X,Y,Z] [--first DC] [--sky-debug OUT] "
                   "[--image WxH --out OUT.png [--view V] [--remote-block NAME]...]\n",
                   stderr);
        return 2;
    }
    ke::InitLogger("kvtrace", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
    kvOut.SetOutputCallback([](const char* text) { std::fputs(text, stdout); });
    int status = 0;
    {
        auto core = std::make_unique<_KvProjCore>();
        auto manager = ke::database::LayerManager::CreateInMemory(13);
        _KvRendVolumeSettings settings;
        if (!ke::database::ImportKvScene(*manager, o.kv, nullptr, nullptr))
        {
            std::fprintf(stderr, "kvtrace: %s is not a readable .kv scene\n", o.kv.c_str());
            status = 1;
        }
        _KvVPlotterHead& head = *core->Collection(0);
        if (status == 0)
        {
            int32_t sdp = 0;
            const uint32_t v = manager->FindLayerIndex("volume", int32_t(ke::database::LayerNameMatch::Word));
            if (ke::database::ILayer* volume = manager->GetLayerChecked(v == 0xFFFFFFFFu ? -1 : int32_t(v));
                volume && volume->GetLodCount() > 0)
                sdp = volume->GetLod(0)->GetVoxelShift();
            head.SetLevels(sdp, 1, 0, -1);
            head.Init(0, &settings, manager.get(), "");
            if (head.PrepareLayers(1) != 0)
            {
                std::fprintf(stderr, "kvtrace: cannot prepare the layers of %s\n", o.kv.c_str());
                status = 1;
            }
        }
        KvProjRemoteJobBlocks remote(core->sharedMem, core->mutexes);
        for (const std::string& name : o.remoteBlocks)
            if (status == 0 && core->sharedMem.OpenBlock(name.c_str()) != 0)
            {
                std::fprintf(stderr, "kvtrace: cannot map the shared memory %s\n", name.c_str());
                status = 1;
            }
        auto tracer = std::make_unique<_KERaytrace>();
        if (status == 0 && !o.sky.empty() && !AddSkyObject(*core, o.sky))
        {
            std::fprintf(stderr, "kvtrace: cannot read %s as the sky\n", o.sky.c_str());
            status = 1;
        }
        if (status == 0)
        {
            const KvVoxelCollectionSet scene = MakeRaytraceScene(*core, o.data, "");
            tracer->Bind(&scene);
            if (!o.remoteBlocks.empty() && remote.Attach(*tracer) != 0)
            {
                std::fprintf(stderr, "kvtrace: cannot lock the remote blocks\n");
                status = 1;
            }
            if (!o.sky.empty())
            {
                // The tracer builds its sky from the sky object itself; here
                // first, so that a sky it refuses and the debug image show.
                std::error_code ignored;
                std::filesystem::remove(o.skyDebug, ignored);
                tracer->_LoadSkyboxInfo(o.skyDebug.empty() ? nullptr : o.skyDebug.c_str());
                if (!tracer->State().sky.isSetUp)
                {
                    std::fprintf(stderr, "kvtrace: cannot use %s as the sky\n", o.sky.c_str());
                    status = 1;
                }
                else if (!o.skyDebug.empty() && !std::filesystem::exists(o.skyDebug))
                    status = 1;
            }
        }
        if (status == 0)
        {
            AABB3i box;
            head.GetContentAABB(box, 0, head.lodRecordCount - 1, true);
            const KvVec3f origin = o.originGiven ? o.origin
                                                 : KvVec3f{float((int64_t(box.minX) + box.maxX) / 2),
                                                           float((int64_t(box.minY) + box.maxY) / 2) + 8192.0f,
                                                           float((int64_t(box.minZ) + box.maxZ) / 2)};
            const int32_t sdp0 = head.lodRecordCount > 0 ? head.levelCaches[0].VoxelShift() : 0;
            std::vector<KvRayRecord> rays = MakeRays(o, origin);
            const std::vector<KvRayRecord> inputs = rays;
            KvTraceParams params = o.params;
            if (o.paramsGiven)
                params.minTermSdp = sdp0;
            if (o.imageWidth > 0)
                status = head.lodRecordCount > 0 ? RenderImage(*tracer, o, origin, sdp0) : 1;
            else if (tracer->TraceRays(rays.data(), o.rays, o.paramsGiven ? &params : nullptr) != 0)
                status = 1;
            else
            {
                int hits = 0, sky = 0, unresolved = 0, minQ = 1 << 30, maxQ = 0;
                const KvRayRecord* firstHit = nullptr;
                float deviation = 0.0f;
                for (size_t i = 0; i < rays.size(); ++i)
                {
                    const KvRayRecord& r = rays[i];
                    minQ = std::min<int>(minQ, r.queries);
                    maxQ = std::max<int>(maxQ, r.queries);
                    const bool marked = (r.normalCode >> 26 & 31u) == 31u && (r.detailCode & 31u) == 31u;
                    if (marked && r.radiance[0] == 1.0f && r.radiance[1] == 0.0f && r.radiance[2] == 1.0f &&
                        r.queries == 17)
                        ++unresolved;
                    else if (marked)
                        ++sky;
                    else if (++hits == 1)
                        firstHit = &r;
                    if (o.params.skyOnly)
                    {
                        const KvVec3f s = tracer->State().sky.Sample(inputs[i].ReadInput().direction, 0, 0);
                        for (int c = 0; c < 3; ++c)
                            deviation = std::max(deviation, std::fabs(r.radiance[c] - s[c]));
                    }
                }
                fmt::print("rays={} hits={} sky={} unresolved={} queries={}..{}\n", rays.size(), hits, sky,
                           unresolved, minQ, maxQ);
                if (firstHit)
                    fmt::print("first hit: normal=({}, {}, {}) source={} minSdp={}\n", firstHit->normalCode & 0xFF,
                               firstHit->normalCode >> 8 & 0xFF, firstHit->normalCode >> 16 & 0xFF,
                               firstHit->normalCode >> 24 & 3u, firstHit->detailCode & 31u);
                fmt::print("work histogram:");
                for (int b = 0; b < 32; ++b)
                    if (tracer->State().stats.histogram[b] != 0)
                        fmt::print(" {}:{}", b, tracer->State().stats.histogram[b]);
                fmt::print("\n");
                if (o.params.skyOnly)
                    fmt::print("sky-only maximum deviation {}\n", deviation);
            }
        }
        tracer->State().sky.Reset();
        QvObjWorld::TearDown();
        std::fflush(stdout);
    }
    kvOut.SetOutputCallback(nullptr);
    ke::ShutdownLogger();
    return status;
}
