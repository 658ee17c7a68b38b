/*
 * Turns a list of placements into NUL-ended text fields and back, and manages the file that stores
 * them. Encoder and decoder walk the fields in the same order, so a change to one needs the same
 * change in the other. A create call has to succeed before Write, which appends to the file it
 * made. An empty m_name means no record is held: a failed create leaves it so, and Discard relies
 * on it.
 */
#include "platform/fileio/PlacementRecord.h"

#include "platform/fileio/HiddenNames.h"
#include "platform/fileio/Moves.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Text fields each ended by a NUL, as a name may hold any other byte.
constexpr char kMagic[] = "qora placement record 1";

// Empty text becomes a lone NUL and reads back as empty. A NUL inside the text would end the field
// early and shift all those after it.
void Field(std::vector<std::uint8_t>* bytes, const std::string& text) {
    bytes->insert(bytes->end(), text.begin(), text.end());
    bytes->push_back(0);
}

void Number(std::vector<std::uint8_t>* bytes, std::uint64_t value) { Field(bytes, std::to_string(value)); }

// Keeps a reference, so the bytes must outlive the reader. The position never passes their end.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}

    bool Field(std::string* text) {
        const std::uint8_t* start = m_bytes.data() + m_at;
        const void* end = std::memchr(start, 0, m_bytes.size() - m_at);
        if (!end) return false;
        text->assign(reinterpret_cast<const char*>(start), static_cast<const std::uint8_t*>(end) - start);
        // Steps over the NUL too: "ab" read at position 5 leaves the position at 8.
        m_at += text->size() + 1;
        return true;
    }
    bool Number(std::uint64_t* value) {
        std::string text;
        if (!Field(&text) || text.empty() || text.size() > 20) return false;
        // Digits only, because strtoull would also take leading spaces or a sign, and would wrap
        // "-1" to the largest value.
        for (char c : text) {
            if (c < '0' || c > '9') return false;
        }
        errno = 0;
        const unsigned long long parsed = std::strtoull(text.c_str(), nullptr, 10);
        // The length check still lets through twenty nines, which exceed 18446744073709551615;
        // only ERANGE tells.
        if (errno == ERANGE) return false;
        *value = parsed;
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_at = 0;
};

// A name within the directory: a record never moves a file elsewhere.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

std::vector<std::uint8_t> EncodePlacementRecord(const std::vector<Placement>& placements) {
    std::vector<std::uint8_t> bytes;
    Field(&bytes, kMagic);
    Number(&bytes, placements.size());
    for (const Placement& file : placements) {
        Field(&bytes, file.name);
        Field(&bytes, file.made);
        Field(&bytes, file.aside);
        Number(&bytes, file.identity.device);
        Number(&bytes, file.identity.inode);
        Number(&bytes, file.occupant.present ? 1 : 0);
        Number(&bytes, file.occupant.identity.device);
        Number(&bytes, file.occupant.identity.inode);
    }
    Field(&bytes, "end");
    return bytes;
}

// On false, `placements` may already be partly filled, so use it only on true.
bool DecodePlacementRecord(const std::vector<std::uint8_t>& bytes, std::vector<Placement>* placements) {
    Reader reader(bytes);
    std::string text;
    std::uint64_t count = 0, present = 0;
    // The count is bounded before it sizes the vector, so damaged bytes cannot demand a huge
    // allocation.
    if (!reader.Field(&text) || text != kMagic || !reader.Number(&count) || count > 16) return false;
    placements->assign(std::size_t(count), Placement{});
    for (Placement& file : *placements) {
        if (!reader.Field(&file.name) || !reader.Field(&file.made) || !reader.Field(&file.aside) ||
            !reader.Number(&file.identity.device) || !reader.Number(&file.identity.inode) || !reader.Number(&present) ||
            present > 1 || !reader.Number(&file.occupant.identity.device) ||
            !reader.Number(&file.occupant.identity.inode)) {
            return false;
        }
        file.occupant.present = present == 1;
        if (!PlainName(file.name) || !PlainName(file.made) || (!file.aside.empty() && !PlainName(file.aside))) {
            return false;
        }
    }
    // The end mark must be the very last field: a truncated record lacks it, and extra bytes after
    // it are refused.
    return reader.Field(&text) && text == "end" && reader.AtEnd();
}

int PlacementRecord::CreateForNewToken(std::string* base) {
    constexpr int kDraws = 8;  // 64 random bits a draw: a second is already rare
    int error = EEXIST;
    // Only a name already taken or a busy file earns another draw; other errors end the loop at
    // once.
    for (int draw = 0; draw < kDraws && (error == EEXIST || error == EAGAIN); ++draw) {
        *base = NewHiddenName();
        m_name = CommitRecordName(*base);
        error = m_file.Create(m_directory, m_name);
    }
    if (error != 0) m_name.clear();
    return error;
}

int PlacementRecord::CreateForToken(const std::string& made) {
    m_name = CommitRecordName(made);
    if (m_name.empty()) return EINVAL;
    const int error = m_file.Create(m_directory, m_name);
    if (error != 0) m_name.clear();
    return error;
}

// Call it once per record: a second list would follow the first one's end mark, and decoding would
// refuse the whole.
int PlacementRecord::Write(const std::vector<Placement>& placements) {
    if (placements.size() < 2) return 0;
    const std::vector<std::uint8_t> bytes = EncodePlacementRecord(placements);
    return m_file.Append(bytes.data(), bytes.size());
}

void PlacementRecord::Discard() {
    if (m_name.empty()) return;
    // Removed only if the name still leads to our own file, and before Close, while the file is
    // still held. A repeated call, as from the destructor, does nothing.
    if (Holds(m_directory, m_name, m_file.identity(), Expect::Anything)) RemoveFile(m_directory, m_name);
    m_file.Close();
    m_name.clear();
}

}  // namespace platform
