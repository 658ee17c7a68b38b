// A new file that takes an earlier file's name takes what the earlier file
// said about itself too: who may read it, whose it is, and the attributes
// other programs left on it. Whoever shares, backs up or labels the name
// finds it as it was, holding new bytes.
#pragma once

#include <cstdint>

namespace platform {

// Gives `newFile` what `earlierFile` has, before the new file is put at the
// earlier file's name. Both are open descriptors, `newFile` one this process
// created; `earlierFile` may be opened with O_PATH where the process may not
// read the file, and then gives its owner and mode but no extended
// attributes. In this order, as each step changes what the next one sets:
// - Owner and group, where the process may set them. A process that may not
//   give a file away keeps itself as the owner, and the group only when it
//   is one of its own; a refusal (EPERM, or EINVAL for an ID its user
//   namespace cannot name) is no failure.
// - Every extended attribute the process may read on the earlier file, in
//   every namespace: user, trusted and security ones, and the ACL
//   (system.posix_acl_access). One that the process may not read, or that
//   the new file's file system or the process's privileges refuse (ENOTSUP,
//   EPERM, EACCES), is left out. A file system without extended attributes
//   lists none, and nothing is set; tmpfs before Linux 6.6 holds the ACL but
//   refuses user attributes, which are left out.
// - The permission bits, the ACL's among them. Set-user-ID is kept only where
//   the owner was, set-group-ID only where the group was: kept on a file of
//   another owner or group, they would lend that one's rights to whoever
//   runs it. A file system that holds no permission bits (FAT) refusing them
//   is no failure.
// 0, or the errno value of the first real failure (EIO, ENOSPC or E2BIG for
// an attribute that does not fit, ENOMEM, EROFS...), after which the new
// file holds part of what it was to be given and is meant to be discarded.
int KeepAttributes(int earlierFile, int newFile);

// How many names other than the one being replaced `earlierFile` has, into
// `count`: those names keep the earlier file once its name holds the new
// one. Asked before any second name of one's own is made for it. 0, or the
// errno value of the failing fstat.
int OtherLinks(int earlierFile, std::uint64_t* count);

}  // namespace platform
