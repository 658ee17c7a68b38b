#include "platform/fileio/Replacement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fileio/OpenFiles.h"
#include "platform/fileio/SystemCalls.h"
#include "platform/fileio/TemporaryName.h"

namespace platform {

namespace {

// A file system that has no RENAME_NOREPLACE or RENAME_EXCHANGE (NFS, some
// FUSE file systems) says so with one of these.
bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// A file system that has no hard links either (exFAT, FAT, SMB without Unix
// extensions) says so with one of these. EPERM may also refuse a link to
// another user's file (protected links): the plain rename that follows is
// then allowed or refused by the directory's permissions, as an unlink is.
bool NoLinks(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS; }

int RenameReplacing(int directory, const std::string& from, const std::string& to) {
    return RetryOnInterrupt([&] { return Os().renameat(directory, from.c_str(), directory, to.c_str()); }) == 0
               ? 0
               : errno;
}

int Rename(int directory, const std::string& from, const std::string& to, unsigned flags) {
    return RetryOnInterrupt([&] { return Os().renameat2(directory, from.c_str(), directory, to.c_str(), flags); }) == 0
               ? 0
               : errno;
}

int Link(int directory, const std::string& from, const std::string& to) {
    // Without AT_SYMLINK_FOLLOW a symbolic link itself gets the second name.
    return RetryOnInterrupt([&] { return Os().linkat(directory, from.c_str(), directory, to.c_str(), 0); }) == 0
               ? 0
               : errno;
}

bool IdentityAt(int directory, const std::string& name, FileIdentity* identity) {
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0) {
        return false;
    }
    *identity = IdentityOf(status);
    return true;
}

// Whether what stands at `name` now is `expected` and, unless it is `ours`,
// no file of ours being written. A file of ours reaches a public name only
// once recorded as open (OpenFiles.h), so this look-up after a move catches
// one made and put there after the check, even under a reused inode number.
bool Holds(int directory, const std::string& name, const FileIdentity& expected, bool ours = false) {
    FileIdentity found;
    return IdentityAt(directory, name, &found) && found == expected && (ours || !IsRecordedOpen(found));
}

bool Exists(int directory, const std::string& name) {
    FileIdentity ignored;
    return IdentityAt(directory, name, &ignored);
}

// Removes a hidden name of ours while it holds our own file: after a
// put-back that failed it may hold another's, which is left there.
void RemoveIfOurs(int directory, const std::string& name, const FileIdentity& ours) {
    if (Holds(directory, name, ours, true)) RemoveFile(directory, name);
}

// The names one creation or removal works on, claimed for it alone in this
// process while it lasts (OpenFiles.h): the swaps of two of ours never
// interleave at one name.
class Claim {
public:
    Claim(int directory, const std::vector<std::string>& names) : m_names(names) {
        struct stat status;
        if (RetryOnInterrupt([&] { return Os().fstat(directory, &status); }) != 0) {
            m_error = errno;
            return;
        }
        m_directory = IdentityOf(status);
        m_error = ClaimNames(m_directory, m_names);
    }
    ~Claim() {
        if (m_error == 0) ReleaseNames(m_directory, m_names);
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

    int error() const { return m_error; }
    const FileIdentity& directory() const { return m_directory; }

private:
    const std::vector<std::string>& m_names;
    FileIdentity m_directory;
    int m_error = 0;
};

// Moves `from` to the free name `to`, never over another file: linked and
// unlinked where the file system cannot rename without replacing. A move
// whose unlink is refused (another user's file in a sticky directory) has
// not happened: the second name goes again.
int MoveToFreeName(int directory, const std::string& from, const std::string& to) {
    int error = Rename(directory, from, to, RENAME_NOREPLACE);
    if (Unsupported(error)) {
        error = Link(directory, from, to);
        // With neither, the name is seen free just before a plain rename.
        if (NoLinks(error)) return Exists(directory, to) ? EEXIST : RenameReplacing(directory, from, to);
        if (error == 0 &&
            RetryOnInterrupt([&] { return Os().unlinkat(directory, from.c_str(), 0); }) != 0 && errno != ENOENT) {
            error = errno;
            RemoveFile(directory, to);
        }
    }
    return error;
}

// Moves what stands at `name` to the free hidden name `aside`, and puts it
// back unless Holds(`expected`, `ours`): EBUSY then, or the put-back's errno
// value when that fails too.
int MoveAside(int directory, const std::string& name, const std::string& aside, const FileIdentity& expected,
              bool ours = false) {
    if (const int error = MoveToFreeName(directory, name, aside)) return error;
    if (Holds(directory, aside, expected, ours)) return 0;
    const int putBack = MoveToFreeName(directory, aside, name);
    return putBack != 0 ? putBack : EBUSY;
}

// After the files at `made` and `name` were swapped: keeps the swap when
// `made` then Holds(`expected`, `ours`), and swaps them back otherwise: EBUSY
// then, or the swap-back's errno value when that fails too.
int KeepSwapIfHolds(int directory, const std::string& made, const std::string& name, const FileIdentity& expected,
                    bool ours = false) {
    if (Holds(directory, made, expected, ours)) return 0;
    const int putBack = Rename(directory, made, name, RENAME_EXCHANGE);
    return putBack != 0 ? putBack : EBUSY;
}

// A new file on its way to its name.
struct Placement {
    std::string name;
    std::string made;   // the hidden name it is made under
    std::string aside;  // a hidden name for what stood at `name`, where the swap cannot be made in one step
    FileIdentity identity;
    bool inPlace = false;
    enum class Displaced { Nothing, AtMade, AtAside, Gone } displaced = Displaced::Nothing;
};

// Puts the new file at its name. What stood there is swapped with it in one
// step, so the name always holds one of the two, and is swapped back unless
// it is the occupant that was checked.
int Place(int directory, Placement& file, const Occupant& occupant) {
    if (occupant.present) {
        int error = Rename(directory, file.made, file.name, RENAME_EXCHANGE);
        if (error == 0) {
            error = KeepSwapIfHolds(directory, file.made, file.name, occupant.identity);
            if (error == 0) {
                file.inPlace = true;
                file.displaced = Placement::Displaced::AtMade;
            }
            return error;
        }
        if (Unsupported(error)) {
            // A second name keeps what stands there while the new file
            // replaces it in one rename; the name is not looked at again
            // between the check and the rename.
            error = Link(directory, file.name, file.aside);
            if (NoLinks(error)) {
                // Nothing can keep it: the new file replaces it in one
                // rename, and a later failure cannot give it back.
                error = RenameReplacing(directory, file.made, file.name);
                if (error != 0) return error;
                file.inPlace = true;
                file.displaced = Placement::Displaced::Gone;
                return 0;
            }
            if (error == 0) {
                if (!Holds(directory, file.aside, occupant.identity)) {
                    RemoveFile(directory, file.aside);
                    return EBUSY;
                }
                if ((error = RenameReplacing(directory, file.made, file.name)) != 0) {
                    RemoveFile(directory, file.aside);
                    return error;
                }
                file.inPlace = true;
                file.displaced = Placement::Displaced::AtAside;
                return 0;
            }
        }
        if (error != ENOENT) return error;
        // It went meanwhile: the name is free.
    }
    const int error = MoveToFreeName(directory, file.made, file.name);
    if (error == 0) file.inPlace = true;
    return error;
}

// Gives the name back what it held before Place. The errno value of a
// put-back that failed; what it could not undo stays as it is.
int Unplace(int directory, Placement& file) {
    if (!file.inPlace) return 0;
    file.inPlace = false;
    switch (file.displaced) {
        case Placement::Displaced::AtMade: {
            // Someone else's file may have taken the name: it goes back there.
            const int error = Rename(directory, file.made, file.name, RENAME_EXCHANGE);
            return error != 0 ? error : KeepSwapIfHolds(directory, file.made, file.name, file.identity, true);
        }
        case Placement::Displaced::AtAside:
            return RenameReplacing(directory, file.aside, file.name);
        case Placement::Displaced::Gone:
            return 0;  // the new file, whole, stays at the name
        case Placement::Displaced::Nothing:
            return MoveAside(directory, file.name, file.made, file.identity, true);
    }
    return 0;
}

}  // namespace

int CheckOccupant(int directory, const std::string& name, Occupant* occupant) {
    *occupant = Occupant{};
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0) {
        return errno == ENOENT ? 0 : errno;
    }
    occupant->present = true;
    occupant->identity = IdentityOf(status);
    if (S_ISLNK(status.st_mode)) return 0;
    if (S_ISDIR(status.st_mode)) return EISDIR;
    if (!S_ISREG(status.st_mode)) return EEXIST;
    return IsRecordedOpen(occupant->identity) ? EBUSY : 0;
}

