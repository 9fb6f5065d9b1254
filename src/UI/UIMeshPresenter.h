#pragma once

// UIMeshPresenter: the client's drawing of the UI. Each frame it takes the
// UI manager's render list (SetDrawLists): every draw list gets one
// UIMeshObject on first use, which this presenter owns and the list names
// in its `meshObject` slot; a visible list's geometry goes to its mesh.
// Draw renders the collected meshes in list order, later ones over earlier
// ones. A draw list that goes (or ReleaseMeshObject) destroys its mesh
// here; a presenter that goes first clears the slots of the lists still
// alive.
//
// The meshes of every presenter alive form the process's list of UI render
// objects: shutdown counts what is left of it before the renderer goes
// (CountLiveMeshes) and releases it (ReleaseLiveMeshes), so that no mesh
// outlives the buffers it draws from.
//
// Main thread only.

#include "UI/UI.h"
#include "UI/UIMeshObject.h"

#include <memory>
#include <vector>

namespace ke::ui
{
struct UIMeshSlot;

class UIMeshPresenter
{
public:
    UIMeshPresenter();
    ~UIMeshPresenter();
    UIMeshPresenter(const UIMeshPresenter&) = delete;
    UIMeshPresenter& operator=(const UIMeshPresenter&) = delete;

    void SetDrawLists(std::vector<UIRenderEntry> entries);
    void Draw();
    // Called by a draw list's slot that lets its mesh go.
    void DestroyMesh(UIMeshSlot* slot);

    const std::vector<UIMeshObject*>& GetCollected() const { return mCollected; }
    size_t GetMeshCount() const { return mMeshes.size(); }
    // Destroys every mesh and clears the slots that named them.
    void ReleaseMeshes();

    static size_t CountLiveMeshes();
    static void ReleaseLiveMeshes();

private:
    struct Owned
    {
        UIMeshSlot* slot = nullptr;
        std::unique_ptr<UIMeshObject> mesh;
    };
    std::vector<UIRenderEntry> mEntries;
    std::vector<UIMeshObject*> mCollected;
    std::vector<Owned> mMeshes;
};
} // namespace ke::ui
