// The OpenGL adapter's VR hand-over: texture wrappers over an OpenXR
// runtime's swap-chain images through the OpenXR loader and over the Oculus
// table's swap chains and mirror, and eye images handed to the OpenVR
// compositor through the OpenVR table.

#include "Core/System/Log.h"
#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/OculusRuntime.h"
#include "Graphics/OpenVRRuntime.h"
#include "Graphics/Private/GL/GLFunctions.h"

#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <fmt/format.h>

namespace ke::graphics
{
using namespace gl;

namespace
{
// The pixel format and usage of a wrapper over an image of the Oculus
// runtime's format; Unknown and no usage for a format without a match.
void OculusFormat(int32_t runtimeFormat, TextureDesc& desc)
{
    // The sRGB colour format is described as plain RGBA8888, so the desc does not record the sRGB
    // encoding. Each match carries a single attachment usage, colour or depth-stencil.
    switch (runtimeFormat)
    {
    case oculus::kFormatR8G8B8A8Srgb:
        desc.format = PixelFormat::RGBA8888;
        desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
        break;
    case oculus::kFormatD24S8:
        desc.format = PixelFormat::Depth24Stencil8;
        desc.usage = Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT);
        break;
    case oculus::kFormatD32F:
        desc.format = PixelFormat::Depth32;
        desc.usage = Bits(GfxITextureUsage::UsageDepthStencilAttachmentBIT);
        break;
    default:
        desc.format = PixelFormat::Unknown;
        desc.usage = 0;
        break;
    }
}
} // namespace

// The mirror is created first, then its GL name is fetched and wrapped. The returned value is the
// runtime's mirror handle, not the wrapper, which comes back through texture; null means that
// nothing was left behind.
void* AdapterGL::OculusCreateMirrorTexture(ITexture** texture, void* session, const oculus::MirrorTextureDesc& desc)
{
    // Cleared before any runtime call, so both failure returns leave the caller with null instead
    // of a stale pointer.
    if (texture)
        *texture = nullptr;
    oculus::Runtime& runtime = oculus::Active();
    void* mirror = nullptr;
    if (runtime.createMirrorTextureWithOptionsGL(session, desc, mirror) < 0 || mirror == nullptr)
    {
        KE_LOG_ERROR("ovr_CreateMirrorTextureWithOptionsGL failed");
        return nullptr;
    }
    uint32_t name = 0;
    if (runtime.getMirrorTextureBufferGL(session, mirror, name) < 0)
    {
        KE_LOG_ERROR("ovr_GetMirrorTextureBufferGL failed");
        // The mirror already exists at this point, and a null return gives the caller no handle to
        // destroy it with.
        runtime.destroyMirrorTexture(session, mirror);
        return nullptr;
    }
    TextureDesc textureDesc;
    textureDesc.type = TextureType::Texture2D;
    // A format without a match is still wrapped here, as Unknown with no usage, whereas
    // OculusCreateTextureChain turns it down.
    OculusFormat(desc.format, textureDesc);
    textureDesc.width = static_cast<uint32_t>(desc.width);
    textureDesc.height = static_cast<uint32_t>(desc.height);
    textureDesc.depth = 1;
    textureDesc.layerCount = 1;
    textureDesc.mipCount = 1;
    textureDesc.optimalTiling = true;
    // The wrapper is optional: with a null texture the mirror is still made and its handle
    // returned.
    if (texture)
        *texture = new TextureGL(this, textureDesc, "Oculus mirror texture", name, false, true);
    return mirror;
}

