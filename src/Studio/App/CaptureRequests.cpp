/*
 * Keeps the state of pending captures without taking any picture: a slot that pairs one request
 * with one answer, and a running thumbnail with its queue.
 */
#include "Studio/App/CaptureRequests.h"

namespace ke::studio
{
void ScreenshotSlot::Submit(const ScreenshotRequest& request)
{
    mRequest = request;
    mPending = true;
    mAnswer.reset();
}

void ScreenshotSlot::Answer(std::vector<uint8_t> bytes)
{
    mPending = false;
    mAnswer = ScreenshotAnswer{std::move(bytes), {}};
}

void ScreenshotSlot::Fail(std::string text)
{
    mPending = false;
    mAnswer = ScreenshotAnswer{{}, std::move(text)};
}

std::optional<ScreenshotAnswer> ScreenshotSlot::TakeAnswer()
{
    std::optional<ScreenshotAnswer> answer = std::move(mAnswer);
    // A moved-from optional still holds a value, so without the reset HasAnswer would stay true.
    mAnswer.reset();
    return answer;
}

bool ObjectThumbnails::Submit(ObjectThumbnailRequest request)
{
    // Set before queuing, so that StartNext can move the request into place already active.
    request.active = true;
    if (mObjectThumbnail.active)
    {
        mObjectThumbnailQueue.push_back(std::move(request));
        return false;
    }
    mObjectThumbnail = std::move(request);
    return true;
}

bool ObjectThumbnails::StartNext()
{
    if (mObjectThumbnailQueue.empty())
        return false;
    mObjectThumbnail = std::move(mObjectThumbnailQueue.front());
    mObjectThumbnailQueue.erase(mObjectThumbnailQueue.begin());
    return true;
}

void ObjectThumbnails::Clear()
{
    mObjectThumbnail = {};
    mObjectThumbnailQueue.clear();
}
} // namespace ke::studio
