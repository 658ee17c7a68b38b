// The commit record of one creation, replacement or removal: a small file
// under the hidden name ".qora-TOKEN-commit" that its writer holds (LiveLock.h)
// from before the first of its files moves until the last is in place and
// what they displaced is gone. While it is held, nothing of its token is
// swept. It lists the placements in order; putting the first at its name is
// the commit. A sweep that finds the record dead (its writer killed) and the
// first file at its name completes the rest, so that an SD2 pair is found
// whole, earlier or new, and never the new sidecar beside the earlier data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/fileio/FileIO.h"
#include "platform/fileio/Placement.h"

namespace platform {

std::vector<std::uint8_t> EncodePlacementRecord(const std::vector<Placement>& placements);

// False for bytes no writer of ours made whole (a record cut short by a
// kill while it was written is never committed: it is written before the
// first move).
bool DecodePlacementRecord(const std::vector<std::uint8_t>& bytes, std::vector<Placement>* placements);

// The record file of one operation, held as its writer's from its making
// and removed, still held, when it goes out of scope: no sweep meanwhile
// takes the token's files for dead ones.
class PlacementRecord {
public:
    explicit PlacementRecord(int directory) : m_directory(directory) {}
    ~PlacementRecord() { Discard(); }
    PlacementRecord(const PlacementRecord&) = delete;
    PlacementRecord& operator=(const PlacementRecord&) = delete;

    // Under a token of its own, drawn here: `base` is a hidden name of it
    // for the operation's files.
    int CreateForNewToken(std::string* base);
    // Under the token of `made`, whose files the caller holds.
    int CreateForToken(const std::string& made);
    // The placements in order. A single file needs nothing completed: its
    // record stays empty, an anchor only, and takes no room on a full disk.
    int Write(const std::vector<Placement>& placements);
    void Discard();

private:
    const int m_directory;
    std::string m_name;
    OutputFile m_file;
};

}  // namespace platform
