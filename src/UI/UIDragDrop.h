#pragma once

// What a drag preview says about one dragged value.

#include <string>

namespace ke
{
class KEAny;
}

namespace ke::ui
{
struct DragItemText
{
    std::string type;
    std::string name;
};

// An asset: its type's registered name and its name; an asset link: its
// asset type and display name; a server object: "Object" and its name; a
// server component: its component type's name; anything else "Unknown".
// An empty type text reads "Unknown". Throws the value accessors' errors for
// a value that does not fit its type record.
DragItemText DescribeDragItem(const KEAny& value);
} // namespace ke::ui
