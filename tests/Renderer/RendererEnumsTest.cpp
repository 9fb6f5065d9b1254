/*
 * Checks how enum names, flag masks and small serialized containers convert between text and
 * values. The fixture starts the logger before it registers the types, since the conversions look
 * names up by registered type and report failures as log lines that the tests read back. The last
 * test drives the same serializer functions both ways: the node's loading flag picks the
 * direction, so the tree one call wrote is flipped and read by the next.
 */
#include "Renderer/RendererEnums.h"

#include "Core/XNode/XNode.h"
#include "Graphics/Enums.h"
#include "Renderer/Effect.h"
#include "Renderer/RendererTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using ke::graphics::CullMode;
using ke::graphics::RTAttachmentFlags;
using ke::graphics::ShaderType;
using ke::renderer::RendererStateFlags;

class RendererEnumsTest : public ke::test::LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        ke::test::RegisterRendererTestTypes();
    }
};

TEST_F(RendererEnumsTest, NamesConvertExactlyAndFailuresKeepTheValue)
{
    struct Case
    {
        const char* text;
        CullMode want;
        const char* logged; // null: no error
    };
    const Case cases[] = {
        {"Back", CullMode::Back, nullptr},
        {"back", CullMode::Front, "KETypeStringToEnum: Enum value not found. Enum: CullMode, Value: back"},
        {" Back", CullMode::Front, "KETypeStringToEnum: Enum value not found. Enum: CullMode, Value:  Back"},
        {"2", CullMode::Front, "KETypeStringToEnum: Enum value not found. Enum: CullMode, Value: 2"},
        {"", CullMode::Front, "StringToEnumKEType: empty enum value, keeping default"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        XNode node;
        // Starts as Front, which differs from the one good row's Back, so an untouched value and a
        // converted one can be told apart.
        CullMode mode = CullMode::Front;
        node.StringToEnum(mode, c.text);
        EXPECT_EQ(mode, c.want);
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(Logged(c.logged));
        }
    }
}

TEST_F(RendererEnumsTest, FlagListsAndFlagTexts)
{
    EXPECT_EQ(KETypeOf<RendererStateFlags>(), 1018);
    // Shadows is 1, Fog 2 and DepthPass 0x20000, so the result is 131072 + 3. Fog is listed twice
    // but its bit is or-ed in; adding would give 131077.
    EXPECT_EQ(ke::KETypeGetFlagsFromEnumList<RendererStateFlags>({"Shadows", "Fog", "DepthPass", "Fog"}), 131075u);
    EXPECT_EQ(ke::KETypeGetFlagsFromEnumList<RendererStateFlags>({}), 0u);

    // The logger already holds lines from the setup, so the new ones are found relative to this
    // count.
    const size_t before = LoggedLines().size();
    // The unknown name costs three log lines but does not spoil the list: Color0 still gives its
    // 8.
    EXPECT_EQ(ke::KETypeGetFlagsFromEnumList<RTAttachmentFlags>({"Color0", "Colour9"}), 8u);
    const auto lines = LoggedLines();
    ASSERT_EQ(lines.size(), before + 3);
    EXPECT_TRUE(lines[before].ends_with("] Not a valid enum const:"));
    EXPECT_TRUE(lines[before + 1].ends_with("] Colour9"));
    EXPECT_TRUE(lines[before + 2].ends_with("] RTAttachmentFlags"));

    EXPECT_EQ(ke::KETypeCreateStringFromFlags<RendererStateFlags>(0x20003, '|'), "Shadows|Fog|DepthPass");
    EXPECT_EQ(ke::KETypeCreateStringFromFlags<RendererStateFlags>(0x20009, '|'), "Shadows|Lighting|DepthPass");
    const size_t quiet = LoggedLines().size();
    // No name belongs to 256, which gives an empty text and, as the count below shows, no log
    // line.
    EXPECT_EQ(ke::KETypeCreateStringFromFlags<RendererStateFlags>(256, '|'), "");
    EXPECT_EQ(ke::KETypeCreateStringFromFlags<ke::graphics::DrawingCommandsFlags>(7, ' '),
              "BaseVertex BaseInstance BaseVertexBaseInstance");
    EXPECT_EQ(ke::KETypeEnumName<ShaderType>(5), "Fragment");
    EXPECT_EQ(ke::KETypeEnumName<ShaderType>(99), "");
    EXPECT_EQ(LoggedLines().size(), quiet);

    // This enum is not registered, so both directions log under their own name and return an empty
    // result.
    enum class Unregistered : uint32_t { A = 1 };
    EXPECT_EQ(ke::KETypeGetFlagsFromEnumList<Unregistered>({"A"}), 0u);
    EXPECT_TRUE(Logged("KETypeGetFlagsFromEnumList: Undefined enum type"));
    EXPECT_EQ(ke::KETypeCreateStringFromFlags<Unregistered>(1, '|'), "");
    EXPECT_TRUE(Logged("KETypeCreateStringFromFlags: Undefined enum type"));
}

