// kvedit: runs interaction events on a .kv scene through the server's
// executor, as the events of one known client (GID 1), and writes the
// edited scene.
//
//   kvedit --scene IN.kv --events EVENTS --out OUT.kv [--raw] [--slice y=N --png FILE]
//
// EVENTS holds one event per line, '#' starting a comment:
//   tool ox oy oz dx dy dz length r0 r1 embed stroke [r g b a]
// (positions, length and radii in DC; the client's previous tool is the
// tool of the line before). With --raw it holds 96-byte event records as
// the voxel stream carries them, whose client_GID must be 1 to run.
//
// Collection 0 is the scene's "volume" with its standard layers; every pen
// may be edited. Per event the executor's report and then
// "event N: set voxels V" (the set voxels of the finest level) go to stdout.
// With --slice the finest level's voxel row y = N of the edited scene is
// written as a PNG over the scene's x and z extent (x to the right, z down):
// empty voxels black, set ones their colour, grey without one.
// Exit status 0, 1 when a file cannot be read or written, 2 for bad
// arguments or a malformed line.

#include "proj_demo_interact/ClientInteractEvent.h"
#include "proj_demo_interact/ProjCore.h"
#include "proj_demo_interact/ServerInteraction.h"

#include "Core/File/FileStream.h"
#include "Core/Image/Image.h"
#include "Core/System/LogSetup.h"
#include "Core/Thread/ThreadPool.h"
#include "Database/KvScene.h"
#include "Database/Layer.h"
#include "Database/VLod.h"
#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "kv_t/PrintStream.h"

#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int64_t kClient = 1;

void PrintToStdout(const char* text)
{
    std::fputs(text, stdout);
}

// The standard layers of the scene that exist, by their bare names.
uint64_t SetVoxels(_KvVPlotterHead& head)
{
    uint64_t n = 0;
    ke::database::VLod* lod = head.levelCaches[0].Lod(_KvVPlotterHead::Pen::kVolumeSlot);
    for (auto it = lod->ReadBtIteratorAll(false); it.IsValid(); it.Next())
        if (const uint8_t* bt = it.HasBt() ? it.GetBt() : nullptr)
            for (int i = 0; i < 8; ++i)
            {
                uint64_t w;
                std::memcpy(&w, bt + 8 * i, 8);
                n += uint64_t(std::popcount(w));
            }
    return n;
}

// One text line as an event; false for a malformed one.
bool ParseLine(const std::string& line, int16_t previousTool, ClientInteractEvent& e)
{
    std::istringstream in(line);
    int tool = 0;
    float colour[4] = {1, 1, 1, 1};
    e = ClientInteractEvent{};
    if (!(in >> tool >> e.rayOrigin[0] >> e.rayOrigin[1] >> e.rayOrigin[2] >> e.rayDirection[0] >>
          e.rayDirection[1] >> e.rayDirection[2] >> e.rayLength >> e.radius[0] >> e.radius[1] >> e.toolEmbedCf >>
          e.strokeId))
        return false;
    if (in >> colour[0] && !(in >> colour[1] >> colour[2] >> colour[3]))
        return false;
    e.clientId = kClient;
    e.toolId = int16_t(tool);
    e.prevToolId = previousTool;
    std::memcpy(e.executorData3, colour, sizeof colour);
    return true;
}

// The PNG of voxel row y of the finest level over the content's x and z.
bool WriteSlice(_KvVPlotterHead& head, int32_t y, const std::string& path)
{
    _KvVPlotterHead::Pen& pen = head.levelCaches[0];
    ke::database::VLod* volume = pen.Lod(_KvVPlotterHead::Pen::kVolumeSlot);
    ke::database::VLod* colours = pen.Lod(_KvVPlotterHead::Pen::kColor32Slot);
    AABB3i box;
    head.GetContentAABB(box, 0, 0, false);
    const int32_t s = pen.VoxelShift();
    if (box.minX > box.maxX)
        return false;
    const int32_t x0 = box.minX >> s, z0 = box.minZ >> s;
    const int32_t width = std::max(1, (box.maxX >> s) - x0), depth = std::max(1, (box.maxZ >> s) - z0);
    if (width > 8192 || depth > 8192)
        return false;
    std::vector<uint8_t> pixels(size_t(width) * size_t(depth) * 4, 0);
    for (int32_t z = 0; z < depth; ++z)
        for (int32_t x = 0; x < width; ++x)
        {
            uint8_t* p = &pixels[(size_t(z) * size_t(width) + size_t(x)) * 4];
            p[3] = 255;
            const ke::database::CellPos at{(x0 + x) << s, y << s, (z0 + z) << s};
            if (!volume->IsVoxelSet(at))
                continue;
            const uint32_t code = colours ? colours->GetVoxelAttr32(at, 0) : 0;
            p[0] = code ? uint8_t((code >> 3) & 0xFF) : 128;
            p[1] = code ? uint8_t((code >> 14) & 0xFF) : 128;
            p[2] = code ? uint8_t((code >> 24) & 0xFF) : 128;
        }
    std::vector<uint8_t> png;
    return ke::Image({width, depth}, pixels.data(), pixels.size(), ke::PixelFormat::RGBA8888).SaveAsPNG(0, 0, png) &&
           ke::FileStream::WriteFile(path, png.data(), png.size());
}

