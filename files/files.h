// The file system as the text files see it: opening, reading, writing and
// closing by name, and replacing a file whole. files_posix.cpp implements it
// for POSIX systems; another platform supplies these functions in a file of
// its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace files {

// An open file: a descriptor here, whatever the platform uses elsewhere.
using Handle = int;
inline constexpr Handle kNoFile = -1;

// Opens `path` for reading. A FIFO without a writer does not make it wait
// (it then reads as empty); a directory is refused. `regular` tells whether
// it is a regular file.
Handle openForReading(const std::string& path, bool& regular);

// Opens `path` for writing, creating it when missing and keeping what it
// holds. A FIFO without a reader is refused at once.
Handle openForWriting(const std::string& path, bool& regular);

// Up to `cap` bytes; 0 at the end, -1 on a device error.
long read(Handle file, char* buf, long cap);
// The bytes of a regular file; -1 for anything else (a pipe, a terminal).
std::int64_t size(Handle file);
// Up to `cap` bytes from `offset` on, where `file` has places (a regular
// file); several threads may read parts of one file at once. 0 at the end,
// -1 on a device error. Where the next read() goes is unspecified after
// it: seek() sets it.
long readAt(Handle file, char* buf, long cap, std::int64_t offset);
// Where the next read or write goes, from the start; -1 where there is no
// such place.
std::int64_t position(Handle file);
bool seek(Handle file, std::int64_t offset);
// All `n` bytes; false when the device failed.
bool writeAll(Handle file, const char* p, std::size_t n);
// Bytes in memory.
struct Bytes {
  const char* data;
  std::size_t size;
};
// All bytes of `count` parts, in order, in as few transfers as may be.
bool writeAllParts(Handle file, const Bytes* parts, std::size_t count);
// Cuts the file where the next write would go.
bool cutHere(Handle file);
// Makes the device hold storage for the first `bytes` bytes of the file, so
// that writing them cannot find the disk full. False when it refuses (no
// room, a size limit); true where the system cannot reserve ahead.
bool reserve(Handle file, std::uint64_t bytes);
// Storage for the first `bytes` bytes of a new file that is about to be
// written at least that long, where the system fills reserved storage faster
// (ext4 in about two thirds of the time). The file may be `bytes` long
// afterwards: its writer cuts it where its text ends.
// Nothing where the system has no such call; a refusal is left to the writes.
void preallocate(Handle file, std::uint64_t bytes);
// Takes the whole file for this writer until it is closed: another one
// that asks waits till then. True where the system keeps no such locks.
bool lockForWriting(Handle file);
bool close(Handle file);

// A file written anew under a new name in the folder of `path`, then put in
// place of it whole, so that `path` names either the old file or the new
// one, never a part of one. A symbolic link is followed to its end, and the
// file it leads to is the one replaced; the new file takes the old one's
// permission bits. A FIFO, a device or a link to one of the program's own
// descriptors (/dev/stdout, /dev/fd/N) is written directly (`direct`). Where
// the folder takes no new file, or the old file's name cannot be replaced
// (a file mounted on its own), the old file is written over where it is
// (`inPlace`): the caller reserves the new text's size first, and the file
// is cut to its new length only once the new text is all written.
struct Replacement {
  Handle file = kNoFile;  // where the new text goes
  bool direct = false;    // `file` is the target itself, opened for writing
  bool inPlace = false;   // `file` is an existing regular file, written over
  bool existed = false;   // there is an old file to replace
  bool refused = false;   // finishReplacement: the name now holds what may not be
                          // replaced (a directory put there meanwhile)
  std::string target;     // the file replaced: `path`, links followed
  std::string temporary;  // the new file's name until it is put in place
};

// Writes directly to the standard output (a handle of its own to it), as
// beginReplacement writes a device: for a report that goes there.
bool beginStandardOutput(Replacement& r);

// Opens the new file. False, with nothing created and nothing changed, when
// `path` could not be written: a directory, an existing file that may not be
// written, a folder that is missing, a FIFO without a reader.
bool beginReplacement(const std::string& path, Replacement& r);

// Closes the new file and puts it in place of the old. False, with the new
// file removed and the old one as it was, when the close or the replacement
// failed (`refused` set when the name held what may not be replaced). The
// storage of the old file is given back off the caller's path.
bool finishReplacement(Replacement& r);

// Closes and removes the new file; the old one stays as it was.
void abandonReplacement(Replacement& r);

// The system's text for why the last call above failed, such as "No such
// file or directory" (without a final period or line end).
std::string lastErrorText();

// Whether the last call above failed because the pipe it wrote to has no
// reader left.
bool lastErrorIsClosedPipe();

// What a path names, to tell whether two paths name one file: the file
// itself when it exists (links followed), else its folder and the name it
// would take there.
struct Identity {
  bool known = false;                  // false: the system could not say
  bool exists = false;                 // a file, not a free name
  bool device = false;                 // a character device (/dev/null), which outputs may share
  std::uint64_t volume = 0, node = 0;  // the file's, or its folder's
  std::string name;                    // the free name in that folder
  bool operator==(const Identity& o) const {
    return known && o.known && exists == o.exists && volume == o.volume && node == o.node &&
           name == o.name;
  }
};
Identity identify(const std::string& path);
// The identity of an open file (a standard stream, say).
Identity identifyOpen(Handle file);

// The descriptor of this process that `path` stands for (/dev/stdout,
// /dev/fd/1, /proc/self/fd/1, or a link to one), or -1 for any other name
// and where the system names none so.
int descriptorNamedBy(const std::string& path);

// A handle of its own to the standard output; kNoFile when it has none.
Handle openStandardOutput();

// Removes the regular file `path` names; a link there, and what it leads
// to, stay.
bool removeFile(const std::string& path);

// Removes a new file not yet in place. Safe in a signal handler: for the
// handlers of the signals that end the program.
void removeUnfinishedFiles();

}  // namespace files
