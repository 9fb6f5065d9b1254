/*
 * Builds the process-wide project core and its hooks, and takes them down again. Construction
 * derives the output folder paths, creates the collections and fills the tool table from constant
 * defaults. ProjectDeinit is the full shutdown path and reaches ProjectReset through
 * ProjectTeardown. The core's destructor calls ProjectReset as well, so the reset steps run more
 * than once on the global core.
 */
#include "proj_demo_interact/ProjCore.h"

#include "game_volume/kvVolumePlotterHead/PlotterHead.h"
#include "ke_raytrace/KERaytrace.h"
#include "kvPhys/ObjWorld.h"
#include "kvPhys/SimSettings.h"

#include "kv_t/KvTimerRegistry.h"

#include "kv_t/PrintStream.h"

namespace
{
// Empty parts add no separator, and an empty root becomes the current directory: root "", data
// folder "data" and name "tmp" give "./data/tmp".
std::string JoinFolder(const _KvProjFolders& folders, const std::string& name)
{
    std::string path = folders.root.empty() ? "." : folders.root;
    if (!folders.dataFolder.empty())
        path.append("/").append(folders.dataFolder);
    if (!name.empty())
        path.append("/").append(name);
    return path;
}

struct ToolDefault
{
    const char* name;
    float color[4];
    int32_t colorIndex;
    float sizeA, sizeB, weight, embed;
    uint32_t removalKind;
};

// Rows are indexed by tool id, so their order must follow the ids. Being constexpr, the table is
// ready when the global core is constructed during static initialisation.
constexpr ToolDefault kToolDefaults[kProjToolCount] = {
    {"none", {1, 0, 0, 1}, 0, 0.0f, 0.05f, 1.0f, 0.0f, 0},
    {"Brush", {0.9f, 0.3f, 0.1f, 1}, 2, 0.1f, 0.1f, 1.0f, 0.5f, 0},
    {"Blob", {0.9f, 0.3f, 0.1f, 1}, 2, 0.1f, 0.1f, 0.5f, 0.5f, 0},
    {"Removal", {1, 0, 0, 1}, 0, 0.2f, 0.2f, 1.0f, 0.5f, kToolRemovalAllMatter},
    {"Erosion", {1, 0, 0, 1}, 0, 0.05f, 0.05f, 1.0f, 0.5f, 0},
    {"Color Picker", {1, 1, 1, 1}, 0, 0.05f, 0.05f, 1.0f, 0.5f, 0},
    {"Explosion", {1, 0, 0, 1}, 0, 0.2f, 1.0f, 1.0f, 0.5f, 0},
    {"PSys int.", {1, 0, 0, 1}, 0, 0.05f, 0.05f, 1.0f, 0.5f, 0},
};

void InitTools(_KvProjToolTable& table)
{
    for (int32_t id = 0; id < kProjToolCount; ++id)
    {
        const ToolDefault& d = kToolDefaults[id];
        _KvProjTool& tool = table.tools[size_t(id)];
        tool.name.Assign(d.name);
        for (int c = 0; c < 4; ++c)
            tool.color[c] = d.color[c];
        tool.colorIndex = d.colorIndex;
        tool.sizeA = d.sizeA;
        tool.sizeB = d.sizeB;
        tool.weight = d.weight;
        tool.embedCoef = d.embed;
        // Packs several fields into one word: the removal kind at its own shift, the value 20 from
        // bit 17 up (20 is binary 10100, so bits 19 and 21), and bit 27 for TOOL_BLOB alone.
        tool.behaviourFlags = (d.removalKind << kToolRemovalKindShift) | (20u << 17) | (id == TOOL_BLOB ? 1u << 27 : 0u);
        tool.targetFlags = 0x7;
    }
}
} // namespace

// Within this file globals are destroyed in reverse order, so the hooks are gone before the core's
// destructor runs; that destructor must not use them.
_KvProjCore kvProjCore;
_KvProjHooks kvProjHooks;

const char* CollectionKindName(int32_t kind)
{
    switch (kind)
    {
    case V_COLLECTION_COMMON:
        return "COMMON";
    case V_COLLECTION_IMPEX:
        return "IMPEX";
    case V_COLLECTION_ASYNC_IMPEX:
        return "ASYNC_IMPEX";
    case V_COLLECTION_ATLAS:
        return "ATLAS";
    default:
        return "unknown";
    }
}

