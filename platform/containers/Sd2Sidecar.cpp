#include "platform/containers/Sd2Sidecar.h"

#include <charconv>
#include <string>

#include "platform/containers/ByteWriter.h"
#include "platform/fileio/HiddenNames.h"

namespace platform {

namespace {

constexpr std::uint32_t kAppleDoubleMagic = 0x00051607;
constexpr std::uint32_t kAppleDoubleVersion = 0x00020000;
constexpr std::uint32_t kEntryResourceFork = 2;
constexpr std::uint32_t kEntryFinderInfo = 9;
constexpr std::uint32_t kHeaderSize = 26;       // magic, version, filler, entry count
constexpr std::uint32_t kEntrySize = 12;
constexpr std::uint32_t kFinderInfoSize = 32;
// Readers look for the fork right after the header, two entries and the
// Finder info: at 0x52.
constexpr std::uint32_t kFinderInfoOffset = kHeaderSize + 2 * kEntrySize;
constexpr std::uint32_t kForkOffset = kFinderInfoOffset + kFinderInfoSize;
static_assert(kForkOffset == 0x52, "the resource fork starts at 0x52");

constexpr std::uint32_t kCreatorCode = PlatformCode("QORA");
constexpr std::uint32_t kStringResourceType = PlatformCode("STR ");

// A fork's data starts after its 16-byte header and 240 reserved bytes.
constexpr std::uint32_t kForkDataOffset = 256;
// Within the map: the type list follows a copy of the header (16), the next
// map handle (4), file reference (2), attributes (2) and the two list offsets (4).
constexpr std::uint32_t kTypeListOffset = 28;

struct StringResource {
    std::uint16_t id;
    std::string name;
    std::string value;
};

void WriteForkHeader(ByteWriter& out, std::uint32_t dataLength, std::uint32_t mapOffset, std::uint32_t mapLength) {
    out.U32(kForkDataOffset);  // data offset
    out.U32(mapOffset);        // map offset
    out.U32(dataLength);       // data length
    out.U32(mapLength);        // map length
}

// Resource data, then the map, and nothing after it: readers check that the
// fork is contiguous and ends with the map. 'STR ' is the only type, and the
// names follow the references in ID order, as readers walk them that way.
std::vector<std::uint8_t> BuildResourceFork(const std::vector<StringResource>& resources) {
    ByteWriter data;
    std::vector<std::uint32_t> dataOffsets;
    for (const StringResource& resource : resources) {
        dataOffsets.push_back(std::uint32_t(data.size()));
        data.U32(std::uint32_t(resource.value.size() + 1));  // resource length
        data.PascalString(resource.value);
    }

    const std::uint32_t referenceListOffset = 2 + 8;  // from the type list: count, one type entry
    const std::uint32_t referenceSize = 12;
    const std::uint32_t nameListOffset =
        kTypeListOffset + referenceListOffset + referenceSize * std::uint32_t(resources.size());
    ByteWriter names;
    std::vector<std::uint32_t> nameOffsets;
    for (const StringResource& resource : resources) {
        nameOffsets.push_back(std::uint32_t(names.size()));
        names.PascalString(resource.name);
    }
    const std::uint32_t mapLength = nameListOffset + std::uint32_t(names.size());
    const std::uint32_t mapOffset = kForkDataOffset + std::uint32_t(data.size());

    ByteWriter fork;
    WriteForkHeader(fork, std::uint32_t(data.size()), mapOffset, mapLength);
    fork.Zeros(kForkDataOffset - fork.size());
    fork.Append(data.bytes());

    WriteForkHeader(fork, std::uint32_t(data.size()), mapOffset, mapLength);  // copy of the header
    fork.U32(0);                                          // next map handle
    fork.U16(0);                                          // file reference number
    fork.U16(0);                                          // map attributes
    fork.U16(kTypeListOffset);                            // type list offset
    fork.U16(nameListOffset);                             // name list offset
    fork.U16(0);                                          // number of types - 1
    fork.Code(kStringResourceType);                       // resource type
    fork.U16(std::uint32_t(resources.size() - 1));        // number of resources - 1
    fork.U16(referenceListOffset);                        // reference list offset
    for (std::size_t i = 0; i < resources.size(); ++i) {
        fork.U16(resources[i].id);                        // resource ID
        fork.U16(nameOffsets[i]);                         // name offset
        fork.U8(0);                                       // attributes
        fork.U24(dataOffsets[i]);                         // data offset
        fork.U32(0);                                      // handle
    }
    fork.Append(names.bytes());
    return fork.bytes();
}

}  // namespace

std::string Sd2SidecarName(const std::string& dataFileName) { return SidecarNameOf(dataFileName); }

bool BuildSd2Sidecar(const AudioStreamBasicDescription& format, std::vector<std::uint8_t>* sidecar) {
    if (format.mChannelsPerFrame == 0) return false;
    // Six decimals, as "%f" gives them in the C locale, but never with the
    // host's decimal comma: the file must not depend on the host's locale.
    char rateText[255];  // a Pascal string holds 255 bytes
    const std::to_chars_result rateEnd =
        std::to_chars(rateText, rateText + sizeof rateText, format.mSampleRate, std::chars_format::fixed, 6);
    if (rateEnd.ec != std::errc()) return false;
    const std::string rate(rateText, rateEnd.ptr);

    const std::vector<StringResource> resources = {
        {1000, "sample-size", std::to_string(format.mBytesPerFrame / format.mChannelsPerFrame)},
        {1001, "sample-rate", rate},
        {1002, "channels", std::to_string(format.mChannelsPerFrame)},
    };
    const std::vector<std::uint8_t> fork = BuildResourceFork(resources);

    ByteWriter out;
    out.U32(kAppleDoubleMagic);        // magic number
    out.U32(kAppleDoubleVersion);      // version number
    out.Zeros(16);                     // filler
    out.U16(2);                        // number of entries
    out.U32(kEntryFinderInfo);         // entry ID
    out.U32(kFinderInfoOffset);        // offset
    out.U32(kFinderInfoSize);          // length
    out.U32(kEntryResourceFork);       // entry ID
    out.U32(kForkOffset);              // offset
    out.U32(std::uint32_t(fork.size()));  // length: to the end of the file
    out.Code(kAudioFileSoundDesigner2Type);  // file type
    out.Code(kCreatorCode);            // creator
    out.Zeros(kFinderInfoSize - 8);    // Finder flags, location, folder, extended info
    out.Append(fork);
    *sidecar = out.bytes();
    return true;
}

}  // namespace platform
