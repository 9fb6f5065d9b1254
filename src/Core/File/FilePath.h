#pragma once

// ke::FilePath (declared in FilePathFwd.h) with the whole of <filesystem>.

#include "Core/File/FilePathFwd.h"

#include <filesystem>
