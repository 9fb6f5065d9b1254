#pragma once

// A note written once in the life of the process, or once more after
// _GeometryCopyAgent::ResetOnceFlags: First() is true for the first caller only (one
// atomic exchange, so concurrent copies write the note once).

#include <atomic>
#include <cstdint>

namespace KEPlotterAgent
{
std::atomic<uint32_t>& CopyOnceGeneration();

class OnceFlag
{
public:
    bool First() { return m_reported.exchange(CopyOnceGeneration().load()) != CopyOnceGeneration().load(); }

private:
    std::atomic<uint32_t> m_reported{0};
};
} // namespace KEPlotterAgent
