#include "kvRendScene/kvRendVolumeSettings.h"

_KvRendVolumeSettings& _KvRendVolumeSettings::Get()
{
    static _KvRendVolumeSettings settings;
    return settings;
}
