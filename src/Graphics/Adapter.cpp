/*
 * Implements the part of the graphics layer that is the same for every back end: atomic reference
 * counts for resources and render contexts, the adapter's default answers for optional features,
 * and the factory. A back end derives from IAdapter and overrides the defaults it can serve; the
 * rest answer false, null or Unknown. CreateAdapter picks the back end by type and hands it over
 * in an AdapterPtr, whose deleter ends in DestroyAdapter.
 */
#include "Graphics/Adapter.h"

#include "Core/System/Log.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/Private/Null/AdapterNull.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/RenderContext.h"

namespace ke::graphics
{
Resource::Resource(IAdapter* adapter, const char* name) : m_adapter(adapter), m_name(name ? name : "") {}

Resource::~Resource() = default;

void Resource::AddRef()
{
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

void Resource::Release()
{
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference. The acquire-release order makes other threads' earlier writes to the object
    // visible before the destructor runs.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

uint32_t Resource::GetRefCount() const
{
    // A snapshot only: other threads may change the count before the caller looks at it.
    return static_cast<uint32_t>(m_refCount.load(std::memory_order_relaxed));
}

IRenderContext::~IRenderContext() = default;

void IRenderContext::AddRef()
{
    m_refCount.fetch_add(1, std::memory_order_relaxed);
}

void IRenderContext::Release()
{
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

uint32_t IRenderContext::GetRefCount() const
{
    return static_cast<uint32_t>(m_refCount.load(std::memory_order_relaxed));
}

IAdapter::IAdapter()
{
    m_caps.pixelFormatSupported[0] = true;
}

IAdapter::~IAdapter()
{
    // The back end's own destructor has already run here, so virtual calls on the adapter reach
    // only IAdapter's versions; the live-object set is still intact.
    detail::Tracking::ReportLeftovers(*this);
}

const AdapterCaps& IAdapter::GetCaps() const
{
    return m_caps;
}

const AdapterSettings* IAdapter::GetSettings() const
{
    return &m_settings;
}

bool IAdapter::OpenXRGetVulkanBinding(OpenXRVulkanBinding&)
{
    return false;
}

PixelFormat IAdapter::OpenXRGetSwapchainFormat(void*, const std::vector<PixelFormat>&)
{
    return PixelFormat::Unknown;
}

void* IAdapter::OpenXRCreateSwapchain(std::vector<RefPtr<ITexture>>& textures, void*, PixelFormat, uint32_t, uint32_t,
                                      uint32_t, uint32_t)
{
    // Emptied so that a caller reusing its vector is not left with textures of an earlier chain
    // beside a null result.
    textures.clear();
    return nullptr;
}

void* IAdapter::OculusCreateTextureChain(std::vector<RefPtr<ITexture>>& textures, void*, bool,
                                         const oculus::TextureSwapChainDesc&)
{
    textures.clear();
    return nullptr;
}

void* IAdapter::OculusCreateMirrorTexture(ITexture** texture, void*, const oculus::MirrorTextureDesc&)
{
    if (texture)
        *texture = nullptr;
    return nullptr;
}

bool IAdapter::OpenVRSubmit(uint32_t, ITexture*)
{
    return false;
}

const AdapterStatistics* IAdapter::GetStatistics() const
{
    return &m_statistics;
}

bool IAdapter::DeleteGLProgram(uint32_t) { return false; }

void IAdapter::GetLiveTextures(std::vector<TextureInfo>& out) const
{
    ke::MutexLock lock(m_liveLock);
    for (Resource* object : m_liveObjects)
    {
        // The registry mixes all kinds of resources, so the cast picks out the textures.
        auto* texture = dynamic_cast<ITexture*>(object);
        if (!texture)
            continue;
        const TextureDesc& desc = *texture->GetDesc();
        // The name is copied, but the texture pointer takes no reference: it is good only while
        // someone else keeps the texture alive.
        out.push_back({texture->GetName(), desc.type, desc.width, desc.height, desc.layerCount, texture->GetSize(),
                       texture});
    }
}

bool IAdapter::WriteTexture(ITexture* texture, const TextureRegion* region, PixelFormat dataFormat,
                            const void* data, uint32_t unused)
{
    if (!texture)
        return kelogerr("WriteTexture: no texture");
    // With a mipCount of 4 this writes levels 0 to 3, so data must hold all four.
    return WriteTexture(texture, region, 0, texture->GetDesc()->mipCount, dataFormat, data, unused);
}

bool IAdapter::SetSwapInterval(VSyncMode)
{
    return false;
}

void AdapterDeleter::operator()(IAdapter* adapter) const
{
    DestroyAdapter(adapter);
}

void DestroyAdapter(IAdapter* adapter)
{
    delete adapter;
}

AdapterPtr CreateAdapter(const AdapterDesc& desc)
{
    switch (desc.type)
    {
    case AdapterType::Null: return AdapterPtr(CreateAdapterNull(desc));
    case AdapterType::GL: return AdapterPtr(CreateAdapterGL(desc));
    case AdapterType::Vulkan: return AdapterPtr(CreateAdapterVk(desc));
    default: return nullptr;
    }
}
} // namespace ke::graphics
