#include "Core/Misc/StreamTextFormatter.h"

#include <fmt/format.h>

#include <locale>
#include <sstream>
#include <string>
#include <utility>

namespace ke
{
fmt::format_context::iterator StreamTextFormatter::FormatStreamText(const void* value,
                                                                    void (*write)(std::ostream&, const void*),
                                                                    fmt::format_context& context) const
{
    // Independent of the process's global locale: a full stop as decimal
    // point and no digit grouping.
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    write(stream, value);
    const std::string text = std::move(stream).str();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(text), context);
}
} // namespace ke
