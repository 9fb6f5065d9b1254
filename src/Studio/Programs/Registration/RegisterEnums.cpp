// The value names of the program's enumeration types, in the registry's
// order of ids. The graphics, renderer and scene enumerations are registered by
// their own layers, id by id; the rest are declared here.

#include "Core/KEType/CoreTypeIds.h"
#include "Core/KEType/KEType.h"
#include "Graphics/GraphicsTypes.h"
#include "Network/Stream/ClientStream.h"
#include "Renderer/RendererEnums.h"
#include "Scene/Hit.h"
#include "Studio/Client/Client.h"
#include "Studio/Programs/Registration/Registration.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ke::studio
{
namespace
{
// Fills the registry with the value names of each enumeration listed in kEnumOrder. RegisterEnums
// walks that list and offers each id to the graphics, renderer and scene layers, then to
// RegisterOwnEnum, stopping at the first that accepts it. An id that nobody accepts ends the run
// with an exception. The empty enums here serve only as distinct C++ types for the registration
// template; their names and numbers stand in the calls below.
enum class BlendModeKey : int32_t {};
enum class RemoveTypeKey : int32_t {};
enum class TmpLayerFlagsKey : int32_t {};
enum class CopyOperationKey : int32_t {};
enum class InsertOperationKey : int32_t {};
enum class ShaderPrecisionTypeKey : int32_t {};
enum class ServerStateSignalKey : int32_t {};
enum class LightprobeMapTypeKey : int32_t {};

// The registration order of the ids.
// clang-format off
constexpr KEType kEnumOrder[] = {
    CoreTypeId::ResourceUsage, CoreTypeId::PrimitiveTopology, CoreTypeId::BlendMode, CoreTypeId::BlendFactor,
    CoreTypeId::BlendOp, CoreTypeId::PolygonMode, CoreTypeId::CullMode, CoreTypeId::TextureWrap,
    CoreTypeId::TextureFiltering, CoreTypeId::CompareFunc, CoreTypeId::StencilOp, CoreTypeId::SamplerBorderColor,
    CoreTypeId::ShaderType, CoreTypeId::ClientPermission, CoreTypeId::SkyTextureType,
    CoreTypeId::TextureArrayAlignmentType, CoreTypeId::RemoveType, CoreTypeId::TmpLayerFlags, CoreTypeId::CopyOperation,
    CoreTypeId::InsertOperation, CoreTypeId::PhysSimEventType, CoreTypeId::HitType, CoreTypeId::RendererStateFlags,
    CoreTypeId::RTAttachmentFlags, CoreTypeId::ClientState, CoreTypeId::ShaderPrecisionType, CoreTypeId::AdapterType,
    CoreTypeId::VSyncMode, CoreTypeId::DepthBufferMode, CoreTypeId::DrawingCommandsFlags, CoreTypeId::TextureType,
    CoreTypeId::ServerStateSignal, CoreTypeId::GfxUpdateFrequency, CoreTypeId::GfxResourceMemoryUsage,
    CoreTypeId::GfxResourceState, CoreTypeId::GfxResourceStateTransitionMode, CoreTypeId::GfxFrontFaceWinding,
    CoreTypeId::GfxRTAttachmentLoadOp, CoreTypeId::GfxRTAttachmentStoreOp, CoreTypeId::GfxRTAttachmentLayout,
    CoreTypeId::GfxVertexComponent, CoreTypeId::GfxVertexComponentFormat, CoreTypeId::GfxShaderResourceType,
    CoreTypeId::GfxRTXShaderGroupType, CoreTypeId::GfxIAccelerationStructureType,
    CoreTypeId::GfxIAccelerationStructureUsage, CoreTypeId::GfxIBufferType, CoreTypeId::GfxIBufferUsage,
    CoreTypeId::GfxIPipelineType, CoreTypeId::GfxITextureUsage, CoreTypeId::LightprobeMapType};
// clang-format on
static_assert(std::size(kEnumOrder) == 51);

// Returns true once the id's names are registered and false for an id it doesn't know, which lets
// RegisterEnums chain it after the other layers. A new enumeration of this file needs both a case
// here and an entry in kEnumOrder, whose asserted size of 51 must then grow too; a case without an
// entry is never reached.
bool RegisterOwnEnum(KEType id)
{
    using State = network::ClientStream::ClientState;
    switch (id)
    {
    case CoreTypeId::ClientPermission:
        // The type is the real ClientPermission, but its values are written as plain numbers. The
        // compiler does not tie them to the enumerators, so a renumbering there has to be repeated
        // here by hand.
        KETypeRegisterEnum<ClientPermission>(CoreTypeId::ClientPermission, "View", 0, "Edit", 1, "DevDebug", 2);
        return true;
    case CoreTypeId::BlendMode:
        // The 26 names run from 0 to 25 without gaps. Each name carries its own number, so
        // inserting one in the middle does not shift the others.
        KETypeRegisterEnum<BlendModeKey>(CoreTypeId::BlendMode, "Normal", 0, "Darken", 1, "Multiply", 2, "ColorBurn", 3,
                                         "LinearBurn", 4, "DarkenColor", 5, "Lighten", 6, "Screen", 7, "ColorDodge", 8,
                                         "LinearDodge", 9, "LightenColor", 10, "Overlay", 11, "SoftLight", 12,
                                         "HardLight", 13, "VividLight", 14, "LinearLight", 15, "PinLight", 16,
                                         "HardMix", 17, "Difference", 18, "Exclusion", 19, "Subtract", 20, "Divide", 21,
                                         "Hue", 22, "Color", 23, "Saturation", 24, "Luminosity", 25);
        return true;
    case CoreTypeId::RemoveType:
        KETypeRegisterEnum<RemoveTypeKey>(CoreTypeId::RemoveType, "All", 0, "Hardness", 1, "List", 2, "SharpList", 3);
        return true;
    case CoreTypeId::TmpLayerFlags:
        // The names are not in numeric order: "Atlas" is 2 and "Common" is 1. The number after
        // each name counts, not its position, so keep the pairs together when editing.
        KETypeRegisterEnum<TmpLayerFlagsKey>(CoreTypeId::TmpLayerFlags, "None", 0, "Atlas", 2, "Common", 1);
        return true;
    case CoreTypeId::CopyOperation:
        KETypeRegisterEnum<CopyOperationKey>(CoreTypeId::CopyOperation, "InsertColor", 0, "CopyColor", 1, "Carve", 2,
                                             "CarveColor", 3);
        return true;
    case CoreTypeId::InsertOperation:
        KETypeRegisterEnum<InsertOperationKey>(CoreTypeId::InsertOperation, "Normal", 0, "Empty", 1, "Full", 2);
        return true;
    case CoreTypeId::ClientState:
        // The values come from the enumerators themselves, so a renumbering in ClientStream
        // carries over without a change here, and a removed enumerator stops the build.
        KETypeRegisterEnum<State>(CoreTypeId::ClientState, "Unknown", State::Unknown, "Connecting", State::Connecting,
                                  "FailedToConnect", State::FailedToConnect, "StatusMessage", State::StatusMessage,
                                  "ReadyToAcknowledge", State::ReadyToAcknowledge, "Connected", State::Connected,
                                  "Disconnected", State::Disconnected);
        return true;
    case CoreTypeId::ShaderPrecisionType:
        KETypeRegisterEnum<ShaderPrecisionTypeKey>(CoreTypeId::ShaderPrecisionType, "LowFloat", 0, "MediumFloat", 1,
                                                   "HighFloat", 2, "LowInt", 3, "MediumInt", 4, "HighInt", 5);
        return true;
    case CoreTypeId::ServerStateSignal:
        KETypeRegisterEnum<ServerStateSignalKey>(CoreTypeId::ServerStateSignal, "ClientConnectionRefused", 0,
                                                 "ClientConnectionLost", 1, "WaitingForClientAcknowledgment", 2,
                                                 "ClientConnected", 3);
        return true;
    case CoreTypeId::LightprobeMapType:
        KETypeRegisterEnum<LightprobeMapTypeKey>(CoreTypeId::LightprobeMapType, "None", 0, "Dome", 1, "Sphere", 2,
                                                 "Cube", 3);
        return true;
    // For RegisterEnums, which asks here last, false means that the id has no owner at all.
    default:
        return false;
    }
}
} // namespace

void RegisterEnums()
{
    // The && chain stops at the first layer that returns true, so an id is registered by one layer
    // only. For RemoveType the case above returns true, which makes the condition false and moves
    // the loop on; the throw needs four refusals.
    for (const KEType id : kEnumOrder)
        if (!graphics::RegisterGraphicsEnum(id) && !renderer::RegisterRendererEnum(id) && !scene::RegisterSceneEnum(id) &&
            !RegisterOwnEnum(id))
        {
            // The message gives the id as a number, since no names were registered for it. The
            // exception leaves the loop at once: ids earlier in the order stay registered and
            // later ones are not tried. RegisterCoreTypes does not catch it, so it reaches that
            // function's caller.
            std::string text = "RegisterEnums: no enumeration for id ";
            text.append(std::to_string(id));
            throw std::runtime_error(text);
        }
}
} // namespace ke::studio
