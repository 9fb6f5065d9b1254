/*
 * Keeps a locked list of live texture arrays so that their GPU memory can be summed at any time,
 * puts the class-wide format and size into an array just before its texture is made, and registers
 * the type's handlers. The constructor and destructor maintain the list, and GetGpuUsage walks it
 * under the same lock. The handlers receive a pointer to a shared_ptr, not to the array, and those
 * that look inside it accept an empty one.
 */
#include "Studio/Kelvora/VPuzzleTextureArray.h"

#include "Core/KEAny/KEAny.h"
#include "Core/KEType/KEType.h"
#include "Core/System/Log.h"
#include "Graphics/Objects.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace ke::studio
{
PixelFormat VPuzzleTextureArray::mPreferedPixelFormat = PixelFormat::Unknown;
TVector3<uint32_t> VPuzzleTextureArray::mPreferedDimensions;

namespace
{
struct LiveArrays
{
    std::mutex lock;
    std::vector<const VPuzzleTextureArray*> arrays; // guarded by lock
};

// Never destroyed: an array held by a static object may end after it.
LiveArrays& Live()
{
    static auto* live = new LiveArrays;
    return *live;
}

using Holder = std::shared_ptr<VPuzzleTextureArray>;

// The type is registered as shared, so object points to the holder; casting it straight to the
// array type would read the wrong memory.
const VPuzzleTextureArray* Held(const void* object)
{
    return static_cast<const Holder*>(object)->get();
}
} // namespace

VPuzzleTextureArray::VPuzzleTextureArray()
{
    LiveArrays& live = Live();
    const std::lock_guard guard(live.lock);
    live.arrays.push_back(this);
}

VPuzzleTextureArray::~VPuzzleTextureArray()
{
    LiveArrays& live = Live();
    const std::lock_guard guard(live.lock);
    live.arrays.erase(std::find(live.arrays.begin(), live.arrays.end(), this));
}

void VPuzzleTextureArray::OnBeforeCreate()
{
    if (mPreferedPixelFormat != PixelFormat::Unknown)
        pixelFormat = mPreferedPixelFormat;
    else
        KE_LOG_ERROR("you have to set VPuzzleTextureArray::mPreferedPixelFormat before using it");
    if (mPreferedDimensions != TVector3<uint32_t>{})
    {
        width = mPreferedDimensions.x;
        height = mPreferedDimensions.y;
        layerCount = mPreferedDimensions.z;
    }
    else
        KE_LOG_ERROR("you have to set VPuzzleTextureArray::mPreferedDimensions before using it");
}

VPuzzleTextureArray::GpuUsage VPuzzleTextureArray::GetGpuUsage()
{
    GpuUsage usage;
    LiveArrays& live = Live();
    // An array ending on another thread must take this lock in its destructor, before its base
    // class lets go of the texture, so the pointers in the list stay usable during the walk.
    const std::lock_guard guard(live.lock);
    for (const VPuzzleTextureArray* array : live.arrays)
        if (const graphics::ITexture* texture = array->texture.Get())
        {
            usage.bytes += texture->GetSize();
            ++usage.count;
        }
    return usage;
}

void RegisterVPuzzleTextureArrayType()
{
    KETypeInfo* info = KETypeRegisterShared<VPuzzleTextureArray>(kVPuzzleTextureArrayTypeId, 1);
    info->XFileSave = [](const void*, XFile&) {};
    // The holder is allocated with new and handed over through out, with a fresh array in it;
    // nothing is read from the file.
    info->XFileLoad = [](void*& out, XFile&) { out = new Holder(std::make_shared<VPuzzleTextureArray>()); };
    info->XSer = [](XNode& node, void* object) {
        if (const Holder& held = *static_cast<Holder*>(object))
            held->XSer(node);
    };
    info->ReferencedAssets = [](const KEAny& value, AssetLinkSet& links) {
        if (const VPuzzleTextureArray* array = Held(value.GetObject()))
            array->CollectReferencedAssets(links);
    };
    info->MemorySize = [](const void* object) -> size_t {
        const VPuzzleTextureArray* array = Held(object);
        // The base figure already contains sizeof(TextureArray), so only the difference is added.
        // The class declares no instance fields, so this is normally 0, and it grows by itself
        // when one is added.
        return array ? array->GetMemorySize() + sizeof(VPuzzleTextureArray) - sizeof(renderer::TextureArray) : 0;
    };
}
} // namespace ke::studio
