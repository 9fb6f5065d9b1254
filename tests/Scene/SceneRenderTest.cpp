/*
 * Draws scenes with Scene::RenderScene on the null adapter and judges the outcome by the logged
 * counters, the vertex buffers that meshes hold afterwards and the calls a hook records. The tests
 * place triangles inside or outside the view set up in slot 0 and render; a mesh is uploaded
 * during that call, and only if it gets as far as being drawn. The renderer is created and made
 * current before the test starts, and it outlives the scene, whose meshes may still hold its
 * buffers.
 */
#include "Scene/Scene.h"

#include "Core/System/KELog.h"
#include "Graphics/GraphicsTypes.h"
#include "Renderer/Context.h"
#include "Renderer/Objects/VertexBuffers/VertexBuffer.h"
#include "Renderer/Renderer.h"
#include "Renderer/RendererEnums.h"
#include "Scene/SceneFixture.h"
#include "Scene/Transform.h"
#include "Support/TempDir.h"

#include <string>

namespace
{
using Vec3 = TVector3<float>;

// A scene, a renderer on the null adapter and one view at the origin
// looking along -z.
class SceneRenderTest : public ke::test::SceneFixture
{
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        ke::graphics::RegisterGraphicsTypes();
        ke::renderer::RegisterRendererTypes();
        ke::graphics::AdapterDesc desc;
        desc.type = ke::graphics::AdapterType::Null;
        desc.options.debugLevel = 0;
        renderer = ke::renderer::Renderer::Create(desc, dir.Path().generic_string(), nullptr, nullptr);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // renderer without checking it.
        ASSERT_NE(renderer, nullptr);
        ke::renderer::SetRenderer(renderer.get());
        // Only slot 0 gets a context. At a distance of 10 the 60 degree view reaches 10 * tan(30)
        // = 5.8 to each side, so triangles centred on x = 2 or -2 lie fully inside.
        renderer->SetViewContext(0, ke::renderer::Context({0, 0, 256, 256}, TMatrix4<float>(),
                                                          TMatrix4<float>::Perspective(60.0f, 1.0f, 0.5f, 2000.0f),
                                                          TMatrix4<float>()));
    }
    void TearDown() override
    {
        // The scene goes first, while the renderer behind its meshes still exists; then the
        // current renderer is cleared so that it never points at a destroyed one.
        SceneFixture::TearDown();
        ke::renderer::SetRenderer(nullptr);
        renderer.reset();
    }

    std::shared_ptr<ke::scene::Mesh> Triangle(const std::string& name, const Vec3& at)
    {
        auto object = Make(name);
        object->GetTransform()->SetLocalPosition(at);
        auto mesh = scene->AddMeshComponent(object.get());
        // EXPECT rather than ASSERT, since gtest's fatal checks can only be used in functions
        // returning void.
        EXPECT_TRUE(scene->AttachMesh(mesh));
        // Marks the mesh as changed, so that the vertices added next are uploaded by the first
        // render that draws it. No indices are added; a test that wants them does so itself.
        mesh->Edited();
        mesh->dataBuilder.AddVertex({-1.0f, -1.0f, 0.0f});
        mesh->dataBuilder.AddVertex({1.0f, -1.0f, 0.0f});
        mesh->dataBuilder.AddVertex({0.0f, 1.0f, 0.0f});
        return mesh;
    }

    // The fallback of -1 is no possible count, so a check against 0 also proves that the counter
    // was logged.
    static float Value(const char* name) { return KELog::Get().GetValue(name, -1.0f); }

    ke::test::TempDir dir;
    std::unique_ptr<ke::renderer::Renderer> renderer;
};

