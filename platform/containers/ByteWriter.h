// Big-endian fields into a byte buffer, one typed writer per width, so every
// layout is written field by field and never by dumping a struct.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {

class ByteWriter {
public:
    void U8(std::uint32_t value) { m_bytes.push_back(std::uint8_t(value)); }
    void U16(std::uint32_t value) {
        U8(value >> 8);
        U8(value);
    }
    void U24(std::uint32_t value) {
        U8(value >> 16);
        U16(value);
    }
    void U32(std::uint32_t value) {
        U16(value >> 16);
        U16(value);
    }
    void U64(std::uint64_t value) {
        U32(std::uint32_t(value >> 32));
        U32(std::uint32_t(value));
    }
    void I64(std::int64_t value) { U64(std::uint64_t(value)); }
    void F64(double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        U64(bits);
    }
    // A platform four-character code: its first character in the highest byte.
    void Code(std::uint32_t code) { U32(code); }
    void Zeros(std::size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }
    void Bytes(const std::string& text) { m_bytes.insert(m_bytes.end(), text.begin(), text.end()); }
    void Append(const std::vector<std::uint8_t>& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
    // A length byte, then the text (at most 255 bytes).
    void PascalString(const std::string& text) {
        U8(std::uint32_t(text.size()));
        Bytes(text);
    }

    void Clear() { m_bytes.clear(); }  // keeps the room, for a writer used again
    std::size_t size() const { return m_bytes.size(); }
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

}  // namespace platform
