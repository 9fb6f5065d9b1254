// The value names of the program's enumeration types, in the registry's
// order of ids. The graphics, renderer and scene enumerations are registered by
// their own layers, id by id; the rest are declared here.

#include "Core/KEType/KEType.h"
#include "Graphics/GraphicsTypes.h"
#include "Network/Stream/ClientStream.h"
#include "Renderer/RendererEnums.h"
#include "Scene/Hit.h"
#include "Studio/Programs/Registration/Registration.h"
#include "Studio/Client/Client.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ke::studio
{
namespace
{
enum class BlendModeKey : int32_t {};
enum class RemoveTypeKey : int32_t {};
enum class TmpLayerFlagsKey : int32_t {};
enum class CopyOperationKey : int32_t {};
enum class InsertOperationKey : int32_t {};
enum class ShaderPrecisionTypeKey : int32_t {};
enum class ServerStateSignalKey : int32_t {};
enum class LightprobeMapTypeKey : int32_t {};

// The registration order of the ids.
constexpr KEType kEnumOrder[] = {
    1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011, 1015, 331,  905,  1017, 1100,
    1101, 1102, 1103, 1104, 1105, 1018, 1019, 1020, 1021, 1022, 1023, 1024, 1026, 1025, 1200, 1027, 1028,
    1029, 1030, 1031, 1032, 1033, 1034, 1035, 1036, 1037, 1038, 1039, 1040, 1041, 1042, 1043, 1044, 1045};
static_assert(std::size(kEnumOrder) == 51);

bool RegisterOwnEnum(KEType id)
{
    using State = network::ClientStream::ClientState;
    switch (id)
    {
    case 331:
        KETypeRegisterEnum<ClientPermission>(331, "View", 0, "Edit", 1, "DevDebug", 2);
        return true;
    case 1002:
        KETypeRegisterEnum<BlendModeKey>(
            1002, "Normal", 0, "Darken", 1, "Multiply", 2, "ColorBurn", 3, "LinearBurn", 4, "DarkenColor", 5,
            "Lighten", 6, "Screen", 7, "ColorDodge", 8, "LinearDodge", 9, "LightenColor", 10, "Overlay", 11,
            "SoftLight", 12, "HardLight", 13, "VividLight", 14, "LinearLight", 15, "PinLight", 16, "HardMix", 17,
            "Difference", 18, "Exclusion", 19, "Subtract", 20, "Divide", 21, "Hue", 22, "Color", 23,
            "Saturation", 24, "Luminosity", 25);
        return true;
    case 1100:
        KETypeRegisterEnum<RemoveTypeKey>(1100, "All", 0, "Hardness", 1, "List", 2, "SharpList", 3);
        return true;
    case 1101:
        KETypeRegisterEnum<TmpLayerFlagsKey>(1101, "None", 0, "Atlas", 2, "Common", 1);
        return true;
    case 1102:
        KETypeRegisterEnum<CopyOperationKey>(1102, "InsertColor", 0, "CopyColor", 1, "Carve", 2, "CarveColor", 3);
        return true;
    case 1103:
        KETypeRegisterEnum<InsertOperationKey>(1103, "Normal", 0, "Empty", 1, "Full", 2);
        return true;
    case 1020:
        KETypeRegisterEnum<State>(1020, "Unknown", State::Unknown, "Connecting", State::Connecting, "FailedToConnect",
                                  State::FailedToConnect, "StatusMessage", State::StatusMessage, "ReadyToAcknowledge",
                                  State::ReadyToAcknowledge, "Connected", State::Connected, "Disconnected",
                                  State::Disconnected);
        return true;
    case 1021:
        KETypeRegisterEnum<ShaderPrecisionTypeKey>(1021, "LowFloat", 0, "MediumFloat", 1, "HighFloat", 2, "LowInt", 3,
                                                   "MediumInt", 4, "HighInt", 5);
        return true;
    case 1200:
        KETypeRegisterEnum<ServerStateSignalKey>(1200, "ClientConnectionRefused", 0, "ClientConnectionLost", 1,
                                                 "WaitingForClientAcknowledgment", 2, "ClientConnected", 3);
        return true;
    case 1045:
        KETypeRegisterEnum<LightprobeMapTypeKey>(1045, "None", 0, "Dome", 1, "Sphere", 2, "Cube", 3);
        return true;
    default:
        return false;
    }
}
} // namespace

void RegisterEnums()
{
    for (const KEType id : kEnumOrder)
        if (!graphics::RegisterGraphicsEnum(id) && !renderer::RegisterRendererEnum(id) && !scene::RegisterSceneEnum(id) &&
            !RegisterOwnEnum(id))
        {
            std::string text = "RegisterEnums: no enumeration for id ";
            text.append(std::to_string(id));
            throw std::runtime_error(text);
        }
}
} // namespace ke::studio