// Turns a saved tree into one to load from.
void SetLoading(XNode& node)
{
    // Each node carries its own loading flag, so setting the root alone would not be enough.
    node.loading = true;
    for (auto& child : node.children)
        SetLoading(*child);
}

TEST_F(RendererEnumsTest, ShaderFileMapsAndFloatArraysInTrees)
{
    XNode node;
    std::map<ShaderType, ke::AssetLink> files;
    // Fragment goes in first, yet Vertex is saved first, because std::map walks its keys in order.
    files[ShaderType::Fragment].id = ke::Guid{2, 2};
    files[ShaderType::Vertex].id = ke::Guid{1, 1};
    float values[4] = {1, 2, 3, 4};
    ke::renderer::XSerShaderFileMap(node, "shaderFiles", files);
    ke::renderer::XSerFloatArray(node, "blendConstants", values, 2);
    ASSERT_EQ(node.children[0]->children.size(), 2u);
    EXPECT_EQ(node.children[0]->children[0]->FindChild("key")->value.GetText(), "Vertex");
    SetLoading(node);

    std::map<ShaderType, ke::AssetLink> read;
    ke::renderer::XSerShaderFileMap(node, "shaderFiles", read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[ShaderType::Fragment].id, (ke::Guid{2, 2}));
    // Two floats were saved and four are asked for: the first two slots are overwritten, the rest
    // keep their 9.
    float loaded[4] = {9, 9, 9, 9};
    ke::renderer::XSerFloatArray(node, "blendConstants", loaded, 4);
    EXPECT_EQ(loaded[0], 1.0f);
    EXPECT_EQ(loaded[1], 2.0f);
    EXPECT_EQ(loaded[2], 9.0f);

    // Items without a key collapse into one Unknown entry; a missing child
    // keeps the map; a present empty one empties it.
    XNode keyless;
    keyless.loading = true;
    XNode& list = keyless.AddChild("shaderFiles");
    // The first item has a value but no key, the second has neither, so both land on the same
    // default key.
    list.AddChild("p").AddChild("val");
    list.AddChild("p");
    SetLoading(keyless);
    // The map still holds Vertex and Fragment from above; a size of 1 shows that loading replaces
    // the contents instead of merging.
    ke::renderer::XSerShaderFileMap(keyless, "shaderFiles", read);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.begin()->first, ShaderType::Unknown);
    XNode absent;
    absent.loading = true;
    ke::renderer::XSerShaderFileMap(absent, "shaderFiles", read);
    EXPECT_EQ(read.size(), 1u);
    XNode emptyList;
    emptyList.loading = true;
    emptyList.AddChild("shaderFiles").loading = true;
    ke::renderer::XSerShaderFileMap(emptyList, "shaderFiles", read);
    EXPECT_TRUE(read.empty());
}
} // namespace
