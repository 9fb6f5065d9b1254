#pragma once

// Samplers: how shaders read a texture. SamplerParams is the plain value of
// the settings (wrap mode per axis, filtering, anisotropy limit, optional
// depth comparison, border colour); Sampler is the asset that holds one
// SamplerParams and the adapter sampler made from it.
//
// Registered value types: "Sampler" 903 and "SamplerParams" 904, both held by
// value (copying a Sampler shares its adapter sampler).
//
// Tree form: a Sampler node has the child "params" with the keys
// "wrappingModeS", "wrappingModeT", "wrappingModeR", "filtering" (enum
// names), "maxAnisotropy" (a double), "compareEnable" (a bool), "compareOp",
// "borderColor" (enum names). Loading keeps the current value of a missing
// child or key; an unknown enum name is logged and keeps the value. Loading
// never creates the adapter sampler.
//
// Binary form (little-endian, no padding): u16 903, u16 version 1, then the
// SamplerParams record: u16 904, u16 version 1, u32 wrap S, T, R, u32
// filtering, f32 anisotropy, u8 compare enable, u32 compare op, u32 border
// colour: 37 bytes in all, 33 for SamplerParams alone. Versions 0 and 1
// load; a damaged record throws the XFile texts ("XFile: LoadTypeVer:
// Serializable type mismatch.", "... version mismatch.", "XFile: File data
// load failed.") and leaves the object unchanged.
//
// The adapter sampler is made by InitSamplerResource (at construction from
// parameters, else on first use through GetResource). On an adapter without
// border wrapping, ClampToBorder axes are sent as ClampToEdge with one
// warning; the stored parameters stay as they are. A refused sampler logs
// "Failed to create sampler for the given parameters" and keeps the one held
// before. Main dispatcher thread only.

#include "Core/KEType/CoreTypeIds.h"
#include "Graphics/Enums.h"
#include "Graphics/Objects.h"

#include <cstdint>

class XNode;

namespace ke
{
class Asset;
class XFile;
} // namespace ke

namespace ke::renderer
{
inline constexpr uint16_t kSamplerTypeId = CoreTypeId::Sampler;
inline constexpr uint16_t kSamplerParamsTypeId = CoreTypeId::SamplerParams;

struct SamplerParams
{
    static constexpr uint16_t kVersion = 1;

    graphics::TextureWrap wrappingModeS = graphics::TextureWrap::ClampToEdge;
    graphics::TextureWrap wrappingModeT = graphics::TextureWrap::ClampToEdge;
    graphics::TextureWrap wrappingModeR = graphics::TextureWrap::ClampToEdge;
    graphics::TextureFiltering filtering = graphics::TextureFiltering::None;
    float maxAnisotropy = 1.0f;
    bool compareEnable = false;
    graphics::CompareFunc compareOp = graphics::CompareFunc::Always;
    graphics::SamplerBorderColor borderColor = graphics::SamplerBorderColor::BlackTransparentFloat;

    void XSer(XNode& node);
    void XSave(XFile& file) const;
    void XLoad(XFile& file);

    bool operator==(const SamplerParams&) const = default;
};

class Sampler
{
public:
    static constexpr uint16_t kVersion = 1;

    Sampler() = default;
    // Creates the adapter sampler at once (a failure is logged).
    explicit Sampler(const SamplerParams& params);

    // (Re)creates the adapter sampler from the parameters through the
    // process's renderer; false (keeping the old one) when there is no
    // adapter or it refuses.
    bool InitSamplerResource();
    // The held adapter sampler, made first when there is none; null when
    // that fails.
    graphics::ISampler* GetResource();

    void XSer(XNode& node);
    void XSave(XFile& file) const;
    void XLoad(XFile& file);

    SamplerParams params;
    graphics::RefPtr<graphics::ISampler> resource;
};

// The Sampler an asset holds (loading it first when it holds nothing), or
// null for no asset or another type.
Sampler* GetSamplerOfAsset(Asset* asset);

void RegisterSamplerTypes();
} // namespace ke::renderer
