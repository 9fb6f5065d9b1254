/*
 * Builds the keyword schemas that describe the blocks of an ASE file. Constant tables give each
 * entry's keyword, value type and count and, where one applies, a nested schema or a list reader.
 * Define picks the table of a block id and turns its rows into tags allocated from one shared
 * pool. Tags point to nested schemas in the static array behind GlobalSchema, so a block can
 * contain its own kind. A schema holds its tags until Clear returns them to the pool.
 */
#include "kvImport3D/kvImportASESchema.h"

#include "kv_t/ElmPool.h"

#include <cstring>
#include <new>
#include <string>

namespace KvImportASE
{
namespace
{
using TagPool = TContPool<_KvImportAseTag>;

// Not 0, because 0 is a valid index into the schema array.
constexpr int32_t kNoSub = -1;

// Which of the definition's three list flags an entry takes (-1: none).
enum FlagSlot : int8_t
{
    kNoFlag = -1,
    // The values 0 to 2 index Define's listFlags, so their order is the order in which callers
    // pass the flags.
    kNormalsFlag = 0,
    kTextureFlag = 1,
    kFaceFlag = 2,
};

// One row of a block's table. No row sets both sub and reader; 0 can mean no reader because list
// kinds start at 1.
struct EntryDef
{
    const char* keyword;
    ValueType type;
    int32_t count;
    int32_t sub;    // SchemaObject, or kNoSub
    int32_t reader; // list kind, or 0
    FlagSlot flag;
};

constexpr EntryDef I(const char* k) { return {k, kInt, 1, kNoSub, 0, kNoFlag}; }
constexpr EntryDef F(const char* k, int32_t n = 1) { return {k, kFloat, n, kNoSub, 0, kNoFlag}; }
constexpr EntryDef S(const char* k) { return {k, kString, 1, kNoSub, 0, kNoFlag}; }
constexpr EntryDef B(const char* k, ValueType t, int32_t sub, int32_t n = 1) { return {k, t, n, sub, 0, kNoFlag}; }
// Names the list by its kind; Define looks up the function through ReaderOf. Only SHAPE_LINE
// passes a type other than kList.
constexpr EntryDef L(const char* k, int32_t kind, FlagSlot flag = kNoFlag, ValueType t = kList)
{
    return {k, t, 1, kNoSub, kind, flag};
}

constexpr EntryDef kRoot[] = {
    I("3DSMAX_ASCIIEXPORT"),
    S("COMMENT"),
    B("SCENE", kBlock, kSceneSchema),
    B("MATERIAL_LIST", kBlock, kMaterialListSchema),
    B("GROUP", kGroup, kGroupSchema),
    B("GEOMOBJECT", kBlock, kGeomObjectSchema),
    B("SHAPEOBJECT", kBlock, kShapeObjectSchema),
    B("CAMERAOBJECT", kBlock, kCameraObjectSchema),
};
constexpr EntryDef kScene[] = {
    S("SCENE_FILENAME"),
    I("SCENE_FIRSTFRAME"),
    I("SCENE_LASTFRAME"),
    I("SCENE_FRAMESPEED"),
    I("SCENE_TICKSPERFRAME"),
    B("SCENE_ENVMAP", kBlock, kSceneMapSchema),
    F("SCENE_BACKGROUND_STATIC", 3),
    F("SCENE_AMBIENT_STATIC", 3),
};
constexpr EntryDef kMap[] = {
    S("MAP_NAME"),       S("MAP_CLASS"),       I("MAP_SUBNO"),         F("MAP_AMOUNT"),      S("BITMAP"),
    S("MAP_TYPE"),       F("UVW_U_OFFSET"),    F("UVW_V_OFFSET"),      F("UVW_U_TILING"),    F("UVW_V_TILING"),
    F("UVW_ANGLE"),      F("UVW_BLUR"),        F("UVW_BLUR_OFFSET"),   F("UVW_NOUSE_AMT"),   F("UVW_NOISE_SIZE"),
    I("UVW_NOISE_LEVEL"), F("UVW_NOISE_PHASE"), S("BITMAP_FILTER"),
};
constexpr EntryDef kMaterialList[] = {
    I("MATERIAL_COUNT"),
    B("MATERIAL", kIndexedBlock, kMaterialSchema, 2),
};
constexpr EntryDef kMaterialCommon[] = {
    S("MATERIAL_NAME"),
    S("MATERIAL_CLASS"),
    F("MATERIAL_AMBIENT", 3),
    F("MATERIAL_DIFFUSE", 3),
    F("MATERIAL_SPECULAR", 3),
    F("MATERIAL_SHINE"),
    F("MATERIAL_SHINESTRENGTH"),
    F("MATERIAL_TRANSPARENCY"),
    F("MATERIAL_WIRESIZE"),
    S("MATERIAL_SHADING"),
    F("MATERIAL_XP_FALLOFF"),
    F("MATERIAL_SELFILLUM"),
    {"MATERIAL_TWOSIDED", kNoValue, 0, kNoSub, 0, kNoFlag},
    S("MATERIAL_FALLOFF"),
    S("MATERIAL_XP_TYPE"),
    B("MAP_DIFFUSE", kBlock, kMapDiffuseSchema),
    B("MAP_GENERIC", kBlock, kMapGenericSchema),
    B("MAP_OPACITY", kBlock, kMapOpacitySchema),
    I("NUMSUBMTLS"),
    B("SUBMATERIAL", kIndexedBlock, kSubMaterialSchema),
};
// The GROUP row refers to the group schema itself, so one table covers groups within groups.
constexpr EntryDef kGroupEntries[] = {
    B("HELPEROBJECT", kBlock, kHelperObjectSchema),
    B("GEOMOBJECT", kBlock, kGeomObjectSchema),
    B("GROUP", kGroup, kGroupSchema),
};
constexpr EntryDef kHelperObject[] = {
    S("NODE_NAME"),        S("NODE_PARENT"), S("HELPER_CLASS"), B("NODE_TM", kBlock, kNodeTmSchema),
    F("BOUNDINGBOX_MIN", 3), F("BOUNDINGBOX_MAX", 3),
};
constexpr EntryDef kNodeTm[] = {
    S("NODE_NAME"),      F("INHERIT_POS", 3), F("INHERIT_ROT", 3), F("INHERIT_SCL", 3),     F("TM_ROW0", 3),
    F("TM_ROW1", 3),     F("TM_ROW2", 3),     F("TM_ROW3", 3),     F("TM_POS", 3),          F("TM_ROTAXIS", 3),
    F("TM_ROTANGLE"),    F("TM_SCALE", 3),    F("TM_SCALEAXIS", 3), F("TM_SCALEAXISANG"),
};
constexpr EntryDef kGeomObject[] = {
    S("NODE_NAME"),
    S("NODE_PARENT"),
    B("NODE_TM", kBlock, kNodeTmSchema),
    B("MESH", kBlock, kMeshSchema),
    I("PROP_MOTIONBLUR"),
    I("PROP_CASTSHADOW"),
    I("PROP_RECVSHADOW"),
    I("MATERIAL_REF"),
    F("WIREFRAME_COLOR", 3),
    B("TM_ANIMATION", kBlock, kTmAnimationSchema),
    B("NODE_VISIBILITY_TRACK", kBlock, kNodeVisibilityTrackSchema),
};
constexpr EntryDef kTmAnimation[] = {
    S("NODE_NAME"),
    L("CONTROL_ROT_TRACK", kRotSamples),
    L("CONTROL_POS_TRACK", kPosSamples),
    L("CONTROL_SCALE_TRACK", kScaleSamples),
};
// MESH_NUMCVERTEX stands here twice, and both rows get the same name and hash, so a search by
// either alone cannot tell them apart. Only the second has a reader, SkipLine.
constexpr EntryDef kMesh[] = {
    I("TIMEVALUE"),
    I("MESH_NUMVERTEX"),
    I("MESH_NUMFACES"),
    L("MESH_VERTEX_LIST", kMeshVertices),
    L("MESH_FACE_LIST", kMeshFaces, kFaceFlag),
    I("MESH_NUMTVERTEX"),
    L("MESH_TVERTLIST", kMeshTVerts, kTextureFlag),
    I("MESH_NUMTVFACES"),
    L("MESH_TFACELIST", kMeshTFaces, kTextureFlag),
    I("MESH_NUMCVERTEX"),
    L("MESH_CVERTLIST", kMeshVertCols),
    I("MESH_NUMCVFACES"),
    L("MESH_CFACELIST", kMeshCFaces, kFaceFlag),
    {"MESH_NUMCVERTEX", kInt, 1, kNoSub, kSkippedLine, kNoFlag},
    L("MESH_NORMALS", kMeshNormals, kNormalsFlag),
};
constexpr EntryDef kNodeVisibilityTrack[] = {L("CONTROL_FLOAT_BEZIER", kBezierFloatKeys)};
constexpr EntryDef kCameraObject[] = {
    S("NODE_NAME"),
    S("CAMERA_TYPE"),
    B("NODE_TM", kBlock, kNodeTmSchema),
    B("CAMERA_SETTINGS", kBlock, kCameraSettingsSchema),
    B("CAMERA_ANIMATION", kBlock, kCameraAnimationSchema),
    B("TM_ANIMATION", kBlock, kTmAnimationSchema),
};
constexpr EntryDef kCameraSettings[] = {
    I("TIMEVALUE"), F("CAMERA_NEAR"), F("CAMERA_FAR"), F("CAMERA_FOV"), F("CAMERA_TDIST"),
};
constexpr EntryDef kCameraAnimation[] = {B("CAMERA_SETTINGS", kBlock, kCameraSettingsSchema)};
constexpr EntryDef kShapeObject[] = {
    S("NODE_NAME"),
    B("NODE_TM", kBlock, kNodeTmSchema),
    I("SHAPE_LINECOUNT"),
    L("SHAPE_LINE", kShapeVertices, kNoFlag, kIndexedList),
};

// Ids 3, 7, 8 and 9 share the map table and ids 5 and 6 the material table, so a changed row
// reaches all blocks that share it. An id without a table gives an empty span, for which Define
// adds nothing and returns 0.
std::span<const EntryDef> EntriesOf(int32_t blockId)
{
    switch (blockId)
    {
    case 1: return kRoot;
    case 2: return kScene;
    case 3:
    case 7:
    case 8:
    case 9: return kMap;
    case 4: return kMaterialList;
    case 5:
    case 6: return kMaterialCommon;
    case 10: return kGroupEntries;
    case 11: return kHelperObject;
    case 12: return kNodeTm;
    case 13: return kGeomObject;
    case 14: return kTmAnimation;
    case 18: return kMesh;
    case 26: return kNodeVisibilityTrack;
    case 27: return kCameraObject;
    case 28: return kCameraSettings;
    case 29: return kCameraAnimation;
    case 30: return kShapeObject;
    default: return {};
    }
}

// AddTag builds tags by placement new in pool memory, so the destructor has to be called by hand
// before the memory goes back.
void ReturnTag(_KvImportAseTag* tag)
{
    tag->~_KvImportAseTag();
    TagPool::Free(tag);
}
} // namespace
} // namespace KvImportASE

