#pragma once

// What the renderer tests share: a fixture with the core, graphics and
// renderer types registered, the real logger, one folder asset source below
// the test's folder and a renderer on the null adapter (or another back end)
// in the process-wide slot.

#include "Core/Asset/Asset.h"
#include "Core/Asset/AssetSource.h"
#include "Core/Asset/Assets.h"
#include "Core/File/FileStream.h"
#include "Core/KEAny/KEAny.h"
#include "Core/Lua/CoreTypes.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Support/LoggerFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace ke::test
{
// A one-source shader: a full-screen triangle coloured by keTint() of the
// "tint.glsl" beside it.
constexpr const char* kTintedTriangleShader = R"(#include "tint.glsl"
#if defined(KE_SHADER_VERTEX)
void KEMain()
{
    vec2 corner = vec2(float((ke_VertexID << 1) & 2), float(ke_VertexID & 2));
    keSetPosition(vec4(corner * 2.0 - 1.0, 0.0, 1.0));
}
#elif defined(KE_SHADER_FRAGMENT)
KE_LOCATION(0) out vec4 o_color;
void KEMain()
{
    o_color = keTint();
}
#endif
)";

// A shader whose vertex and fragment mains do nothing.
constexpr const char* kEmptyShader = "#if defined(KE_SHADER_VERTEX)\nvoid KEMain() {}\n#else\nvoid KEMain() {}\n#endif\n";

// A "tint.glsl" whose colour says which defines the shader saw: green with
// A, red with both KE_ENABLE_SHADOWS and KE_ENABLE_PBR, blue otherwise.
constexpr const char* kDefinesTint = R"(vec4 keTint()
{
#if defined(A)
    return vec4(0.0, 1.0, 0.0, 1.0);
#elif defined(KE_ENABLE_SHADOWS) && defined(KE_ENABLE_PBR)
    return vec4(1.0, 0.0, 0.0, 1.0);
#else
    return vec4(0.0, 0.0, 1.0, 1.0);
#endif
}
)";

// The core, graphics and renderer types, in the order each needs the one
// before; each registration runs once per process.
inline void RegisterRendererTestTypes()
{
    RegisterCoreTypes();
    ke::graphics::RegisterGraphicsTypes();
    ke::renderer::RegisterRendererTypes();
}

class RendererFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterRendererTestTypes();
        ke::asset::detail::ResetDatabase();
        ke::Assets::AddSource(Root().generic_string(), "Renderer Test", false, false, true, true);
    }
    void TearDown() override
    {
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
        ke::asset::detail::ResetDatabase();
        LoggerFixture::TearDown();
    }

    const std::filesystem::path& Root() const { return m_root.Path(); }

    bool MakeRenderer(ke::graphics::AdapterType type = ke::graphics::AdapterType::Null)
    {
        ke::graphics::AdapterDesc desc;
        desc.type = type;
        desc.options.debugLevel = 0;
        renderer = ke::renderer::Renderer::Create(desc, Root().generic_string(), nullptr, nullptr);
        ke::renderer::SetRenderer(renderer.get());
        return renderer != nullptr;
    }

    // Writes the file below the source's root and enters it in the database.
    std::shared_ptr<ke::Asset> AddFile(const std::string& relpath, const std::string& text)
    {
        const std::filesystem::path path = Root() / relpath;
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(ke::FileStream::WriteFile(path, text));
        return ke::Assets::UpdateAssetByFile(path.generic_string(), ke::AssetFileAdded);
    }

    // Saves the object as an XML file below the source's root and enters it
    // in the database.
    template <typename T>
    std::shared_ptr<ke::Asset> AddObjectFile(const std::string& relpath, const std::shared_ptr<T>& object)
    {
        ke::KEAny value;
        value.Set(object);
        EXPECT_TRUE(value.SaveXMLFile(PathOf(relpath)));
        return ke::Assets::UpdateAssetByFile(PathOf(relpath), ke::AssetFileAdded);
    }

    // The object the asset holds once loaded through the database.
    template <typename T>
    static std::shared_ptr<T> LoadedObject(const std::shared_ptr<ke::Asset>& asset)
    {
        EXPECT_TRUE(asset && asset->EnsureLoaded());
        return *static_cast<const std::shared_ptr<T>*>(asset->object.GetObject());
    }

    std::string PathOf(const std::string& relpath) const { return (Root() / relpath).generic_string(); }

    std::unique_ptr<ke::renderer::Renderer> renderer;

private:
    TempDir m_root;
};
} // namespace ke::test
