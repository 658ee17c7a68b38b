// A private directory for one test, removed with everything in it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Makes `directory` the working directory until the end of the scope, on
// every way out, failed assertions included.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& directory);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool entered() const { return m_entered; }

private:
    std::string m_former;
    bool m_entered;
};

bool Exists(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
std::vector<std::uint8_t> ReadFile(const std::string& path);  // empty when it cannot be read

// The entries of `directory` but "." and "..", in sorted order.
std::vector<std::string> Entries(const std::string& directory);

// Every entry of a directory and its bytes, in sorted order.
using Snapshot = std::vector<std::pair<std::string, std::vector<std::uint8_t>>>;
Snapshot Snap(const std::string& directory);

}  // namespace test_support
