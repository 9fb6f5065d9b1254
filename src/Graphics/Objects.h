#pragma once

// The reference-counted objects an adapter makes, and RefPtr, their owning
// pointer.
//
// Every object starts with a count of 0: creation operations return a raw
// pointer that the caller adopts into a RefPtr. The release that brings the
// count to 0 destroys the object through its virtual destructor. Counts
// change atomically, so references may be dropped on any thread. Objects must
// be gone before their adapter; one still alive when the adapter is destroyed
// is reported as a leak, cut loose from the adapter and may still be released
// later (a release racing the adapter's destruction is a caller error).
//
// Textures, buffers and acceleration structures carry a GfxResourceState,
// Undefined at creation, changed only through SetState (called by the render
// contexts' transitions).

#include "Graphics/Enums.h"
#include "Graphics/Fwd.h"
#include "Graphics/Resources.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace ke::graphics
{
namespace detail
{
class Tracking;
}

class Resource
{
public:
    Resource(const Resource&) = delete;
    Resource& operator=(const Resource&) = delete;

    virtual void AddRef();
    virtual void Release();
    virtual uint32_t GetRefCount() const;
    virtual ~Resource();
    // Bytes of GPU memory; 0 for shaders, samplers and pipelines.
    virtual uint64_t GetSize() const { return 0; }
    virtual const char* GetName() const { return m_name.c_str(); }

    // Null once the adapter was destroyed while this object lived.
    IAdapter* GetAdapter() const { return m_adapter; }

protected:
    Resource(IAdapter* adapter, const char* name);

private:
    friend class detail::Tracking;

    std::atomic<int32_t> m_refCount{0};
    IAdapter* m_adapter;
    std::string m_name;
};

class IShader : public Resource
{
public:
    virtual const ShaderDesc* GetDesc() const = 0;

protected:
    using Resource::Resource;
};

class ISampler : public Resource
{
public:
    virtual const SamplerDesc* GetDesc() const = 0;

protected:
    using Resource::Resource;
};

class IPipeline : public Resource
{
public:
    virtual const PipelineDesc* GetDesc() const = 0;

protected:
    using Resource::Resource;
};

class ITexture : public Resource
{
public:
    virtual GfxResourceState GetState() const = 0;
    // Returns the previous state.
    virtual GfxResourceState SetState(GfxResourceState state) = 0;
    // The normalised description.
    virtual const TextureDesc* GetDesc() const = 0;

protected:
    using Resource::Resource;
};

class IBuffer : public Resource
{
public:
    virtual GfxResourceState GetState() const = 0;
    virtual GfxResourceState SetState(GfxResourceState state) = 0;
    virtual const BufferDesc* GetDesc() const = 0;

protected:
    using Resource::Resource;
};

class IAccelerationStructure : public Resource
{
public:
    virtual GfxResourceState GetState() const = 0;
    virtual GfxResourceState SetState(GfxResourceState state) = 0;
    virtual const AccelerationStructureDesc* GetDesc() const = 0;

protected:
    using Resource::Resource;
};

class IRenderTarget : public Resource
{
public:
    virtual const RenderTargetDesc* GetDesc() const = 0;
    // Only back ends that can resize their targets answer true.
    virtual bool Resize(uint32_t width, uint32_t height) = 0;
    // The texture of one RTAttachmentFlags bit; null for a bit the target
    // lacks.
    virtual ITexture* GetAttachment(uint64_t attachmentBit) = 0;
    virtual const ITexture* GetAttachment(uint64_t attachmentBit) const = 0;

protected:
    using Resource::Resource;
};

// Owning pointer of an adapter object (or a render context): copying adds a
// reference, destruction and Reset drop one.
template <typename T>
class RefPtr
{
public:
    RefPtr() = default;
    RefPtr(T* object) : m_object(object) // NOLINT: adopting a raw creation result is the common case
    {
        if (m_object)
            m_object->AddRef();
    }
    RefPtr(const RefPtr& other) : RefPtr(other.m_object) {}
    RefPtr(RefPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    RefPtr& operator=(RefPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~RefPtr()
    {
        if (m_object)
            m_object->Release();
    }

    void Reset(T* object = nullptr) { *this = RefPtr(object); }
    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};
} // namespace ke::graphics
