#include "platform/fileio/Sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/HiddenNames.h"
#include "platform/fileio/LiveLock.h"
#include "platform/fileio/Moves.h"
#include "platform/fileio/PlacementRecord.h"
#include "platform/fileio/SystemCalls.h"

namespace platform {

namespace {

// A directory listing, closed on every path out.
class Listing {
public:
    explicit Listing(int directory) {
        const int descriptor = RetryOnInterrupt(
            [&] { return Os().openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
        if (descriptor < 0) return;
        m_entries = fdopendir(descriptor);
        if (!m_entries) Os().close(descriptor);
    }
    ~Listing() {
        if (m_entries) closedir(m_entries);
    }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    // The hidden names, by token.
    std::map<std::string, std::vector<std::string>> HiddenByToken() {
        std::map<std::string, std::vector<std::string>> groups;
        if (!m_entries) return groups;
        std::string token;
        while (const dirent* entry = readdir(m_entries)) {
            if (HiddenToken(entry->d_name, &token)) groups[token].push_back(entry->d_name);
        }
        return groups;
    }

private:
    DIR* m_entries = nullptr;
};

enum class Kind { Regular, Link, Other, Gone };

Kind KindAt(int directory, const std::string& name) {
    struct stat status;
    if (RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) != 0) {
        return Kind::Gone;
    }
    return S_ISREG(status.st_mode) ? Kind::Regular : S_ISLNK(status.st_mode) ? Kind::Link : Kind::Other;
}

bool ReadSmallFile(int directory, const std::string& name, std::vector<std::uint8_t>* bytes) {
    constexpr std::size_t kLimit = 64 * 1024;  // a record is a few hundred bytes
    const int descriptor = RetryOnInterrupt(
        [&] { return Os().openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0); });
    if (descriptor < 0) return false;
    bytes->assign(kLimit + 1, 0);
    std::size_t size = 0;
    for (;;) {
        const ssize_t got = RetryOnInterrupt([&] { return ::read(descriptor, bytes->data() + size, bytes->size() - size); });
        if (got <= 0) break;
        size += std::size_t(got);
        if (size == bytes->size()) break;
    }
    Os().close(descriptor);
    bytes->resize(size);
    return size <= kLimit;
}

bool OwnedBySelf(int directory, const std::string& name) {
    struct stat status;
    return RetryOnInterrupt([&] { return Os().fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW); }) == 0 &&
           status.st_uid == geteuid();
}

// Completes a record whose writer died after its commit: each later file
// still under its hidden name goes to its own name, where that still holds
// what the writer found there. False when one cannot: the token's files
// then stay, so that the new data is never removed while its sidecar stands.
bool CompleteCommitted(int directory, const std::string& token, const std::string& record,
                       std::vector<Placement>& placements) {
    std::string madeToken;
    for (const Placement& file : placements) {
        if (!HiddenToken(file.made, &madeToken) || madeToken != token) return false;  // not this writer's files
    }
    // Only a record of this user's, and files of its own, are acted on: a
    // record another user left in a shared directory (a sticky /tmp) would
    // otherwise have a process of more rights move files at its word.
    if (!OwnedBySelf(directory, record)) return false;
    for (const Placement& file : placements) {
        if (Exists(directory, file.made) && !OwnedBySelf(directory, file.made)) return false;
    }
    if (placements.empty() || !Holds(directory, placements[0].name, placements[0].identity, Expect::Anything)) {
        return true;  // never committed: everything of the token goes
    }
    for (std::size_t i = 1; i < placements.size(); ++i) {
        Placement& file = placements[i];
        if (Holds(directory, file.name, file.identity, Expect::Anything)) continue;  // already in place
        if (!Holds(directory, file.made, file.identity, Expect::Anything)) return false;
        FileIdentity found;
        const bool taken = IdentityAt(directory, file.name, &found);
        if (taken != file.occupant.present || (taken && found != file.occupant.identity)) return false;
        if (Place(directory, file, Expect::Anything) != 0) return false;
        // Place swapped what it displaced to the token's names, which go below.
    }
    return true;
}

// The names a file of the token may have beside `name`: its sidecar, or
// the file a sidecar is of, and the token's record.
std::vector<std::string> CompanionsOf(const std::string& name) {
    const std::string sidecarPrefix = SidecarNameOf(std::string());
    std::vector<std::string> companions = {CommitRecordName(name)};
    if (IsCommitRecordName(name)) return companions;
    companions.push_back(name.compare(0, sidecarPrefix.size(), sidecarPrefix) == 0 ? name.substr(sidecarPrefix.size())
                                                                                  : SidecarNameOf(name));
    return companions;
}

void SweepToken(int directory, const std::string& token, std::vector<std::string> names) {
    // The record first: a writer holds it for the whole of an operation, so
    // a live one leaves every other file of the token untouched.
    std::stable_partition(names.begin(), names.end(), [](const std::string& name) { return IsCommitRecordName(name); });
    // Every regular file of the token held for removal, or none removed. The
    // listing may be older than a file of the token that has come since (a
    // pair's data file put in place after its sidecar was listed): once the
    // listed ones are held, their companions are looked up by name and held
    // too. A writer lets go of a file only after its companions stand, so a
    // file found dead has its companions in place by then.
    std::vector<std::unique_ptr<RemovalHold>> holds;
    std::vector<std::string> records;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string name = names[i];
        const Kind kind = KindAt(directory, name);
        if (kind == Kind::Other) return;  // not a file of ours
        // A second name of a file already held (a pair whose earlier files
        // were hard links of each other) is held already: a second hold
        // would only meet the first one's lock.
        const bool heldAlready = std::any_of(holds.begin(), holds.end(), [&](const std::unique_ptr<RemovalHold>& hold) {
            return hold->StillAt(directory, name);
        });
        if (kind == Kind::Regular && !heldAlready) {
            holds.push_back(std::make_unique<RemovalHold>(directory, name));
            if (!holds.back()->dead()) return;
        }
        if (kind == Kind::Regular && IsCommitRecordName(name)) records.push_back(name);
        for (const std::string& companion : CompanionsOf(name)) {
            if (std::find(names.begin(), names.end(), companion) == names.end() && Exists(directory, companion)) {
                names.push_back(companion);
            }
        }
    }
    for (const std::string& record : records) {
        std::vector<std::uint8_t> bytes;
        std::vector<Placement> placements;
        if (ReadSmallFile(directory, record, &bytes) && DecodePlacementRecord(bytes, &placements) &&
            !CompleteCommitted(directory, token, record, placements)) {
            return;
        }
    }
    // The record last: while it stands, a later sweep still knows the rest
    // belong to it.
    std::vector<std::string> order = names;
    std::stable_partition(order.begin(), order.end(), [](const std::string& name) { return !IsCommitRecordName(name); });
    for (const std::string& name : order) {
        const Kind kind = KindAt(directory, name);
        if (kind == Kind::Link) {
            RemoveFile(directory, name);
            continue;
        }
        if (kind != Kind::Regular) continue;
        // Held already, or come here since (what a completion displaced).
        const auto held = std::find_if(holds.begin(), holds.end(),
                                       [&](const std::unique_ptr<RemovalHold>& hold) { return hold->StillAt(directory, name); });
        if (held != holds.end()) {
            RemoveFile(directory, name);
            continue;
        }
        const RemovalHold displaced(directory, name);
        if (displaced.dead() && displaced.StillAt(directory, name)) RemoveFile(directory, name);
    }
}

}  // namespace

void SweepDeadFiles(int directory) {
    try {
        std::map<std::string, std::vector<std::string>> groups;
        {
            Listing listing(directory);
            groups = listing.HiddenByToken();
        }
        for (const auto& group : groups) SweepToken(directory, group.first, group.second);
    } catch (const std::bad_alloc&) {
        // Sweeping is a courtesy: what is left goes at a later sweep.
    }
}

}  // namespace platform
