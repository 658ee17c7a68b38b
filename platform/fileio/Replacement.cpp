#include "platform/fileio/Replacement.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/fileio/HiddenNames.h"
#include "platform/fileio/KeptAttributes.h"
#include "platform/fileio/LiveLock.h"
#include "platform/fileio/Moves.h"
#include "platform/fileio/NameClaims.h"
#include "platform/fileio/PlacementRecord.h"
#include "platform/fileio/SystemCalls.h"
#include "platform/fileio/Sweep.h"

namespace platform {

namespace {

// Checks every name: CheckOccupant's refusal, or EEXIST for a name taken
// where taken names are refused.
int CheckOccupants(int directory, const std::vector<std::string>& names, WhenTaken whenTaken,
                   std::vector<Occupant>* occupants) {
    occupants->assign(names.size(), Occupant{});
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (const int refusal = CheckOccupant(directory, names[i], &(*occupants)[i])) return refusal;
        if ((*occupants)[i].present && whenTaken == WhenTaken::Refuse) return EEXIST;
    }
    return 0;
}

// Puts every placement at its name, in order; on a failure gives the names
// back what they held, the latest first, and a put-back that fails is what
// the caller hears of.
int PlaceAll(int directory, std::vector<Placement>& placements) {
    int error = 0;
    for (std::size_t i = 0; i < placements.size() && error == 0; ++i) error = Place(directory, placements[i]);
    if (error != 0) {
        for (std::size_t i = placements.size(); i-- > 0;) {
            if (const int putBack = Unplace(directory, placements[i])) error = putBack;
        }
    }
    return error;
}

// The hidden names of the operation whose base name is `base`.
std::string MadeName(const std::string& base, std::size_t index) { return base + "." + std::to_string(index); }
std::string AsideName(const std::string& made) { return made + ".aside"; }

// The new files of one creation, each held as its writer's from its making.
// Unless kept, they leave their names again on every path out, an exception
// included: what was put in place is put back, and what is under a hidden
// name of ours is removed while still held.
class NewFiles {
public:
    NewFiles(int directory, const std::vector<NewFile>& files)
        : placements(files.size()), m_directory(directory), m_files(files), m_closedOnceInPlace(files.size()),
          m_made(files.size(), false) {}
    ~NewFiles() {
        if (m_kept) return;
        for (std::size_t i = placements.size(); i-- > 0;) Unplace(m_directory, placements[i]);
        for (std::size_t i = 0; i < placements.size(); ++i) {
            if (m_made[i] && Holds(m_directory, placements[i].made, placements[i].identity, Expect::Anything)) {
                RemoveFile(m_directory, placements[i].made);
            }
            FileOf(i).Close();
        }
    }
    NewFiles(const NewFiles&) = delete;
    NewFiles& operator=(const NewFiles&) = delete;

    // Makes file `i` under its hidden name, holding `bytes`.
    int Make(std::size_t i, const std::vector<std::uint8_t>& bytes) {
        OutputFile& file = FileOf(i);
        if (const int error = file.Create(m_directory, placements[i].made)) return error;
        m_made[i] = true;
        placements[i].identity = file.identity();
        return file.Append(bytes.data(), bytes.size());
    }
    // Once in place, the files the caller does not keep open are closed; a
    // close that fails is a failure of the creation.
    int CloseThoseNotKeptOpen() {
        for (std::size_t i = 0; i < placements.size(); ++i) {
            if (m_files[i].open) continue;
            if (const int error = m_closedOnceInPlace[i].Close()) return error;
        }
        return 0;
    }
    void Keep() { m_kept = true; }

    std::vector<Placement> placements;

private:
    OutputFile& FileOf(std::size_t i) { return m_files[i].open ? *m_files[i].open : m_closedOnceInPlace[i]; }

    const int m_directory;
    const std::vector<NewFile>& m_files;
    std::vector<OutputFile> m_closedOnceInPlace;
    std::vector<bool> m_made;
    bool m_kept = false;
};

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    ~Descriptor() {
        if (m_descriptor >= 0) Os().close(m_descriptor);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_descriptor; }

private:
    const int m_descriptor;
};

