// Loading an image from a file: the whole file goes into the image's own
// buffer once, and its first bytes pick the loader.

#include "Core/File/FilePath.h"
#include "Core/File/FileStream.h"
#include "Core/File/Paths.h"
#include "Core/Image/Image.h"
#include "Core/Image/ImageFileKind.h"
#include "Core/System/Log.h"

namespace ke
{
bool Image::LoadFromFile(const FilePath& path)
{
    Clear();
    FileStream stream(path);
    if (!stream.IsOpen())
    {
        KE_LOG_ERROR("Image file '{}' cannot be loaded, failed to open file.", PathToUtf8(path));
        return false;
    }
    const uint64_t size = stream.GetSize();
    data.resize(size);
    if (size == 0 || !stream.Read(data.data(), size))
    {
        KE_LOG_WARN("Image file '{}' of size {} bytes cannot be loaded, invalid data or locked", PathToUtf8(path),
                    size);
        Clear();
        return false;
    }
    switch (GetImageFileKind(data))
    {
    case ImageFileKind::DDS: return LoadDDSFromMemory();
    case ImageFileKind::PVR2: return LoadPVRFromMemory(false);
    case ImageFileKind::PVR3: return LoadPVRFromMemory(true);
    default: break;
    }
    KE_LOG_ERROR("Image file '{}' is not a DDS or PVR texture", PathToUtf8(path));
    Clear();
    return false;
}
} // namespace ke
