/*
 * Records Vulkan commands for one render context into a single open command list, which Flush
 * ends, submits and replaces with a fresh one. SetViewport and SetScissor store a rectangle and
 * mark it dirty; the Commit methods turn it into a command later, when the target's height is
 * needed. A null target stands for the swap chain's current back buffer. Barriers are recorded
 * outside render passes, so recording one ends the active pass, and EnsureRenderPass opens it
 * again without clearing. The TransitionOrVerify methods compare the tracked state with the
 * required one and call the Transition methods, which record the barrier and update that state.
 */
#include "Graphics/Private/Vulkan/RenderContextVk.h"

#include "Core/System/Log.h"
#include "Graphics/Private/Common/InternalUtils.h"
#include "Graphics/Private/Vulkan/AdapterVk.h"
#include "Graphics/Private/Vulkan/kevk/KevkSwapchain.h"
#include "Graphics/Private/Vulkan/kevk/KevkUtils.h"
#include "Graphics/Private/Vulkan/BufferVk.h"
#include "Graphics/Private/Vulkan/RenderTargetVk.h"
#include "Graphics/Private/Vulkan/SamplerVk.h"
#include "Graphics/Private/Vulkan/TextureVk.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace ke::graphics
{
namespace
{
// Size handed to all four ring-buffer heaps made in Initialize.
constexpr uint64_t kHeapSize = 65536;
// Mask of the states BufferBarrier treats as reads. A state is read-only when it has no bit
// outside this mask, so one extra bit makes a whole combination count as not read-only.
constexpr uint32_t kReadOnlyBufferStates = 0x2A1E;

// BeginRegion picks from this table with a modulo of 8, so the table size and that divisor must
// change together. Flush indexes it again with the stored colour when it reopens labels.
constexpr float kRegionColors[8][4] = {{0.75f, 0, 0, 1},    {0, 0.75f, 0, 1},     {0.85f, 0.47f, 0.18f, 1},
                                       {1, 0.8f, 0, 1},     {0, 0, 0.75f, 1},     {0.75f, 0.75f, 0, 1},
                                       {0.75f, 0, 0.75f, 1}, {0, 0.75f, 0.75f, 1}};
// InsertMarker cycles through these with a modulo of 6, which must stay equal to the number of
// rows.
constexpr float kMarkerColors[6][4] = {{0, 0, 0.5f, 1},    {0, 0.5f, 0, 1},    {0, 0.5f, 0.5f, 1},
                                       {0.5f, 0, 0, 1},    {0.5f, 0, 0.5f, 1}, {0.5f, 0.5f, 0, 1}};

// Compares for equality rather than testing a mask: the argument is the single slot bit of one
// attachment, and a combination of several slots would not match.
bool IsDepthSlot(uint64_t bit)
{
    return bit == Bits(RTAttachmentFlags::Depth) || bit == Bits(RTAttachmentFlags::DepthAndStencil);
}
} // namespace

RenderContextVk::RenderContextVk(AdapterVk* adapter, uint32_t index) : IRenderContext(adapter, index), m_vk(adapter)
{
    // Holds one counter per nesting depth. Reserving lets regions nest 100 deep before the vector
    // reallocates; BeginRegion still grows it as needed.
    m_regionCounters.reserve(100);
}

RenderContextVk::~RenderContextVk()
{
    m_regionCounters.clear();
    m_currentTarget.Reset();
}

// Returns null on failure. Deleting is fine for both ways of getting there: a failed allocation
// leaves a null pointer, and a failed Initialize leaves an object whose destructor can run. On
// success the caller receives the raw pointer.
RenderContextVk* RenderContextVk::Create(AdapterVk* adapter, uint32_t index)
{
    auto* context = new (std::nothrow) RenderContextVk(adapter, index);
    if (context && context->Initialize())
        return context;
    KE_LOG_ERROR("[Vulkan] Failed to initialize render context !");
    delete context;
    return nullptr;
}

// Creates the allocators first and then opens the first command list, so a context that
// initializes successfully can record at once. A false return makes Create delete the half-built
// context.
bool RenderContextVk::Initialize()
{
    KE_LOG_INFO("[Vulkan] Initializing descriptor allocator ...");
    m_descriptorAllocator = kevk::CreateDescriptorAllocator(m_vk);
    KE_LOG_INFO("[Vulkan] Descriptor allocator initialized.");
    KE_LOG_INFO("[Vulkan] Initializing command list allocator ...");
    m_commandListAllocator = kevk::CommandListAllocator::Create(m_vk, m_vk->GetGraphicsFamily());
    if (!m_commandListAllocator)
    {
        KE_LOG_ERROR("[Vulkan] Failed to initialize command list allocator !");
        return false;
    }
    KE_LOG_INFO("[Vulkan] Command list initialized.");
    // Pairs each heap member with its kind and its log words, so one loop can fill all four. The
    // first field points at the member itself, which is how the loop assigns to it.
    const struct
    {
        kevk::Ref<kevk::RingBufferAllocator>* heap;
        kevk::HeapKind kind;
        const char* what;
        const char* done;
    } heaps[] = {{&m_uniformHeap, kevk::HeapKind::Uniform, "uniform", "Uniform"},
                 {&m_uploadHeap, kevk::HeapKind::Upload, "upload", "Upload"},
                 {&m_downloadHeap, kevk::HeapKind::Download, "download", "Download"},
                 {&m_rayTracingHeap, kevk::HeapKind::RayTracingScratch, "RTX", "RTX"}};
    for (const auto& heap : heaps)
    {
        KE_LOG_INFO("[Vulkan] Initializing {} allocator ...", heap.what);
        *heap.heap = new kevk::RingBufferAllocator(m_vk, kHeapSize, heap.kind);
        KE_LOG_INFO("[Vulkan] {} allocator initialized.", heap.done);
    }
    VkCommandBuffer buffer = m_commandListAllocator->Allocate();
    if (!buffer)
    {
        KE_LOG_ERROR("[Vulkan] Failed to allocate command list");
        return false;
    }
    // A list takes its number from the adapter's registry when it is installed. Flush later
    // retires the buffer and submits it under that same number.
    m_commandList.Install(&m_vk->GetDevice(), m_vk->GetCommandListRegistry().RegisterCommandList(), buffer);
    // One-time submit matches how Flush works: a buffer is recorded, submitted once, and then
    // handed back to the allocator for reuse.
    if (!m_commandList.Begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT))
    {
        KE_LOG_ERROR("[Vulkan] Failed to begin command list");
        m_commandList.Clear();
        return false;
    }
    return true;
}

