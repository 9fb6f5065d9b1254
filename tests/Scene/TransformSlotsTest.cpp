#include "Scene/TransformSlots.h"

#include "Scene/SceneFixture.h"
#include "Support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
using ke::scene::Object;
using ke::scene::Scene;
using ke::scene::Transform;
using ke::scene::detail::kTransformSlotStride;
using Held = std::vector<std::shared_ptr<Transform>>;

// On a thread of its own, whose blocks hold no transform yet.
template <typename Body>
void OnFreshThread(Body body)
{
    std::thread(body).join();
}

std::ptrdiff_t Step(const Transform* from, const Transform* to)
{
    return reinterpret_cast<const char*>(to) - reinterpret_cast<const char*>(from);
}

// How many transforms lie in the slot after the one before them.
size_t CountSideBySide(const std::vector<const Transform*>& transforms)
{
    size_t count = 0;
    for (size_t i = 1; i < transforms.size(); ++i)
        count += Step(transforms[i - 1], transforms[i]) == std::ptrdiff_t(kTransformSlotStride);
    return count;
}

std::vector<const Transform*> ChildTransforms(const Object& parent)
{
    std::vector<const Transform*> transforms;
    for (const std::shared_ptr<Object>& child : parent.GetChildren())
        transforms.push_back(child->GetTransform());
    return transforms;
}

class TransformSlotsTest : public ke::test::SceneFixture
{
protected:
    ke::test::TempDir dir;
};

// So that a pass over a scene's world matrices reads one stream of memory,
// whether the scene was built or loaded.
TEST_F(TransformSlotsTest, TransformsMadeOneAfterAnotherLieSideBySideHoweverTheyAreMade)
{
    constexpr int kCount = 50;
    const std::string path = (dir / "row.keScene").string();
    {
        std::string text = "<kelvora><Scene><Objects><Name>Root</Name><ChildObjects>";
        for (int i = 0; i < kCount; ++i)
            text += "<v><Name>O</Name><Save>true</Save><Transform><Pos><x>" + std::to_string(i) +
                    "</x></Pos></Transform></v>";
        std::ofstream(path, std::ios::binary) << text << "</ChildObjects></Objects></Scene></kelvora>";
    }

    enum class Maker
    {
        Create,
        SceneObjects,
        SceneFileLoad,
    };
    for (const Maker maker : {Maker::Create, Maker::SceneObjects, Maker::SceneFileLoad})
        OnFreshThread([&] {
            Scene made("ServerScene", nullptr, nullptr, nullptr, nullptr, true, nullptr);
            Held held;
            std::vector<const Transform*> transforms;
            if (maker == Maker::Create)
                for (int i = 0; i < kCount; ++i)
                    transforms.push_back(held.emplace_back(Transform::Create()).get());
            else if (maker == Maker::SceneObjects)
            {
                for (int i = 0; i < kCount; ++i)
                    made.CreateObject(nullptr, "O");
                transforms = ChildTransforms(*made.GetRoot());
            }
            else
            {
                ASSERT_TRUE(made.LoadFromFile(path));
                transforms = ChildTransforms(*made.GetRoot());
            }
            ASSERT_EQ(transforms.size(), size_t(kCount));
            EXPECT_EQ(CountSideBySide(transforms), size_t(kCount - 1)) << static_cast<int>(maker);
            made.ForceDestroyAllObjects();
        });
}

// A scene made again after the last one went lies as the first did, and the
// slots of destroyed objects are taken again before new ones are cut.
TEST_F(TransformSlotsTest, FreedSlotsAreTakenAgainAndAnEmptiedBlockStartsAfresh)
{
    OnFreshThread([] {
        // More than one block's worth, twice.
        constexpr size_t kCount = 300;
        for (int round = 0; round < 2; ++round)
        {
            Held held;
            std::vector<const Transform*> transforms;
            for (size_t i = 0; i < kCount; ++i)
                transforms.push_back(held.emplace_back(Transform::Create()).get());
            // One step from one block to the next.
            EXPECT_GE(CountSideBySide(transforms), kCount - 2) << round;
        }

        Held held(100);
        for (auto& transform : held)
            transform = Transform::Create();
        std::vector<const void*> freed;
        for (size_t i = 1; i < held.size(); i += 2)
        {
            freed.push_back(held[i].get());
            held[i].reset();
        }
        std::vector<const void*> taken;
        Held again;
        for (size_t i = 0; i < freed.size(); ++i)
            taken.push_back(again.emplace_back(Transform::Create()).get());
        std::sort(freed.begin(), freed.end());
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, freed);
    });
}

// The transforms of a thread that has ended stay whole until they are let
// go, and they go on whichever thread, also while their thread still makes
// and frees its own (the sanitizer builds see a use after free, a race or a
// leaked block here).
TEST_F(TransformSlotsTest, TransformsOutliveTheirThreadAndGoOnAnyThread)
{
    constexpr size_t kCount = 500;
    Held orphans;
    OnFreshThread([&] {
        for (size_t i = 0; i < kCount; ++i)
            orphans.emplace_back(Transform::Create())->SetLocalPosition({float(i), 0, 0});
    });
    for (size_t i = 0; i < kCount; ++i)
        ASSERT_EQ(orphans[i]->GetWorldPosition().x, float(i));

    std::promise<Held> handOver;
    std::future<Held> handed = handOver.get_future();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread maker([&] {
        Held made;
        for (size_t i = 0; i < kCount; ++i)
            made.emplace_back(Transform::Create());
        handOver.set_value(std::move(made));
        // Makes and frees its own while the others free its first ones.
        while (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            Transform::Create()->SetLocalScale(2);
    });
    Held fromMaker = handed.get();
    std::thread freer([&] { orphans.clear(); });
    fromMaker.clear();
    freer.join();
    release.set_value();
    maker.join();
}
} // namespace
