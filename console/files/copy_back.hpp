#pragma once

#include <cstdint>
#include <string>

#include "console/files/file_channel.hpp"
#include "console/files/system_calls.hpp"
#include "console/files/write_behind.hpp"

namespace zem {

// The steps of the copy back, in the order the run takes them once the work
// file is complete and on disk.

// Failure 57 unless the user's file is still the one noted, under its name,
// with its length and times, no other program's change seen by its watch and,
// where its checksum was kept, its bytes those read; and the work file, still
// under its name, holds exactly countedBytes bytes, the noted length.
void CheckBeforeCopyBack(SystemCalls& system, FileChannels& channels, std::int64_t countedBytes);

// Gives the user's file all its blocks over its length before any byte of
// it is overwritten, so that a disk too full is Failure 61 with the file as
// it was: reserved where the file system can, else its holes filled with
// zero bytes, else the disk's free room compared with what the file lacks.
void ReserveUserFile(SystemCalls& system, const FileChannels& channels);

// Once the copy is made, before the work file may go: Failure 57 unless the
// user's file is countedBytes long and has no hole where the work file has
// data, which a program that ignores the locks and cut the file meanwhile
// leaves. Holes are found from the file systems' maps, not from the bytes;
// where neither file can tell them, only the length is looked at.
void CheckAfterCopyBack(SystemCalls& system, const FileChannels& channels, std::int64_t countedBytes);

// Sets again the setuid and setgid bits noted at the start that the system
// cleared when the user's file was written, where the user may set them.
void RestoreSetIds(SystemCalls& system, const FileChannels& channels);

// Sets again the file capabilities noted at the start, which the system
// removes at the first write, where the run may set them.
void RestoreCapabilities(SystemCalls& system, const FileChannels& channels);

// Copies length bytes of the work file over the user's file in place, through
// the descriptors both were opened with, from their first byte, so that the
// user's file keeps its inode, owner, permissions and hard links; then flushes
// it to disk. The work file is on disk already: its pages leave the cache as
// they are copied. The user's file's writes are paced to the disk by chunks
// of writeBehindBytes (0: not paced). On any failure the work file is left
// as it is.
void CopyBack(SystemCalls& system, int work, int user, std::int64_t length,
              std::int64_t writeBehindBytes = WriteBehind::kChunkBytes);

// When the command interpreter made the copy, which ended with status, its
// word is not taken for it: Failure 57 unless the status is 0, the user's name
// still names the user's file and the file holds exactly the work file's
// bytes. Then the user's file is flushed to disk.
void CheckCopyByInterpreter(SystemCalls& system, FileChannels& channels, int status);

// Failure 57 unless the user's file holds exactly the work file's bytes.
void CheckSameBytes(SystemCalls& system, int work, int user);

}  // namespace zem
