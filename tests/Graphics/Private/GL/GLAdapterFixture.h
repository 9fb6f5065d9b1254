#pragma once

// An OpenGL adapter on a surfaceless EGL context (Mesa llvmpipe, no window)
// for each test, with the real logger; a constant provider that answers
// from a table by uniform name; counters that can be put into the GL
// entry-point table to count the calls the adapter sends.

#include "Graphics/AdapterFixture.h"
#include "Graphics/Objects.h"
#include "Graphics/Private/GL/GLFunctions.h"
#include "Graphics/ShaderConstants.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ke::test
{
// Answers each uniform from the bytes stored under its name; uniform blocks
// are written into one constant buffer at offset 0.
class TableProvider : public ke::graphics::IShaderConstantProvider
{
public:
    std::map<std::string, std::vector<uint8_t>> values;
    ke::graphics::IBuffer* constantBuffer = nullptr;

    template <typename T>
    void Set(const std::string& name, const T& value)
    {
        std::vector<uint8_t> bytes(sizeof(T));
        std::memcpy(bytes.data(), &value, sizeof(T));
        values[name] = bytes;
    }

    bool QueryShaderConstant(const ke::graphics::ShaderConstantRecord& uniform, ke::graphics::GfxShaderResourceType,
                             uint32_t, bool&, void* dst) override
    {
        const auto found = values.find(uniform.name);
        if (found == values.end())
            return false;
        std::memcpy(dst, found->second.data(), found->second.size());
        return true;
    }
    bool QueryConstantBuffer(uint32_t, uint32_t, ke::graphics::GfxUpdateFrequency, bool&,
                             ke::graphics::IBuffer*& buffer, uint32_t& offset) override
    {
        buffer = constantBuffer;
        offset = 0;
        return constantBuffer != nullptr;
    }
};

// Counts the calls through one slot of the entry-point table while it lives.
template <auto& Slot>
class CallCounter
{
    using Pointer = std::remove_reference_t<decltype(Slot)>;

public:
    CallCounter() : m_saved(Slot)
    {
        Original() = Slot;
        Count() = 0;
        Slot = Counting;
    }
    ~CallCounter() { Slot = m_saved; }
    int Calls() const { return Count(); }

private:
    static Pointer& Original()
    {
        static Pointer original = nullptr;
        return original;
    }
    static int& Count()
    {
        static int count = 0;
        return count;
    }
    template <typename... A>
    static auto APIENTRY Forward(A... args)
    {
        ++Count();
        return Original()(args...);
    }
    template <typename R, typename... A>
    static constexpr auto Pick(R(APIENTRY*)(A...))
    {
        return &Forward<A...>;
    }
    static constexpr Pointer Counting = Pick(Pointer{});

    Pointer m_saved;
};

inline std::string ReadTestSceneShader()
{
    std::ifstream file(KE_GRAPHICS_TEST_SHADER);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class GLAdapterFixture : public AdapterFixture
{
protected:
    ke::graphics::IAdapter& MakeAdapter(ke::graphics::GraphicsOptions options = {})
    {
        if (!NewAdapter(ke::graphics::AdapterType::GL, options))
        {
            std::string lines;
            for (const std::string& line : LoggedLines())
                lines.append(line).append("\n");
            ADD_FAILURE() << "no OpenGL adapter:\n" << lines;
            throw std::runtime_error("no OpenGL adapter");
        }
        return *adapter;
    }
};
} // namespace ke::test
