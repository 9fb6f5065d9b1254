/*
 * Checks where a material looks up a property, how it is found by a legacy id and what survives
 * storing. There are three sources: run-time values, persisted uniforms and the defaults of the
 * linked effect. FindValue asks the run-time values and then the defaults, FindUniform asks only
 * the uniforms, and HasProperty accepts any of the three. The fixture builds effect and material
 * assets as files, and each material is entered in the process-wide table of legacy ids.
 */
#include "Renderer/Material.h"

#include "Core/File/XFile.h"
#include "Core/XNode/XNode.h"
#include "Renderer/Effect.h"
#include "Renderer/RendererTestSupport.h"
#include "Renderer/Textures/Texture.h"

#include <gtest/gtest.h>

namespace
{
using ke::renderer::Effect;
using ke::renderer::Material;
using ke::renderer::ShaderConstantValue;

// Used as a prefix: the log line continues with the material's name.
constexpr const char* kInvalidLink = "AssetsReworkError: material has invalid effect asset link";

class MaterialTest : public ke::test::RendererFixture
{
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests can rely
        // on a renderer.
        ASSERT_TRUE(MakeRenderer());
    }
    void TearDown() override
    {
        // The table outlives the test, so ids left in it would still resolve in later tests, to
        // assets that belong to this one.
        for (const std::string& id : legacyIds)
            ke::LegacyAssetIdTable().erase(id);
        RendererFixture::TearDown();
    }

    // An effect asset without shader files, with a default for "u_fade".
    std::shared_ptr<ke::Asset> EffectAsset()
    {
        auto asset = AddObjectFile("fx/plain.keEffect", std::make_shared<Effect>());
        // Sets the default on the effect that the asset has loaded, the instance that materials
        // reach through their link, not on the object passed to AddObjectFile.
        LoadedObject<Effect>(asset)->propertyDefaults["u_fade"] = 0.25f;
        return asset;
    }

    // A material file linking the effect, with persisted uniforms, found
    // under the legacy id.
    std::shared_ptr<ke::Asset> MaterialAsset(const std::string& relpath, const std::string& legacyId,
                                             const std::shared_ptr<ke::Asset>& effect)
    {
        // Mixes what is stored with what is not: the link and the uniforms come back from the
        // file, while the name and "u_runtime" must be gone after loading.
        auto material = std::make_shared<Material>(ke::AssetLink(effect), "unsaved name");
        material->uniforms["u_tint"].Set(TVector4<float>{1, 0, 1, 1});
        material->uniforms["u_fade"].Set(0.75f);
        material->SetProperty("u_runtime", 2.0f);
        auto asset = AddObjectFile(relpath, material);
        ke::LegacyAssetIdTable()[legacyId] = asset->id;
        legacyIds.push_back(legacyId);
        return asset;
    }

    std::vector<std::string> legacyIds;
};

TEST_F(MaterialTest, FindHandsOutTheOneSharedInstanceByLegacyId)
{
    const auto effect = EffectAsset();
    // Find adds ".Material" to the name it is given, so this entry is reached as
    // "tonemapping_material", while the bare id on the next line is never reached.
    MaterialAsset("mat/tonemapping.keMaterial", "tonemapping_material.Material", effect);
    MaterialAsset("mat/other.keMaterial", "other_name", effect);

    const auto first = Material::Find("tonemapping_material");
    ASSERT_TRUE(first);
    const auto second = Material::Find("tonemapping_material");
    EXPECT_EQ(first.get(), second.get());
    // A write through one pointer shows through the other, so a caller that needs its own run-time
    // values has to work on a clone.
    first->SetProperty("u_exposure", 3.0f);
    ASSERT_NE(second->FindValue("u_exposure"), nullptr);
    EXPECT_EQ(std::get<float>(*second->FindValue("u_exposure")), 3.0f);
    EXPECT_TRUE(first->name.empty()) << "the name is not stored";
    EXPECT_EQ(first->FindValue("u_runtime"), nullptr) << "run-time values are not stored";
    EXPECT_TRUE(first->FindUniform("u_tint"));

    EXPECT_FALSE(Material::Find("other_name")) << "found only as name + \".Material\"";
    EXPECT_TRUE(Logged("GetAssetByOldId err not found: other_name.Material"));

    ke::LegacyAssetIdTable()["an_effect.Material"] = effect->id;
    legacyIds.push_back("an_effect.Material");
    EXPECT_FALSE(Material::Find("an_effect")) << "an asset of another type";
    // The id is in the table, so nothing is reported as missing; Find just returns null because
    // the asset holds an Effect.
    EXPECT_FALSE(Logged("an_effect.Material"));
}

