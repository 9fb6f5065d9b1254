/*
 * Checks the path from a UIDrawList to the draw calls of a UIMeshObject. Quads go into the list,
 * SetMesh interleaves them into vertices and takes over the commands, Upload fills the buffers,
 * and Render issues one draw per usable range. UpdateClipData packs a clip record into the
 * "uiClipData" uniform on the way. The fixture registers materials under legacy ids, which has to
 * happen before a mesh object is built, and a counting adapter shows what reached the back end.
 */
#include "UI/UIMeshObject.h"

#include "Renderer/Effect.h"
#include "Renderer/ForwardingAdapter.h"
#include "Renderer/Material.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using ke::Colori;
using ke::renderer::Material;
using ke::test::kEmptyShader;
using ke::ui::UIClipData;
using ke::ui::UIDrawCommand;
using ke::ui::UIDrawList;
using ke::ui::UIMeshObject;
using Vec4 = TVector4<float>;

// The two UI materials over one trivial effect, on the null back end
// behind a counting adapter.
class UIMeshObjectTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        // The order matters: the adapter can be wrapped only once the renderer exists, and
        // AddMaterial links to effectAsset, so the effect comes first.
        RendererFixture::SetUp();
        ASSERT_TRUE(MakeRenderer());
        fake = &ke::test::ForwardingAdapter::Install(renderer->adapter);
        const auto shader = AddFile("fx/ui.glsl", kEmptyShader);
        auto effect = std::make_shared<ke::renderer::Effect>();
        effect->shaderFiles[ke::graphics::ShaderType::Vertex] = ke::AssetLink(shader);
        effect->shaderFiles[ke::graphics::ShaderType::Fragment] = ke::AssetLink(shader);
        effectAsset = AddObjectFile("fx/ui.keEffect", effect);
        AddMaterial("ui_basic_material");
    }
    void TearDown() override
    {
        // The id table is not part of the fixture, so entries left in it would still point at this
        // test's assets when a later test looks them up.
        for (const std::string& id : legacyIds)
            ke::LegacyAssetIdTable().erase(id);
        renderer->graphicsPso.ReleaseAll();
        RendererFixture::TearDown();
    }

    // Writes the material file and maps its legacy id to the new asset: "ui_basic_material"
    // becomes mat/ui_basic_material.keMaterial with the id "ui_basic_material.Material".
    void AddMaterial(const std::string& name)
    {
        auto material = std::make_shared<Material>(ke::AssetLink(effectAsset), name);
        const auto asset = AddObjectFile("mat/" + name + ".keMaterial", material);
        const std::string id = name + ".Material";
        ke::LegacyAssetIdTable()[id] = asset->id;
        legacyIds.push_back(id);
    }

    // A window's redraw starts with a cleared list, which moves its counters.
    static void Redraw(UIDrawList& list)
    {
        list.EnsureClipTable();
        list.Clear();
    }

    // A quad of the list; text quads carry a non-zero P0.
    static void Quad(UIDrawList& list, float x, bool text, const ke::renderer::Texture* texture = nullptr)
    {
        ke::ui::UIParams params{};
        params[0] = text ? 0x087F0000U : 0;
        list.AddQuad({x, 0, x + 10, 10}, {0, 0, 1, 1}, {255, 0, 0, 255}, texture, params);
    }

    // Returns a copy, empty when the uniform was never set, so the callers' size checks and at()
    // fail cleanly instead of reading past the end.
    static std::vector<Vec4> ClipUniform(const std::shared_ptr<Material>& material)
    {
        const auto* value = material->FindValue("uiClipData");
        return value ? std::get<std::vector<Vec4>>(*value) : std::vector<Vec4>{};
    }

    // Borrowed from the renderer's adapter slot; valid only after SetUp.
    ke::test::ForwardingAdapter* fake = nullptr;
    std::shared_ptr<ke::Asset> effectAsset;
    std::vector<std::string> legacyIds;
};

TEST(UIVertexLayoutTest, NineComponentsOverFortyFourBytes)
{
    const auto& layout = ke::ui::GetUIVertexLayout();
    ASSERT_EQ(layout.size(), 9U);
    const std::vector<uint32_t> semantics = {2, 6, 11, 12, 19, 20, 21, 22, 23};
    const std::vector<uint32_t> formats = {26, 26, 16, 16, 16, 16, 16, 16, 16};
    // Two components of 8 bytes, then seven of 4: 2 * 8 + 7 * 4 = 44.
    const std::vector<uint32_t> offsets = {0, 8, 16, 20, 24, 28, 32, 36, 40};
    for (size_t i = 0; i < layout.size(); ++i)
    {
        EXPECT_EQ(static_cast<uint32_t>(layout[i].component), semantics[i]) << i;
        EXPECT_EQ(static_cast<uint32_t>(layout[i].format), formats[i]) << i;
        EXPECT_EQ(layout[i].offset, offsets[i]) << i;
        EXPECT_TRUE(layout[i].normalized) << i;
    }
    EXPECT_EQ(static_cast<uint32_t>(ke::graphics::GfxVertexComponentFormat::UInt32), 21U);
}

