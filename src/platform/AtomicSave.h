// AtomicSave: the atomic replace of a file that every save goes through.
#pragma once

#include <functional>
#include <string>

#include "platform/Streams.h"

// Writes a file so that the user never loses one: Writer fills a new file in the target's
// folder, unnamed while it is written where the file system allows (else an exclusively
// created hidden temporary), so that even a killed save leaves nothing behind. On success it
// is flushed to disk, given the old file's permissions (never its set-ID or sticky bits; or
// 0666 less the umask), named and renamed over FileName. A symbolic link is followed, so the
// file it points to is the one replaced. An existing file the user could not open for
// writing (for root: one without any write bit) is refused with EFCreateError ("Permission
// denied"). On any error (also one thrown by Writer) nothing is left behind, an existing
// file stays byte-identical and the error propagates; errors of the file system raise
// EFCreateError, EWriteError or, when only the final rename over an existing file failed,
// EWriteError "Cannot replace file", naming FileName.
void SaveFileAtomically(const std::string& FileName, const std::function<void(TStream&)>& Writer);
