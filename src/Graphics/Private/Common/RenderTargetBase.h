#pragma once

// The render-target part every back end shares: the description, the name
// and the attachments, each a counted reference to its texture and the
// RTAttachmentFlags bit it fills, in ascending bit order.

#include "Graphics/Objects.h"
#include "Graphics/Resources.h"

#include <cstdint>
#include <vector>

namespace ke::graphics
{
class RenderTargetBase : public IRenderTarget
{
public:
    struct Attachment
    {
        RefPtr<ITexture> texture; // null for an empty slot
        uint64_t bit = 0;
    };

    // The sum of the attachments' sizes.
    uint64_t GetSize() const override;
    const RenderTargetDesc* GetDesc() const override { return &m_desc; }
    bool Resize(uint32_t, uint32_t) override { return false; }
    ITexture* GetAttachment(uint64_t attachmentBit) override;
    const ITexture* GetAttachment(uint64_t attachmentBit) const override;
    const std::vector<Attachment>& GetAttachments() const { return m_attachments; }

protected:
    RenderTargetBase(IAdapter* adapter, const RenderTargetDesc& desc, const char* name);

    // Takes one texture of the array per set bit of the description, lowest
    // first. Above debug level 3 every difference in width, height or layer
    // count between a texture and the target is logged as a warning
    // ("Attachment {} has different width (={}) than the render target
    // (={}). This is probably not what you want."); nothing is refused.
    void SetAttachments(ITexture* const* textures, uint8_t debugLevel);
    // For back ends that resize: the new size, and no attachments until the
    // next SetAttachments.
    void ResetForSize(uint32_t width, uint32_t height);

private:
    RenderTargetDesc m_desc;
    std::vector<Attachment> m_attachments;
};
} // namespace ke::graphics
