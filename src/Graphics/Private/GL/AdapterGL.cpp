// The OpenGL adapter as a whole: start-up with its extensions, capabilities,
// limits and debugging, labels and debug regions, the frame start,
// presentation with its frame fences, and the destruction with its leak
// report.

#include "Graphics/Private/GL/AdapterGL.h"

#include "Core/KEType/KEType.h"
#include "Core/System/KELog.h"
#include "Core/System/Log.h"
#include "Graphics/Private/GL/GLFunctions.h"

#include <glslang/Public/ShaderLang.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace ke::graphics
{
using namespace gl;

namespace
{
// A plain global that Init reads when it is given a window. While it is null, Init gets no context
// and returns false, so it has to be set before CreateAdapterGL is called for a window.
GLContextFactory g_contextFactory = nullptr;

// Init passes its context to LoadExts as the opaque user pointer, and the cast here turns it back.
// The cast cannot check the type, so whatever goes in as user has to be an IGLContext pointer.
void* LookupThroughContext(const char* name, void* user)
{
    return static_cast<IGLContext*>(user)->GetProcAddress(name);
}

// Turns both a missing glGetString and a null result into an empty string, so InitCaps can log and
// parse the text without null checks.
const char* GLText(GLenum name)
{
    const GLubyte* text = glGetString ? glGetString(name) : nullptr;
    return text ? reinterpret_cast<const char*>(text) : "";
}

constexpr ShaderPrecisionType kPrecisionTypes[] = {
    ShaderPrecisionType::LowFloat, ShaderPrecisionType::MediumFloat, ShaderPrecisionType::HighFloat,
    ShaderPrecisionType::LowInt,   ShaderPrecisionType::MediumInt,   ShaderPrecisionType::HighInt,
};
// The pixel format of a window surface with these bits per channel.
PixelFormat SurfaceFormatOfBits(int red, int green, int blue, int alpha)
{
    // An entry matches only when all four bit counts are equal: 8, 8, 8, 8 gives RGBA8888 and 8,
    // 8, 8, 0 gives RGB888. Anything else, such as 10, 10, 10, 0, ends as Unknown, which
    // QuerySwapChainInfo reports as a failure.
    const struct
    {
        int bits[4];
        PixelFormat format;
    } kFormats[] = {{{8, 8, 8, 8}, PixelFormat::RGBA8888},  {{8, 8, 8, 0}, PixelFormat::RGB888},
                    {{10, 10, 10, 2}, PixelFormat::RGB10A2}, {{4, 4, 4, 4}, PixelFormat::RGBA4444},
                    {{5, 6, 5, 0}, PixelFormat::RGB565},     {{5, 5, 5, 1}, PixelFormat::RGBA5551}};
    for (const auto& entry : kFormats)
        if (entry.bits[0] == red && entry.bits[1] == green && entry.bits[2] == blue && entry.bits[3] == alpha)
            return entry.format;
    return PixelFormat::Unknown;
}

// InitCaps indexes this array with the numeric value of a ShaderPrecisionType, so the names have
// to stay in the order of that enum.
constexpr const char* kPrecisionNames[] = {"LowFloat", "MediumFloat", "HighFloat", "LowInt", "MediumInt", "HighInt"};
} // namespace

void SetGLContextFactory(GLContextFactory factory)
{
    g_contextFactory = factory;
}

GLContextFactory GetGLContextFactory()
{
    return g_contextFactory;
}

// No GL call is possible yet, because the context is created in Init. The glslang start-up here is
// paired with the shutdown in the destructor, which also runs when Init fails, since
// CreateAdapterGL then deletes the adapter.
AdapterGL::AdapterGL()
    : m_stateCache(std::make_unique<StateCacheGL>(*this)),
      m_programCache(std::make_unique<ShaderProgramCacheGL>(*this))
{
    glslang::InitializeProcess();
}

// GL objects can be deleted only while their context exists, so the context goes last. The
// registered shaders, samplers, textures and buffers are not deleted as C++ objects: only their GL
// names are released and set to 0, so one that outlives the adapter no longer carries a dead name.
AdapterGL::~AdapterGL()
{
    glslang::FinalizeProcess();
    m_renderTarget.Reset();
    // Writes still pending are dropped here; no FlushPendingWrite sends them to GL.
    m_pendingWrites = {};
    // Without a context, as after a failed Init, the GL functions were not loaded through
    // LoadExts, so all GL clean-up is skipped.
    if (m_context)
    {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &m_vertexArray);
        for (auto& [frame, sync] : m_frameFences)
            glDeleteSync(static_cast<GLsync>(sync));
        m_frameFences.clear();
        for (ShaderGL* shader : m_shaders)
            glDeleteShader(std::exchange(shader->glName, 0));
        for (SamplerGL* sampler : m_samplers)
        {
            // The cache is told before the name is deleted. GL may hand the same number out again,
            // and a binding remembered for the old object would then pass for the new one. The
            // textures and buffers below follow the same order.
            m_stateCache->ForgetSampler(sampler->glName);
            const GLuint name = std::exchange(sampler->glName, 0);
            glDeleteSamplers(1, &name);
        }
        for (TextureGL* texture : m_textures)
        {
            m_stateCache->ForgetTexture(texture->GetKind(), texture->glName);
            const GLuint name = std::exchange(texture->glName, 0);
            glDeleteTextures(1, &name);
        }
        for (BufferGL* buffer : m_buffers)
        {
            m_stateCache->ForgetBuffer(buffer->glName);
            const GLuint name = std::exchange(buffer->glName, 0);
            glDeleteBuffers(1, &name);
        }
        m_programCache->Clear();
        // Runs after every deletion above, so the names it reports are ones that nothing here
        // released. Its result is not used; the log is the outcome.
        CheckResources();
    }
    m_shaders.clear();
    m_samplers.clear();
    m_textures.clear();
    m_buffers.clear();
    m_programCache.reset();
    m_context.reset();
}

