#pragma once

// A file written in steps and put in the place of its target at the end: the
// one way the programs write files, whole (FileStream::WriteFile) or in
// place, with seeks and reads (the KEVV and .kv writers).
//
// The bytes go to the temporary file TempFileFor(target), ".<name>.ke.tmp"
// beside the target. Commit flushes it to the disk, renames it over the
// target and flushes the folder, so after a crash at any moment the target is
// whole, either the old file or the new one. A replacement destroyed (or
// discarded) before its commit removes its temporary file and leaves the
// target as it was.
//
// The temporary name depends on the target alone, so a crash leaves at most
// one temporary file per target, and the next write of that target takes it
// over. A writer holds an exclusive lock (flock) on its temporary file from
// the open to the commit: a second writer of the same target, in this process
// or another, waits for the first, and RemoveStaleTempFiles passes over it.
//
// A target that exists and is no regular file (a device such as /dev/null,
// a pipe) cannot be replaced: it is written in place, and Commit only
// flushes it.
//
// A FolderSyncBatch defers the folder syncs of the commits on its thread to
// its own end, where each folder they touched is synced once: the form for
// writers of many small files, such as the side files of a scan. Each file
// is still synced and renamed over its target by its own commit.
//
// One thread uses a replacement at a time. Failures return false (or an
// unopened replacement) and log one line; nothing throws.

#include "Core/File/FilePath.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

namespace ke
{
class FileReplacement final
{
public:
    enum class Start
    {
        Empty,        // the new file starts with no bytes
        TargetsBytes, // the new file starts as a copy of the target, which must exist
    };

    // Opens the temporary file for reading and writing at offset 0. A link
    // at the target is written through, to the file it names; a directory
    // there makes the open fail (it is never removed). The new file gets
    // the old one's permissions, or 0600 from its first byte on when
    // ownerOnly is set.
    explicit FileReplacement(const FilePath& target, Start start = Start::Empty, bool ownerOnly = false);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    // The open temporary file; nullptr when the open failed or after
    // Commit or Discard.
    std::FILE* GetFile() const { return m_file; }
    const FilePath& GetTarget() const { return m_target; }
    const FilePath& GetTempPath() const { return m_temp; }

    // Flushes and syncs the file, renames it over the target and syncs the
    // folder. True when the new file is in place; on false the target is
    // as it was and the temporary file is gone.
    bool Commit();
    // Removes the temporary file; the target stays as it was.
    void Discard();

private:
    FilePath m_target;
    FilePath m_temp;
    std::FILE* m_file = nullptr;
};

// While one lives, commits on its thread leave their folders to it; it syncs
// them when it ends. One made while another lives on the thread adds its
// folders to the outer one. One made for an owner batch hands its folders to
// that one when it ends, from any thread: the workers of one job then leave
// every folder to the job's batch, which syncs each once.
class FolderSyncBatch final
{
public:
    FolderSyncBatch();
    // The owner must outlive this batch.
    explicit FolderSyncBatch(FolderSyncBatch& owner);
    ~FolderSyncBatch();
    FolderSyncBatch(const FolderSyncBatch&) = delete;
    FolderSyncBatch& operator=(const FolderSyncBatch&) = delete;

    // The folders still to be synced, each once. Read it while no other
    // thread hands folders to this batch.
    const std::vector<FilePath>& GetFolders() const { return m_folders; }

private:
    friend class FileReplacement;
    void Add(const FilePath& folder);

    // The thread's batch before this one, restored when this one ends.
    FolderSyncBatch* m_previous;
    // Where this batch's folders go when it ends; null: synced here.
    FolderSyncBatch* m_outer;
    // Guards m_folders: batches on other threads hand their folders in.
    std::mutex m_mutex;
    std::vector<FilePath> m_folders;
};

// ".<name>.ke.tmp" in the target's folder. A name too long for that is cut
// and given a hash of the whole name, so the result stays within the file
// system's limit and still depends on the target alone.
FilePath TempFileFor(const FilePath& target);
// Whether a file name has the form of TempFileFor's names.
bool IsTempFileName(std::string_view fileName);
// Removes the temporary files of interrupted writes in the folder and every
// folder below it: those no writer holds locked, and the randomly named
// ".ke-XXXXXXXXXXXXXXX.tmp" files of earlier versions of the writer. Returns
// how many went; logs one line when any did.
uint32_t RemoveStaleTempFiles(const FilePath& folder);
} // namespace ke
