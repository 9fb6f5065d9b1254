#pragma once

// Effects: the asset that says how a material draws. An effect names one
// shader source file per stage, extra shader lines, the renderer states it
// reacts to, the attachments its pipelines write and its fixed-function state;
// its blend and depth-stencil records are assets of their own that it links.
//
// Types in the registry (all held shared): "Effect" 900 (tree form only; its
// binary form is empty), "BlendParameters" 1012 and "DepthStencilParameters"
// 1013 (tree and binary forms, 49 and 84 bytes). A binary load that throws
// the XFile errors leaves the record as it was.
//
// Shaders compile lazily per renderer-state key: the first GetShader under a
// key expands nothing more (sources are expanded once by InitAfterLoad) but
// hands every stage, behind a define block of the key's states, the effect's
// own lines and the matching command-line define rules, to the adapter's
// CreateShader, and keeps the results until Reload. A failed compile keeps
// no entry, so the next request compiles and logs again.
//
// In Lua the three types are classes of their names without members
// (LuaRegisterEffectClasses, Renderer/LuaEffect.h); the registry's Lua
// operations push the shared object and take back exactly its class.
//
// Main thread only; the define-block cache, the rule list and the compile
// statistics are process-wide and unguarded.

#include "Core/Asset/AssetLink.h"
#include "Core/KEType/CoreTypeIds.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"
#include "Graphics/Resources.h"
#include "Renderer/ShaderConstantValue.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class XNode;

namespace ke
{
class Asset;
class CommandLine;
class XFile;
} // namespace ke

namespace ke::renderer
{
struct BlendParameters
{
    static constexpr uint16_t kTypeTag = CoreTypeId::BlendParameters;
    static constexpr uint16_t kVersion = 1;

    bool blendEnable = false;
    std::array<bool, 4> colorWriteMask{true, true, true, true};
    graphics::BlendFactor srcColorBlendFactor = graphics::BlendFactor::SrcAlpha;
    graphics::BlendFactor dstColorBlendFactor = graphics::BlendFactor::OneMinusSrcAlpha;
    graphics::BlendOp colorBlendOp = graphics::BlendOp::Add;
    graphics::BlendFactor srcAlphaBlendFactor = graphics::BlendFactor::SrcAlpha;
    graphics::BlendFactor dstAlphaBlendFactor = graphics::BlendFactor::OneMinusSrcAlpha;
    graphics::BlendOp alphaBlendOp = graphics::BlendOp::Add;
    std::array<float, 4> blendConstants{0.0f, 0.0f, 0.0f, 0.0f};

    void SaveToXFile(XFile& file) const;
    // Accepts versions 0 and 1; throws the XFile errors, leaving *this as it was.
    void LoadFromXFile(XFile& file);
    // The child "blendParams" of the node; absent keys keep their values.
    void XSer(XNode& node);
};

struct DepthStencilParameters
{
    static constexpr uint16_t kTypeTag = CoreTypeId::DepthStencilParameters;
    static constexpr uint16_t kVersion = 1;

    static graphics::StencilParams DefaultStencil();

    bool stencilTestEnable = false;
    graphics::StencilParams frontBufferStencilParams = DefaultStencil();
    graphics::StencilParams backBufferStencilParams = DefaultStencil();
    bool depthTestEnable = false;
    bool depthWriteEnable = true;
    bool depthBoundsTestEnable = false;
    graphics::CompareFunc depthCompareOp = graphics::CompareFunc::Less;
    float minDepthBounds = 0.0f;
    float maxDepthBounds = 1.0f;