// Maps a null target to the swap chain's current one and may itself return null when there is no
// swap chain. The cast is unchecked, so a non-null target must be a RenderTargetVk.
RenderTargetVk* RenderContextVk::Resolve(IRenderTarget* target) const
{
    if (target)
        return static_cast<RenderTargetVk*>(target);
    kevk::SwapChain* swapChain = m_vk->GetSwapChain();
    return swapChain ? swapChain->GetCurrentRenderTarget() : nullptr;
}

// Resolved anew on each call and not cached, because with a null m_currentTarget the answer
// follows the swap chain's current image.
RenderTargetVk* RenderContextVk::GetCurrentRenderTarget() const
{
    return Resolve(m_currentTarget.Get());
}

// Opens a pass on the current target unless one is active. No clear values are passed, so what the
// attachments hold is loaded. With no target to draw to, the list is returned without a pass, and
// m_renderPassActive stays false.
kevk::CommandList& RenderContextVk::EnsureRenderPass()
{
    if (!m_renderPassActive)
    {
        if (RenderTargetVk* target = GetCurrentRenderTarget())
        {
            m_commandList.BeginRenderPass(*target, nullptr);
            m_renderPassActive = true;
        }
    }
    return m_commandList;
}

// Barriers go through here because the pass must be closed before they are recorded. The current
// target is kept, so a following EnsureRenderPass resumes drawing to the same attachments.
kevk::CommandList& RenderContextVk::CommandListOutsideRenderPass()
{
    if (m_renderPassActive)
    {
        m_commandList.EndRenderPass();
        m_renderPassActive = false;
    }
    return m_commandList;
}

// Clears the attachments whose slot bit is in the mask, and must run with the pass active. The
// values are packed: one is consumed per cleared attachment, not per slot. With attachments depth,
// A, B and a mask of depth and B, values[0] goes to depth and values[1] to B.
bool RenderContextVk::ClearAttachmentsInPass(RenderTargetVk& target, uint64_t mask, const ClearValue* values)
{
    const auto& attachments = target.GetAttachments();
    // A leading depth attachment takes index 0 of the list but no colour index, so the colours
    // after it shift down by one. In depth, A, B, the colour B sits at i = 2 and is cleared as
    // colour 1.
    const bool firstIsDepth = !attachments.empty() && IsDepthSlot(attachments[0].bit);
    size_t value = 0;
    for (size_t i = 0; i < attachments.size(); ++i)
    {
        if (!(attachments[i].bit & mask))
            continue;
        VkClearValue clear{};
        // Copies the raw bytes, so a ClearValue must be laid out like a VkClearValue and be at
        // least as large.
        std::memcpy(&clear, &values[value++], sizeof(clear));
        // For a leading depth attachment i - 1 wraps around, but that result is discarded: the
        // call below passes 0 for depth slots.
        const auto colorIndex = static_cast<uint32_t>(firstIsDepth ? i - 1 : i);
        const RenderTargetDesc& desc = *target.GetDesc();
        m_commandList.ClearAttachment(*static_cast<TextureVk*>(attachments[i].texture.Get()),
                                      IsDepthSlot(attachments[i].bit) ? 0 : colorIndex, clear, desc.width, desc.height,
                                      std::max(1u, desc.layerCount));
    }
    return true;
}