// The caller owns the returned adapter. A null result means that Init failed and that the
// half-built adapter is already destroyed.
IAdapter* CreateAdapterGL(const AdapterDesc& desc)
{
    auto* adapter = new AdapterGL();
    if (!adapter->Init(desc))
    {
        KE_LOG_ERROR("Failed to initialize OpenGL adapter");
        delete adapter;
        return nullptr;
    }
    return adapter;
}

// The order matters: the context comes first, then the function pointers, then everything that
// calls GL. InitExtensions has to run before the vertex attribute flags are sized, because it
// reads that limit. A false result comes only from a missing context.
bool AdapterGL::Init(const AdapterDesc& desc)
{
    const GraphicsOptions& options = desc.options;
    m_forceStateRefresh = options.forceGLStateRefresh;
    KELog::Get().SetString("Renderer/TypeGL", "Linux GL");

    GLContextRequest request;
    // Stencil is requested only together with depth: DepthOnly asks for 24 and 0 bits,
    // DepthAndStencil for 24 and 8, and any other mode for 0 and 0.
    const bool depth = options.depthBufferMode == DepthBufferMode::DepthOnly ||
                       options.depthBufferMode == DepthBufferMode::DepthAndStencil;
    const bool stencil = options.depthBufferMode == DepthBufferMode::DepthAndStencil;
    // Xvfb has no 32-bit depth configuration: 24 bits is what is asked for.
    request.depthBits = depth ? 24 : 0;
    request.stencilBits = stencil ? 8 : 0;
    // Level 1 needs no debug context, since it covers only labels, regions and markers. The
    // message callback starts at level 2, matching the test in InitDebugging.
    request.debug = options.debugLevel > 1;
    request.vsync = options.vsyncMode;
    // A window needs the window system's context; only windowless runs draw
    // without a default framebuffer.
    if (desc.window || desc.nativeWindow)
        m_context = g_contextFactory ? g_contextFactory(desc, request) : nullptr;
    else
        m_context = CreateSurfacelessGLContext(request);
    if (!m_context)
    {
        KE_LOG_ERROR("Failed to initialize OpenGL context");
        return false;
    }
    // The lookup goes through the context just made, so no GL function may be called before this
    // line.
    LoadExts(&LookupThroughContext, m_context.get());

    // The mask describes what the default framebuffer holds. It is built from the requested depth
    // mode and then cleared to 0 if the context has no default framebuffer at all.
    m_defaultAttachments = Bits(RTAttachmentFlags::Color0);
    if (options.depthBufferMode == DepthBufferMode::DepthOnly)
        m_defaultAttachments |= Bits(RTAttachmentFlags::Depth);
    if (options.depthBufferMode == DepthBufferMode::DepthAndStencil)
        m_defaultAttachments |= Bits(RTAttachmentFlags::DepthAndStencil);
    if (!m_context->HasDefaultFramebuffer())
        m_defaultAttachments = 0;

    // A core profile context rejects vertex attribute set-up and draws while no vertex array is
    // bound. This one array serves the whole adapter, and BeginFrame binds it again.
    glGenVertexArrays(1, &m_vertexArray);
    glBindVertexArray(m_vertexArray);
    InitExtensions();
    const uint8_t level = InitDebugging(options.debugLevel);
    // The stored level is the one InitDebugging settled on, which can differ from the requested
    // one; the label and region methods test this value.
    m_settings = {0, 0, level, static_cast<uint8_t>(options.preferAsyncBufferTransfers ? 1 : 0)};
    // One flag per vertex attribute slot, all unclaimed at first. InitCaps has filled the limit by
    // now, and the clamp keeps a negative value from becoming a huge size.
    m_claimed.assign(static_cast<size_t>(std::max(0, maxVertexAttribs)), false);
    m_stateCache->Reset();
    m_stateCache->enabled = options.stateCache;
    // GL starts with the window's viewport; stating it lets a trace replay
    // size its window.
    int width = 0;
    int height = 0;
    if (m_context->GetDrawableSize(width, height))
        glViewport(0, 0, width, height);
    return true;
}

