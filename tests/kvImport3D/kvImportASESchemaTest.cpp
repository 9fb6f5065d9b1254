/*
 * Checks the tag tables that Schema::Define fills for a numeric block id: how many entries a block
 * gets, which names come first and last, and what type, reader, flag and sub-schema its entries
 * carry. The last test covers the name hash stored in each entry and the shared pool the entries
 * are drawn from. A schema takes entries from that pool as it is filled and gives them back when
 * it is destroyed, so pool counts are compared relative to a starting value.
 */
#include "kvImport3D/kvImportASESchema.h"

#include "kv_t/ElmPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
using namespace KvImportASE;

// Returns the first entry with this exact name, asterisk included, or null when there is none. A
// later entry of the same name can't be reached this way, and the pointer refers into the schema,
// so it must not outlive it.
const _KvImportAseTag* Entry(const Schema& schema, const char* name)
{
    for (uint32_t i = 0; i < schema.Count(); ++i)
        if (std::strcmp(schema[i].name.CStr(), name) == 0)
            return &schema[i];
    return nullptr;
}

TEST(KvImportASESchema, BlockDefinitions)
{
    const struct
    {
        int32_t blockId;
        uint32_t count;
        const char* first;
        // Null for a block with a single entry, whose last name is then compared with first.
        const char* last;
    } cases[] = {
        {1, 8, "*3DSMAX_ASCIIEXPORT", "*CAMERAOBJECT"}, {2, 8, "*SCENE_FILENAME", "*SCENE_AMBIENT_STATIC"},
        {3, 18, "*MAP_NAME", "*BITMAP_FILTER"},         {9, 18, "*MAP_NAME", "*BITMAP_FILTER"},
        {4, 2, "*MATERIAL_COUNT", "*MATERIAL"},         {6, 20, "*MATERIAL_NAME", "*SUBMATERIAL"},
        {10, 3, "*HELPEROBJECT", "*GROUP"},             {11, 6, "*NODE_NAME", "*BOUNDINGBOX_MAX"},
        {12, 14, "*NODE_NAME", "*TM_SCALEAXISANG"},     {13, 11, "*NODE_NAME", "*NODE_VISIBILITY_TRACK"},
        {14, 4, "*NODE_NAME", "*CONTROL_SCALE_TRACK"},  {18, 15, "*TIMEVALUE", "*MESH_NORMALS"},
        {26, 1, "*CONTROL_FLOAT_BEZIER", nullptr},      {27, 6, "*NODE_NAME", "*TM_ANIMATION"},
        {28, 5, "*TIMEVALUE", "*CAMERA_TDIST"},         {29, 1, "*CAMERA_SETTINGS", nullptr},
        {30, 4, "*NODE_NAME", "*SHAPE_LINE"},
    };
    for (const auto& c : cases)
    {
        Schema schema;
        EXPECT_EQ(Schema::Define(schema, c.blockId), 0);
        // Stops the test on a wrong count, because the count is used as an index below.
        ASSERT_EQ(schema.Count(), c.count) << c.blockId;
        EXPECT_STREQ(schema[0].name.CStr(), c.first) << c.blockId;
        EXPECT_STREQ(schema[c.count - 1].name.CStr(), c.last ? c.last : c.first) << c.blockId;
    }
    // Define also returns 0 for these ids, so only the empty schema shows that a block has no
    // tags.
    for (const int32_t none : {0, 15, 17, 19, 25, 31, -1})
    {
        Schema schema;
        EXPECT_EQ(Schema::Define(schema, none), 0);
        EXPECT_EQ(schema.Count(), 0u) << none;
    }
}