TEST_F(UIMeshObjectTest, SetMeshInterleavesWhatChanged)
{
    UIMeshObject object;
    EXPECT_EQ(object.name, "UIMeshObject");
    EXPECT_TRUE(object.material);
    // SetUp registers only the basic material, so the second one stays null.
    EXPECT_FALSE(object.plainMaterial);
    UIDrawList list;
    Redraw(list);
    Quad(list, 0, false);
    object.SetMesh(list);
    ASSERT_EQ(object.vertices.size(), 4U);
    EXPECT_TRUE(object.verticesDirty);
    EXPECT_TRUE(object.indicesDirty);
    // Empty optional streams: the last 24 bytes are zero.
    char zeros[24] = {};
    // Byte 20 is where the first three components end (8 + 8 + 4); the 24 bytes after it are the
    // other six, 4 bytes each.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const char*>(&object.vertices[1]) + 20, zeros, 24), 0);
    EXPECT_EQ(object.vertices[2].position, list.positions[2]);
    EXPECT_EQ(object.vertices[2].color, 0xFF0000FFU);
    EXPECT_EQ(object.commands.size(), 2U);
    // SetMesh takes the commands out of the list, so a second call finds none there.
    EXPECT_EQ(list.GetCommandCount(), 0U);

    object.Upload();
    EXPECT_FALSE(object.verticesDirty);
    EXPECT_FALSE(object.indicesDirty);
    ASSERT_NE(object.GetVertexBuffer(), nullptr);
    EXPECT_EQ(object.GetVertexBuffer()->vertexCount, 4U);

    // Nothing redrawn: nothing copied, the commands stay.
    object.SetMesh(list);
    // Upload cleared this flag, so another copy would have set it again.
    EXPECT_FALSE(object.verticesDirty);
    // The list is out of commands by now; taking them over again would leave the object with
    // nothing to draw.
    EXPECT_EQ(object.commands.size(), 2U);

    Redraw(list);
    Quad(list, 0, false);
    Quad(list, 20, true);
    object.SetMesh(list);
    // Clear dropped the first quad, so two quads give 8 vertices, not 12.
    ASSERT_EQ(object.vertices.size(), 8U);
    // Vertices 4 to 7 belong to the second quad, the text one; vertex 1 lies in the first.
    EXPECT_EQ(object.vertices[5].params0, 0x087F0000U);
    EXPECT_EQ(object.vertices[1].params0, 0U);
    EXPECT_GT(object.GetMemoryUsage(), sizeof(UIMeshObject) + 8 * sizeof(ke::ui::UIVertex));
}