int Usage()
{
    std::fputs("usage: kvedit --scene IN.kv --events EVENTS --out OUT.kv [--raw] [--slice y=N --png FILE]\n", stderr);
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    std::string scene, events, out, slice, png;
    bool raw = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string name = argv[i];
        if (name == "--raw")
            raw = true;
        else if (i + 1 < argc && (name == "--scene" || name == "--events" || name == "--out" || name == "--slice" ||
                                  name == "--png"))
            (name == "--scene" ? scene : name == "--events" ? events : name == "--out" ? out
                                                           : name == "--slice"   ? slice
                                                                                 : png) = argv[++i];
        else
            return Usage();
    }
    int sliceY = 0;
    char rest = 0;
    if (scene.empty() || events.empty() || out.empty() || slice.empty() != png.empty() ||
        (!slice.empty() && std::sscanf(slice.c_str(), "y=%d%c", &sliceY, &rest) != 1))
        return Usage();

    ke::InitLogger("kvedit", ke::CoreMessageLevel::Warn, true, ke::CoreMessageLevel::Warn);
    kvOut.SetOutputCallback(&PrintToStdout);
    auto* pools = new ke::ThreadPools();
    int status = 0;
    {
        auto manager = ke::database::LayerManager::CreateInMemory(13);
        _KvVPlotterHead& head = *kvProjCore.Collection(0);
        std::ifstream file(events, std::ios::binary);
        if (!ke::database::ImportKvScene(*manager, scene, nullptr, nullptr) || !file)
        {
            std::fprintf(stderr, "kvedit: cannot read %s\n", !file ? events.c_str() : scene.c_str());
            status = 1;
        }
        else if (!DemoBindCollection(kvProjCore, 0, *manager))
        {
            std::fprintf(stderr, "kvedit: %s has no \"volume\" layer\n", scene.c_str());
            status = 1;
        }
        else
        {
            kvProjCore.interaction.clientGids[0] = uint64_t(kClient);
            std::vector<ClientInteractEvent> list;
            if (raw)
            {
                ClientInteractEvent e;
                while (file.read(reinterpret_cast<char*>(&e), sizeof e))
                    list.push_back(e);
            }
            else
            {
                std::string line;
                int16_t previousTool = 0;
                for (int number = 1; std::getline(file, line); ++number)
                {
                    const size_t hash = line.find('#');
                    if (line.substr(0, hash).find_first_not_of(" \t\r") == std::string::npos)
                        continue;
                    ClientInteractEvent e;
                    if (!ParseLine(line.substr(0, hash), previousTool, e))
                    {
                        std::fprintf(stderr, "kvedit: %s:%d: not an event\n", events.c_str(), number);
                        status = 2;
                        break;
                    }
                    previousTool = e.toolId;
                    list.push_back(e);
                }
            }
            for (size_t n = 0; status == 0 && n < list.size(); ++n)
            {
                DemoExecuteClientInteractEvent(kvProjCore, kClient, list[n]);
                kvOut.SetMsgType(kvMsgGrey);
                std::printf("event %zu: set voxels %llu\n", n + 1, static_cast<unsigned long long>(SetVoxels(head)));
            }
            if (status == 0 && !ke::database::ExportKvScene(*manager, out, nullptr, nullptr))
            {
                std::fprintf(stderr, "kvedit: cannot write %s\n", out.c_str());
                status = 1;
            }
            if (status == 0 && !png.empty() && !WriteSlice(head, sliceY, png))
            {
                std::fprintf(stderr, "kvedit: cannot write %s\n", png.c_str());
                status = 1;
            }
        }
        head.CleanupDataThunk();
    }
    pools->Release();
    ke::ShutdownLogger();
    std::fflush(stdout);
    return status;
}