    void SaveToXFile(XFile& file) const;
    void LoadFromXFile(XFile& file);
    // The child "depthStencilParams" of the node.
    void XSer(XNode& node);
};

// The records an effect draws with when it links none (or nothing usable);
// they never change.
inline const BlendParameters& DefaultBlendParameters()
{
    static const BlendParameters kDefault;
    return kDefault;
}
inline const DepthStencilParameters& DefaultDepthStencilParameters()
{
    static const DepthStencilParameters kDefault;
    return kDefault;
}

// A rule's pattern compiled (EffectDefines.cpp): the regular-expression
// library stays out of every file that includes this one.
struct EffectDefinePattern;

// One "effect_defines<n>" option: effects whose whole name matches the
// pattern get the lines.
struct EffectDefineRule
{
    std::string pattern;
    std::shared_ptr<const EffectDefinePattern> expression;
    std::vector<std::string> lines;
};

// The registry id of Effect.
inline constexpr uint16_t kEffectTypeId = CoreTypeId::Effect;

// The compiled shaders of every effect an asset holds go: they belong to the
// adapter, which the renderer destroys right after.
void ReleaseLoadedEffectShaders();

class Effect
{
public:
    using ShaderList = std::vector<graphics::RefPtr<graphics::IShader>>;

    std::map<graphics::ShaderType, AssetLink> shaderFiles;
    std::vector<std::filesystem::path> includeFiles;
    std::vector<std::string> defines;
    // What a material's uniform gets when the material holds no run-time
    // value of its own; not part of either stored form.
    std::unordered_map<std::string, ShaderConstantValue> propertyDefaults;
    std::vector<std::string> rendererFlags;
    std::vector<std::string> attachmentMask;
    std::unordered_map<uint64_t, ShaderList> shaderCache;
    std::map<graphics::ShaderType, std::string> sources;
    bool ready = false;
    std::string name;
    bool initialised = false;

    // The draw state: read by every draw, written only through these setters
    // (and by loading and InitAfterLoad), each of which takes a new draw stamp.
    const AssetLink& GetDepthStencilParamsLink() const { return depthStencilParams; }
    const AssetLink& GetBlendParamsLink() const { return blendParams; }
    void SetDepthStencilParamsLink(const AssetLink& link) { Restamp(depthStencilParams, link); }
    void SetBlendParamsLink(const AssetLink& link) { Restamp(blendParams, link); }
    graphics::PolygonMode GetPolygonMode() const { return polygonMode; }
    void SetPolygonMode(graphics::PolygonMode mode) { Restamp(polygonMode, mode); }
    graphics::CullMode GetCullMode() const { return cullMode; }
    void SetCullMode(graphics::CullMode mode) { Restamp(cullMode, mode); }
    bool OverridesGeometryCullMode() const { return overrideGeometryCullMode; }
    void SetOverrideGeometryCullMode(bool on) { Restamp(overrideGeometryCullMode, on); }
    float GetLineWidth() const { return lineWidth; }
    void SetLineWidth(float width) { Restamp(lineWidth, width); }
    // RendererStateFlags and RTAttachmentFlags bits, made from rendererFlags
    // and attachmentMask by InitAfterLoad.
    uint64_t GetRendererFlagBits() const { return rendererFlagBits; }
    void SetRendererFlagBits(uint64_t bits) { Restamp(rendererFlagBits, bits); }
    uint64_t GetAttachmentMaskBits() const { return attachmentMaskBits; }
    void SetAttachmentMaskBits(uint64_t bits) { Restamp(attachmentMaskBits, bits); }

    // A number that changes with every change of what a draw reads from the
    // effect (the draw state above, a load, InitAfterLoad, a compilation or
    // release of shaders) and is never handed out twice, also not to a copy:
    // a draw that sees the stamp it saw last may keep what it took from the
    // effect then. `ready` and the linked records' contents are not covered.
    uint64_t DrawStamp() const { return drawStamp.value; }
    // Whether the effect links a blend or depth-stencil record (else it
    // draws with the built-in defaults).
    bool LinksRecords() const { return !LinksNothing(blendParams) || !LinksNothing(depthStencilParams); }

    // The linked records when their assets hold them, else the built-in
    // defaults; never null. A link to nothing is answered inline.
    const BlendParameters* GetBlendParameters()
    {
        return LinksNothing(blendParams) ? &DefaultBlendParameters() : LinkedBlendParameters();
    }
    const DepthStencilParameters* GetDepthStencilParameters()
    {
        return LinksNothing(depthStencilParams) ? &DefaultDepthStencilParameters() : LinkedDepthStencilParameters();
    }
    // The default value of a uniform, or null.
    const ShaderConstantValue* FindPropertyDefault(const std::string& uniform) const;

    void XSer(XNode& node);