// Extensions are read one by one by index, since a core profile no longer returns them as a single
// string. The set has to be complete before InitCaps, which decides many capabilities from it.
void AdapterGL::InitExtensions()
{
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
    {
        const GLubyte* name = glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i));
        if (!name)
        {
            KE_LOG_WARN("invalid extesion name");
            continue;
        }
        m_extensions.insert(reinterpret_cast<const char*>(name));
    }
    InitCaps();
}

// The condition acts as a gate: when it is false the result is false whatever the version. On a
// 4.1 context a test for 4.2 fails because the majors are equal and 1 is below 2, while a test for
// 3.2 passes on the major number alone.
bool AdapterGL::IsVersionAtLeast(bool condition, int major, int minor) const
{
    return condition && (m_versionMajor > major || (m_versionMajor == major && m_versionMinor >= minor));
}

// The bound is inclusive, so a 4.2 context passes both this test and IsVersionAtLeast for 4.2.
bool AdapterGL::IsVersionAtMost(bool condition, int major, int minor) const
{
    return condition && (m_versionMajor < major || (m_versionMajor == major && m_versionMinor <= minor));
}

// The version has to be parsed first, because the capability tests below compare against it. Most
// capabilities are granted either by the version that made a feature core or by an extension that
// offers it earlier.
void AdapterGL::InitCaps()
{
    const char* version = GLText(GL_VERSION);
    KE_LOG_INFO("Renderer: {}", GLText(GL_RENDERER));
    KE_LOG_INFO("Vendor: {}", GLText(GL_VENDOR));
    KE_LOG_INFO("Version: {}", version);
    // The prefix is exactly 10 characters long, so "OpenGL ES 3.2" is parsed from "3.2".
    if (std::strncmp(version, "OpenGL ES ", 10) == 0)
        version += 10;
    int major = 0;
    int minor = 0;
    // The suppressed character swallows the dot and is not counted, so "4.6.0" yields 4 and 6 with
    // a result of 2. With an empty or odd string the result differs and the version members keep
    // their earlier values.
    if (std::sscanf(version, "%d%*c%d", &major, &minor) == 2)
    {
        m_versionMajor = major;
        m_versionMinor = minor;
    }
    m_shaderVersion = "#version 330 core\n";

    uint32_t drawing = 0;
    if (IsVersionAtLeast(true, 4, 2) || HasAnyExtension("GL_ARB_base_instance", "GL_EXT_base_instance"))
        drawing |= Bits(DrawingCommandsFlags::BaseInstance) | Bits(DrawingCommandsFlags::BaseVertexBaseInstance);
    if (IsVersionAtLeast(true, 3, 2) ||
        HasAnyExtension("GL_ARB_draw_elements_base_vertex", "GL_EXT_draw_elements_base_vertex") ||
        HasExtension("GL_OES_draw_elements_base_vertex"))
        drawing |= Bits(DrawingCommandsFlags::BaseVertex);
    m_caps.drawingCommands = drawing;

    using P = PixelFormat;
    auto& supported = m_caps.pixelFormatSupported;
    // Everything starts as unsupported, so a format that no mark call below names stays that way.
    supported.fill(false);
    const auto mark = [&](std::initializer_list<P> formats, bool value) {
        for (P format : formats)
            supported[static_cast<size_t>(format)] = value;
    };
    mark({P::Unknown, P::RGB888, P::RGBA8888, P::RGB565, P::RGBA5551, P::RGBA4444, P::RGB10A2}, true);
    mark({P::BGRA8888}, HasExtension("GL_EXT_texture_format_BGRA8888"));
    mark({P::SRGB888, P::SRGB888A8}, HasAnyExtension("GL_EXT_texture_sRGB", "GL_EXT_sRGB"));
    mark({P::Depth16, P::Depth24, P::Depth32, P::Depth24Stencil8, P::Depth32Stencil8X24, P::A8}, true);
    mark({P::RGB16U, P::RGBA16U, P::R32f, P::RGB32f, P::RGBA32f, P::R16f, P::RGB16f, P::RGBA16f}, true);
    const bool s3tc = HasAnyExtension("GL_EXT_texture_compression_s3tc", "GL_WEBGL_compressed_texture_s3tc");
    mark({P::DXT1, P::DXT1_with_ALPHA}, s3tc || HasExtension("GL_EXT_texture_compression_dxt1"));
    mark({P::DXT3, P::DXT5}, s3tc);
    mark({P::ATC_RGB, P::ATC_RGBEA, P::ATC_RGBIA},
         HasAnyExtension("GL_AMD_compressed_ATC_texture", "GL_ATI_compressed_texture_atitc") ||
             HasExtension("GL_ATI_texture_compression_atitc"));
    mark({P::ETC_RGB}, HasExtension("GL_OES_compressed_ETC1_RGB8_texture"));
    const bool etc2 = HasAnyExtension("GL_ARB_ES3_compatibility", "GL_WEBGL_compressed_texture_etc");
    mark({P::ETC2_RGB}, etc2 || HasExtension("GL_OES_compressed_ETC2_RGB8_texture"));
    mark({P::ETC2_RGBA_PUNCHTHROUGH_ALPHA}, etc2 || HasExtension("GL_OES_compressed_ETC2_punchthroughA_RGBA8_texture"));
    mark({P::ETC2_RGBA}, etc2 || HasExtension("GL_OES_compressed_ETC2_RGBA8_texture"));
    mark({P::PVRTC4_RGB, P::PVRTC2_RGB, P::PVRTC4_RGBA, P::PVRTC2_RGBA}, HasExtension("GL_IMG_texture_compression_pvrtc"));
    mark({P::Int8, P::Int16, P::Int32, P::UInt8, P::UInt16, P::UInt32}, true);

    GLint compressedCount = 0;
    glGetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &compressedCount);
    std::vector<GLint> compressed(static_cast<size_t>(std::max(0, compressedCount)));
    if (!compressed.empty())
        glGetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, compressed.data());
    // This is only a cross-check of the table against the driver's own list. A mismatch is logged
    // and the table is left as it is; values with no matching PixelFormat are passed over.
    for (GLint value : compressed)
    {
        const PixelFormat format = PixelFormatFromGL(static_cast<uint32_t>(value));
        if (format != PixelFormat::Unknown && !supported[static_cast<size_t>(format)])
            KE_LOG_WARN("Compressed texture format {} is not detected as supported by GL ext",
                        pixelformat::GetName(format));
    }

    {
        // Whether shader includes work is found by compiling a tiny shader. Enabling an
        // unsupported extension only warns, but a file name in #line is a syntax error in plain
        // GLSL, so the compile succeeds only where the driver accepts such names.
        const GLuint probe = glCreateShader(GL_VERTEX_SHADER);
        const char* strings[] = {m_shaderVersion.c_str(),
                                 "#extension GL_ARB_shading_language_include : enable\n#extension "
                                 "GL_GOOGLE_include_directive : enable\n#extension GL_GOOGLE_cpp_style_line_directive "
                                 ": enable\n\n#line 1 \"shader.vs\"\n\nvoid main() { }\n"};
        // The version string goes first because #version has to precede everything else in a
        // shader. The null length array means both strings are read up to their terminator.
        glShaderSource(probe, 2, strings, nullptr);
        glCompileShader(probe);
        GLint status = 0;
        glGetShaderiv(probe, GL_COMPILE_STATUS, &status);
        glDeleteShader(probe);
        m_caps.shaderIncludes = status == GL_TRUE;
    }
    // Both extensions are needed, one for doubles in shaders and one for double vertex attributes;
    // 4.1 is the first version with both in core.
    m_caps.shaderFloat64 = IsVersionAtLeast(true, 4, 1) ||
                           (HasExtension("GL_ARB_gpu_shader_fp64") && HasExtension("GL_ARB_vertex_attrib_64bit"));
    m_caps.clampToBorder = true;
    m_caps.multiView = HasAnyExtension("GL_OVR_multiview", "GL_OVR_multiview2");
    m_caps.multiViewMultisampled = HasExtension("GL_OVR_multiview_multisampled_render_to_texture");
    // The query enum exists only with the extension; asking without it would raise a GL error.
    if (m_caps.multiView)
    {
        GLint views = 0;
        glGetIntegerv(GL_MAX_VIEWS_OVR, &views);
        m_caps.maxMultiViewViews = static_cast<uint32_t>(views);
    }
    m_caps.immutableBuffers = IsVersionAtLeast(true, 4, 4) ||
                              HasAnyExtension("GL_ARB_buffer_storage", "GL_EXT_buffer_storage");

    if (HasExtension("GL_ARB_ES2_compatibility") && glGetShaderPrecisionFormat)
    {
        // GL answers this query for vertex and fragment shaders only, so no other stage is listed.
        for (ShaderType stage : {ShaderType::Vertex, ShaderType::Fragment})
            for (ShaderPrecisionType type : kPrecisionTypes)
            {
                GLint range[2] = {0, 0};
                GLint precision = 0;
                const uint32_t glStage = ShaderStageGL(stage);
                const uint32_t glType = PrecisionTypeGL(type);
                if (!glStage || !glType)
                {
                    KE_LOG_ERROR("unknown shader type/precision");
                    continue;
                }
                glGetShaderPrecisionFormat(glStage, glType, range, &precision);
                // The range values are base-two logarithms: a 32-bit float reports 127 and 127
                // with precision 23. A type whose range stays at 0 and 0 is left out of the list.
                if (range[0] > 0 || range[1] > 0)
                    m_precisions[stage].push_back({type, range[0], range[1], precision});
            }
        for (const auto& [stage, entries] : m_precisions)
        {
            KE_LOG_INFO("Precisions for {} shader:", ShaderStageToString(stage));
            for (const PrecisionGL& entry : entries)
                KE_LOG_INFO(" range[{:3}, {:3}], precision {:3} for type {}", entry.rangeLow, entry.rangeHigh,
                            entry.precision, kPrecisionNames[static_cast<size_t>(entry.type)]);
        }
    }

    struct Limit
    {
        const char* name;
        GLenum query;
        int32_t* target;
    };
    // Each row ties a GL query to the member that keeps its result and to the name it is published
    // under, so a new limit needs only a new row.
    const Limit limits[] = {
        {"Renderer/Limits/Uniform Buffer Alignment", GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &m_caps.uniformBufferAlignment},
        {"Renderer/Limits/Max Vertex U. Blocks", GL_MAX_VERTEX_UNIFORM_BLOCKS, &m_caps.maxVertexUniformBlocks},
        {"Renderer/Limits/Max Fragment U. Blocks", GL_MAX_FRAGMENT_UNIFORM_BLOCKS, &m_caps.maxFragmentUniformBlocks},
        {"Renderer/Limits/Max Geometry U. Blocks", GL_MAX_GEOMETRY_UNIFORM_BLOCKS, &m_caps.maxGeometryUniformBlocks},
        {"Renderer/Limits/Max Compute U. Blocks", GL_MAX_COMPUTE_UNIFORM_BLOCKS, &m_caps.maxComputeUniformBlocks},
        {"Renderer/Limits/Max Uniform Block Size", GL_MAX_UNIFORM_BLOCK_SIZE, &m_caps.maxUniformBlockSize},
        {"Renderer/Limits/Max Texture Array Size", GL_MAX_ARRAY_TEXTURE_LAYERS, &m_caps.maxTextureArrayLayers},
        {"Renderer/Limits/Max Debug Label Length", GL_MAX_LABEL_LENGTH, &maxLabelLength},
        {"Renderer/Limits/Max Debug Message Length", GL_MAX_DEBUG_MESSAGE_LENGTH, &maxDebugMessageLength},
        {"Renderer/Limits/Max Texture Unit Count", GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &maxTextureUnits},
        {"Renderer/Limits/Uniform Buffer Bindings", GL_MAX_UNIFORM_BUFFER_BINDINGS, &maxUniformBufferBindings},
        {"Renderer/Limits/Storage Buffer Bindings", GL_MAX_SHADER_STORAGE_BUFFER_BINDINGS, &maxStorageBufferBindings},
        {"Renderer/Limits/Max Vertex Attribs", GL_MAX_VERTEX_ATTRIBS, &maxVertexAttribs},
    };
    for (const Limit& limit : limits)
    {
        // The zero matters: GL writes nothing when it rejects a query, so a limit the context does
        // not know, such as compute blocks on a 3.3 context, is stored as 0.
        GLint value = 0;
        glGetIntegerv(limit.query, &value);
        *limit.target = value;
        // A float holds whole numbers exactly only up to 16777216, so a very large limit may be
        // rounded in the published value; the integer member keeps it in full.
        KELog::Get().SetValue(limit.name, static_cast<float>(value));
    }
}