TEST(KvImportASESchema, EntriesCarryTypesSubSchemasReadersAndFlags)
{
    Schema mesh;
    // The three distinct numbers come back as entry flags: 4 on the normals, 5 on both T lists, 6
    // on the face and C face lists.
    ASSERT_EQ(Schema::Define(mesh, 18, {4, 5, 6}), 0);
    const struct
    {
        const char* name;
        uint16_t type;
        int32_t kind;
        uint16_t flag;
    } cases[] = {
        {"*MESH_NUMVERTEX", kInt, 0, 0},          {"*MESH_VERTEX_LIST", kList, kMeshVertices, 0},
        {"*MESH_FACE_LIST", kList, kMeshFaces, 6}, {"*MESH_TVERTLIST", kList, kMeshTVerts, 5},
        {"*MESH_TFACELIST", kList, kMeshTFaces, 5}, {"*MESH_CVERTLIST", kList, kMeshVertCols, 0},
        {"*MESH_CFACELIST", kList, kMeshCFaces, 6}, {"*MESH_NORMALS", kList, kMeshNormals, 4},
    };
    for (const auto& c : cases)
    {
        const _KvImportAseTag* tag = Entry(mesh, c.name);
        ASSERT_NE(tag, nullptr) << c.name;
        EXPECT_EQ(tag->type, c.type) << c.name;
        EXPECT_EQ(tag->reader, ReaderOf(c.kind)) << c.name;
        EXPECT_EQ(tag->flag, c.flag) << c.name;
        EXPECT_EQ(tag->hash, _KvImportAseTag::Hash(c.name));
    }
    // The second MESH_NUMCVERTEX drops its line.
    EXPECT_EQ(mesh[13].reader, &SkipLine);
    // Checked by index, since Entry would stop at the earlier tag of this name.
    EXPECT_STREQ(mesh[13].name.CStr(), "*MESH_NUMCVERTEX");

    Schema material;
    ASSERT_EQ(Schema::Define(material, 5), 0);
    // Compares addresses: the entry must point at the shared global schema, not at an equal copy.
    EXPECT_EQ(Entry(material, "*MAP_OPACITY")->sub, &GlobalSchema(kMapOpacitySchema));
    EXPECT_EQ(Entry(material, "*SUBMATERIAL")->type, kIndexedBlock);
    EXPECT_EQ(Entry(material, "*SUBMATERIAL")->sub, &GlobalSchema(kSubMaterialSchema));
    EXPECT_EQ(Entry(material, "*MATERIAL_TWOSIDED")->count, 0);
    EXPECT_EQ(Entry(material, "*MATERIAL_DIFFUSE")->count, 3);
    Schema list;
    ASSERT_EQ(Schema::Define(list, 4), 0);
    EXPECT_EQ(Entry(list, "*MATERIAL")->count, 2);
    Schema shape;
    ASSERT_EQ(Schema::Define(shape, 30), 0);
    EXPECT_EQ(Entry(shape, "*SHAPE_LINE")->type, kIndexedList);
    EXPECT_EQ(Entry(shape, "*SHAPE_LINE")->reader, &ReadShapeVertices);
}

TEST(KvImportASESchema, HashGrowthAndPool)
{
    // Each byte rotated right by its position mod 32.
    EXPECT_EQ(_KvImportAseTag::Hash("A"), 0x41);
    // The first byte stays 0x01, the second rotated right by one becomes 0x80000000, and together
    // they give 0x80000001.
    EXPECT_EQ(_KvImportAseTag::Hash("\x01\x01"), static_cast<int32_t>(0x80000001u));
    const std::string spaces(32, ' ');
    // "A" sits at position 32, where the rotation wraps to zero, so it is XORed in as plain 0x41.
    EXPECT_EQ(_KvImportAseTag::Hash((spaces + "A").c_str()), _KvImportAseTag::Hash(spaces.c_str()) ^ 0x41);

    TContTypeRecord* pool = GetTagPool();
    ASSERT_NE(pool, nullptr);
    // Other schemas may already hold entries, so the checks use the difference.
    const uint32_t before = pool->CountUsedElms();
    {
        // The inner scope destroys the schema before the final count is taken.
        Schema schema;
        // One entry more than 32, which forces a second growth step.
        for (int i = 0; i < 33; ++i)
            ASSERT_NE(Schema::AddTag(schema), nullptr);
        EXPECT_EQ(schema.Capacity(), 64u) << "grows by 32 entries";
        EXPECT_EQ(schema[32].sub, nullptr);
        EXPECT_EQ(pool->CountUsedElms(), before + 33);
        // At least 33 entries are in use here, so the release is expected to return -1.
        EXPECT_EQ(ReleaseTagPoolBlocks(), before + 33 > 0 ? -1 : 0);
    }
    EXPECT_EQ(pool->CountUsedElms(), before) << "a schema returns its entries";
}
} // namespace