std::string CompiledFolderPath(const _KvProjFolders& folders)
{
    return JoinFolder(folders, folders.compiledFolder);
}

std::string TempFolderPath(const _KvProjFolders& folders)
{
    return JoinFolder(folders, folders.tempFolder);
}

std::string VideoFolderPath(const _KvProjFolders& folders)
{
    return JoinFolder(folders, folders.videoFolder);
}

_KvProjCore::_KvProjCore()
{
    folders.rtVideoPath = VideoFolderPath(folders) + "/rt";
    // Bit 0 picks the compiled folder, plus its subfolder if named, over the temp folder. The
    // shade volume folder is then appended to either choice.
    if (folders.flags & 1)
    {
        folders.shadeVolumePath = CompiledFolderPath(folders);
        if (!folders.compiledSubFolder.empty())
            folders.shadeVolumePath.append("/").append(folders.compiledSubFolder);
    }
    else
        folders.shadeVolumePath = TempFolderPath(folders);
    if (!folders.shadeVolumeFolder.empty())
        folders.shadeVolumePath.append("/").append(folders.shadeVolumeFolder);

    ipcHost.core = this;
    for (int i = 0; i < 4 && collectionCount < kProjMaxCollections; ++i)
    {
        // The count before its increment serves as both slot and id, which is what lets Collection
        // look a head up by id.
        collections[size_t(collectionCount)] = std::make_unique<_KvVPlotterHead>(collectionCount);
        ++collectionCount;
    }
    // Sets bits 2 to 17 except bit 15, giving 0x37FFC.
    projectFlags = 0x3FFFCu & ~(1u << 15);
    InitTools(toolTable);
    // The simulation speed of the scripts is the process's project time scale.
    if (this == &kvProjCore)
        LegacyPhysics::BindSimulationSpeed(&physClock.timeScale);
}

// The bound speed pointer aims into this object, so it is withdrawn before the members die. Other
// instances leave the binding alone.
_KvProjCore::~_KvProjCore()
{
    if (this == &kvProjCore)
        LegacyPhysics::BindSimulationSpeed(nullptr);
    ProjectReset(*this);
}

// The core keeps ownership of the returned head; an id outside the range gives null.
_KvVPlotterHead* _KvProjCore::Collection(int32_t id) const
{
    return id >= 0 && id < collectionCount ? collections[size_t(id)].get() : nullptr;
}

void ProjectReset(_KvProjCore& core)
{
    for (_KvProjTool& tool : core.toolTable.tools)
        tool.name.Release();
    if (core.batch.reportFlag != 0 && (kvHtmlOut.GetFlags() & kvPrintFileOutput))
    {
        // The closing tags have to go out while file output is still on and the file open.
        kvHtmlOut.WriteStr("</a></body></html>\n");
        kvHtmlOut.SetFileOutput(false);
        kvHtmlOut.CloseFile();
    }
    // Heads are cleaned but stay allocated and counted, so Collection still returns them after a
    // reset.
    for (int32_t i = 0; i < core.collectionCount; ++i)
        if (core.collections[size_t(i)])
            core.collections[size_t(i)]->CleanupDataThunk();
}

void ProjectTeardown(_KvProjCore& core)
{
    _KERaytrace::Global().Reset();
    core.sharedMem.ReleaseBlocks(1000, 1500);
    core.mutexes.CleanUp();
    ProjectReset(core);
}

void DestroyWorldObjects(_KvProjHooks& hooks)
{
    // A missing hook and a hook that returns no world both end here with nothing destroyed.
    if (QvObjWorld* world = hooks.physWorld ? hooks.physWorld() : nullptr)
        _QvObj2_::DestroyAllObjects(*world, true);
}

void ProjectDeinit()
{
    if (kvProjHooks.emptyVolumeRenderer)
        kvProjHooks.emptyVolumeRenderer();
    // ProjectTeardown cleans the same heads again below, so CleanupDataThunk has to tolerate
    // repeated calls. This earlier pass empties them before the world objects are destroyed.
    for (int32_t i = 0; i < kvProjCore.collectionCount; ++i)
        if (kvProjCore.collections[size_t(i)])
            kvProjCore.collections[size_t(i)]->CleanupDataThunk();
    DestroyWorldObjects(kvProjHooks);
    ProjectTeardown(kvProjCore);
    kvTimerRegistry.ReleaseAll();
}