// Returns the level the adapter will work with. Levels 0 and 1 set up no callback, and without
// glObjectLabel the result is 0, which also switches off regions and markers because they test the
// same setting.
uint8_t AdapterGL::InitDebugging(uint8_t requested)
{
    uint8_t level = requested;
    if (level > 1)
    {
        if (glDebugMessageCallback)
            glDebugMessageCallback(reinterpret_cast<GLDEBUGPROC>(&AdapterGL::OGLDebugCallback), this);
        else
        {
            KE_LOG_WARN("Unable to setup debug callback, because glDebugMessageCallback is not present");
            level = 1;
        }
        if (glDebugMessageControl)
        {
            // With an ID count of 0 each call applies to every message of that severity.
            // Notifications and low severity come through only from level 3 on, medium and high
            // already at level 2.
            glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_NOTIFICATION, 0, nullptr,
                                  requested >= 3);
            glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_LOW, 0, nullptr, requested >= 3);
            glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_MEDIUM, 0, nullptr, GL_TRUE);
            glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DEBUG_SEVERITY_HIGH, 0, nullptr, GL_TRUE);
        }
        else
        {
            KE_LOG_WARN("Unable to setup debug callback, because glDebugMessageControl is not present");
            level = requested == 2 ? 3 : 2;
        }
        GLint flags = 0;
        // A context without the debug flag may produce no messages at all, so the level falls back
        // to 1, where labels, regions and markers still work.
        glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
        if ((flags & GL_CONTEXT_FLAG_DEBUG_BIT) == 0)
        {
            KE_LOG_WARN("OpenGL debug context requested, but it was not possible to create one");
            level = 1;
        }
    }
    return glObjectLabel ? level : 0;
}

