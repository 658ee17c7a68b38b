// The head of a file, which is where the readers find its layout: the chunks
// before a CAF's packets, and a whole SD2 resource fork, are far smaller.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

constexpr std::size_t kHeadBytes = 1 << 20;

// Up to `limit` bytes from where `file` stands.
inline std::vector<std::uint8_t> ReadHead(std::FILE* file, std::size_t limit = kHeadBytes) {
    std::vector<std::uint8_t> bytes(limit);
    bytes.resize(std::fread(bytes.data(), 1, limit, file));
    return bytes;
}

// Empty when the file cannot be opened.
inline std::vector<std::uint8_t> ReadHead(const std::string& path, std::size_t limit = kHeadBytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return {};
    std::vector<std::uint8_t> bytes = ReadHead(file, limit);
    std::fclose(file);
    return bytes;
}