TEST_F(MaterialTest, ValuesShadowDefaultsAndDefaultsAreNotPersistedValues)
{
    const auto effect = EffectAsset();
    Material material(ke::AssetLink(effect), "probe");
    material.uniforms["u_tint"].Set(TVector4<float>{1, 0, 1, 1});
    material.uniforms["u_fade"].Set(0.75f);
    material.SetProperty("u_flag", true);
    material.SetProperty("u_count", 5);
    material.SetProperty("u_scale", 1.5f);
    material.SetProperty("u_list", ShaderConstantValue(std::vector<float>{1, 2, 3}));
    // Replaces the array of the line before: a name has one value, and its type may change from
    // one set to the next.
    material.SetProperty("u_list", TVector3<float>{4, 5, 6});

    // name, FindValue alternative (-1: null), FindValue float, FindUniform?, HasProperty
    struct Row
    {
        const char* name;
        int valueIndex;
        bool persisted;
        bool has;
    };
    const Row rows[] = {
        {"u_fade", 0, true, true},   // the effect's default, next to a persisted value
        {"u_tint", -1, true, true},  // persisted only: not a FindValue
        {"u_flag", 4, false, true},  // a boolean is the integer alternative
        {"u_list", 2, false, true},  // the vector replaced the array
        {"u_count", 4, false, true},
        {"u_scale", 0, false, true},
        {"u_none", -1, false, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const ShaderConstantValue* value = material.FindValue(row.name);
        EXPECT_EQ(value ? static_cast<int>(value->index()) : -1, row.valueIndex);
        EXPECT_EQ(material.FindUniform(row.name) != nullptr, row.persisted);
        EXPECT_EQ(material.HasProperty(row.name), row.has);
    }
    // The default 0.25 wins here although 0.75 is persisted, because FindValue does not look at
    // the uniforms.
    EXPECT_EQ(std::get<float>(*material.FindValue("u_fade")), 0.25f);
    EXPECT_EQ(std::get<int32_t>(*material.FindValue("u_flag")), 1);
    material.SetProperty("u_fade", 0.5f);
    EXPECT_EQ(std::get<float>(*material.FindValue("u_fade")), 0.5f) << "a run-time value shadows the default";

    // The size depends on the alternative held: three floats take 12 bytes, and five two-float
    // vectors take 5 * 8 = 40 with an element size of 8.
    const ke::renderer::ShaderConstantBytes bytes = ke::renderer::GetShaderConstantBytes(*material.FindValue("u_list"));
    EXPECT_EQ(bytes.size, 12u);
    material.SetProperty("u_list", ShaderConstantValue(std::vector<TVector2<float>>(5)));
    EXPECT_EQ(ke::renderer::GetShaderConstantBytes(*material.FindValue("u_list")).size, 40u);
    EXPECT_EQ(ke::renderer::GetShaderConstantBytes(*material.FindValue("u_list")).elementSize, 8u);

    // A clone takes the effect link and the persisted uniforms but starts without run-time values,
    // and bears the new name.
    const std::unique_ptr<Material> clone = material.Clone("copy");
    EXPECT_EQ(clone->name, "copy");
    EXPECT_TRUE(clone->values.empty());
    EXPECT_EQ(clone->uniforms.size(), 2u);
    EXPECT_EQ(clone->GetEffect(), material.GetEffect());
    EXPECT_NE(clone->GetEffect(), nullptr);
    EXPECT_FALSE(Logged(kInvalidLink));
}

TEST_F(MaterialTest, ADanglingEffectLinkIsReportedWithTheMaterialsName)
{
    ke::AssetLink dangling("Effect");
    // A well-formed id that belongs to no asset, so the link is set but cannot be resolved.
    dangling.id = ke::Guid::ParseHexString("0123456789abcdef0123456789abcdef");
    Material material(dangling, "Ghost");
    material.uniforms["u_tint"].Set(1.0f);
    EXPECT_EQ(material.GetEffect(), nullptr);
    EXPECT_TRUE(Logged(std::string(kInvalidLink).append("Ghost")));
    EXPECT_TRUE(material.HasProperty("u_tint")) << "the own maps still answer";
    EXPECT_FALSE(material.HasProperty("u_fade"));
    EXPECT_EQ(material.FindValue("u_fade"), nullptr);

    Material unnamed;
    EXPECT_EQ(unnamed.effect.type, ke::renderer::kEffectTypeId);
    EXPECT_EQ(unnamed.GetEffect(), nullptr);
    // One line for each of the two materials. The later lookups on "Ghost" also need the effect
    // but add no further line.
    EXPECT_EQ(CountLogged(kInvalidLink), 2u);
}

TEST_F(MaterialTest, TreeFormRebuildsTheUniformsAndTheBinaryFormIsEmpty)
{
    const auto effect = EffectAsset();
    const auto asset = MaterialAsset("mat/roundtrip.keMaterial", "roundtrip.Material", effect);
    ASSERT_TRUE(asset->EnsureLoaded());
    const auto& loaded = *static_cast<const std::shared_ptr<Material>*>(asset->object.GetObject());
    EXPECT_EQ(loaded->effect.id, effect->id);
    ASSERT_TRUE(loaded->FindUniform("u_tint"));
    // The type id of the four-float vector that MaterialAsset stored, so the value kept its type
    // through the file.
    EXPECT_EQ(loaded->FindUniform("u_tint")->GetType(), 113);
    EXPECT_TRUE(loaded->values.empty());

    // Four entries become three uniforms: the two "dup" entries fall together, the entry without a
    // key is kept under the empty name, and "bare" is kept without a value. The third shows that
    // the element's own name does not matter.
    std::string xml = R"(<m><uniforms>
        <p><key>dup</key><val type="float">1</val></p>
        <p><key>dup</key><val type="int32">7</val></p>
        <x><val type="float">2</val></x>
        <p><key>bare</key></p>
    </uniforms></m>)";
    XNode root;
    ASSERT_TRUE(root.ParseXML(xml.data()));
    XNode* node = root.FindChild("m");
    ASSERT_NE(node, nullptr);
    Material target(ke::AssetLink(effect), "target");
    // Present before reading, to prove that XSer replaces the map and does not merge into it.
    target.uniforms["old"].Set(1.0f);
    target.XSer(*node);
    EXPECT_EQ(target.uniforms.size(), 3u);
    ASSERT_TRUE(target.FindUniform("dup"));
    // The type id of int32, which tells the second "dup" entry from the float before it.
    EXPECT_EQ(target.FindUniform("dup")->GetType(), 5) << "the later value of a repeated key";
    EXPECT_TRUE(target.FindUniform("")) << "an entry without a key has the empty name";
    EXPECT_TRUE(target.FindUniform("bare")->IsEmpty());
    EXPECT_FALSE(target.FindUniform("old"));
    EXPECT_EQ(target.effect.id, effect->id) << "no \"effect\" child keeps the link";

    ke::KEAny value;
    value.Set(std::make_shared<Material>(target.effect, "x"));
    ke::XFile file;
    value.SaveXFile(file);
    EXPECT_EQ(file.data.size(), 2u) << "the type id, no payload";

    Material fresh;
    EXPECT_EQ(fresh.GetMemoryUsage(), sizeof(Material) + fresh.name.capacity());
    // Each uniform is counted as 48 bytes, so the three read from the tree add 144; the name
    // counts with its capacity, not its length.
    EXPECT_EQ(target.GetMemoryUsage(), sizeof(Material) + target.name.capacity() + 3 * 48);
}
} // namespace
