// The OpenGL state cache against a live llvmpipe context: what it skips,
// what it forgets, and what Refresh sends.

#include "Graphics/Private/GL/StateCacheGL.h"

#include "Graphics/Private/GL/AdapterGL.h"
#include "Graphics/Private/GL/GLAdapterFixture.h"

#include <functional>
#include <utility>
#include <vector>

namespace ke::test
{
namespace
{
using namespace ke::graphics;

class StateCacheGLTest : public GLAdapterFixture
{
protected:
    StateCacheGL& Cache() { return static_cast<AdapterGL&>(*adapter).GetStateCache(); }
};

TEST_F(StateCacheGLTest, RepeatedBindingsAreSkippedOnlyWhileEnabled)
{
    MakeAdapter();
    GLuint textures[2] = {};
    gl::glGenTextures(2, textures);
    for (const bool enabled : {true, false})
    {
        Cache().enabled = enabled;
        CallCounter<gl::glBindTexture> binds;
        CallCounter<gl::glActiveTexture> units;
        Cache().BindTexture(3, gl::TextureKind::Texture2D, textures[0]);
        Cache().BindTexture(3, gl::TextureKind::Texture2D, textures[0]);
        EXPECT_EQ(binds.Calls(), enabled ? 1 : 2);
        Cache().BindTexture(4, gl::TextureKind::Texture2D, textures[0]); // another unit switches first
        EXPECT_EQ(units.Calls(), enabled ? 2 : 3);
        Cache().ForgetTexture(gl::TextureKind::Texture2D, textures[0]);
    }
    Cache().enabled = true;
    gl::glDeleteTextures(2, textures);

    // A range binding is also the kind's generic binding.
    GLuint buffer = 0;
    gl::glGenBuffers(1, &buffer);
    Cache().BindBufferRange(gl::BufferKind::Uniform, 3, buffer, 0, 16);
    CallCounter<gl::glBindBuffer> buffers;
    Cache().BindBuffer(gl::BufferKind::Uniform, buffer);
    EXPECT_EQ(buffers.Calls(), 0);
    Cache().ForgetBuffer(buffer);
    gl::glDeleteBuffers(1, &buffer);

    // Drawing to one half leaves the other recorded as it was.
    Cache().BindFramebuffer(gl::kFramebufferRead, 0);
    GLuint framebuffer = 0;
    gl::glGenFramebuffers(1, &framebuffer);
    Cache().BindFramebuffer(gl::kFramebufferDraw, framebuffer);
    EXPECT_EQ(Cache().GetFramebufferBindings(), uint64_t{framebuffer});
    Cache().ForgetFramebuffer(framebuffer);
    EXPECT_EQ(Cache().GetFramebufferBindings(), 0u);
    gl::glDeleteFramebuffers(1, &framebuffer);
}

// ForgetBuffer looks only as far as the highest slot ever bound: every slot
// the buffer held, low or high, is forgotten, so binding it again is sent.
TEST_F(StateCacheGLTest, AForgottenBufferLeavesEverySlotItHeld)
{
    MakeAdapter();
    GLuint buffer = 0;
    gl::glGenBuffers(1, &buffer);
    Cache().BindBuffer(gl::BufferKind::Array, buffer);
    gl::glBufferData(GL_ARRAY_BUFFER, 256, nullptr, GL_STATIC_DRAW);
    const struct
    {
        gl::BufferKind kind;
        uint32_t slot;
    } ranges[] = {{gl::BufferKind::Uniform, 0}, {gl::BufferKind::Uniform, 7}, {gl::BufferKind::ShaderStorage, 5}};
    StateCacheGL::AttribPointer pointer;
    pointer.buffer = buffer;
    pointer.type = GL_FLOAT;
    pointer.normalized = false;
    pointer.stride = 16;
    const uint32_t locations[] = {0, 3};
    for (const auto& range : ranges)
        Cache().BindBufferRange(range.kind, range.slot, buffer, 0, 16);
    for (const uint32_t location : locations)
        Cache().SetVertexAttribPointer(location, pointer);
    Cache().ForgetBuffer(buffer);

    for (const auto& range : ranges)
    {
        CallCounter<gl::glBindBufferRange> binds;
        Cache().BindBufferRange(range.kind, range.slot, buffer, 0, 16);
        EXPECT_EQ(binds.Calls(), 1) << range.slot;
    }
    Cache().BindBuffer(gl::BufferKind::Array, buffer);
    for (const uint32_t location : locations)
    {
        CallCounter<gl::glVertexAttribPointer> pointers;
        Cache().SetVertexAttribPointer(location, pointer);
        EXPECT_EQ(pointers.Calls(), 1) << location;
    }
    Cache().ForgetBuffer(buffer);
    gl::glDeleteBuffers(1, &buffer);
}

TEST_F(StateCacheGLTest, ADeletedSamplerLeavesTheSamplerMap)
{
    IAdapter& gl = MakeAdapter();
    SamplerDesc desc;
    RefPtr<ISampler> sampler(gl.CreateSampler(&desc, "s"));
    Cache().BindSampler(2, static_cast<SamplerGL*>(sampler.Get())->glName);
    EXPECT_TRUE(Cache().HasSamplerBinding(2));
    sampler.Reset();
    EXPECT_FALSE(Cache().HasSamplerBinding(2));
    // A new sampler that GL gives the same name is bound again.
    RefPtr<ISampler> next(gl.CreateSampler(&desc, "t"));
    CallCounter<gl::glBindSampler> binds;
    Cache().BindSampler(2, static_cast<SamplerGL*>(next.Get())->glName);
    EXPECT_EQ(binds.Calls(), 1);
}

// A VR runtime's image is wrapped, not owned: the runtime deletes it after
// the wrapper has gone, GL unbinds it, and the record must follow, or a
// texture GL later gives the same name would look bound already.
TEST_F(StateCacheGLTest, AReleasedRuntimeTextureLeavesTheTextureBindings)
{
    IAdapter& gl = MakeAdapter();
    GLuint name = 0;
    gl::glGenTextures(1, &name);
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = 4;
    RefPtr<ITexture> wrapper(new TextureGL(&static_cast<AdapterGL&>(gl), desc, "runtime image", name, false, true));
    Cache().BindTexture(2, gl::TextureKind::Texture2D, name);
    wrapper.Reset();
    gl::glDeleteTextures(1, &name);
    GLint bound = -1;
    gl::glActiveTexture(GL_TEXTURE2);
    gl::glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, 0);
    EXPECT_EQ(Cache().TextureOnActiveUnit(gl::TextureKind::Texture2D), 0u);
}

// A draw binds its textures unit by unit while it asks for them; a texture
// made, written, read or given mipmaps between two of those bindings (one
// made on its first use) leaves the unit bound just before it as it was.
TEST_F(StateCacheGLTest, EditingATextureLeavesTheActiveUnitsTexture)
{
    IAdapter& gl = MakeAdapter();
    GLuint drawn = 0;
    gl::glGenTextures(1, &drawn);
    TextureDesc desc;
    desc.type = TextureType::Texture2D;
    desc.format = PixelFormat::RGBA8888;
    desc.width = desc.height = 4;
    desc.mipCount = 3;
    desc.usage = Bits(GfxITextureUsage::UsageSampledBIT) | Bits(GfxITextureUsage::UsageTransferDstBIT) |
                 Bits(GfxITextureUsage::UsageTransferSrcBIT);
    std::vector<uint8_t> texels((16 + 4 + 1) * 4, 255);
    RefPtr<ITexture> edited;
    const TextureRegion whole{0, 4, 0, 4, 0, 1};
    const std::pair<const char*, std::function<bool()>> edits[] = {
        {"create", [&] { edited.Reset(gl.CreateTexture(&desc, PixelFormat::Unknown, texels.data(), false, "e"));
                         return static_cast<bool>(edited); }},
        {"write", [&] { return gl.WriteTexture(edited.Get(), &whole, 0, 1, PixelFormat::Unknown, texels.data(), 0); }},
        {"read", [&] { return gl.ReadTexture(edited.Get(), &whole, 0, 1, PixelFormat::Unknown, texels.data(), 0); }},
        {"mipmaps", [&] { return gl.GenerateMipMaps(edited.Get()); }},
    };
    for (const auto& [name, edit] : edits)
    {
        SCOPED_TRACE(name);
        Cache().BindTexture(5, gl::TextureKind::Texture2D, drawn);
        ASSERT_TRUE(edit());
        GLint unit = 0;
        GLint bound = 0;
        gl::glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        gl::glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(unit, GL_TEXTURE0 + 5);
        EXPECT_EQ(static_cast<GLuint>(bound), drawn);
    }
    edited.Reset();
    Cache().ForgetTexture(gl::TextureKind::Texture2D, drawn);
    gl::glDeleteTextures(1, &drawn);
}

TEST_F(StateCacheGLTest, RefreshPointsEachAttributeAtItsOwnBuffer)
{
    MakeAdapter();
    GLuint buffers[2] = {};
    gl::glGenBuffers(2, buffers);
    for (GLuint buffer : buffers)
    {
        gl::glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl::glBufferData(GL_ARRAY_BUFFER, 64, nullptr, GL_STATIC_DRAW);
    }
    StateCacheGL::AttribPointer pointer;
    pointer.type = GL_FLOAT;
    pointer.normalized = false;
    pointer.stride = 16;
    for (uint32_t location : {0u, 1u})
    {
        pointer.buffer = buffers[location];
        Cache().BindBuffer(gl::BufferKind::Array, buffers[location]);
        Cache().SetVertexAttribPointer(location, pointer);
    }
    Cache().Refresh();
    for (uint32_t location : {0u, 1u})
    {
        GLint bound = 0;
        gl::glGetVertexAttribiv(location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), buffers[location]) << location;
    }
    for (GLuint buffer : buffers)
        Cache().ForgetBuffer(buffer);
    gl::glDeleteBuffers(2, buffers);
}
} // namespace
} // namespace ke::test
