#pragma once

// A scene test with the real logger (to see the registry's lines), the
// registry records of the core and scene types, and a fresh scene.

#include "Core/Lua/CoreTypes.h"
#include "Scene/Scene.h"
#include "Scene/Script.h"
#include "Support/LoggerFixture.h"

#include <memory>
#include <string>

namespace ke::test
{
class SceneFixture : public LoggerFixture
{
protected:
    void SetUp() override
    {
        LoggerFixture::SetUp();
        RegisterCoreTypes();
        ke::scene::RegisterSceneTypes();
        ke::scene::RegisterScriptTypes();
        scene = std::make_unique<ke::scene::Scene>("ServerScene", nullptr, nullptr, nullptr, &view, true, nullptr);
    }
    void TearDown() override
    {
        if (scene)
            scene->ForceDestroyAllObjects();
        scene.reset();
        LoggerFixture::TearDown();
    }

    ke::scene::Object& Root() { return *scene->GetRoot(); }
    std::shared_ptr<ke::scene::Object> Make(const std::string& name, ke::scene::Object* parent = nullptr)
    {
        return scene->CreateObject(parent, name);
    }

    ke::CameraView view;
    std::unique_ptr<ke::scene::Scene> scene;
};
} // namespace ke::test
