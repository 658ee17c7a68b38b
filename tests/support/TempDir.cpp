/*
 * Gives tests a temporary directory tied to an object's lifetime, a change of working directory
 * undone the same way, and helpers to write, read and list files. Snap pairs the sorted names with
 * each entry's bytes, so that two states of a directory can be compared.
 */
#include "tests/support/TempDir.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace test_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qora-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkdtemp fills in the XXXXXX in place, so it needs a writable buffer with its own terminator.
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buffer.data();
}

TempDir::~TempDir() {
    // FTW_DEPTH visits a directory after its contents, so remove finds it empty; FTW_PHYS keeps
    // the walk from following symbolic links.
    nftw(
        m_path.c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) {
            chmod(path, 0700);  // a test may have made it read-only
            return std::remove(path);
        },
        16, FTW_DEPTH | FTW_PHYS);
}

WorkingDirectory::WorkingDirectory(const std::string& directory) : m_entered(false) {
    std::vector<char> former(4096);
    // Without a known way back the directory is not changed, and the destructor does nothing.
    if (getcwd(former.data(), former.size())) {
        m_former = former.data();
        m_entered = chdir(directory.c_str()) == 0;
    }
}

WorkingDirectory::~WorkingDirectory() {
    if (m_entered && chdir(m_former.c_str()) != 0) std::abort();  // later tests would run elsewhere
}

bool Exists(const std::string& path) {
    struct stat status;
    // lstat looks at a link itself, so a dangling one still exists.
    return lstat(path.c_str(), &status) == 0;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

// A file that cannot be opened reads as empty; Exists tells the two apart.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[65536];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(file);
    }
    return bytes;
}

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* listing = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
        }
        closedir(listing);
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

Snapshot Snap(const std::string& directory) {
    Snapshot snapshot;
    for (const std::string& name : Entries(directory)) snapshot.emplace_back(name, ReadFile(directory + "/" + name));
    return snapshot;
}

}  // namespace test_support