// Checks the format before asking the runtime for anything, then creates the chain, reads its
// length and wraps each image. On every null return textures is empty.
void* AdapterGL::OculusCreateTextureChain(std::vector<RefPtr<ITexture>>& textures, void* session, bool multiView,
                                          const oculus::TextureSwapChainDesc& desc)
{
    // Drops whatever references the caller passed in, even if the creation then fails.
    textures.clear();
    TextureDesc textureDesc;
    OculusFormat(desc.format, textureDesc);
    // Images of no known format could never be rendered into.
    if (textureDesc.format == PixelFormat::Unknown)
        return nullptr;
    oculus::Runtime& runtime = oculus::Active();
    void* chain = nullptr;
    int32_t length = 0;
    if (runtime.createTextureSwapChainGL(session, desc, chain) < 0 || chain == nullptr)
        return nullptr;
    // The caller gets no handle to give back, so the chain goes back here.
    if (runtime.getTextureSwapChainLength(session, chain, length) < 0)
    {
        runtime.destroyTextureSwapChain(session, chain);
        return nullptr;
    }
    // Multi-view puts both views into one array image of 2 layers; otherwise each image has 1
    // layer. This follows the flag alone, so the flag has to agree with the chain that desc asks
    // the runtime for.
    textureDesc.type = multiView ? TextureType::Texture2DArray : TextureType::Texture2D;
    textureDesc.width = static_cast<uint32_t>(desc.width);
    textureDesc.height = static_cast<uint32_t>(desc.height);
    textureDesc.depth = 1;
    textureDesc.layerCount = multiView ? 2 : 1;
    textureDesc.mipCount = 1;
    textureDesc.optimalTiling = true;
    // Wrappers are appended in chain order, so textures[i] is the runtime's image i. A length of 3
    // gives #0, #1 and #2.
    for (int32_t i = 0; i < length; ++i)
    {
        uint32_t name = 0;
        runtime.getTextureSwapChainBufferGL(session, chain, i, name);
        const std::string textureName = fmt::format("Oculus swapchain texture #{}", i);
        textures.emplace_back(new TextureGL(this, textureDesc, textureName.c_str(), name, false, true));
    }
    return chain;
}

// Submits one eye's image. Eye 1 should come last in a frame, because the flush hangs on it.
bool AdapterGL::OpenVRSubmit(uint32_t eye, ITexture* texture)
{
    if (texture == nullptr)
        return false;
    // The cast is unchecked, so the texture must be a TextureGL. Any eye other than 0 is passed on
    // as 1.
    const uint32_t error = openvr::Active().submit(eye == 0 ? 0 : 1, static_cast<TextureGL*>(texture)->glName);
    // The compositor may have bound textures of its own.
    GetStateCache().UnbindTextureKind(TextureKind::Texture2D);
    // Flushing after eye 1 pushes the queued GL commands of both eyes to the driver once, without
    // waiting for them to finish.
    if (eye == 1)
        glFlush();
    // Lacking the focus is a normal state for a running application, so it does not count as a
    // failed submission.
    return error == 0 || error == openvr::kCompositorErrorDoNotHaveFocus;
}

// Picks the first entry of requested that the runtime also offers, so the caller's order is the
// priority and the runtime's order is ignored. If A, B, C are requested and the runtime lists C,
// B, the result is B. Without a common format, or when the listing fails, it is Unknown.
PixelFormat AdapterGL::OpenXRGetSwapchainFormat(void* session, const std::vector<PixelFormat>& requested)
{
    // A static_cast from void* compiles only where OpenXR handles are pointer types, as they are
    // in 64-bit builds.
    const auto xrSession = static_cast<XrSession>(session);
    KE_LOG_INFO("Requested swapchain formats (#{}):", requested.size());
    for (PixelFormat format : requested)
        KE_LOG_INFO(" {}", PixelFormatToString(format));
    // The usual OpenXR two-call pattern: a capacity of 0 asks for the count alone, and the second
    // call fills an array of that size.
    uint32_t count = 0;
    XrResult result = xrEnumerateSwapchainFormats(xrSession, 0, &count, nullptr);
    if (XR_FAILED(result))
    {
        KE_LOG_ERROR("XR error: {}", static_cast<int32_t>(result));
        count = 0;
    }
    std::vector<int64_t> formats(count);
    if (count)
    {
        result = xrEnumerateSwapchainFormats(xrSession, count, &count, formats.data());
        if (XR_FAILED(result))
        {
            KE_LOG_ERROR("XR error: {}", static_cast<int32_t>(result));
            formats.clear();
        }
    }
    KE_LOG_INFO("Supported swapchain formats (#{}):", formats.size());
    for (int64_t value : formats)
    {
        // OpenXR passes formats as 64-bit integers for the sake of all graphics APIs; GL enums fit
        // into 32 bits, so the cast loses nothing.
        const PixelFormat format = PixelFormatFromGL(static_cast<uint32_t>(value));
        if (format != PixelFormat::Unknown)
            KE_LOG_INFO(" {}", PixelFormatToString(format));
        else
            KE_LOG_INFO(" {}(GL const=0x{:X})", PixelFormatToString(PixelFormat::Unknown), value);
    }
    PixelFormat chosen = PixelFormat::Unknown;
    for (PixelFormat wanted : requested)
    {
        // An Unknown entry in requested can match a runtime format that the table lacks, but
        // chosen then stays Unknown and the search moves on to the next entry.
        for (int64_t value : formats)
            if (PixelFormatFromGL(static_cast<uint32_t>(value)) == wanted)
                chosen = wanted;
        if (chosen != PixelFormat::Unknown)
            break;
    }
    KE_LOG_INFO("Selected swapchain format={}", PixelFormatToString(chosen));
    return chosen;
}

