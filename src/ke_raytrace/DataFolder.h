#pragma once

// The tracer's data folder, where its direction-set sample files and its sky
// debug image go: the project's data path, then "/" and the scene's
// sub-folder name when that is not empty.
//
// The sub-folder name comes with the Corvane, so it is never trusted: a name
// with a '/' or '\' separator or "..", or one that leads outside the data
// path (through a link), is refused with one warning on kvOut and in the log,
// and the result is empty. An empty data folder means nothing is read or
// written: the sets are then only computed.

#include <string>

std::string KvRaytraceDataFolder(const std::string& dataPath, const std::string& subFolder);
