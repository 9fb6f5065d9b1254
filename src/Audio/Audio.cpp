#include "Audio/Audio.h"

#include "Scene/Object.h"
#include "Scene/Transform.h"

#include <limits>

namespace ke::audio
{
void AudioSource::SetFollowObject(scene::Object* object)
{
    m_followObject = object ? object->GetSelf() : std::shared_ptr<scene::Object>();
    UpdateFollow();
}

float AudioSource::GetMaxDistance()
{
    return std::numeric_limits<float>::max();
}

void AudioSource::UpdateFollow()
{
    if (!m_followObject)
        return;
    if (m_followObject->IsDestroyed())
    {
        m_followObject.reset();
        Stop();
        return;
    }
    if (const scene::Transform* transform = m_followObject->GetTransform())
        SetPos(transform->GetWorldPosition());
}

std::shared_ptr<AudioSource> Audio::CreateSource(std::shared_ptr<Asset> /*asset*/, std::string* /*error*/,
                                                 bool /*force*/)
{
    return std::make_shared<AudioSource>();
}

std::shared_ptr<AudioSource> Audio::CreateSourceByName(std::string /*name*/, std::string* /*error*/, bool /*force*/)
{
    return std::make_shared<AudioSource>();
}

std::shared_ptr<AudioMusic> Audio::CreateMusic(Asset* /*asset*/)
{
    return std::make_shared<AudioMusic>();
}
} // namespace ke::audio