// GL calls this through a plain C pointer, hence a static function with the adapter as user data.
// The driver may call it from another thread unless synchronous output is enabled, so it uses the
// adapter only as an address to print. The length is ignored because the message is
// null-terminated.
void AdapterGL::OGLDebugCallback(uint32_t source, uint32_t type, uint32_t id, uint32_t severity, int32_t,
                                 const char* message, const void* user)
{
    constexpr const char* format = "[OpenGL] (renderer={}, source={}, type={}, id={}, severity={}): '{}'";
    const auto* adapter = static_cast<const void*>(user);
    switch (severity)
    {
    case GL_DEBUG_SEVERITY_HIGH:
        KE_LOG_ERROR(format, adapter, DebugSourceName(source), DebugTypeName(type), id, DebugSeverityName(severity),
                     message);
        break;
    case GL_DEBUG_SEVERITY_MEDIUM:
        KE_LOG_WARN(format, adapter, DebugSourceName(source), DebugTypeName(type), id, DebugSeverityName(severity),
                    message);
        break;
    case GL_DEBUG_SEVERITY_LOW:
        KE_LOG_INFO(format, adapter, DebugSourceName(source), DebugTypeName(type), id, DebugSeverityName(severity),
                    message);
        break;
    // Notifications land here, as would any severity not listed above.
    default:
        KE_LOG_DEBUG(format, adapter, DebugSourceName(source), DebugTypeName(type), id, DebugSeverityName(severity),
                     message);
        break;
    }
}