// XORs the characters, each rotated right by its position modulo 32, so order and letter case both
// count. For "*A", 0x2A stays as it is, 0x41 rotated by 1 becomes 0x80000020, and the result is
// 0x8000000A, negative as an int32_t.
int32_t _KvImportAseTag::Hash(const char* name)
{
    uint32_t hash = 0;
    for (uint32_t i = 0; name[i] != '\0'; ++i)
    {
        // Going through unsigned char keeps bytes above 127 from being sign-extended into the
        // upper bits.
        const uint32_t c = static_cast<unsigned char>(name[i]);
        const uint32_t r = i % 32;
        // Rotation 0 is a case of its own, because shifting a 32-bit value by 32 is undefined.
        hash ^= r == 0 ? c : (c >> r) | (c << (32 - r));
    }
    return static_cast<int32_t>(hash);
}

// Clears sub and reader, so Define must fill them in after this call. When the name cannot be
// assigned, hash, type, flag and count are left unset.
int _KvImportAseTag::Set(const char* keyword, uint16_t valueType, int32_t valueCount, uint16_t listFlag)
{
    sub = nullptr;
    reader = nullptr;
    if (name.Assign((std::string("*") + keyword).c_str()) != 0)
        return -1;
    // The hash covers the leading '*', so a token to be matched must be hashed with its star.
    hash = Hash(name.CStr());
    type = valueType;
    flag = listFlag;
    count = valueCount;
    return 0;
}