    void InitAfterLoad();
    bool LoadShader(graphics::ShaderType stage, Asset& asset, std::vector<std::filesystem::path>& collected);
    bool CompileShaders(uint64_t key);
    // The compiled shader of the stage for the renderer's current state, or
    // null; no reference is handed out.
    graphics::IShader* GetShader(int stage);
    // GetShader of the vertex, fragment, geometry, tessellation control and
    // evaluation stages, in that order. The answer for the last state key
    // is kept until the shader cache changes, so repeated draws look up
    // nothing; a key not compiled yet goes through GetShader stage by stage.
    const std::array<graphics::IShader*, 5>& GetDrawShaders();
    // GetDrawShaders' kept answer when the renderer's state flags are
    // stateFlags and it would look nothing up, else null: the draw path's
    // inline check before the call.
    const std::array<graphics::IShader*, 5>* KeptDrawShaders(uint64_t stateFlags) const
    {
        return ready && drawShadersKept && drawShadersKey == StateKey(stateFlags) ? &drawShaders : nullptr;
    }
    // What CompileShaders hands the adapter for a stage's expanded source:
    // the key's define block, the effect's lines, the matching rules' lines,
    // then the source.
    std::string BuildShaderText(uint64_t key, const std::string& source) const;
    // The key GetShader uses under the given renderer state flags.
    uint64_t StateKey(uint64_t stateFlags) const
    {
        const uint64_t key = rendererFlagBits & stateFlags;
        return (key & 0x20000) != 0 ? key & 0x200DC : key & 0x200FF;
    }
    void Reload();

    static const std::string& GetStateDefines(uint64_t key);
    static std::pair<uint64_t, double> GetCompileStats();
    size_t MemorySize() const;

private:
    friend void ReleaseLoadedEffectShaders();

    // Stamps are process-wide: effects may be made on loading threads.
    struct Stamp
    {
        static uint64_t Next()
        {
            static std::atomic<uint64_t> last{0};
            return last.fetch_add(1, std::memory_order_relaxed) + 1;
        }
        Stamp() = default;
        Stamp(const Stamp&) : value(Next()) {}
        Stamp& operator=(const Stamp&)
        {
            value = Next();
            return *this;
        }
        uint64_t value = Next();
    };
    template <typename T>
    void Restamp(T& field, const T& value)
    {
        field = value;
        Restamp();
    }
    void Restamp() { drawStamp.value = Stamp::Next(); }

    static bool LinksNothing(const AssetLink& link) { return link.id == Guid{} && link.oldId.empty(); }
    const BlendParameters* LinkedBlendParameters();
    const DepthStencilParameters* LinkedDepthStencilParameters();

    // GetDrawShaders' answer for drawShadersKey; dropped with any change of
    // shaderCache.
    std::array<graphics::IShader*, 5> drawShaders{};
    uint64_t drawShadersKey = 0;
    bool drawShadersKept = false;

    AssetLink depthStencilParams{"DepthStencilParameters"};
    AssetLink blendParams{"BlendParameters"};
    graphics::PolygonMode polygonMode = graphics::PolygonMode::Fill;
    graphics::CullMode cullMode = graphics::CullMode::None;
    bool overrideGeometryCullMode = false;
    float lineWidth = 1.0f;
    uint64_t rendererFlagBits = 0;
    uint64_t attachmentMaskBits = ~uint64_t{0};
    Stamp drawStamp;
};

// The rules of the command line (built once, at the first compilation).
const std::vector<EffectDefineRule>& EffectDefineRules();
// Builds the rules of the given command line (none for null) in place of the
// process's; for tools and tests that change the command line.
void RebuildEffectDefineRules(const CommandLine* commandLine);
// The lines of every rule whose pattern matches the whole effect name, one
// per line, appended to the text.
void AppendEffectDefineLines(const std::string& effectName, std::string& text);

void RegisterEffectTypes();
// The shader-file map of an effect tree: the child "p" items with "key" and "val".
void XSerShaderFileMap(XNode& node, const char* childName, std::map<graphics::ShaderType, AssetLink>& files);
// Floats as the "v" children of the named child.
void XSerFloatArray(XNode& node, const char* childName, float* values, size_t count);
} // namespace ke::renderer