// Gives the file made for `placement` what the regular file it replaces has
// besides its bytes, and counts that file's other names into `otherLinks`.
// Nothing where no regular file is the occupant checked (a symbolic link has
// no mode of its own, and following it would give its target's).
int KeepFromEarlier(int directory, const Placement& placement, std::uint64_t* otherLinks) {
    *otherLinks = 0;
    if (!placement.occupant.present) return 0;
    constexpr int kLook = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int opened = RetryOnInterrupt([&] { return Os().openat(directory, placement.name.c_str(), O_RDONLY | kLook, 0); });
    // A file this process may not read still gives its mode and owner.
    if (opened < 0 && errno == EACCES) {
        opened = RetryOnInterrupt([&] { return Os().openat(directory, placement.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); });
    }
    if (opened < 0) return errno == ELOOP || errno == ENOENT ? 0 : errno;
    const Descriptor earlier(opened);
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstat(earlier.get(), &status); }) != 0) return errno;
    if (!S_ISREG(status.st_mode) || IdentityOf(status) != placement.occupant.identity) return 0;  // checked again when placed
    if (const int error = OtherLinks(earlier.get(), otherLinks)) return error;
    const Descriptor made(
        RetryOnInterrupt([&] { return Os().openat(directory, placement.made.c_str(), O_RDONLY | kLook, 0); }));
    if (made.get() < 0) return errno;
    return KeepAttributes(earlier.get(), made.get());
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
    return LivenessAt(directory, name, &occupant->identity) == Liveness::Live ? EBUSY : 0;
}

int CreateFiles(int directory, const std::vector<NewFile>& files, WhenTaken whenTaken) {
    std::vector<std::string> names;
    for (const NewFile& file : files) names.push_back(file.name);
    const NameClaim claim(directory, names);
    if (claim.error() != 0) return claim.error();
    // Swept first: completing what a killed writer committed may put a
    // file at one of the names.
    SweepDeadFiles(directory);
    std::vector<Occupant> occupants;
    if (const int refusal = CheckOccupants(directory, names, whenTaken, &occupants)) return refusal;

    PlacementRecord record(directory);
    std::string base;
    if (const int error = record.CreateForNewToken(&base)) return error;
    NewFiles made(directory, files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        made.placements[i].name = files[i].name;
        made.placements[i].made = MadeName(base, i);
        made.placements[i].aside = AsideName(made.placements[i].made);
        made.placements[i].occupant = occupants[i];
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (const int error = made.Make(i, files[i].bytes)) return error;
    }
    int error = record.Write(made.placements);
    if (error == 0) error = PlaceAll(directory, made.placements);
    if (error == 0) error = made.CloseThoseNotKeptOpen();
    if (error != 0) return error;
    made.Keep();
    for (const Placement& placement : made.placements) RemoveDisplaced(directory, placement);
    return 0;
}

namespace {

// One attempt of MoveIntoPlace, from the check of the names on.
int MoveIntoPlaceOnce(int directory, const std::vector<MadeFile>& files, const std::vector<std::string>& names,
                      WhenTaken whenTaken, std::vector<std::uint64_t>* otherLinks) {
    // Swept first: completing what a killed writer committed may put a
    // file at one of the names.
    SweepDeadFiles(directory);
    std::vector<Occupant> occupants;
    if (const int refusal = CheckOccupants(directory, names, whenTaken, &occupants)) return refusal;

    PlacementRecord record(directory);
    if (const int error = record.CreateForToken(files[0].made)) return error;
    std::vector<Placement> placements(files.size());
    if (otherLinks) otherLinks->clear();
    for (std::size_t i = 0; i < files.size(); ++i) {
        Placement& placement = placements[i];
        placement.name = files[i].name;
        placement.made = files[i].made;
        placement.aside = AsideName(placement.made);
        placement.occupant = occupants[i];
        if (!IdentityAt(directory, placement.made, &placement.identity)) return errno != 0 ? errno : ENOENT;
        std::uint64_t links = 0;
        if (const int error = KeepFromEarlier(directory, placement, &links)) return error;
        if (otherLinks) otherLinks->push_back(links);
    }
    int error = record.Write(placements);
    if (error == 0) error = PlaceAll(directory, placements);
    if (error != 0) return error;
    for (const Placement& placement : placements) RemoveDisplaced(directory, placement);
    return 0;
}

}  // namespace

