#pragma once

// The block schemas of the ASE text model format: each block is a list of
// keyword entries with the value type and count of the keyword, the schema
// of a nested block or the list reader of a list block. A reader of ASE
// files matches each line's keyword against its current schema by the
// stored name ("*" and the keyword) and its hash, reads the values by type
// and count, descends into sub-schemas and calls list readers; that driver
// is not here.
//
// Block ids (Schema::Define): 1 file root, 2 SCENE, 3 SCENE_ENVMAP, 4
// MATERIAL_LIST, 5 MATERIAL, 6 SUBMATERIAL, 7 MAP_DIFFUSE, 8 MAP_GENERIC,
// 9 MAP_OPACITY, 10 GROUP, 11 HELPEROBJECT, 12 NODE_TM, 13 GEOMOBJECT, 14
// TM_ANIMATION, 18 MESH, 26 NODE_VISIBILITY_TRACK, 27 CAMERAOBJECT, 28
// CAMERA_SETTINGS, 29 CAMERA_ANIMATION, 30 SHAPEOBJECT; any other id adds
// nothing. Sub-schemas point at the 21 process-wide schema objects
// (GlobalSchema), which live for the run and return their entries to the
// entry pool at exit.
//
// Entries come from a per-type element pool, whose lock makes taking and
// returning them safe from any thread; a schema itself is used by one thread
// at a time.

#include "kvImport3D/kvImportASEParser.h"

#include "kv_t/StrHandle.h"

#include <array>
#include <cstdint>
#include <vector>

class TContTypeRecord;

namespace KvImportASE
{
struct Schema;

enum ValueType : uint16_t
{
    kNoValue = 0,
    kInt = 1,
    kFloat = 2,
    kString = 3,
    kBlock = 4,
    kGroup = 5,
    kIndexedBlock = 6,
    kList = 7,
    kIndexedList = 8,
};

// The process-wide schema objects; the last one no entry points to.
enum SchemaObject : int32_t
{
    kRootSchema,
    kSceneSchema,
    kSceneMapSchema,
    kMaterialListSchema,
    kMaterialSchema,
    kSubMaterialSchema,
    kMapDiffuseSchema,
    kMapGenericSchema,
    kMapOpacitySchema,
    kGroupSchema,
    kHelperObjectSchema,
    kNodeTmSchema,
    kGeomObjectSchema,
    kTmAnimationSchema,
    kMeshSchema,
    kNodeVisibilityTrackSchema,
    kCameraObjectSchema,
    kCameraSettingsSchema,
    kCameraAnimationSchema,
    kShapeObjectSchema,
    kSpareSchema,
    kSchemaObjectCount,
};
} // namespace KvImportASE

struct _KvImportAseTag
{
    // For each byte c of the stored name at position i: hash ^= c rotated
    // right by i mod 32.
    int32_t hash = 0;
    uint16_t type = 0;
    uint16_t flag = 0;
    int32_t count = 0;
    KvImportASE::Schema* sub = nullptr;
    KvImportASE::ListReader reader = nullptr;
    TStrHandle name;

    // Stores "*" and the keyword with its hash, the type, count and flag,
    // and empties sub-schema and reader: 0, or -1 when the name cannot be
    // stored.
    int Set(const char* keyword, uint16_t valueType, int32_t valueCount, uint16_t listFlag);

    static int32_t Hash(const char* name);
};

namespace KvImportASE
{
struct Schema
{
    static constexpr uint32_t kGrowth = 32;

    Schema() = default;
    ~Schema() { Clear(); }
    Schema(const Schema&) = delete;
    Schema& operator=(const Schema&) = delete;

    // Adds the entries of a block id (the flags: MESH_NORMALS; MESH_TVERTLIST
    // and MESH_TFACELIST; MESH_FACE_LIST and MESH_CFACELIST). 0, or -1 when
    // any entry could not be added or named; those before stay.
    static int Define(Schema& schema, int32_t blockId, std::array<uint8_t, 3> listFlags = {});
    // A new entry (its fields reset) appended to the schema; null when the
    // entry array cannot grow or the pool gives no element.
    static _KvImportAseTag* AddTag(Schema& schema);

    // Returns every entry to the pool.
    void Clear();

    uint32_t Count() const { return static_cast<uint32_t>(m_entries.size()); }
    uint32_t Capacity() const { return static_cast<uint32_t>(m_entries.capacity()); }
    const _KvImportAseTag& operator[](uint32_t i) const { return *m_entries[i]; }

private:
    std::vector<_KvImportAseTag*> m_entries;
};

Schema& GlobalSchema(SchemaObject which);

// The entry pool, created on first use; its blocks are freed only when no
// entry is in use (0, else -1).
TContTypeRecord* GetTagPool();
int ReleaseTagPoolBlocks();
} // namespace KvImportASE
