#pragma once
// A bridge group: several plug-ins served by one bridge process, each over a channel of its own.
// The group's first bridge publishes a small named block ("SidecarGroup_<name>") that says which
// process and window serve the group. A host that wants to add a plug-in to the group takes the
// group's start mutex ("SidecarGroupStart_<name>"), writes its channel's name and window into the
// block's join area and sends the group window the registered join message; the bridge answers 1
// when it took the channel (its hello then follows on that channel, as from a bridge of its own).
// A host that finds no block starts a bridge with "-group <name>" while it still holds the mutex,
// so two hosts starting the same group at once end up with one process.
//
// The block is ours alone: a host that knows nothing of groups never looks for it and starts one
// bridge per plug-in as before. It carries a version; an end that meets another starts a bridge
// of its own rather than guessing.
#include <cstddef>
#include <cstdint>
#include <string>

#include <windows.h>

namespace sidecar {

#pragma pack(push, 4)
struct GroupBlock {
    uint32_t Magic;     // kGroupMagic, written last by the bridge when it publishes
    uint32_t Version;   // kGroupVersion
    uint32_t ProcessId; // the bridge process serving the group
    uint32_t Reserved0;
    int64_t Window;         // the bridge's main window, which takes the join message
    int64_t JoinHostWindow; // the joining host's channel window (written under the start mutex)
    char JoinChannel[128];  // the joining host's channel name, zero-terminated
    uint32_t Reserved[8];
};
#pragma pack(pop)
static_assert(sizeof(GroupBlock) == 192);
static_assert(offsetof(GroupBlock, Window) == 16 && offsetof(GroupBlock, JoinHostWindow) == 24);
static_assert(offsetof(GroupBlock, JoinChannel) == 32);

constexpr uint32_t kGroupMagic = 0x50524753; // "SGRP"
constexpr uint32_t kGroupVersion = 1;
constexpr size_t kMaxGroupNameLength = 64;

// Letters, digits, '-', '_' and '.', 1 to 64 of them: the name becomes part of object names.
bool ValidGroupName(const std::string& name);
std::string GroupBlockName(const std::string& group);
std::string GroupStartMutexName(const std::string& group);
// The registered message a host sends the group window to hand it a further channel.
UINT GroupJoinMessage();

// The bridge's side: creates and holds the block while the process serves the group.
class TGroupPublication {
public:
    TGroupPublication() = default;
    ~TGroupPublication() { Withdraw(); }
    TGroupPublication(const TGroupPublication&) = delete;
    TGroupPublication& operator=(const TGroupPublication&) = delete;

    // False when the name is held by another process (or cannot be created): this process then
    // serves its first plug-in alone.
    bool Publish(const std::string& group, HWND window);
    // No host finds the group from now on (the process is closing).
    void Withdraw();
    bool Published() const { return block_ != nullptr; }
    // The join area as the host wrote it; false when it holds no channel name or window.
    bool ReadJoinRequest(std::string& channel, int64_t& hostWindow) const;

private:
    HANDLE mapping_ = nullptr;
    GroupBlock* block_ = nullptr;
};

// The host's side: the group's process as its block names it, and the join.
struct TGroupProcess {
    DWORD ProcessId = 0;
    HWND Window = nullptr;
};

// The process serving the group, if one published it in a version we know.
bool FindGroupProcess(const std::string& group, TGroupProcess& found);
// Asks the group's bridge to take this channel; caller holds the start mutex. False when the
// group is gone, closing, busy beyond timeoutMs or refused.
bool AskGroupToJoin(const std::string& group, const std::string& channel, HWND hostWindow, DWORD timeoutMs);

} // namespace sidecar
