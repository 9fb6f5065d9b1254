// The OpenGL adapter's render targets: framebuffers made from textures,
// resizing, the current target, draw-buffer selection, clears, blits and
// the viewport.

#include "Core/System/Log.h"
#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/Private/GL/GLFunctions.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

namespace ke::graphics
{
using namespace gl;

namespace
{
constexpr uint64_t kColorBits = Bits(RTAttachmentFlags::Color0) | Bits(RTAttachmentFlags::Color1) |
                                Bits(RTAttachmentFlags::Color2) | Bits(RTAttachmentFlags::Color3);

// Turns a single colour flag into its attachment number by counting the zero bits below it and
// below Color0, so Color2 gives 2. It relies on the colour flags being consecutive bits, as
// SetDrawBuffers does when it shifts Color0. The argument must have exactly one bit set.
uint32_t ColorIndex(uint64_t bit)
{
    return static_cast<uint32_t>(std::countr_zero(bit) - std::countr_zero(Bits(RTAttachmentFlags::Color0)));
}

// A rectangle whose far corner lies past the int32 range cannot be named to
// GL (a caller's values, as a script may size a blit).
bool CornersFit(const Rect& rect)
{
    // The sums are made in 64 bits because BlitRenderTarget later adds the same values in int32,
    // where overflow is undefined. For example x = 2147483000 with width = 1000 gives 2147484000,
    // past 2147483647, and is refused. A negative extent moves the far corner down, which is why
    // the lower bound is tested as well.
    const int64_t right = int64_t{rect.x} + rect.width;
    const int64_t top = int64_t{rect.y} + rect.height;
    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    return right >= low && right <= high && top >= low && top <= high;
}
// The layers one attachment can name: a 3-D texture's slices, an array's
// or cube's layers.
uint32_t LayersOf(const TextureDesc& desc)
{
    return desc.type == TextureType::Texture3D ? desc.depth : desc.layerCount;
}
} // namespace

// Checks everything about the description and layers before a GL name exists, so a refusal has
// nothing to clean up. The new target holds the framebuffer name from then on, and
// RenderTargetDestroyed deletes it. Without attachmentLayers each texture is attached whole, at
// level 0.
IRenderTarget* AdapterGL::CreateRenderTarget(const RenderTargetDesc* desc, ITexture* const* attachments,
                                             const char* name, const uint32_t* attachmentLayers, bool)
{
    if (!desc)
    {
        KE_LOG_ERROR("CreateRenderTarget: no description");
        return nullptr;
    }
    // Each set bit takes the next texture of the array: a bit GL has no
    // attachment point for would take one and attach it nowhere.
    constexpr uint64_t kKnownBits =
        Bits(RTAttachmentFlags::Depth) | Bits(RTAttachmentFlags::DepthAndStencil) | kColorBits;
    if (desc->attachments & ~kKnownBits)
    {
        KE_LOG_ERROR("CreateRenderTarget: '{}' names unknown attachments {}", name ? name : "",
                     desc->attachments & ~kKnownBits);
        return nullptr;
    }
    // A layer past the texture's last would name no face (GL errors) or an
    // attachment that is never complete.
    if (attachments && attachmentLayers)
    {
        size_t index = 0;
        // Clears the lowest set bit on each pass while index moves on by one, so the n-th set
        // flag, counted from the lowest, is paired with attachments[n] and attachmentLayers[n].
        for (uint64_t bits = desc->attachments; bits != 0; bits &= bits - 1, ++index)
        {
            const ITexture* texture = attachments[index];
            // 1-D and 2-D textures are exempt because their attach calls below take no layer, so
            // whatever number stands there has no effect. For a 3-D texture of depth 8, layers 0
            // to 7 pass and 8 is refused.
            if (texture && texture->GetDesc()->type != TextureType::Texture1D &&
                texture->GetDesc()->type != TextureType::Texture2D &&
                attachmentLayers[index] >= LayersOf(*texture->GetDesc()))
            {
                KE_LOG_ERROR("CreateRenderTarget: '{}' attaches layer {} of a texture of {}", name ? name : "",
                             attachmentLayers[index], LayersOf(*texture->GetDesc()));
                return nullptr;
            }
        }
    }
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    auto* target = new RenderTargetGL(this, *desc, name, attachments, framebuffer, false);
    // glGenFramebuffers only reserves a name; the object comes into being at its first bind, so
    // the label has to come after this. The attach calls below also act on whatever is bound to
    // GL_FRAMEBUFFER. Binding through the state cache keeps its record true.
    m_stateCache->BindFramebuffer(kFramebufferBoth, framebuffer);
    SetObjectLabel(LabelKind::Framebuffer, framebuffer, name);
    size_t index = 0;
    for (const RenderTargetBase::Attachment& attachment : target->GetAttachments())
    {
        const auto* texture = static_cast<const TextureGL*>(attachment.texture.Get());
        // The index advances before the null test, so an attachment without a texture still uses
        // up its layer entry and the following ones stay aligned.
        const uint32_t layer = attachmentLayers ? attachmentLayers[index] : 0;
        ++index;
        if (!texture)
            continue;
        const GLenum point = AttachmentPoint(attachment.bit);
        const TextureType type = texture->GetDesc()->type;
        // With no layers given, glFramebufferTexture attaches the whole level of a cube, array or
        // 3-D texture as a layered attachment. With layers, a cube picks its face by offset from
        // the +X target, as the six face constants are consecutive: layer 3 is the -Y face. The
        // remaining types name one slice or layer.
        if (type == TextureType::Texture1D)
            glFramebufferTexture1D(GL_FRAMEBUFFER, point, GL_TEXTURE_1D, texture->glName, 0);
        else if (type == TextureType::Texture2D)
            glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_2D, texture->glName, 0);
        else if (!attachmentLayers)
            glFramebufferTexture(GL_FRAMEBUFFER, point, texture->glName, 0);
        else if (type == TextureType::TextureCube)
            glFramebufferTexture2D(GL_FRAMEBUFFER, point, GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer, texture->glName, 0);
        else
            glFramebufferTextureLayer(GL_FRAMEBUFFER, point, texture->glName, 0, static_cast<GLint>(layer));
    }
    return target;
}