// Neighbouring quads merge into one draw while material and clip record stay the same. The six
// quads form the ranges {0, 10}, {20, 30}, {40} and {50}: four draws, each with its own clip
// upload.
TEST_F(UIMeshObjectTest, RangesPickTheirMaterialAndShareClipUploads)
{
    AddMaterial("ui_plain_material");
    UIMeshObject object;
    ASSERT_TRUE(object.plainMaterial);
    UIDrawList list;
    Redraw(list);
    Quad(list, 0, true);
    Quad(list, 10, true);
    Quad(list, 20, false); // other material, same record: uploads again
    Quad(list, 30, false);
    ke::ui::UIClipShape shape;
    // Centre (50, 5) with half extents (50, 5) spans exactly the pushed rectangle, 0 to 100 by 0
    // to 10.
    shape.center = {50, 5};
    shape.halfExtents = {50, 5};
    shape.radiusX = {4, 4, 4, 4};
    shape.radiusY = {4, 4, 4, 4};
    ASSERT_TRUE(list.PushClipShape({0, 0, 100, 10}, shape));
    Quad(list, 40, false);
    list.PopClipRect();
    // Back under the record used before the push, but the clipped quad lies between, so this
    // neither joins the earlier range nor reuses its upload.
    Quad(list, 50, false);
    object.SetMesh(list);
    object.UpdateViewport(0);
    // Counted as a difference, so draws made before Render don't matter.
    const int draws = fake->draws;
    EXPECT_TRUE(object.Render());
    EXPECT_EQ(fake->draws - draws, 4);
    EXPECT_EQ(object.clipUploads, 4U);
    EXPECT_EQ(ClipUniform(object.material).at(0), (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(ClipUniform(object.plainMaterial).size(), 21U);
    EXPECT_EQ(fake->regions.back(), "UIMeshObject");
}

// The block is one header vector with the count in x, four shape slots and the mask: 1 + 5 * 4 =
// 21. Shape i starts at 1 + 4 * i and holds centre with half extents, radiusX, radiusY and
// cornerShape; the mask starts at 17.
TEST_F(UIMeshObjectTest, ClipBlockLayout)
{
    UIMeshObject object;
    UIClipData record;
    record.count = 2;
    record.shapes[0].center = {1, 2};
    record.shapes[0].halfExtents = {3, 4};
    record.shapes[0].radiusX = {5, 6, 7, 8};
    record.shapes[1].radiusY = {9, 10, 11, 12};
    record.shapes[1].cornerShape = {2, 2, 2, 2};
    record.shapes[2].center = {99, 99}; // beyond the count
    record.hasMask = true;
    record.mask.center = {13, 14};
    object.clipData = {UIClipData{}, record};
    // The null previous material and record mean nothing was set before, which forces the upload.
    ASSERT_TRUE(object.UpdateClipData(object.material.get(), 1, nullptr, nullptr));
    const std::vector<Vec4> block = ClipUniform(object.material);
    ASSERT_EQ(block.size(), 21U);
    EXPECT_EQ(block[0], (Vec4{2, 0, 0, 0}));
    EXPECT_EQ(block[1], (Vec4{1, 2, 3, 4}));
    EXPECT_EQ(block[2], (Vec4{5, 6, 7, 8}));
    EXPECT_EQ(block[4], (Vec4{1, 1, 1, 1}));
    EXPECT_EQ(block[7], (Vec4{9, 10, 11, 12}));
    EXPECT_EQ(block[8], (Vec4{2, 2, 2, 2}));
    // Slot 9 is 1 + 4 * 2, the third shape. With a count of 2 its centre (99, 99) must not get
    // through.
    EXPECT_EQ(block[9], (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(block[12], (Vec4{1, 1, 1, 1}));
    EXPECT_EQ(block[17], (Vec4{13, 14, 0, 0}));
    EXPECT_EQ(block[20], (Vec4{1, 1, 1, 1}));

    // The same record on the same material again: nothing set.
    EXPECT_FALSE(object.UpdateClipData(object.material.get(), 1, object.material.get(), &object.clipData[1]));
    // An index outside the table: count 0 and the defaults; the mask slot
    // reads as zero size.
    ASSERT_TRUE(object.UpdateClipData(object.material.get(), 7, nullptr, nullptr));
    const std::vector<Vec4> outside = ClipUniform(object.material);
    // The mask centre (13, 14) from the earlier upload must be gone too, so the whole block is
    // rewritten.
    EXPECT_EQ(outside[0], (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(outside[17], (Vec4{0, 0, 0, 0}));
    EXPECT_EQ(outside[20], (Vec4{1, 1, 1, 1}));
}

TEST_F(UIMeshObjectTest, RangesStayInsideTheUploadedIndices)
{
    UIMeshObject object;
    UIDrawList list;
    Redraw(list);
    Quad(list, 0, true);
    Quad(list, 10, true);
    object.SetMesh(list);
    object.Upload();
    struct Case
    {
        uint32_t first;
        uint32_t count;
        int draws;
        int32_t drawn;
    };
    // Two quads give 12 indices. A count of 100 from index 6 is cut to 12 - 6 = 6; a start at 12
    // or beyond leaves nothing, so that range is skipped.
    const std::vector<Case> cases = {{0, 12, 1, 12}, {6, 100, 1, 6}, {12, 6, 0, 0}, {400, 6, 0, 0}};
    for (const Case& c : cases)
    {
        object.commands = {UIDrawCommand{UIDrawCommand::Kind::DrawRange, nullptr, c.first, c.count, true, 0}};
        const int draws = fake->draws;
        // Render still returns true when its only range was skipped; false is for a disabled or
        // empty object, as checked below.
        EXPECT_TRUE(object.Render());
        ASSERT_EQ(fake->draws - draws, c.draws) << c.first;
        // A skipped range records no command of its own to compare with.
        if (c.draws > 0)
        {
            EXPECT_EQ(fake->lastCommands.at(0).first, static_cast<int32_t>(c.first));
            EXPECT_EQ(fake->lastCommands.at(0).count, c.drawn);
        }
    }
    // Without commands the whole list draws with record 0.
    object.commands.clear();
    const int draws = fake->draws;
    EXPECT_TRUE(object.Render());
    EXPECT_EQ(fake->draws - draws, 1);
    EXPECT_EQ(fake->lastCommands.at(0).count, 12);

    object.enabled = false;
    EXPECT_FALSE(object.Render());
    UIMeshObject empty;
    EXPECT_FALSE(empty.Render());
    EXPECT_EQ(empty.GetVertexBuffer(), nullptr);
}
} // namespace
