// Shutdown gives the engine's registered timers back to their pool before
// it frees the pools, rather than at static destruction after them, and
// releases before the renderer goes the UI meshes that a window nobody
// closed left behind and the adapter textures of the loaded texture assets.
// The asynchronous call scheduler goes before the pools stop.

#include "Core/Asset/Asset.h"
#include "Core/Asset/Assets.h"
#include "Core/System/Log.h"
#include "Core/Thread/ThreadPool.h"
#include "Renderer/Textures/LightProbeTexture.h"
#include "Renderer/Textures/TextureArray.h"
#include "Studio/App/Context.h"
#include "Studio/App/InProcessStudio.h"
#include "Support/TempDir.h"
#include "UI/UIDrawList.h"
#include "UI/UIMeshPresenter.h"
#include "kv_t/ElmPool.h"
#include "kv_t/KvTimer.h"
#include "kv_t/KvTimerRegistry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace
{
void WriteDataFile(const std::filesystem::path& path, const std::string& text)
{
    // An ofstream creates the file but not its folders. Binary mode keeps the bytes as given,
    // which matters for the table of NUL bytes written below.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An asset file with its meta file in the data folder's asset tree.
void WriteDataAsset(const std::filesystem::path& assets, const std::string& file, const char* id, const char* type,
                const std::string& text)
{
    WriteDataFile(assets / file, text);
    const std::string meta = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<kelvora>\n<file>") + file +
                             "</file>\n<name>" + file.substr(0, file.find('.')) + "</name>\n<id>" + id +
                             "</id>\n<type>" + type + "</type>\n</kelvora>\n";
    // The meta file keeps the full file name and adds its own ending, while the name inside stops
    // at the first dot: array.TextureArray gets array.TextureArray.zma with the name "array".
    WriteDataFile(assets / (file + ".zma"), meta);
}

// Finds the single asset of a type and returns its loaded object. With none found, or when loading
// fails, it returns a default-made T so that the hook can go on to request the exit; a load
// failure is not reported here and shows only in the caller's count of textures.
template <typename T>
T& LoadedAsset(uint16_t type)
{
    const std::vector<ke::Assets::AssetPtr> assets = ke::Assets::GetAssetsByType(type);
    EXPECT_EQ(assets.size(), 1u) << type;
    static T none;
    if (assets.empty() || !assets[0]->EnsureLoaded())
        return none;
    // The asset hands out its object untyped, as a pointer to a shared_ptr, hence the two
    // dereferences. The cast is unchecked: T has to be the class that belongs to the type id
    // passed in.
    return **static_cast<const std::shared_ptr<T>*>(assets[0]->object.GetObject());
}

TEST(ShutdownTest, TheRegisteredTimersGoBackToTheirPool)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    // Doubles as the "not done yet" mark: the hook can be called again before the studio has left
    // its loop, and only the first call may register a timer.
    int32_t index = -1;
    ke::studio::GetSessionHooks().serverPreUpdate = [&] {
        if (index >= 0)
            return;
        // The timer is built in memory taken from the timer type's pool, so it has to go back to
        // that pool and must not be deleted.
        index = kvTimerRegistry.Add(new (TContTypeRecord::GetKvTimer()->AllocElm()) _KvTimer);
        ke::studio::GetContext().RequestExitApp("timer registered");
    };
    EXPECT_FALSE(studio.Run("kelvora-server", "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30"));
    // Without a registered timer the two checks below would prove nothing, so the test stops here
    // if the hook never ran.
    ASSERT_GE(index, 0);
    EXPECT_EQ(kvTimerRegistry.Get(index), nullptr);
    EXPECT_EQ(kvTimerRegistry.CountRegistered(), 0);
}

TEST(ShutdownTest, UIMeshesLeftAliveAreReleasedBeforeTheRenderer)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    // A presenter that nothing closes, drawing two lists.
    auto presenter = std::make_unique<ke::ui::UIMeshPresenter>();
    // The presenter and both lists belong to the test and outlive Run, so their meshes are still
    // there when the studio shuts down and no destructor has released them first.
    ke::ui::UIDrawList first;
    ke::ui::UIDrawList second;
    size_t drawn = 0;
    ke::studio::GetSessionHooks().serverPreUpdate = [&] {
        if (drawn > 0)
            return;
        // Each list yields a mesh of its own, so the count becomes 2, the number the shutdown
        // message has to name.
        presenter->SetDrawLists({{&first}, {&second}});
        drawn = presenter->GetMeshCount();
        ke::studio::GetContext().RequestExitApp("meshes made");
    };
    testing::internal::CaptureStdout();
    const bool failed =
        studio.Run("kelvora-server", "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(failed);
    ASSERT_EQ(drawn, 2u);
    EXPECT_NE(log.find("Studio::Deinit: 2 UI render objects still alive (leaked window?), releasing"),
              std::string::npos);
    // The presenter still exists at this point; shutdown must have emptied it and cleared the
    // list's link to its mesh, or their later destruction would touch objects that are gone.
    EXPECT_EQ(presenter->GetMeshCount(), 0u);
    EXPECT_EQ(first.meshObject.object, nullptr);
    EXPECT_EQ(ke::ui::UIMeshPresenter::CountLiveMeshes(), 0u);
}

// The texture assets that build their adapter textures themselves (arrays,
// light probes, the normal table) hold them until the asset lets its object
// go; the renderer's adapter must not find them alive when it is destroyed.
TEST(ShutdownTest, TextureAssetsLetTheirAdapterTexturesGoBeforeTheRenderer)
{
    const ke::test::TempDir temp;
    const std::filesystem::path assets = temp.Path() / "bin" / "Data" / "Sdk" / "Assets";
    WriteDataAsset(assets, "array.TextureArray", "5d0c3a1e6f2b48a7a1c9e2f3b4d5a6c7", "TextureArray",
               "<kelvora><TextureArray type=\"TextureArray\"><usage>Static</usage><pixelFormat>RGBA8888</pixelFormat>"
               "<dimensions><x>4</x><y>4</y><z>2</z></dimensions></TextureArray></kelvora>");
    WriteDataAsset(assets, "probes.LightProbeTexture", "6e1d4b2f7a3c49b8b2dae3f4c5e6b7d8", "LightProbeTexture",
               "<kelvora><LightProbeTexture type=\"LightProbeTexture\"><pixelFormat>RGBA8888</pixelFormat>"
               "<dimensions><x>4</x><y>4</y><z>4</z></dimensions></LightProbeTexture></kelvora>");
    WriteDataAsset(assets, "table.dat", "7f2e5c3a8b4d4ac9c3ebf4a5d6f7c8e9", "BinData", std::string(16, '\0'));
    // The id inside the data element is the one given to table.dat above; the two have to be
    // changed together or the link finds nothing.
    WriteDataAsset(assets, "table.HUNormalsTexture", "8a3f6d4b9c5e4bdad4fca5b6e7a8d9fa", "HUNormalsTexture",
               "<kelvora><HUNormalsTexture type=\"HUNormalsTexture\"><data><id>7f2e5c3a8b4d4ac9c3ebf4a5d6f7c8e9</id>"
               "<type>BinData</type></data><dimensions><x>2</x><y>2</y></dimensions></HUNormalsTexture></kelvora>");
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    // -1 means the hook has not run; after that it counts the textures that exist.
    int made = -1;
    ke::studio::GetSessionHooks().serverPreUpdate = [&] {
        if (made >= 0)
            return;
        made = 0;
        // Each comparison adds 0 or 1, so three live textures give 3. A lower count means that the
        // log check at the end could pass merely because a texture was never made.
        made += LoadedAsset<ke::renderer::TextureArray>(ke::renderer::kTextureArrayTypeId).GetResource() != nullptr;
        auto& probes = LoadedAsset<ke::renderer::LightProbeTexture>(ke::renderer::kLightProbeTextureTypeId);
        probes.CreateResource();
        made += probes.texture.Get() != nullptr;
        auto& table = LoadedAsset<ke::renderer::HUNormalsTexture>(ke::renderer::kHUNormalsTextureTypeId);
        table.CreateResource();
        made += table.texture.Get() != nullptr;
        ke::studio::GetContext().RequestExitApp("textures made");
    };
    testing::internal::CaptureStdout();
    const bool failed =
        studio.Run("kelvora-server", "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(failed);
    EXPECT_EQ(made, 3);
    EXPECT_EQ(log.find("texture not removed"), std::string::npos) << log.substr(log.find("Closing Kelvora Studio"));
}

// A frame pool task that holds its worker until its pool refuses work tells
// the moment the pools stop; the scheduler must already be gone then.
TEST(ShutdownTest, TheAsyncCallSchedulerGoesBeforeThePoolsStop)
{
    const ke::test::TempDir temp;
    const ke::test::InProcessStudio studio(temp.Path(), ke::studio::Flavour::Server);
    bool pushed = false;
    ke::studio::GetSessionHooks().serverPreUpdate = [&] {
        if (pushed)
            return;
        ke::ThreadPool& pool = ke::ThreadPools::Global()->GetPool(false);
        // The task keeps pushing empty tasks until Push returns false, then logs. That places a
        // line in the log at the moment the pool starts to refuse work, without a hook in the
        // shutdown code.
        pushed = pool.Push([&pool] {
            while (pool.Push([] {}))
                ke::Thread::Yield();
            KE_LOG_INFO("The frame pool stops");
        });
        ke::studio::GetContext().RequestExitApp("pool task queued");
    };
    testing::internal::CaptureStdout();
    const bool failed =
        studio.Run("kelvora-server", "--windowless 1 --idle-nullrenderer-server-fps 0 --auto-exit-after 30");
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(failed);
    ASSERT_TRUE(pushed);
    const size_t destroyed = log.find("Destroying AsyncCallScheduler");
    const size_t stopped = log.find("The frame pool stops");
    ASSERT_NE(destroyed, std::string::npos);
    // A missing line gives npos, the largest size_t; without this check the comparison below would
    // pass when the pool's line was never logged.
    ASSERT_NE(stopped, std::string::npos);
    EXPECT_LT(destroyed, stopped);
}
} // namespace