// Replaces every attachment with a new texture of the requested size and keeps the same
// framebuffer name. The old contents are not copied. All textures are made before the framebuffer
// is touched, so a failure part way leaves the target as it was.
bool AdapterGL::ResizeRenderTarget(RenderTargetGL& target, uint32_t width, uint32_t height)
{
    const RenderTargetDesc& desc = *target.GetDesc();
    if (desc.width == width && desc.height == height)
        return true;
    const auto& attachments = target.GetAttachments();
    // Five is the most a target can use: four colours and one depth or depth-stencil attachment.
    if (attachments.empty() || attachments.size() > 5)
        return false;
    for (const auto& attachment : attachments)
        if (!attachment.texture || attachment.texture->GetDesc()->type != TextureType::Texture2D)
            return false;
    std::vector<RefPtr<ITexture>> made;
    for (size_t i = 0; i < attachments.size(); ++i)
    {
        TextureDesc copy = *attachments[i].texture->GetDesc();
        copy.width = width;
        copy.height = height;
        RefPtr<ITexture> texture(
            CreateTexture(&copy, PixelFormat::Unknown, nullptr, false, attachments[i].texture->GetName()));
        if (!texture)
        {
            KE_LOG_ERROR("Failed to re-create render target attachment {} while resizing to {}x{}", i, width, height);
            return false;
        }
        made.push_back(texture);
    }
    m_stateCache->BindFramebuffer(kFramebufferBoth, target.framebuffer);
    std::vector<ITexture*> raw;
    // The flags are read from the target's own attachment list, so this loop has to run before
    // ReplaceAttachments changes that list. The raw pointers stay valid through that call because
    // `made` still holds its references.
    for (size_t i = 0; i < made.size(); ++i)
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, AttachmentPoint(attachments[i].bit), GL_TEXTURE_2D,
                               static_cast<TextureGL*>(made[i].Get())->glName, 0);
        raw.push_back(made[i].Get());
    }
    target.ReplaceAttachments(width, height, raw.data());
    return true;
}

// Only records the target and keeps a reference to it; no framebuffer is bound here.
bool AdapterGL::SetRenderTarget(IRenderTarget* target)
{
    if (frameStatistics)
        ++frameStatistics->setRenderTarget;
    m_renderTarget.Reset(target);
    return true;
}

// Acts on the framebuffer bound for drawing, so the caller must have bound this target, or
// framebuffer 0 for null, beforehand.
void AdapterGL::SetDrawBuffers(IRenderTarget* target, uint64_t flags)
{
    if (auto* rt = static_cast<RenderTargetGL*>(target))
    {
        if (rt->drawBuffers == flags)
            return;
        const uint64_t present = rt->GetDesc()->attachments;
        GLenum entries[4];
        // Entry i serves fragment output i, so a colour that is not wanted or not present leaves
        // GL_NONE in its place instead of closing the gap. Flags Color0 and Color2 on a target
        // with three colours give attachment 0, none, attachment 2, none.
        for (uint32_t i = 0; i < 4; ++i)
        {
            const uint64_t bit = Bits(RTAttachmentFlags::Color0) << i;
            entries[i] = (flags & present & bit) ? GL_COLOR_ATTACHMENT0 + i : GL_NONE;
        }
        glDrawBuffers(4, entries);
        rt->drawBuffers = flags;
        return;
    }
    if (m_defaultDrawBuffers == flags)
        return;
    // The default framebuffer has just one colour buffer to choose here, so flags for Color1 and
    // above have no effect on it.
    glDrawBuffer((flags & m_defaultAttachments & Bits(RTAttachmentFlags::Color0)) ? GL_BACK : GL_NONE);
    m_defaultDrawBuffers = flags;
}

