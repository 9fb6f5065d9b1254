#pragma once

// The classes that AddByType creates are one table per process, filled once
// by RegisterUITypes. A fixture that swaps a stand-in in (or takes a class
// out) does it through this member, which puts back what each swap
// replaced, last swap first, when the fixture goes; a derived fixture's
// member goes before its base's, so nested swaps of one id unwind in order.

#include "UI/Widget/Widget.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace ke::test
{
class WidgetClassesForTest
{
public:
    WidgetClassesForTest() = default;
    WidgetClassesForTest(const WidgetClassesForTest&) = delete;
    WidgetClassesForTest& operator=(const WidgetClassesForTest&) = delete;
    ~WidgetClassesForTest()
    {
        for (auto it = mReplaced.rbegin(); it != mReplaced.rend(); ++it)
            ke::ui::RegisterWidgetClass(it->first, it->second);
    }

    template <typename T>
    void Set(uint16_t typeId)
    {
        mReplaced.emplace_back(typeId, ke::ui::RegisterWidgetClass<T>(typeId));
    }

    // No widget id (300 to 335; the others are refused) has a class.
    void ClearAll()
    {
        for (uint16_t id = ke::ui::kWidgetTypeId; id <= 335; ++id)
            mReplaced.emplace_back(id, ke::ui::RegisterWidgetClass(id, nullptr));
    }

private:
    std::vector<std::pair<uint16_t, ke::ui::WidgetFactory>> mReplaced;
};
} // namespace ke::test
