/*
 * Keeps one mesh per draw list and draws those collected by the latest SetDrawLists call.
 * Ownership sits in mMeshes, while mCollected and the lists' slots hold raw pointers to the same
 * objects, so destroying a mesh also means dropping those pointers. A shared registry of
 * presenters lets the static functions reach every mesh.
 */
#include "UI/UIMeshPresenter.h"

#include "UI/UIDrawList.h"
#include "UI/UIMeshObject.h"

#include <algorithm>

namespace ke::ui
{
namespace
{
std::vector<UIMeshPresenter*>& LivePresenters()
{
    static std::vector<UIMeshPresenter*> presenters;
    return presenters;
}
} // namespace

UIMeshPresenter::UIMeshPresenter()
{
    LivePresenters().push_back(this);
}

UIMeshPresenter::~UIMeshPresenter()
{
    ReleaseMeshes();
    std::erase(LivePresenters(), this);
}

void UIMeshPresenter::ReleaseMeshes()
{
    for (Owned& owned : mMeshes)
    {
        // With the owner cleared, a list that is drawn again fails the owner test in SetDrawLists
        // and gets a new mesh.
        owned.slot->object = nullptr;
        owned.slot->owner = nullptr;
    }
    mMeshes.clear();
    mCollected.clear();
    mEntries.clear();
}

size_t UIMeshPresenter::CountLiveMeshes()
{
    size_t count = 0;
    for (const UIMeshPresenter* presenter : LivePresenters())
        count += presenter->GetMeshCount();
    return count;
}

void UIMeshPresenter::ReleaseLiveMeshes()
{
    for (UIMeshPresenter* presenter : LivePresenters())
        presenter->ReleaseMeshes();
}

void UIMeshPresenter::SetDrawLists(std::vector<UIRenderEntry> entries)
{
    mEntries = std::move(entries);
    mCollected.clear();
    for (const UIRenderEntry& entry : mEntries)
    {
        UIDrawList* list = entry.drawList;
        if (!list)
            continue;
        UIMeshSlot& slot = list->meshObject;
        if (slot.owner != this)
        {
            // A list that another presenter drew lets that mesh go first.
            slot.Release();
            auto mesh = std::make_unique<UIMeshObject>();
            slot.object = mesh.get();
            slot.owner = this;
            mMeshes.push_back({&slot, std::move(mesh)});
        }
        UIMeshObject* mesh = slot.object;
        // A hidden list keeps its mesh and its place in mCollected, but its geometry is not copied
        // until it is visible again.
        mesh->visible = list->enabled;
        if (mesh->visible)
            mesh->SetMesh(*list);
        mCollected.push_back(mesh);
    }
}

void UIMeshPresenter::Draw()
{
    for (UIMeshObject* mesh : mCollected)
        if (mesh->visible && mesh->UpdateViewport(0))
            mesh->Render();
}

void UIMeshPresenter::DestroyMesh(UIMeshSlot* slot)
{
    // The slot must still name its mesh here, since this erase finds the raw pointer through
    // slot->object.
    std::erase(mCollected, slot->object);
    std::erase_if(mMeshes, [slot](const Owned& owned) { return owned.slot == slot; });
}
} // namespace ke::ui
