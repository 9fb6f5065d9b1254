#include "UI/UIStyleConfig.h"

namespace ke::ui
{
const StyleConfig& GetConfig()
{
    static const StyleConfig defaults;
    return defaults;
}
} // namespace ke::ui