void AdapterGL::SetObjectLabel(LabelKind kind, uint32_t name, const char* text)
{
    // A null or empty text does nothing, so it cannot be used to remove a label set earlier.
    if (m_settings.debugLevel == 0 || !glObjectLabel || !text || !*text)
        return;
    // GL demands a length below its limit, so a limit of 256 allows 255 characters and longer text
    // is cut. The inner maximum keeps a limit of 0 from turning into -1 and then into a huge
    // unsigned size.
    const auto length = std::min<size_t>(static_cast<size_t>(std::max(1, maxLabelLength) - 1), std::strlen(text));
    glObjectLabel(LabelIdentifier(kind), name, static_cast<GLsizei>(length), text);
}

// Returns true even when nothing is pushed, so callers need not care whether debugging is on.
bool AdapterGL::BeginRegion(const char* name)
{
    if (m_settings.debugLevel == 0 || !glPushDebugGroup || !name)
        return true;
    // The same cut as for labels, but against the debug message limit, which GL also applies to
    // group names and markers.
    const auto length =
        std::min<size_t>(static_cast<size_t>(std::max(1, maxDebugMessageLength) - 1), std::strlen(name));
    glPushDebugGroup(GL_DEBUG_SOURCE_APPLICATION, 0, static_cast<GLsizei>(length), name);
    return true;
}

bool AdapterGL::EndRegion()
{
    if (m_settings.debugLevel == 0 || !glPopDebugGroup)
        return true;
    glPopDebugGroup();
    return true;
}