namespace
{
// Selects one colour attachment as the only draw buffer.
void SelectColor(RenderTargetGL* target, uint64_t& defaultSelection, uint64_t bit)
{
    // GL keeps the draw buffer selection per framebuffer object, so each target remembers its own
    // and the default framebuffer's comes in by reference. The framebuffer must already be bound
    // for drawing.
    uint64_t& selection = target ? target->drawBuffers : defaultSelection;
    if (selection == bit)
        return;
    glDrawBuffer(target ? GL_COLOR_ATTACHMENT0 + ColorIndex(bit) : GL_BACK);
    selection = bit;
}
} // namespace

// Clear values are packed: one for depth or depth-stencil first, then one per colour from the
// lowest flag up. A flag the target lacks is dropped beforehand and uses no value. Clearing depth,
// Color0 and Color1 reads values[0], [1] and [2] and takes two glClear calls. The framebuffer
// binding, write masks and draw buffer are left changed afterwards.
bool AdapterGL::ClearRenderTarget(IRenderTarget* target, uint64_t attachmentFlags, const ClearValue* values,
                                  GfxResourceStateTransitionMode)
{
    if (frameStatistics)
        ++frameStatistics->clearRenderTarget;
    auto* rt = static_cast<RenderTargetGL*>(target);
    // glClear is limited by the scissor rectangle, so the test is switched off to reach the whole
    // target. The previous setting is put back on both ways out.
    const bool scissor = m_stateCache->SetScissorTest(false);
    m_stateCache->BindFramebuffer(kFramebufferDraw, rt ? rt->framebuffer : 0);
    uint64_t flags = attachmentFlags & (rt ? rt->GetDesc()->attachments : m_defaultAttachments);
    if (flags && !values)
    {
        m_stateCache->SetScissorTest(scissor);
        return kelogerr("ClearRenderTarget: no clear values");
    }
    size_t k = 0;
    GLbitfield mask = 0;
    if (flags & Bits(RTAttachmentFlags::Depth))
    {
        m_stateCache->SetClearDepth(values[k++].depthStencil.depth);
        mask = GL_DEPTH_BUFFER_BIT;
    }
    if (flags & Bits(RTAttachmentFlags::DepthAndStencil))
    {
        m_stateCache->SetClearDepth(values[k].depthStencil.depth);
        m_stateCache->SetClearStencil(static_cast<int32_t>(values[k].depthStencil.stencil));
        ++k;
        mask = GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    }
    uint64_t colors = flags & kColorBits;
    if (colors)
    {
        // Isolates the lowest set bit: 0110 gives 0010. This first colour shares one glClear with
        // depth and stencil.
        const uint64_t bit = colors & (~colors + 1);
        SelectColor(rt, m_defaultDrawBuffers, bit);
        const float* c = values[k++].color;
        m_stateCache->SetClearColor(c[0], c[1], c[2], c[3]);
        colors &= ~bit;
        mask |= GL_COLOR_BUFFER_BIT;
    }
    // glClear obeys the write masks, so a mask left closed by an earlier draw would make the clear
    // do nothing. Only the masks of buffers being cleared are opened, through the cache so that
    // later state changes compare against the real values.
    if (mask & GL_DEPTH_BUFFER_BIT)
        m_stateCache->SetDepthMask(true);
    if (mask & GL_STENCIL_BUFFER_BIT)
    {
        m_stateCache->SetStencilWriteMask(GL_FRONT, 0xFF);
        m_stateCache->SetStencilWriteMask(GL_BACK, 0xFF);
    }
    if (mask & GL_COLOR_BUFFER_BIT)
        m_stateCache->SetColorMask(0x01010101u);
    if (mask)
        glClear(mask);
    // GL has a single clear colour, so each further attachment with its own value needs its own
    // selection and glClear. Depth and stencil are left out of the mask here, being cleared
    // already.
    for (; colors; colors &= colors - 1)
    {
        const uint64_t bit = colors & (~colors + 1);
        SelectColor(rt, m_defaultDrawBuffers, bit);
        const float* c = values[k++].color;
        m_stateCache->SetClearColor(c[0], c[1], c[2], c[3]);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    m_stateCache->SetScissorTest(scissor);
    return true;
}

// Copies just the attachments that are asked for and present on both sides; the rest are skipped
// and the result is still true. A null source or destination means the default framebuffer.
bool AdapterGL::BlitRenderTarget(IRenderTarget* source, const Rect* sourceRect, IRenderTarget* destination,
                                 const Rect* destinationRect, uint64_t attachmentFlags, GfxResourceStateTransitionMode)
{
    if (!sourceRect || !destinationRect)
        return kelogerr("BlitRenderTarget: no rectangles");
    if (!CornersFit(*sourceRect) || !CornersFit(*destinationRect))
        return kelogerr("BlitRenderTarget: a rectangle reaches past the int32 range");
    if (frameStatistics)
        ++frameStatistics->blitRenderTarget;
    auto* from = static_cast<RenderTargetGL*>(source);
    auto* to = static_cast<RenderTargetGL*>(destination);
    const uint64_t fromSet = from ? from->GetDesc()->attachments : m_defaultAttachments;
    const uint64_t toSet = to ? to->GetDesc()->attachments : m_defaultAttachments;
    // The scissor test would also cut off the destination of a blit, so it is off for the
    // duration.
    const bool scissor = m_stateCache->SetScissorTest(false);
    m_stateCache->BindFramebuffer(kFramebufferRead, from ? from->framebuffer : 0);
    m_stateCache->BindFramebuffer(kFramebufferDraw, to ? to->framebuffer : 0);
    if (m_settings.debugLevel >= 4)
    {
        if ((attachmentFlags & fromSet) != attachmentFlags)
            KE_LOG_WARN("Source render target ({}) does not have all the attachments specified in the blit operation "
                        "({}). Additional attachment flags will be ignored.",
                        fromSet, attachmentFlags);
        if ((attachmentFlags & toSet) != attachmentFlags)
            KE_LOG_WARN("Destination render target ({}) does not have all the attachments specified in the blit "
                        "operation ({}). Additional attachment flags will be ignored.",
                        toSet, attachmentFlags);
    }
    const uint64_t flags = attachmentFlags & fromSet & toSet;
    const Rect& s = *sourceRect;
    const Rect& d = *destinationRect;
    // GL takes two corners, not an extent, so a negative width or height swaps them and mirrors
    // the image. The int32 sums cannot overflow after the CornersFit checks above.
    const auto blit = [&](GLbitfield mask, GLenum filter) {
        glBlitFramebuffer(s.x, s.y, s.x + s.width, s.y + s.height, d.x, d.y, d.x + d.width, d.y + d.height, mask,
                          filter);
    };
    // GL rejects a depth or stencil blit with any filter but GL_NEAREST. The combined flag already
    // copies depth, hence the else.
    if (flags & Bits(RTAttachmentFlags::DepthAndStencil))
        blit(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT, GL_NEAREST);
    else if (flags & Bits(RTAttachmentFlags::Depth))
        blit(GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    // A blit reads from one colour buffer, so each colour is copied by itself, from an attachment
    // to the one of the same number.
    for (uint64_t colors = flags & kColorBits; colors; colors &= colors - 1)
    {
        const uint64_t bit = colors & (~colors + 1);
        glReadBuffer(from ? GL_COLOR_ATTACHMENT0 + ColorIndex(bit) : GL_BACK);
        SelectColor(to, m_defaultDrawBuffers, bit);
        blit(GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    m_stateCache->SetScissorTest(scissor);
    return true;
}

void AdapterGL::SetViewport(const ViewportState* state)
{
    if (!state)
        return;
    // GL refuses a negative extent and keeps the previous rectangle, so
    // draws would land where the last one allowed: an empty one allows none.
    const auto extent = [](int32_t value) { return std::max(value, 0); };
    const Rect& viewport = state->viewport;
    glViewport(viewport.x, viewport.y, extent(viewport.width), extent(viewport.height));
    m_stateCache->SetScissorTest(state->scissorEnabled);
    const Rect& scissor = state->scissor;
    // The rectangle has no effect while the test is off, so it is sent only when enabled.
    if (state->scissorEnabled)
        glScissor(scissor.x, scissor.y, extent(scissor.width), extent(scissor.height));
}

void AdapterGL::RenderTargetDestroyed(RenderTargetGL& target)
{
    // Zeroing the field makes a second call return early, and a target with name 0 has nothing to
    // delete.
    const GLuint name = std::exchange(target.framebuffer, 0);
    if (name == 0)
        return;
    // GL may hand a deleted name out again. If the cache still took it for bound, the bind of a
    // new framebuffer with that number could be skipped.
    m_stateCache->ForgetFramebuffer(name);
    glDeleteFramebuffers(1, &name);
}
} // namespace ke::graphics
