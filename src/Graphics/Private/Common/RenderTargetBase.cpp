/*
 * Keeps a render target's description and its slots, one for each set bit of the attachment mask.
 * SetAttachments appends slots and ResetForSize empties them, so a resize must call ResetForSize
 * first and SetAttachments after it. Size queries and lookups then walk the same list.
 */
#include "Graphics/Private/Common/RenderTargetBase.h"

#include "Core/System/Log.h"

#include <bit>

namespace ke::graphics
{
RenderTargetBase::RenderTargetBase(IAdapter* adapter, const RenderTargetDesc& desc, const char* name)
    : IRenderTarget(adapter, name), m_desc(desc)
{
}

uint64_t RenderTargetBase::GetSize() const
{
    uint64_t size = 0;
    for (const Attachment& attachment : m_attachments)
        if (attachment.texture)
            size += attachment.texture->GetSize();
    return size;
}

// The bit is compared for equality, so a mask of two bits finds nothing. Null means either an
// empty slot or a bit the target lacks.
ITexture* RenderTargetBase::GetAttachment(uint64_t attachmentBit)
{
    for (const Attachment& attachment : m_attachments)
        if (attachment.bit == attachmentBit)
            return attachment.texture.Get();
    return nullptr;
}

const ITexture* RenderTargetBase::GetAttachment(uint64_t attachmentBit) const
{
    return const_cast<RenderTargetBase*>(this)->GetAttachment(attachmentBit);
}

void RenderTargetBase::ResetForSize(uint32_t width, uint32_t height)
{
    m_desc.width = width;
    m_desc.height = height;
    // SetAttachments only appends; slots left here would stand in front of the new ones and be
    // found first.
    m_attachments.clear();
}

void RenderTargetBase::SetAttachments(ITexture* const* textures, uint8_t debugLevel)
{
    size_t next = 0;
    // Each pass clears the lowest set bit: 1010 yields 0010, then 1000. The array is packed, so
    // those two take textures[0] and textures[1]. A null array still creates every slot, empty.
    for (uint64_t bits = m_desc.attachments; bits != 0; bits &= bits - 1)
    {
        const uint64_t bit = bits & (~bits + 1);
        ITexture* texture = textures ? textures[next++] : nullptr;
        m_attachments.push_back({RefPtr<ITexture>(texture), bit});
        if (!texture || debugLevel <= 3)
            continue;
        const TextureDesc& desc = *texture->GetDesc();
        const char* name = AttachmentToString(bit);
        if (desc.width != m_desc.width)
            KE_LOG_WARN("Attachment {} has different width (={}) than the render target (={}). This is probably "
                        "not what you want.",
                        name, desc.width, m_desc.width);
        if (desc.height != m_desc.height)
            KE_LOG_WARN("Attachment {} has different height (={}) than the render target (={}). This is probably "
                        "not what you want.",
                        name, desc.height, m_desc.height);
        if (desc.layerCount != m_desc.layerCount)
            KE_LOG_WARN("Attachment {} has different layer count (={}) than the render target (={}). This is "
                        "probably not what you want.",
                        name, desc.layerCount, m_desc.layerCount);
    }
}
} // namespace ke::graphics
