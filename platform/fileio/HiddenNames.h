// Names for files in passing: a new file being made before it is put at its
// name, an earlier one moved aside before it is removed, a working file of
// qoraconv's, and the commit record of a pair being put in place.
//
// A hidden name is ".qora-" + 16 hex digits (the token, drawn at random) +
// an optional extension; the AppleDouble sidecar of a file of such a name is
// "._" + the name, and the commit record of a placement whose files carry
// the token is ".qora-" + token + "-commit". All files of one token belong
// to one writer and are swept together (Sweep.h). Nothing in a name says
// which process made it: a writer is known by its lock (LiveLock.h).
#pragma once

#include <string>

namespace platform {

// A new hidden name, with `extension` (".caf", or empty) after the token.
std::string NewHiddenName(const std::string& extension = std::string());

// Whether `name` is a hidden name, a hidden name's sidecar or a commit
// record; its token then.
bool HiddenToken(const std::string& name, std::string* token);

// The commit record of the token `hiddenName` carries.
std::string CommitRecordName(const std::string& hiddenName);
bool IsCommitRecordName(const std::string& name);

// The sidecar's name of the file `name`.
std::string SidecarNameOf(const std::string& name);

}  // namespace platform
