/*
 * Turns the bytes of an SD2 sidecar into its named strings, then into a sample size, rate and
 * channel count. ParseSd2Sidecar finds the resource fork, either bare or through the AppleDouble
 * entry table, and hands it to ParseFork, which walks map, types and references. Reads go through
 * a Reader whose ok flag stays false after a failed bounds check, so callers can test it once
 * after several reads. ReadSd2Shape does not look at valid, so test that first.
 */
#include "tools/readers/Sd2Reader.h"

#include <charconv>

namespace readers {

namespace {

// Positions are sums of 32-bit fields: they are kept in 64 bits, where no
// sum of a few of them wraps, and compared with the buffer by subtraction.
struct Reader {
    const std::vector<std::uint8_t>& bytes;
    bool ok = true;
    bool Holds(std::uint64_t offset, std::uint64_t width) const {
        // The offset is tested first so that the subtraction cannot wrap: with 10 bytes, offset 8
        // and width 3 fail because 3 > 2.
        return offset <= bytes.size() && width <= bytes.size() - offset;
    }
    std::uint32_t U(std::uint64_t offset, int width) {
        if (!Holds(offset, std::uint64_t(width))) {
            ok = false;
            return 0;
        }
        std::uint32_t value = 0;
        // Big-endian: bytes 12 34 give 0x1234. Four bytes is the widest that fits the result.
        for (int i = 0; i < width; ++i) value = (value << 8) | bytes[std::size_t(offset) + std::size_t(i)];
        return value;
    }
    std::string Pascal(std::uint64_t offset) {
        const std::uint32_t length = U(offset, 1);
        if (!ok || !Holds(offset + 1, length)) {
            ok = false;
            return {};
        }
        const auto begin = bytes.begin() + std::ptrdiff_t(offset + 1);
        return std::string(begin, begin + std::ptrdiff_t(length));
    }
};

// The resource fork of `forkLength` bytes at `fork`: its 'STR ' resources.
void ParseFork(Reader& in, std::uint64_t fork, std::uint64_t forkLength, Sd2Sidecar* sidecar) {
    const std::uint32_t dataOffset = in.U(fork, 4), mapOffset = in.U(fork + 4, 4);
    const std::uint32_t dataLength = in.U(fork + 8, 4), mapLength = in.U(fork + 12, 4);
    // The parts must abut exactly: data at 256 of length 100 needs the map at 356, and a map of 50
    // needs a fork of 406.
    if (!in.ok || std::uint64_t(dataOffset) + dataLength != mapOffset || std::uint64_t(mapOffset) + mapLength != forkLength) {
        sidecar->error = "the fork is not data then map";
        return;
    }
    const std::uint64_t map = fork + mapOffset;
    const std::uint64_t typeList = map + in.U(map + 24, 2);
    const std::uint64_t nameList = map + in.U(map + 26, 2);
    // Counts are stored less one, here and per type: a stored 2 means three.
    const std::uint32_t types = in.U(typeList, 2) + 1;
    for (std::uint32_t t = 0; t < types && in.ok; ++t) {
        const std::uint64_t type = typeList + 2 + 8 * std::uint64_t(t);
        if (in.U(type, 4) != 0x53545220) continue;  // 'STR '
        const std::uint32_t count = in.U(type + 4, 2) + 1;
        // Reference lists are located from the type list, not from the map.
        const std::uint64_t references = typeList + in.U(type + 6, 2);
        for (std::uint32_t r = 0; r < count && in.ok; ++r) {
            const std::uint64_t reference = references + 12 * std::uint64_t(r);
            const int id = int(in.U(reference, 2));
            const std::uint32_t nameOffset = in.U(reference + 2, 2);
            // 0xFFFF: a resource without a name.
            const std::string name = nameOffset == 0xFFFF ? std::string() : in.Pascal(nameList + nameOffset);
            // The top byte of this field holds attributes, so 0x20000010 means data offset 0x10.
            const std::uint64_t data = fork + dataOffset + (in.U(reference + 4, 4) & 0xFFFFFF);
            const std::uint32_t length = in.U(data, 4);
            const std::string value = in.Pascal(data + 4);
            // The resource's length covers the Pascal length byte too: "44100" is stored with
            // length 6.
            if (length != value.size() + 1) in.ok = false;
            sidecar->strings[id] = {name, value};
        }
    }
    // Strings gathered before a failure stay in the sidecar even when valid is false.
    sidecar->valid = in.ok;
    if (!in.ok) sidecar->error = "a field lies outside the file";
}

}  // namespace

Sd2Sidecar ParseSd2Sidecar(const std::vector<std::uint8_t>& bytes) {
    Sd2Sidecar sidecar;
    Reader in{bytes};
    if (in.U(0, 4) != 0x00051607 || in.U(4, 4) != 0x00020000) {
        // Some writers put the bare resource fork there, without the
        // AppleDouble wrapping and so without Finder info.
        Reader bare{bytes};
        sidecar.bareFork = true;
        ParseFork(bare, 0, bytes.size(), &sidecar);
        if (!sidecar.valid) sidecar.error = "neither an AppleDouble file nor a resource fork";
        return sidecar;
    }
    const std::uint32_t entries = in.U(24, 2);
    std::uint32_t forkLength = 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        const std::uint64_t entry = 26 + 12 * std::uint64_t(e);
        const std::uint32_t id = in.U(entry, 4), offset = in.U(entry + 4, 4), length = in.U(entry + 8, 4);
        if (id == 9) sidecar.fileType = in.U(offset, 4);
        if (id == 2) {
            sidecar.forkOffset = offset;
            forkLength = length;
        }
    }
    const std::uint64_t fork = sidecar.forkOffset;
    // A zero offset means that no entry with ID 2 set one.
    if (!in.ok || fork == 0 || fork + forkLength != bytes.size()) {
        sidecar.error = "the resource fork does not run to the end of the file";
        return sidecar;
    }
    ParseFork(in, fork, forkLength, &sidecar);
    return sidecar;
}

Sd2Shape ReadSd2Shape(const Sd2Sidecar& sidecar) {
    auto text = [&](int id) {
        const auto found = sidecar.strings.find(id);
        return found == sidecar.strings.end() ? std::string() : found->second.second;
    };
    auto number = [](const std::string& digits, auto* value) {
        // When no number can be parsed, from_chars leaves the target alone, so the field keeps its
        // 0. Parsing stops at the first unsuitable character: "2.0" read as unsigned gives 2.
        std::from_chars(digits.data(), digits.data() + digits.size(), *value);
    };
    Sd2Shape shape;
    number(text(1000), &shape.sampleBytes);
    number(text(1001), &shape.sampleRate);
    number(text(1002), &shape.channels);
    return shape;
}

}  // namespace readers