int MoveIntoPlace(int directory, const std::vector<MadeFile>& files, WhenTaken whenTaken,
                  std::vector<std::uint64_t>* otherLinks) {
    if (files.empty()) return 0;
    std::vector<std::string> names;
    for (const MadeFile& file : files) names.push_back(file.name);
    const NameClaim claim(directory, names);
    if (claim.error() != 0) return claim.error();
    // A name found free and taken before the move (another program's output
    // put in place meanwhile) is checked again: replaced once it may be,
    // refused while a writer holds it. Each attempt undoes itself whole.
    constexpr int kAttempts = 3;
    int error = EEXIST;
    for (int attempt = 0; attempt < kAttempts && error == EEXIST; ++attempt) {
        error = MoveIntoPlaceOnce(directory, files, names, whenTaken, otherLinks);
        if (whenTaken == WhenTaken::Refuse) break;
    }
    return error;
}

int RemoveUnlessLive(int directory, const std::vector<std::string>& names) {
    const NameClaim claim(directory, names);
    if (claim.error() != 0) return claim.error();
    std::vector<Occupant> occupants;
    if (const int refusal = CheckOccupants(directory, names, WhenTaken::Replace, &occupants)) return refusal;
    // Each file is swapped with an empty placeholder of ours, held as a
    // writer's: the name is never free while what was swapped out is
    // checked, so when it is not what was checked (a file made there since)
    // it is swapped back and no creation can have taken the name meanwhile.
    // A swap is allowed or refused as an unlink is (write access, a sticky
    // directory, a read-only file system), but can be undone: either every
    // file goes, or the first refusal swaps back those before it and the
    // files stand as they did.
    PlacementRecord record(directory);
    std::string base;
    if (const int error = record.CreateForNewToken(&base)) return error;
    std::vector<std::string> asides, placeholderNames;
    for (std::size_t i = 0; i < names.size(); ++i) {
        placeholderNames.push_back(MadeName(base, i));
        asides.push_back(AsideName(placeholderNames.back()));
    }
    std::vector<OutputFile> placeholders(names.size());
    std::vector<bool> swapped(names.size(), false);
    int error = 0;
    for (std::size_t i = 0; i < names.size() && error == 0; ++i) {
        if (!occupants[i].present) continue;
        error = placeholders[i].Create(directory, placeholderNames[i]);
        if (error != 0) break;
        error = Exchange(directory, placeholderNames[i], names[i]);
        if (error == 0) {
            swapped[i] = true;
            if (!Holds(directory, placeholderNames[i], occupants[i].identity, Expect::NotLive)) error = EBUSY;
        } else if (error == ENOENT) {
            error = 0;  // it went meanwhile
        } else if (RenameFlagsUnsupported(error)) {
            // Without swaps the file is moved aside, and put back when it is
            // not what was checked.
            error = MoveToFreeName(directory, names[i], asides[i]);
            if (error == 0 && !Holds(directory, asides[i], occupants[i].identity, Expect::NotLive)) {
                error = MoveToFreeName(directory, asides[i], names[i]);
                if (error == 0) error = EBUSY;
            }
            if (error == ENOENT) error = 0;
        }
    }
    // Gives names[i] its file back: swapped back while the placeholder still
    // stands there, moved back once the name is free.
    const auto putBack = [&](std::size_t i, bool placeholderStands) {
        if (swapped[i]) {
            return placeholderStands ? Exchange(directory, placeholderNames[i], names[i])
                                     : MoveToFreeName(directory, placeholderNames[i], names[i]);
        }
        return occupants[i].present && Exists(directory, asides[i]) ? MoveToFreeName(directory, asides[i], names[i])
                                                                    : 0;
    };
    // The placeholders leave the names, by name, as no operation touches a
    // file a writer holds. Until then all can still be undone.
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
            if (placeholders[i].descriptor() >= 0 &&
                Holds(directory, placeholderNames[i], placeholders[i].identity(), Expect::Anything)) {
                RemoveFile(directory, placeholderNames[i]);
            }
            placeholders[i].Close();
        }
        return error;
    }
    // A file that cannot be unlinked stays under its hidden name, taking
    // space but keeping the names free, until a sweep.
    for (std::size_t i = 0; i < names.size(); ++i) {
        placeholders[i].Close();
        RemoveFile(directory, placeholderNames[i]);
        RemoveFile(directory, asides[i]);
    }
    return 0;
}

}  // namespace platform
