#pragma once
// Every write to a named file goes through WriteFileAtomically, so that a
// failed or refused write never leaves a half-written or emptied file: the
// target is either replaced whole or left byte for byte as it was.
#include <functional>
#include <string>

#include "PxCoreExport.h"

// Calls write with the path to write to, and returns true when write
// returned true and the file is in place.
//
// - A regular target, or one that does not exist yet: write gets a scratch
//   file in the target's folder (same extension, so name-driven writers pick
//   the same format). Only after write has returned true and the scratch is
//   closed and on disk is it renamed over the target, taking the target's
//   permissions (a new file gets the usual 0666 less the umask). On any
//   failure, or when write raises, the scratch is removed and the target is
//   untouched; the exception passes on.
// - A symbolic link is followed and the file it names is replaced; the link
//   stays.
// - A target that exists but is no regular file (a device such as /dev/full,
//   a pipe) is written directly: write gets the target itself.
// - An existing target that this process may not write is refused (false)
//   without calling write, as opening it for writing would be.
PXCORE_API bool WriteFileAtomically(const std::string& target,
                                    const std::function<bool(const std::string& path)>& write);