int CreateFiles(int directory, const std::vector<NewFile>& files, bool replace) {
    std::vector<std::string> names;
    for (const NewFile& file : files) names.push_back(file.name);
    const Claim claim(directory, names);
    if (claim.error() != 0) return claim.error();
    std::vector<Occupant> occupants(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const int refusal = CheckOccupant(directory, files[i].name, &occupants[i])) return refusal;
        if (occupants[i].present && !replace) return EEXIST;
    }
    ClearStaleTemporaries(directory, claim.directory());

    // Everything that allocates comes first, so that no failure of memory
    // can come between the moves.
    std::vector<Placement> placements(files.size());
    std::vector<OutputFile> closedOnceWritten(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        placements[i].name = files[i].name;
        placements[i].made = TemporaryName();
        placements[i].aside = TemporaryName();
    }
    const auto fileOf = [&](std::size_t i) -> OutputFile& {
        return files[i].open ? *files[i].open : closedOnceWritten[i];
    };

    // Every new file stays recorded as open until all are in place, so that
    // no other creation of ours replaces or removes one of them meanwhile.
    int error = 0;
    for (std::size_t i = 0; i < files.size() && error == 0; ++i) {
        OutputFile& file = fileOf(i);
        error = file.Create(directory, placements[i].made);
        if (error != 0) break;
        placements[i].identity = file.identity();
        error = file.Append(files[i].bytes.data(), files[i].bytes.size());
    }
    for (std::size_t i = 0; i < files.size() && error == 0; ++i) {
        error = Place(directory, placements[i], occupants[i]);
    }
    for (std::size_t i = 0; i < files.size() && error == 0; ++i) {
        if (!files[i].open) error = closedOnceWritten[i].Close();
    }
    if (error != 0) {
        // The names get back what they held, the latest first; a put-back
        // that fails is what the caller hears of.
        for (std::size_t i = files.size(); i-- > 0;) {
            if (const int putBack = Unplace(directory, placements[i])) error = putBack;
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            fileOf(i).Close();
            RemoveIfOurs(directory, placements[i].made, placements[i].identity);
        }
        return error;
    }
    for (const Placement& placement : placements) {
        if (placement.displaced == Placement::Displaced::AtMade) RemoveFile(directory, placement.made);
        if (placement.displaced == Placement::Displaced::AtAside) RemoveFile(directory, placement.aside);
    }
    return 0;
}

