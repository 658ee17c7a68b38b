#include "platform/fileio/HiddenNames.h"

#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {

namespace {

constexpr char kPrefix[] = ".qora-";
constexpr char kSidecarPrefix[] = "._";
constexpr char kCommitSuffix[] = "-commit";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kTokenDigits = 16;

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// 64 random bits for each name. Where the kernel's generator cannot answer
// at once, a counter mixed with the clock and the process id: a name taken
// is found by the exclusive create and another is drawn.
std::uint64_t RandomToken() {
    std::uint64_t token = 0;
    if (getrandom(&token, sizeof token, GRND_NONBLOCK) == ssize_t(sizeof token)) return token;
    static std::atomic<std::uint32_t> count{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    token = (std::uint64_t(std::uint32_t(now.tv_sec)) << 32 | std::uint32_t(now.tv_nsec)) ^
            (std::uint64_t(std::uint32_t(getpid())) << 20) ^ (std::uint64_t(count++) * 0x9E3779B97F4A7C15ull);
    return token;
}

// The start of the token in `name` (past the prefixes), or npos.
std::size_t TokenAt(const std::string& name) {
    std::size_t at = name.compare(0, sizeof kSidecarPrefix - 1, kSidecarPrefix) == 0 ? sizeof kSidecarPrefix - 1 : 0;
    if (name.compare(at, kPrefixLength, kPrefix) != 0) return std::string::npos;
    at += kPrefixLength;
    if (name.size() < at + kTokenDigits) return std::string::npos;
    for (std::size_t i = 0; i < kTokenDigits; ++i) {
        if (!IsHexDigit(name[at + i])) return std::string::npos;
    }
    return at;
}

}  // namespace

std::string NewHiddenName(const std::string& extension) {
    char token[kTokenDigits + 1];
    std::snprintf(token, sizeof token, "%016llx", static_cast<unsigned long long>(RandomToken()));
    return kPrefix + std::string(token) + extension;
}

bool HiddenToken(const std::string& name, std::string* token) {
    const std::size_t at = TokenAt(name);
    if (at == std::string::npos) return false;
    // After the token: nothing, an extension, or the commit record's mark.
    const std::string rest = name.substr(at + kTokenDigits);
    if (!rest.empty() && rest[0] != '.' && rest != kCommitSuffix) return false;
    *token = name.substr(at, kTokenDigits);
    return true;
}

std::string CommitRecordName(const std::string& hiddenName) {
    std::string token;
    if (!HiddenToken(hiddenName, &token)) return std::string();
    return kPrefix + token + kCommitSuffix;
}

bool IsCommitRecordName(const std::string& name) {
    const std::size_t at = TokenAt(name);
    return at == kPrefixLength && name.compare(at + kTokenDigits, std::string::npos, kCommitSuffix) == 0;
}

std::string SidecarNameOf(const std::string& name) { return kSidecarPrefix + name; }

}  // namespace platform
