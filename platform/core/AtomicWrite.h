#pragma once
// Every write to a named file goes through WriteFileAtomically, so that a
// failed or refused write never leaves a half-written or emptied file: the
// target is either replaced whole or left byte for byte as it was. The one
// exception is a target that can only be written in place (see below).
#include <functional>
#include <string>

#include "PxCoreExport.h"

// What a write does with a target that exists.
enum class EAtomicTarget {
    kReplace,      // replace it
    kKeepExisting, // leave it and fail with EEXIST, also when it appears during the write
};

// Calls write with the path to write to, and returns true when write
// returned true and the file is in place. write picks the file's format from
// the target's name, never from the path it gets.
//
// - A regular target, or one that does not exist yet: write gets a hidden
//   scratch file in the target's folder, named ".NAME-PID-XXXXXX" (so it
//   never ends in the target's extension; PID is the writing process's). Only after write has returned true and
//   the scratch is closed and on disk is it renamed over the target, taking
//   the target's permissions (a new file gets the usual 0666 less the
//   umask). On any failure, or when write raises, the scratch is removed and
//   the target is untouched; the exception passes on.
// - A symbolic link is followed and the file it names is replaced; the link
//   stays.
// - A target that is no regular file (a device such as /dev/full, a pipe,
//   a terminal, also through links), and a name that passes through /proc
//   (such as /dev/stdout, which names an open file, not a path), is written
//   directly: write gets the target itself.
// - An existing target that this process may write but not replace (its
//   folder takes no new files, or it is another user's file in a sticky
//   folder) is written in place, as opening it for writing would do. Only
//   then is a failed write not atomic: the target may be left cut short.
// - An existing target that this process may not write is refused (false)
//   without calling write, as opening it for writing would be.
//
// When it returns false without write having failed, errno says why
// (EEXIST for kKeepExisting and a target that is there, EACCES, ENOSPC, ...).
PXCORE_API bool WriteFileAtomically(const std::string& target,
                                    const std::function<bool(const std::string& path)>& write,
                                    EAtomicTarget existing = EAtomicTarget::kReplace);

// Opt-in for programs, to be called once before writing: on SIGINT, SIGTERM
// and SIGHUP the process removes the scratch files of the writes under way
// in any of its threads (up to 64 at once), calls last(signal) when given (it runs in the
// signal handler, so it may only do what is async-signal-safe, such as
// writing a line prepared before), and ends with exit status 128 + signal.
// Replaces the handlers of those three signals.
PXCORE_API void RemoveScratchFilesOnSignal(void (*last)(int signal) = nullptr);

// For a program that writes in child processes: removes the scratch files
// that process pid made for target and left behind, as a process does that
// dies in the middle of a write (a crash, or SIGKILL, which no handler sees).
PXCORE_API void RemoveScratchFilesOf(const std::string& target, long pid);