namespace KvImportASE
{
_KvImportAseTag* Schema::AddTag(Schema& schema)
{
    // Room is made before the tag is allocated, so push_back below cannot throw and lose a tag
    // that no schema holds yet.
    if (schema.m_entries.size() == schema.m_entries.capacity())
    {
        try
        {
            schema.m_entries.reserve(schema.m_entries.capacity() + kGrowth);
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }
    void* memory = TagPool::Alloc();
    if (memory == nullptr)
        return nullptr;
    auto* tag = new (memory) _KvImportAseTag;
    schema.m_entries.push_back(tag);
    return tag;
}

// Appends to whatever the schema already holds; call Clear first to define it afresh. A failed row
// gives -1 in the end, but the rows after it are still added.
int Schema::Define(Schema& schema, int32_t blockId, std::array<uint8_t, 3> listFlags)
{
    int result = 0;
    for (const EntryDef& def : EntriesOf(blockId))
    {
        _KvImportAseTag* tag = AddTag(schema);
        // With flags {1, 0, 1}, MESH_NORMALS, MESH_FACE_LIST and MESH_CFACELIST get 1 and the two
        // texture lists 0; rows without a slot get 0 too.
        const uint16_t flag = def.flag == kNoFlag ? 0 : listFlags[static_cast<size_t>(def.flag)];
        if (tag == nullptr || tag->Set(def.keyword, def.type, def.count, flag) != 0)
        {
            // A tag whose Set failed stays in the schema, with sub and reader null.
            result = -1;
            continue;
        }
        // Only the address is taken, so the nested schema may be defined later, and a schema may
        // refer to itself.
        if (def.sub != kNoSub)
            tag->sub = &GlobalSchema(static_cast<SchemaObject>(def.sub));
        if (def.reader != 0)
            tag->reader = ReaderOf(def.reader);
    }
    return result;
}

// Pointers to this schema's tags end here. Nested schemas are merely referred to by sub and are
// not cleared along with it.
void Schema::Clear()
{
    for (_KvImportAseTag* tag : m_entries)
        ReturnTag(tag);
    m_entries.clear();
}

Schema& GlobalSchema(SchemaObject which)
{
    // The pool first, so that it outlives the schemas that return their
    // entries to it at exit.
    static TContTypeRecord* const pool = GetTagPool();
    // Built once, on the first call, and never moved, so the addresses stored in tags stay valid
    // until exit. which is used as an index unchecked and must be below kSchemaObjectCount.
    static Schema schemas[kSchemaObjectCount];
    (void)pool;
    return schemas[which];
}

TContTypeRecord* GetTagPool()
{
    return TagPool::Record();
}

// Tags live in this pool's memory, so clear the schemas that still hold any before calling this.
// Without a pool record the result is 0.
int ReleaseTagPoolBlocks()
{
    TContTypeRecord* pool = GetTagPool();
    return pool != nullptr ? pool->FreeAllBlocks() : 0;
}
} // namespace KvImportASE