bool AdapterGL::InsertMarker(const char* name)
{
    if (m_settings.debugLevel == 0 || !glDebugMessageInsert || !name)
        return true;
    const auto length =
        std::min<size_t>(static_cast<size_t>(std::max(1, maxDebugMessageLength) - 1), std::strlen(name));
    glDebugMessageInsert(GL_DEBUG_SOURCE_APPLICATION, GL_DEBUG_TYPE_MARKER, 0, GL_DEBUG_SEVERITY_NOTIFICATION,
                         static_cast<GLsizei>(length), name);
    return true;
}

// The vertex array is bound again in case other code sharing the context has bound its own since
// the last frame. The cache refresh runs only if the options asked for it.
void AdapterGL::BeginFrame()
{
    glBindVertexArray(m_vertexArray);
    if (m_forceStateRefresh)
        m_stateCache->Refresh();
}

// Asks GL about each name from 0 to 999, which works because drivers usually hand out small
// numbers; a leaked object with a higher name goes unnoticed. Leftover shaders, and programs
// already flagged for deletion, are logged but do not make the result false.
bool AdapterGL::CheckResources()
{
    bool clean = true;
    for (GLuint id = 0; id < 1000; ++id)
    {
        if (glIsBuffer(id))
        {
            KE_LOG_ERROR("buffer not removed, ID = {}", id);
            clean = false;
        }
        if (glIsShader(id))
        {
            GLint deleted = 0;
            // A shader flagged for deletion lives on while it is attached to a program, so it is
            // logged differently from one that was never deleted.
            glGetShaderiv(id, GL_DELETE_STATUS, &deleted);
            if (deleted)
                KE_LOG_INFO("shader flagged GL_DELETE_STATUS, not a bug however should not occur, ID = {}", id);
            else
                KE_LOG_INFO("shader not removed, ID = {}", id);
        }
        if (glIsProgram(id))
        {
            GLint deleted = 0;
            glGetProgramiv(id, GL_DELETE_STATUS, &deleted);
            if (deleted)
                KE_LOG_INFO("program flagged GL_DELETE_STATUS, not a bug however should not occur, ID = {}", id);
            else
            {
                KE_LOG_ERROR("program not removed, ID = {}", id);
                clean = false;
            }
        }
        if (glIsTexture(id))
        {
            KE_LOG_ERROR("texture not removed, ID = {}", id);
            // Textures are the one kind that is also deleted here, so this method changes GL state
            // and is more than a report.
            glDeleteTextures(1, &id);
            clean = false;
        }
        if (glIsSampler(id))
        {
            KE_LOG_ERROR("sampler not removed, ID = {}", id);
            clean = false;
        }
        if (glIsVertexArray(id))
        {
            KE_LOG_ERROR("vertex array not removed, ID = {}", id);
            clean = false;
        }
        if (glIsFramebuffer(id))
        {
            KE_LOG_ERROR("frame buffer not removed, ID = {}", id);
            clean = false;
        }
    }
    return clean;
}

// Pending writes are issued first so that the flush carries them too. The call does not wait for
// the GPU, and the argument is ignored.
bool AdapterGL::Flush(bool)
{
    FlushPendingWrite();
    glFlush();
    return true;
}

// Unlike Flush, this blocks until the GPU has completed everything, including the writes just
// issued.
bool AdapterGL::Finish()
{
    FlushPendingWrite();
    glFinish();
    return true;
}

// Finished fences are removed first, then the frame gets its own fence and number, and the swap
// comes last. If the swap fails, the frame still counts: its fence is stored and the number has
// moved on.
bool AdapterGL::Present(uint64_t* frameNumber)
{
    // The frame's fence covers every write made before it.
    FlushPendingWrite();
    // This is only the threshold for the log message. Nothing here waits, so the number of
    // unfinished frames may go above 6.
    constexpr size_t kSwapChainLength = 6;
    for (auto it = m_frameFences.begin(); it != m_frameFences.end();)
    {
        // A timeout of 0 turns the wait into a poll. A removed fence is what later tells
        // WaitForFrameRenderingIsComplete that the frame is done.
        if (glClientWaitSync(static_cast<GLsync>(it->second), 0, 0) == GL_ALREADY_SIGNALED)
        {
            glDeleteSync(static_cast<GLsync>(it->second));
            it = m_frameFences.erase(it);
        }
        else
            ++it;
    }
    if (m_frameFences.size() >= kSwapChainLength)
        KE_LOG_ERROR("{} unfinished frames, swapchain length {}?", m_frameFences.size(), kSwapChainLength);
    m_frameFences[m_frameNumber] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // The caller gets the number the fence was stored under, before the increment, so it can be
    // passed to WaitForFrameRenderingIsComplete as it is.
    if (frameNumber)
        *frameNumber = m_frameNumber;
    ++m_frameNumber;
    // A windowless adapter has nothing to swap, yet its frames are fenced and counted like any
    // others.
    if (!m_context->HasDefaultFramebuffer())
        return true;
    if (!m_context->SwapBuffers())
    {
        KE_LOG_ERROR("SwapBuffers failed: {}", errno);
        return false;
    }
    return true;
}