// Creates the swapchain, lists its GL images and wraps each one. Null means that no swapchain
// exists. If only the listing fails, the handle is still returned and textures is empty.
void* AdapterGL::OpenXRCreateSwapchain(std::vector<RefPtr<ITexture>>& textures, void* session, PixelFormat format,
                                       uint32_t width, uint32_t height, uint32_t samples, uint32_t arraySize)
{
    textures.clear();
    XrSwapchainCreateInfo info{};
    info.type = XR_TYPE_SWAPCHAIN_CREATE_INFO;
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    // OpenXR expects a sized GL format here. Formats without one, such as the compressed ones,
    // would give 0.
    info.format = GetPixelFormatGL(format).sizedInternal;
    info.sampleCount = samples;
    info.width = width;
    info.height = height;
    // One face makes an ordinary 2D image; a cube map would take 6.
    info.faceCount = 1;
    info.arraySize = arraySize;
    info.mipCount = 1;
    XrSwapchain swapchain = XR_NULL_HANDLE;
    XrResult result = xrCreateSwapchain(static_cast<XrSession>(session), &info, &swapchain);
    if (XR_FAILED(result))
        KE_LOG_ERROR("XR error: {}", static_cast<int32_t>(result));
    uint32_t count = 0;
    result = xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr);
    if (XR_FAILED(result))
    {
        KE_LOG_ERROR("XR error: {}", static_cast<int32_t>(result));
        count = 0;
    }
    // The runtime requires type to be set in each element before the call, so the whole array is
    // filled from this blank. Its zeroed next pointer ends the extension chain.
    XrSwapchainImageOpenGLKHR blank{};
    blank.type = XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR;
    std::vector<XrSwapchainImageOpenGLKHR> images(count, blank);
    if (count)
    {
        result = xrEnumerateSwapchainImages(swapchain, count, &count,
                                            reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data()));
        if (XR_FAILED(result))
        {
            KE_LOG_ERROR("XR error: {}", static_cast<int32_t>(result));
            images.clear();
        }
    }
    if (swapchain == XR_NULL_HANDLE)
        return nullptr;
    TextureDesc desc;
    // An arraySize of 1 gives a plain 2D texture, 2 gives an array with a layer for each view.
    desc.type = arraySize < 2 ? TextureType::Texture2D : TextureType::Texture2DArray;
    desc.format = format;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.layerCount = arraySize;
    desc.mipCount = 1;
    desc.usage = Bits(GfxITextureUsage::UsageColorAttachmentBIT);
    desc.optimalTiling = true;
    textures.reserve(images.size());
    // The order is kept, so an index from xrAcquireSwapchainImage also selects the matching entry
    // of textures.
    for (size_t i = 0; i < images.size(); ++i)
    {
        const std::string name = fmt::format("OpenXR swapchain texture #{}", i);
        textures.emplace_back(new TextureGL(this, desc, name.c_str(), images[i].image, false, true));
    }
    return swapchain;
}
} // namespace ke::graphics
