#pragma once

// An independent ETC2 decoder for the tests: Mesa's llvmpipe, reached
// through EGL without a window (EGL_MESA_platform_surfaceless and a
// surfaceless desktop OpenGL context). Blocks are uploaded as
// GL_COMPRESSED_RGB8_PUNCHTHROUGH_ALPHA1_ETC2 and read back with
// glGetTexImage as RGBA bytes, block row 0 first. The same context reads
// packed R10G10B10A2 texels (GL_UNSIGNED_INT_10_10_10_2: red in the top ten
// bits) back as floats. Nothing when no such context can be made on this
// machine.

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace ke::test
{
class EglEtc2Decoder
{
public:
    EglEtc2Decoder()
    {
        const auto getPlatformDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getPlatformDisplay)
            return;
        m_display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr))
        {
            m_display = EGL_NO_DISPLAY;
            return;
        }
        if (!eglBindAPI(EGL_OPENGL_API))
            return;
        const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (!eglChooseConfig(m_display, attributes, &config, 1, &count) || count < 1)
            return;
        m_context = eglCreateContext(m_display, config, EGL_NO_CONTEXT, nullptr);
        if (m_context == EGL_NO_CONTEXT || !eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context))
            return;
        m_genTextures = reinterpret_cast<GenTextures>(eglGetProcAddress("glGenTextures"));
        m_deleteTextures = reinterpret_cast<DeleteTextures>(eglGetProcAddress("glDeleteTextures"));
        m_bindTexture = reinterpret_cast<BindTexture>(eglGetProcAddress("glBindTexture"));
        m_compressedTexImage2D = reinterpret_cast<CompressedTexImage2D>(eglGetProcAddress("glCompressedTexImage2D"));
        m_getTexImage = reinterpret_cast<GetTexImage>(eglGetProcAddress("glGetTexImage"));
        m_pixelStorei = reinterpret_cast<PixelStorei>(eglGetProcAddress("glPixelStorei"));
        m_getError = reinterpret_cast<GetError>(eglGetProcAddress("glGetError"));
        m_texImage2D = reinterpret_cast<TexImage2D>(eglGetProcAddress("glTexImage2D"));
        m_ready = m_genTextures && m_deleteTextures && m_bindTexture && m_compressedTexImage2D && m_getTexImage &&
                  m_pixelStorei && m_getError && m_texImage2D;
    }

    ~EglEtc2Decoder()
    {
        if (m_context != EGL_NO_CONTEXT)
        {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(m_display, m_context);
        }
        // The display stays initialised: terminating it unloads Mesa's
        // driver, whose few start-up allocations would then be reported as
        // leaks of an unknown module rather than of the driver.
    }

    EglEtc2Decoder(const EglEtc2Decoder&) = delete;
    EglEtc2Decoder& operator=(const EglEtc2Decoder&) = delete;

    bool Ready() const { return m_ready; }

    // width x height RGBA bytes of the blocks, or nothing when GL refused.
    std::optional<std::vector<uint8_t>> Decode(const std::vector<uint8_t>& blocks, int width, int height) const
    {
        constexpr unsigned kPunchThroughEtc2 = 0x9276;
        constexpr unsigned kUnsignedByte = 0x1401;
        constexpr unsigned kPackAlignment = 0x0D05;
        return ReadBack<uint8_t>(size_t(width) * height * 4, kUnsignedByte, [&](unsigned target) {
            m_compressedTexImage2D(target, 0, kPunchThroughEtc2, width, height, 0, int(blocks.size()), blocks.data());
            m_pixelStorei(kPackAlignment, 1);
        });
    }

    // RGBA floats of width x 1 packed R10G10B10A2 texels uploaded to an
    // RGB10_A2 texture, or nothing when GL refused.
    std::optional<std::vector<float>> ReadRgb10A2(const std::vector<uint32_t>& texels) const
    {
        constexpr unsigned kRgb10A2 = 0x8059;
        constexpr unsigned kPacked1010102 = 0x8036;
        constexpr unsigned kFloat = 0x1406;
        constexpr unsigned kUnpackAlignment = 0x0CF5;
        return ReadBack<float>(texels.size() * 4, kFloat, [&](unsigned target) {
            m_pixelStorei(kUnpackAlignment, 4);
            m_texImage2D(target, 0, int(kRgb10A2), int(texels.size()), 1, 0, kRgba, kPacked1010102, texels.data());
        });
    }

private:
    static constexpr unsigned kTexture2D = 0x0DE1;
    static constexpr unsigned kRgba = 0x1908;

    // A texture that upload fills, read back as count RGBA values of the
    // type and deleted; nothing when GL reported an error.
    template <typename Value, typename Upload>
    std::optional<std::vector<Value>> ReadBack(size_t count, unsigned type, Upload upload) const
    {
        if (!m_ready)
            return std::nullopt;
        unsigned texture = 0;
        m_genTextures(1, &texture);
        m_bindTexture(kTexture2D, texture);
        upload(kTexture2D);
        std::vector<Value> pixels(count);
        m_getTexImage(kTexture2D, 0, kRgba, type, pixels.data());
        const bool ok = m_getError() == 0;
        m_deleteTextures(1, &texture);
        if (!ok)
            return std::nullopt;
        return pixels;
    }

    using TexImage2D = void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
    using GenTextures = void (*)(int, unsigned*);
    using DeleteTextures = void (*)(int, const unsigned*);
    using BindTexture = void (*)(unsigned, unsigned);
    using CompressedTexImage2D = void (*)(unsigned, int, unsigned, int, int, int, int, const void*);
    using GetTexImage = void (*)(unsigned, int, unsigned, unsigned, void*);
    using PixelStorei = void (*)(unsigned, int);
    using GetError = unsigned (*)();

    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    GenTextures m_genTextures = nullptr;
    DeleteTextures m_deleteTextures = nullptr;
    BindTexture m_bindTexture = nullptr;
    CompressedTexImage2D m_compressedTexImage2D = nullptr;
    GetTexImage m_getTexImage = nullptr;
    PixelStorei m_pixelStorei = nullptr;
    GetError m_getError = nullptr;
    TexImage2D m_texImage2D = nullptr;
    bool m_ready = false;
};
} // namespace ke::test