bool RenderContextVk::BeginRenderPass(IRenderTarget* target, const ClearValue* clearValues,
                                      bool setDefaultViewportAndScissor)
{
    // Set before resolving, since GetCurrentRenderTarget reads it. It stays set even if a step
    // below fails.
    m_currentTarget.Reset(target);
    RenderTargetVk* resolved = GetCurrentRenderTarget();
    if (!resolved)
        return kelogerr("[Vulkan] BeginRenderPass: no render target and no back buffer");
    // The attachments must reach their render states before the pass begins, because the barriers
    // that take them there cannot stay inside it.
    if (!TransitionOrVerifyRenderTarget(*resolved, GfxResourceStateTransitionMode::Transition,
                                        "RenderContextVk::BeginRenderPass"))
        return false;
    m_commandList.BeginRenderPass(*resolved, clearValues);
    m_renderPassActive = true;
    // The passes load every attachment, so the clear values are applied
    // here, inside the pass.
    if (clearValues)
        ClearAttachmentsInPass(*resolved, resolved->GetDesc()->attachments, clearValues);
    if (setDefaultViewportAndScissor)
    {
        SetDefaultViewport();
        SetDefaultScissor();
    }
    return true;
}

bool RenderContextVk::NextSubpass()
{
    m_commandList.NextSubpass();
    return true;
}

// May be called with no pass active, for instance after a barrier has already closed it. Dropping
// the current target means later drawing goes to the back buffer until a new target is set.
bool RenderContextVk::EndRenderPass()
{
    if (m_renderPassActive)
        m_commandList.EndRenderPass();
    m_currentTarget.Reset();
    m_renderPassActive = false;
    return true;
}

// Ends the active pass if the target changes but does not begin a new one; EnsureRenderPass does
// that when it is called. Setting the same target again leaves the pass running. The unnamed
// parameter is ignored.
bool RenderContextVk::SetRenderTarget(IRenderTarget* target, uint32_t, bool setDefaultViewportAndScissor)
{
    if (target != m_currentTarget.Get() && m_renderPassActive)
        CommandListOutsideRenderPass();
    m_currentTarget.Reset(target);
    if (setDefaultViewportAndScissor)
    {
        SetDefaultViewport();
        SetDefaultScissor();
    }
    return true;
}

// Records nothing. A null rectangle keeps the stored one and just marks it dirty, so that
// CommitViewport records it again.
bool RenderContextVk::SetViewport(const Rect* rect)
{
    if (rect)
        m_viewport = *rect;
    m_viewportDirty = true;
    return true;
}