bool AdapterGL::DeleteGLProgram(uint32_t name)
{
    // Name 0 is no program, and the function pointer is null if it was not loaded; both give false
    // without a GL call.
    if (name == 0 || !glDeleteProgram)
        return false;
    glDeleteProgram(name);
    return true;
}

bool AdapterGL::SetSwapInterval(VSyncMode mode)
{
    // An interval of -1 asks for adaptive sync, where a late frame is shown at once instead of
    // waiting for the next refresh. 0 turns syncing off, and every other mode waits for one
    // refresh.
    const int interval = mode == VSyncMode::Adaptive ? -1 : mode == VSyncMode::Disabled ? 0 : 1;
    return m_context->SetSwapInterval(interval);
}

// A frame without a fence counts as complete: Present has already removed it, or that number was
// never presented. A timeout returns false without a log entry. The fence stays in the map either
// way, since Present is what deletes it.
bool AdapterGL::WaitForFrameRenderingIsComplete(uint64_t frameNumber, uint64_t timeoutNanoseconds)
{
    const auto found = m_frameFences.find(frameNumber);
    if (found == m_frameFences.end())
        return true;
    switch (glClientWaitSync(static_cast<GLsync>(found->second), 0, timeoutNanoseconds))
    {
    case GL_ALREADY_SIGNALED:
    case GL_CONDITION_SATISFIED: return true;
    case GL_TIMEOUT_EXPIRED: return false;
    default: return kelogerr("glClientWaitSync failed");
    }
}

// The output is written only after both the size and the format are known, so on failure the
// caller's structure is unchanged.
bool AdapterGL::QuerySwapChainInfo(SwapChainInfo* out)
{
    int width = 0;
    int height = 0;
    if (!out || !m_context->GetDrawableSize(width, height))
        return kelogerr("Failed to query surface size");
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
    const PixelFormat format = m_context->GetColorBits(red, green, blue, alpha)
                                   ? SurfaceFormatOfBits(red, green, blue, alpha)
                                   : PixelFormat::Unknown;
    if (format == PixelFormat::Unknown)
        return kelogerr("Failed to query surface format");
    out->width = static_cast<uint32_t>(width);
    out->height = static_cast<uint32_t>(height);
    out->format = format;
    return true;
}

// The destination has to hold width times height pixels of the given format. GL counts y from the
// bottom, so the first row written is the lowest row of the rectangle.
bool AdapterGL::ReadSwapChainImage(const Rect* rect, PixelFormat format, void* dst)
{
    if (!rect || !dst)
        return kelogerr("ReadSwapChainImage: no rectangle or destination");
    // GL refuses a negative size with an error only and reads nothing.
    if (rect->width < 0 || rect->height < 0)
        return kelogerr("ReadSwapChainImage: the rectangle has a negative size");
    if (!m_context->HasDefaultFramebuffer())
        return kelogerr("ReadSwapChainImage: a windowless adapter has no swap chain");
    const PixelFormatGL& row = GetPixelFormatGL(format);
    // A transfer format of 0 in the table marks a format that glReadPixels cannot be asked for.
    if (row.transferFormat == 0)
        return kelogerr("ReadSwapChainImage: the format cannot be read back");
    // Both settings go through the state cache instead of straight to GL, so its record of the
    // current state stays true.
    m_stateCache->BindFramebuffer(kFramebufferRead, 0);
    // Rows are packed without padding. With GL's default alignment of 4, a row of five 3-byte
    // pixels would take 16 bytes instead of 15 and overrun a tightly sized destination.
    m_stateCache->SetPackAlignment(1);
    glReadPixels(rect->x, rect->y, rect->width, rect->height, row.transferFormat, row.transferType, dst);
    return true;
}

// The buffer only grows, so repeated use settles at the largest size requested. Growing may move
// it, so pointers into it taken before the call must not be used afterwards.
void AdapterGL::GrowScratch(size_t bytes)
{
    if (m_scratch.size() < bytes)
        m_scratch.resize(bytes);
}
} // namespace ke::graphics