int RemoveUnlessOpen(int directory, const std::vector<std::string>& names) {
    const Claim claim(directory, names);
    if (claim.error() != 0) return claim.error();
    std::vector<Occupant> occupants(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (const int refusal = CheckOccupant(directory, names[i], &occupants[i])) return refusal;
    }
    // Each file is swapped with an empty placeholder of ours, recorded as
    // open: the name is never free while what was swapped out is checked,
    // so when it is not what was checked (a file of ours made there since)
    // it is swapped back and no creation can have taken the name meanwhile.
    // A swap is allowed or refused as an unlink is (write access, a sticky
    // directory, a read-only file system), but can be undone: either every
    // file goes, or the first refusal swaps back those before it and the
    // files stand as they did. The hidden names are made beforehand, as
    // making one may run out of memory.
    std::vector<std::string> asides, placeholderNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        asides.push_back(TemporaryName());
        placeholderNames.push_back(TemporaryName());
    }
    std::vector<OutputFile> placeholders(names.size());
    std::vector<bool> swapped(names.size(), false);
    int error = 0;
    for (std::size_t i = 0; i < names.size() && error == 0; ++i) {
        if (!occupants[i].present) continue;
        error = placeholders[i].Create(directory, placeholderNames[i]);
        if (error != 0) break;
        error = Rename(directory, placeholderNames[i], names[i], RENAME_EXCHANGE);
        if (error == 0) {
            swapped[i] = true;
            if (!Holds(directory, placeholderNames[i], occupants[i].identity)) error = EBUSY;
        } else if (error == ENOENT) {
            error = 0;  // it went meanwhile
        } else if (Unsupported(error)) {
            // Without swaps the file is moved aside, and put back when it is
            // not what was checked.
            error = MoveAside(directory, names[i], asides[i], occupants[i].identity);
            if (error == ENOENT) error = 0;
        }
    }
    // Gives names[i] its file back: swapped back while the placeholder still
    // stands there, moved back once the name is free.
    const auto putBack = [&](std::size_t i, bool placeholderStands) {
        if (swapped[i]) {
            return placeholderStands ? Rename(directory, placeholderNames[i], names[i], RENAME_EXCHANGE)
                                     : MoveToFreeName(directory, placeholderNames[i], names[i]);
        }
        return occupants[i].present && Exists(directory, asides[i]) ? MoveToFreeName(directory, asides[i], names[i])
                                                                    : 0;
    };
    // The placeholders leave the names, by name, as no creation of ours
    // touches a file recorded as open. Until then all can still be undone.
    std::size_t freed = 0;
    for (; error == 0 && freed < names.size(); ++freed) {
        if (swapped[freed] &&
            RetryOnInterrupt([&] { return Os().unlinkat(directory, names[freed].c_str(), 0); }) != 0) {
            error = errno;
            break;
        }
    }
    if (error != 0) {
        for (std::size_t i = names.size(); i-- > 0;) {
            if (const int failed = putBack(i, i >= freed)) error = failed;
            RemoveIfOurs(directory, placeholderNames[i], placeholders[i].identity());
            placeholders[i].Close();
        }
        return error;
    }
    // A file that cannot be unlinked stays under its hidden name, taking
    // space but keeping the names free.
    for (std::size_t i = 0; i < names.size(); ++i) {
        placeholders[i].Close();
        RemoveFile(directory, placeholderNames[i]);
        RemoveFile(directory, asides[i]);
    }
    return 0;
}

}  // namespace platform