// Records a viewport over the whole target straight away. The stored rectangle and its dirty flag
// are untouched, so a viewport still pending is recorded by the next CommitViewport. Without a
// target it does nothing and still succeeds.
bool RenderContextVk::SetDefaultViewport()
{
    RenderTargetVk* target = GetCurrentRenderTarget();
    if (!target)
        return true;
    m_commandList.SetViewport(0, 0, static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    return true;
}

// Stores the state for CommitScissor. A null rectangle keeps the previous one, which allows the
// test to be switched on or off without giving the rectangle again.
bool RenderContextVk::SetScissor(const Rect* rect, bool enabled)
{
    if (rect)
        m_scissor = *rect;
    m_scissorEnabled = enabled;
    m_scissorDirty = true;
    return true;
}

bool RenderContextVk::SetDefaultScissor()
{
    RenderTargetVk* target = GetCurrentRenderTarget();
    if (!target)
        return true;
    m_commandList.SetScissor(0, 0, static_cast<int32_t>(target->GetWidth()), static_cast<int32_t>(target->GetHeight()));
    return true;
}

// Records the stored viewport if it is dirty. On refusal the flag stays set, so the next commit
// tries again and fails again until a viewport within the device's limits is set.
bool RenderContextVk::CommitViewport()
{
    if (!m_viewportDirty)
        return true;
    RenderTargetVk* target = GetCurrentRenderTarget();
    const int32_t height = target ? static_cast<int32_t>(target->GetHeight()) : 0;
    // Never set: the whole target (Vulkan refuses an empty viewport).
    Rect viewport = m_viewport;
    if ((viewport.width <= 0 || viewport.height <= 0) && target)
        viewport = {0, 0, static_cast<int32_t>(target->GetWidth()), height};
    // Vulkan takes no viewport larger than the device's largest, nor one
    // reaching past its bounds; such a viewport stays stored and unrecorded.
    const VkPhysicalDeviceLimits& limits = m_vk->GetDevice().physicalDevice->properties.limits;
    const int64_t x = viewport.x;
    // The stored rectangle counts y from the bottom of the target, while Vulkan counts from the
    // top. For a target 720 high, y = 0 with height 200 becomes 720 - 0 - 200 = 520. The 64-bit
    // arithmetic keeps extreme rectangles from overflowing before the bounds check.
    const int64_t y = int64_t{height} - viewport.y - viewport.height;
    // Checks one axis: the length against the largest viewport dimension, then both ends against
    // the bounds range. A viewport can fail by position alone, even when its size is allowed.
    const auto inBounds = [&limits](int64_t from, int64_t length, uint32_t most) {
        return length <= int64_t{most} && from >= limits.viewportBoundsRange[0] &&
               from + length <= limits.viewportBoundsRange[1];
    };
    if (!inBounds(x, viewport.width, limits.maxViewportDimensions[0]) ||
        !inBounds(y, viewport.height, limits.maxViewportDimensions[1]))
        return kelogerr(fmt::format("[Vulkan] The viewport ({}, {}, {}, {}) passes the device's bounds", viewport.x,
                                    viewport.y, viewport.width, viewport.height));
    m_commandList.SetViewport(static_cast<float>(x), static_cast<float>(y), static_cast<float>(viewport.width),
                              static_cast<float>(viewport.height));
    m_viewportDirty = false;
    return true;
}

void RenderContextVk::CommitScissor()
{
    if (!m_scissorDirty)
        return;
    RenderTargetVk* target = GetCurrentRenderTarget();
    const int32_t height = target ? static_cast<int32_t>(target->GetHeight()) : 0;
    // Vulkan has no switch for the scissor test, so a disabled scissor is recorded as a rectangle
    // from the origin with the largest i32 extent, which cuts nothing off.
    if (m_scissorEnabled)
    {
        // Vulkan takes no scissor that starts left of or above the target,
        // nor one whose far edge passes the largest i32: the rectangle is
        // cut to what lies inside those bounds.
        const int64_t left = m_scissor.x;
        // Flipped from bottom-up to top-down as in CommitViewport. With a target 720 high, the
        // rectangle x = -10, y = 700, 100 by 50 gives left = -10 and top = -30.
        const int64_t top = int64_t{height} - m_scissor.y - m_scissor.height;
        // Finds the far edge, cut to the range from 0 to the largest i32. A negative length counts
        // as 0. In the example, right is 90 and bottom is 20.
        const auto edge = [](int64_t from, int64_t length) {
            return std::clamp<int64_t>(from + std::max<int64_t>(length, 0), 0, INT32_MAX);
        };
        const int64_t right = edge(left, m_scissor.width);
        const int64_t bottom = edge(top, m_scissor.height);
        // Clamping the near edge to the far one keeps the width and height from going negative.
        // The example ends as x = 0, y = 0, 90 by 20; a rectangle wholly left of the target ends
        // with width 0.
        const int64_t x = std::clamp<int64_t>(left, 0, right);
        const int64_t y = std::clamp<int64_t>(top, 0, bottom);
        m_commandList.SetScissor(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(right - x),
                                 static_cast<int32_t>(bottom - y));
    }
    else
        m_commandList.SetScissor(0, 0, 2147483647, 2147483647);
    m_scissorDirty = false;
}

// Does nothing at debug level 0. Otherwise it opens a label and remembers its name and colour,
// because Flush must close it in one command list and reopen it in the next.
bool RenderContextVk::BeginRegion(const char* name)
{
    if (m_vk->GetDebugLevel() == 0)
        return true;
    const uint64_t depth = m_regionDepth++;
    if (m_regionCounters.size() <= depth)
        m_regionCounters.resize(depth + 1, 0);
    // The counter belongs to the depth, not to the parent region, so successive regions at one
    // depth get successive colours. The first three at depth 0 take colours 0, 1 and 2, and the
    // ninth takes 0 again.
    const uint32_t color = m_regionCounters[depth]++ % 8;
    // m_openLabelCount, not the vector's size, says how many labels are open. Closed entries stay
    // in the vector and are overwritten later, so their strings can reuse their storage.
    if (m_openLabels.size() == m_openLabelCount)
        m_openLabels.emplace_back();
    OpenLabel& label = m_openLabels[m_openLabelCount++];
    label.name.assign(name ? name : "");
    label.color = color;
    m_commandList.BeginLabel(label.name.c_str(), kRegionColors[color]);
    return true;
}

// An end without a matching begin is ignored and reports success, so the recorded labels stay
// balanced and the count cannot drop below zero.
bool RenderContextVk::EndRegion()
{
    if (m_vk->GetDebugLevel() == 0)
        return true;
    if (m_openLabelCount == 0)
        return true;
    m_commandList.EndLabel();
    --m_openLabelCount;
    if (m_regionDepth > 0)
        --m_regionDepth;
    return true;
}

bool RenderContextVk::InsertMarker(const char* name)
{
    if (m_vk->GetDebugLevel() == 0)
        return true;
    m_commandList.InsertLabel(name ? name : "", kMarkerColors[m_markerCounter++ % 6]);
    return true;
}

// Resets the cached bindings and opens a new list. The caches must be emptied, since a stale entry
// would make a binding look already done in a buffer that has none. On failure no usable list is
// left installed.
bool RenderContextVk::BeginNextCommandList()
{
    // A new command buffer starts without a pipeline, descriptor sets,
    // vertex or index buffers.
    m_boundPipelines.fill(VK_NULL_HANDLE);
    m_boundInstancesAlike = false;
    m_bound.pipeline = nullptr;
    m_boundVertexBuffers.fill({});
    m_boundIndexBuffer = {};
    VkCommandBuffer buffer = m_commandListAllocator->Allocate();
    if (!buffer)
    {
        m_commandList.Clear();
        return kelogerr("[Vulkan] Failed to allocate new command list");
    }
    m_commandList.Install(&m_vk->GetDevice(), m_vk->GetCommandListRegistry().RegisterCommandList(), buffer);
    if (!m_commandList.Begin(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT))
    {
        m_commandList.Clear();
        return kelogerr("[Vulkan] Failed to begin command list");
    }
    // Nor dynamic state.
    m_viewportDirty = m_scissorDirty = true;
    return true;
}

// Submits the current list and starts the next one. The order matters: the pass and the labels are
// closed before End, the list is retired and the heaps are marked before Submit, and finished work
// is reclaimed before a new buffer is allocated.
bool RenderContextVk::Flush(uint32_t waitCount, const VkSemaphore* waitSemaphores,
                            const VkPipelineStageFlags* waitStages, uint32_t signalCount,
                            const VkSemaphore* signalSemaphores, bool waitForCompletion)
{
    if (!m_commandList.Handle())
        return kelogerr("[Vulkan] Failed to end command list");
    CommandListOutsideRenderPass();
    // Closes the regions still open but keeps their entries, so the loop further down can reopen
    // them with the same names and colours. The caller's EndRegion then finds its label in the new
    // list.
    for (size_t i = 0; i < m_openLabelCount; ++i)
        m_commandList.EndLabel();
    if (!m_commandList.End())
        return kelogerr("[Vulkan] Failed to end command list");
    AdapterVk::CommandListRegistry& registry = m_vk->GetCommandListRegistry();
    // The heaps are marked with this number now, and ReleaseCompleted later receives the last
    // retired number, so their memory is held until the submission that uses it has completed.
    const uint64_t next = registry.GetNextNumber();
    m_descriptorAllocator->ReleaseDescriptorPool();
    m_commandListAllocator->Retire(m_commandList.Handle(), m_commandList.number);
    for (auto* heap : {&m_uniformHeap, &m_uploadHeap, &m_downloadHeap, &m_rayTracingHeap})
        (*heap)->MarkSubmission(next);
    const bool submitted = m_vk->Submit(m_commandList.Handle(), m_commandList.number, waitCount, waitSemaphores,
                                        waitStages, signalCount, signalSemaphores, waitForCompletion);
    // What completed goes back first, so the next list reuses a buffer
    // rather than making one more.
    const uint64_t completed = registry.GetLastRetired();
    m_commandListAllocator->Recycle(completed);
    for (auto* heap : {&m_uniformHeap, &m_uploadHeap, &m_downloadHeap, &m_rayTracingHeap})
        (*heap)->ReleaseCompleted(completed);
    // A failed submission has been waited idle and dropped by the adapter,
    // so recording goes on in a fresh command list either way.
    const bool begun = BeginNextCommandList();
    if (begun)
        for (size_t i = 0; i < m_openLabelCount; ++i)
            m_commandList.BeginLabel(m_openLabels[i].name.c_str(), kRegionColors[m_openLabels[i].color]);
    // Marker colours start over with each submission, whereas the region counters carry on.
    m_markerCounter = 0;
    // BeginNextCommandList sets both flags as well, but not when it fails early.
    m_viewportDirty = true;
    m_scissorDirty = true;
    // Reported last, after the next list has been opened. A false return therefore does not by
    // itself mean that recording has stopped.
    if (!submitted)
        return kelogerr("[Vulkan] Failed to submit command list for the context");
    return begun;
}

// Submits with the semaphores gathered so far, without waiting for completion. They are forgotten
// after a successful flush; a failure returns earlier and keeps them for the next attempt.
bool RenderContextVk::Flush()
{
    if (!Flush(static_cast<uint32_t>(m_waitSemaphores.size()), m_waitSemaphores.data(), m_waitStages.data(),
               static_cast<uint32_t>(m_signalSemaphores.size()), m_signalSemaphores.data(), false))
        return kelogerr("Failed to flush command queue");
    m_waitSemaphores.clear();
    m_waitStages.clear();
    m_signalSemaphores.clear();
    return true;
}

// The two vectors run in parallel: the stage at an index belongs to the semaphore at that index,
// and Flush passes one count for both.
void RenderContextVk::AddWaitSemaphore(VkSemaphore semaphore, VkPipelineStageFlags stage)
{
    m_waitSemaphores.push_back(semaphore);
    m_waitStages.push_back(stage);
}

void RenderContextVk::AddSignalSemaphore(VkSemaphore semaphore)
{
    // One kept from a failed submission is signalled by the next one, once.
    if (std::find(m_signalSemaphores.begin(), m_signalSemaphores.end(), semaphore) == m_signalSemaphores.end())
        m_signalSemaphores.push_back(semaphore);
}

void RenderContextVk::ForgetWaitSemaphores(const std::vector<VkSemaphore>& semaphores)
{
    // Walks backwards so that an erase shifts just the entries already examined. Both vectors lose
    // the same index, which keeps each semaphore paired with its stage.
    for (size_t i = m_waitSemaphores.size(); i-- > 0;)
        if (std::find(semaphores.begin(), semaphores.end(), m_waitSemaphores[i]) != semaphores.end())
        {
            m_waitSemaphores.erase(m_waitSemaphores.begin() + static_cast<std::ptrdiff_t>(i));
            m_waitStages.erase(m_waitStages.begin() + static_cast<std::ptrdiff_t>(i));
        }
}

// ---- states and barriers

void RenderContextVk::BufferBarrier(BufferVk& buffer, uint32_t oldState, uint32_t newState)
{
    // An undefined old state means there is no earlier use to wait for, and a buffer has no layout
    // to change, so nothing is recorded.
    if (oldState == Bits(GfxResourceState::Undefined))
        return;
    const VkPipelineStageFlags shaderStages = m_vk->GetDevice().shaderStages;
    const bool oldReadOnly = (oldState & ~kReadOnlyBufferStates) == 0;
    const bool newReadOnly = (newState & ~kReadOnlyBufferStates) == 0;
    // Reads need no ordering among themselves. Returning here also leaves an active render pass
    // open.
    if (oldReadOnly && newReadOnly)
        return;
    kevk::CommandList& list = CommandListOutsideRenderPass();
    const VkPipelineStageFlags source = kevk::ResourceStateToVkPipelineStage(oldState, true, shaderStages);
    const VkPipelineStageFlags destination = kevk::ResourceStateToVkPipelineStage(newState, false, shaderStages);
    // A write after a read needs the reads to finish first, but they left nothing to flush, so an
    // execution dependency is enough. The remaining cases, such as a read after a write, also need
    // the access masks to make the written data available and visible.
    if (oldReadOnly && (newState & detail::kWritableStates))
        list.ExecutionBarrier(source, destination);
    else
        list.BufferBarrier(buffer, source, kevk::ResourceStateToVkAccessFlags(oldState), destination,
                           kevk::ResourceStateToVkAccessFlags(newState));
}

// Unlike BufferBarrier it has no shortcut for two read states, because they may map to different
// image layouts and the barrier is what performs the layout change.
void RenderContextVk::TextureBarrier(TextureVk& texture, uint32_t oldState, uint32_t newState)
{
    const VkPipelineStageFlags shaderStages = m_vk->GetDevice().shaderStages;
    VkPipelineStageFlags source = kevk::ResourceStateToVkPipelineStage(oldState, true, shaderStages);
    // A swap-chain image is first used after its acquire semaphore, which the
    // frame's submission waits for at these stages; the barrier chains to it.
    if (texture.IsSwapChainImage() &&
        (oldState == Bits(GfxResourceState::Undefined) || oldState == Bits(GfxResourceState::Present)))
        source = kAcquireWaitStages;
    kevk::CommandList& list = CommandListOutsideRenderPass();
    list.ImageBarrier(texture, source, kevk::ResourceStateToVkAccessFlags(oldState),
                      kevk::ResourceStateToVkPipelineStage(newState, false, shaderStages),
                      kevk::ResourceStateToVkAccessFlags(newState), kevk::ResourceStateToVkImageLayout(oldState),
                      kevk::ResourceStateToVkImageLayout(newState));
}

// Records the barrier from the state ExplicitTransition leaves in `resolved`, not from the
// oldState argument. With updateState false the tracked state stays as it was, and the caller has
// to keep it right.
bool RenderContextVk::TransitionBufferState(IBuffer* buffer, GfxResourceState oldState, GfxResourceState newState,
                                            bool updateState)
{
    if (!buffer)
        return kelogerr("[Vulkan] TransitionBufferState: no buffer");
    GfxResourceState resolved = oldState;
    if (!detail::ExplicitTransition(*buffer, oldState, newState, false, detail::kBufferWords, "[Vulkan] ", &resolved))
        return false;
    BufferBarrier(*static_cast<BufferVk*>(buffer), Bits(resolved), Bits(newState));
    if (updateState)
        buffer->SetState(newState);
    return true;
}

bool RenderContextVk::TransitionTextureState(ITexture* texture, GfxResourceState oldState, GfxResourceState newState,
                                             bool updateState)
{
    if (!texture)
        return kelogerr("[Vulkan] TransitionTextureState: no texture");
    GfxResourceState resolved = oldState;
    if (!detail::ExplicitTransition(*texture, oldState, newState, false, detail::kTextureWords, "[Vulkan] ",
                                    &resolved))
        return false;
    // An image barrier moves the texture into the state's layout. A state
    // of no layout (a buffer's, a combination, an unknown value) or one of a
    // layout the texture was not made to be used in is refused: the device
    // rejects such a barrier.
    const VkImageLayout layout = kevk::ResourceStateToVkImageLayout(Bits(newState));
    // Usage bits of which the texture must have at least one. Zero means the layout is not checked
    // against usage here. A texture made just for sampling, for example, is refused the
    // transfer-destination layout.
    VkImageUsageFlags needed = 0;
    switch (layout)
    {
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        needed = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
        break;
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL:
        needed = VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
        break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        // Either bit is enough, since the test below fails only when none of the needed bits is
        // present.
        needed = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        needed = VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        needed = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
        break;
    default:
        break;
    }
    // Refused before anything is recorded or tracked, so the texture keeps both its layout and its
    // state. Vulkan does not allow a barrier to move an image into the undefined layout.
    if (layout == VK_IMAGE_LAYOUT_UNDEFINED || (needed && (texture->GetDesc()->usage & needed) == 0))
    {
        KE_LOG_ERROR("[Vulkan] TransitionTextureState: texture '{}' cannot be moved to state 0x{:X} ({})",
                     texture->GetName(), Bits(newState), ResourceStateToString(newState));
        return false;
    }
    TextureBarrier(*static_cast<TextureVk*>(texture), Bits(resolved), Bits(newState));
    if (updateState)
        texture->SetState(newState);
    return true;
}

bool RenderContextVk::TransitionAccelerationStructureState(IAccelerationStructure* structure,
                                                           GfxResourceState oldState, GfxResourceState newState,
                                                           bool updateState)
{
    if (!structure)
        return kelogerr("[Vulkan] TransitionAccelerationStructureState: no acceleration structure");
    GfxResourceState resolved = oldState;
    if (!detail::ExplicitTransition(*structure, oldState, newState, false, detail::kAccelerationStructureWords,
                                    "[Vulkan] ", &resolved))
        return false;
    // Builds write and read structures and scratch memory; ray-tracing
    // shaders read them.
    constexpr VkAccessFlags kAccess =
        VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_NV | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_NV;
    constexpr VkPipelineStageFlags kStages =
        VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_NV | VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_NV;
    // One global barrier covers every transition, whatever the two states are; they serve for
    // validation and tracking. It orders earlier builds and ray-tracing work before later ones,
    // and ends an active render pass.
    CommandListOutsideRenderPass().MemoryBarrier(kStages, kAccess, kStages, kAccess);
    if (updateState)
        structure->SetState(newState);
    return true;
}


namespace
{
// Verify and the no-op cases of Transition; true when `done` says nothing
// is to be recorded.
template <typename R>
bool CheckState(R& resource, GfxResourceStateTransitionMode mode, GfxResourceState required, const char* label,
                const detail::StateWords& words, bool& done)
{
    const uint32_t state = Bits(resource.GetState());
    const uint32_t wanted = Bits(required);
    // True when all required bits are already set, even if the resource has others: state 0x6
    // contains a wanted 0x2.
    const bool contained = (state & wanted) == wanted;
    // A write must be ordered against an earlier write in the same state, so being in a writable
    // state already does not make a transition redundant.
    const bool writable = (wanted & detail::kWritableStates) != 0;
    // Stays true for verification and for other modes, which record nothing; Transition alone can
    // set it to false.
    done = true;
    switch (mode)
    {
    case GfxResourceStateTransitionMode::Transition:
        // State 0 is left alone, so a resource with no tracked state gets no automatic barrier.
        done = state == 0 || (contained && !writable);
        return true;
    case GfxResourceStateTransitionMode::Verify:
        if (state == 0 || (contained && !writable))
            return true;
        // Already in the required writable state, but no barrier will be recorded between the
        // writes. That is logged as a debug message and still counts as success.
        if (contained)
        {
            KE_LOG_DEBUG("[Vulkan] {} requires {} transition (memory barrier) despite the actual state being already "
                         "set to {}Use appropriate state transition flags or explicitly transition the {} using "
                         "RenderContext::{}() method.",
                         label, words.noun, ResourceStateToString(required), words.noun, words.transitionName);
            return true;
        }
        return detail::TransitionOrVerify(resource, mode, required, label, words, "[Vulkan] ");
    default: return true;
    }
}
} // namespace

// Passes Unknown as the old state, leaving it to ExplicitTransition to resolve, and always updates
// the tracked state. A true return covers both a recorded barrier and the case where none was
// called for.
bool RenderContextVk::TransitionOrVerifyBufferState(BufferVk& buffer, GfxResourceStateTransitionMode mode,
                                                    GfxResourceState required, const char* label)
{
    bool done = false;
    if (!CheckState<IBuffer>(buffer, mode, required, label, detail::kBufferWords, done))
        return false;
    return done || TransitionBufferState(&buffer, GfxResourceState::Unknown, required, true);
}

bool RenderContextVk::TransitionOrVerifyAccelerationStructureState(IAccelerationStructure& structure,
                                                                   GfxResourceStateTransitionMode mode,
                                                                   GfxResourceState required, const char* label)
{
    bool done = false;
    if (!CheckState<IAccelerationStructure>(structure, mode, required, label, detail::kAccelerationStructureWords,
                                            done))
        return false;
    return done || TransitionAccelerationStructureState(&structure, GfxResourceState::Unknown, required, true);
}

bool RenderContextVk::TransitionOrVerifyTextureState(TextureVk& texture, GfxResourceStateTransitionMode mode,
                                                     GfxResourceState required, const char* label)
{
    bool done = false;
    if (!CheckState<ITexture>(texture, mode, required, label, detail::kTextureWords, done))
        return false;
    return done || TransitionTextureState(&texture, GfxResourceState::Unknown, required, true);
}

// Handles the attachments in order and stops at the first failure. Those before it have already
// been transitioned and keep their new state.
bool RenderContextVk::TransitionOrVerifyRenderTarget(RenderTargetVk& target, GfxResourceStateTransitionMode mode,
                                                     const char* label)
{
    for (const auto& attachment : target.GetAttachments())
    {
        // Both states are for writing, so in Transition mode an attachment already in its state
        // still gets a barrier, which orders this pass after earlier writes to it.
        const GfxResourceState required =
            IsDepthSlot(attachment.bit) ? GfxResourceState::DepthWrite : GfxResourceState::RenderTarget;
        if (!TransitionOrVerifyTextureState(*static_cast<TextureVk*>(attachment.texture.Get()), mode, required, label))
            return kelogerr("[Vulkan] Failed to transition attachment");
    }
    return true;
}
} // namespace ke::graphics
