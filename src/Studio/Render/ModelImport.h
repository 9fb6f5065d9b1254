#pragma once

// Model files reach assimp only through here. Debian's assimp 5.2 crashes or
// allocates without bound on two forms of glTF that a damaged or hostile
// file takes: an embedded image whose "mimeType" has no '/' (its importer
// reads the text after a '/' that is not there) and a binary glTF whose
// JSON chunk claims more bytes than the file holds (allocated before it is
// read). It also crashes on an OBJ material library whose texture
// statement comes before any material. Such bytes are refused with a reason;
// everything else goes to assimp as it stands, but for OpenGEX: its reader
// reads past the end of its copy of a text that stops inside a structure,
// and no model of the program's is one, so assimp reads models here without
// it (an OpenGEX file finds no reader). Assimp reads the model's
// bytes as they were checked; a file it opens beside the model (a material
// library, a glTF buffer) comes from the model's folder, and a model read
// from memory opens no file at all.

#include <cstddef>
#include <cstdint>
#include <string>

struct aiScene;
namespace Assimp
{
class Importer;
}

namespace ke::studio
{
// Why assimp must not read these model bytes, or null when it may.
const char* ModelImportRefusal(const uint8_t* bytes, size_t count);

// Why assimp must not read these OBJ material library bytes, or null when
// it may.
const char* MaterialLibraryRefusal(const uint8_t* bytes, size_t count);

// Model reads behind ModelImportRefusal (the model's bytes) and
// MaterialLibraryRefusal (each material library opened beside it): the
// importer's scene, or null with `error` saying why (the refusal, the file
// that cannot be read, or the importer's own error).
const aiScene* ReadModelFile(Assimp::Importer& importer, const std::string& path, unsigned flags, std::string& error);
const aiScene* ReadModelFromMemory(Assimp::Importer& importer, const uint8_t* bytes, size_t count, unsigned flags,
                                   const char* hint, std::string& error);
} // namespace ke::studio