TEST_F(SceneRenderTest, CountsVisibleAndRenderedMeshes)
{
    scene->RenderScene(0);
    EXPECT_EQ(Value("Scene Render/Visible Meshes"), 0.0f);
    EXPECT_EQ(Value("Scene Render/Rendered Meshes"), 0.0f);

    auto ahead = Triangle("Ahead", {0.0f, 0.0f, -10.0f});
    ahead->dataBuilder.AddIndex(0, 1, 2);
    auto unindexed = Triangle("Fan", {2.0f, 0.0f, -10.0f});
    auto behind = Triangle("Behind", {0.0f, 0.0f, 10.0f});
    auto inactive = Triangle("Off", {-2.0f, 0.0f, -10.0f});
    inactive->SetActive(false);
    scene->RenderScene(0);
    // Visible counts the meshes inside the view whether switched on or not: Ahead, Fan and Off.
    // Rendered leaves out the inactive one. Behind is in neither until it is moved, which raises
    // both by one.
    EXPECT_EQ(Value("Scene Render/Visible Meshes"), 3.0f);
    EXPECT_EQ(Value("Scene Render/Rendered Meshes"), 2.0f);
    // Culled meshes are not uploaded, however dirty.
    EXPECT_EQ(behind->GetVertexBuffer(), nullptr);
    // Staying dirty is what gets it uploaded later, when it comes into view.
    EXPECT_TRUE(behind->IsDirty());
    EXPECT_EQ(inactive->GetVertexBuffer(), nullptr);
    ke::renderer::VertexBufferView view;
    uint32_t count = 0;
    ASSERT_TRUE(ahead->GetDrawView(view, count));
    EXPECT_EQ(count, 3u);
    EXPECT_NE(view.indexBinding, nullptr);
    ASSERT_TRUE(unindexed->GetDrawView(view, count));
    EXPECT_EQ(count, 3u);
    // Without indices the three vertices are drawn directly, so the count is the number of
    // vertices and no index buffer is bound.
    EXPECT_EQ(view.indexBinding, nullptr);

    // Moved into view, it is drawn on the next call.
    behind->GetObject()->GetTransform()->SetLocalPosition({0.0f, 3.0f, -20.0f});
    scene->RenderScene(0);
    EXPECT_EQ(Value("Scene Render/Visible Meshes"), 4.0f);
    EXPECT_EQ(Value("Scene Render/Rendered Meshes"), 3.0f);

    // Emptied: keeps its old GPU data, drawn with no elements.
    ahead->Edited();
    ahead->dataBuilder.Clear();
    scene->RenderScene(0);
    // An empty mesh still has a draw view; callers have to look at the count, not just at the
    // result.
    ASSERT_TRUE(ahead->GetDrawView(view, count));
    EXPECT_EQ(count, 0u);
}

TEST_F(SceneRenderTest, AMeshWithABadIndexIsSkippedAndWarnedOncePerEdit)
{
    auto bad = Triangle("Bad", {0.0f, 0.0f, -10.0f});
    bad->dataBuilder.AddIndex(0, 1, 1000000);
    scene->RenderScene(0);
    // The second render comes without an edit in between, so each warning must still be there only
    // once. The mesh keeps counting as visible although it is never rendered.
    scene->RenderScene(0);
    EXPECT_EQ(Value("Scene Render/Visible Meshes"), 1.0f);
    EXPECT_EQ(Value("Scene Render/Rendered Meshes"), 0.0f);
    EXPECT_EQ(bad->GetVertexBuffer(), nullptr);
    EXPECT_EQ(CountLogged("Skipped rendering Bad because its mesh failed to upload to GPU"), 1u);
    EXPECT_EQ(CountLogged("Mesh 'Bad': index 1000000 out of range for 3 vertices"), 1u);
}

// Records the draw step's calls; its item joins but is never drawn.
class HookRecorder final : public ke::scene::Component
{
public:
    // Keeps a reference, so the string has to outlive the recorder.
    explicit HookRecorder(std::string& calls) : m_calls(calls) {}
    KEType GetType() const override { return 0; }
    bool IsOnePerObject() const override { return false; }
    void PushLua(lua_State*) const override {}
    size_t GetMemorySize() const override { return 0; }
    void PreRender(const ke::scene::RenderParams& params) override
    {
        m_calls += params.frustumPlanes ? "pre-render(planes) " : "pre-render ";
    }
    bool CollectRenderItem(ke::scene::DrawItem&, const ke::scene::RenderParams&) override
    {
        m_calls += "collect ";
        return true;
    }
    void PreDraw(const ke::scene::RenderParams&) override { m_calls += "pre-draw "; }
    void Render(const ke::scene::RenderParams&) override { m_calls += "render"; }

private:
    std::string& m_calls;
};

TEST_F(SceneRenderTest, RenderHooksAreCalledAtTheFourPoints)
{
    Triangle("Ahead", {0.0f, 0.0f, -10.0f});
    std::string calls;
    HookRecorder hook(calls);
    scene->renderHooks.push_back(&hook);
    scene->RenderScene(0);
    // The scene holds a raw pointer to a local object, which has to be removed before the test
    // returns and the fixture tears the scene down.
    scene->renderHooks.clear();
    // The text without "(planes)" shows that the frustum planes are not yet given when PreRender
    // is called.
    EXPECT_EQ(calls, "pre-render collect pre-draw render");
    EXPECT_EQ(Value("Scene Render/Rendered Meshes"), 1.0f);
}

TEST_F(SceneRenderTest, WithoutAViewRecordNothingDraws)
{
    auto ahead = Triangle("Ahead", {0.0f, 0.0f, -10.0f});
    // Slot 3 was never given a context, so even a mesh in plain view is neither counted nor
    // uploaded.
    scene->RenderScene(3);
    EXPECT_EQ(Value("Scene Render/Visible Meshes"), 0.0f);
    EXPECT_EQ(ahead->GetVertexBuffer(), nullptr);
}
} // namespace
