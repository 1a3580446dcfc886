#include "comms/groupblock.h"

#include <cstring>

namespace sidecar {

namespace {
constexpr const char* kGroupJoinMessageName = "SidecarGroupJoin";

// Open the block for reading and writing; null when no bridge published it.
GroupBlock* OpenBlock(const std::string& group, HANDLE& mapping) {
    mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, GroupBlockName(group).c_str());
    if (!mapping) return nullptr;
    void* view = MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(GroupBlock));
    if (!view) {
        CloseHandle(mapping);
        mapping = nullptr;
    }
    return static_cast<GroupBlock*>(view);
}

void CloseBlock(GroupBlock* block, HANDLE mapping) {
    if (block) UnmapViewOfFile(block);
    if (mapping) CloseHandle(mapping);
}

bool BlockIsCurrent(const GroupBlock& block) {
    return block.Magic == kGroupMagic && block.Version == kGroupVersion && block.ProcessId != 0 &&
           block.Window != 0;
}
} // namespace

bool ValidGroupName(const std::string& name) {
    if (name.empty() || name.size() > kMaxGroupNameLength) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.';
        if (!ok) return false;
    }
    return true;
}

std::string GroupBlockName(const std::string& group) {
    return "SidecarGroup_" + group;
}

std::string GroupStartMutexName(const std::string& group) {
    return "SidecarGroupStart_" + group;
}

UINT GroupJoinMessage() {
    static const UINT message = RegisterWindowMessageA(kGroupJoinMessageName);
    return message;
}

bool TGroupPublication::Publish(const std::string& group, HWND window) {
    Withdraw();
    if (!ValidGroupName(group) || !window) return false;
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(GroupBlock),
                                  GroupBlockName(group).c_str());
    if (!mapping_) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Another process serves this group; a host found no block only because it is not ours.
        CloseHandle(mapping_);
        mapping_ = nullptr;
        return false;
    }
    block_ = static_cast<GroupBlock*>(
        MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(GroupBlock)));
    if (!block_) {
        Withdraw();
        return false;
    }
    std::memset(block_, 0, sizeof(GroupBlock));
    block_->Version = kGroupVersion;
    block_->ProcessId = GetCurrentProcessId();
    block_->Window = int64_t(intptr_t(window));
    // The magic last: a host that reads it finds the rest in place.
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&block_->Magic), LONG(kGroupMagic));
    return true;
}

void TGroupPublication::Withdraw() {
    if (block_) {
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&block_->Magic), 0);
        UnmapViewOfFile(block_);
    }
    if (mapping_) CloseHandle(mapping_);
    block_ = nullptr;
    mapping_ = nullptr;
}

bool TGroupPublication::ReadJoinRequest(std::string& channel, int64_t& hostWindow) const {
    if (!block_) return false;
    // Copied once: the host's process could change the area while we read it.
    char name[sizeof(block_->JoinChannel)];
    std::memcpy(name, block_->JoinChannel, sizeof name);
    hostWindow = block_->JoinHostWindow;
    size_t length = strnlen(name, sizeof name);
    if (length == 0 || length == sizeof name || hostWindow == 0) return false;
    channel.assign(name, length);
    return true;
}

bool FindGroupProcess(const std::string& group, TGroupProcess& found) {
    if (!ValidGroupName(group)) return false;
    HANDLE mapping = nullptr;
    GroupBlock* block = OpenBlock(group, mapping);
    if (!block) return false;
    bool current = BlockIsCurrent(*block);
    if (current) {
        found.ProcessId = block->ProcessId;
        found.Window = reinterpret_cast<HWND>(intptr_t(block->Window));
    }
    CloseBlock(block, mapping);
    return current;
}

bool AskGroupToJoin(const std::string& group, const std::string& channel, HWND hostWindow, DWORD timeoutMs) {
    if (!ValidGroupName(group) || channel.empty() || channel.size() >= sizeof(GroupBlock::JoinChannel))
        return false;
    HANDLE mapping = nullptr;
    GroupBlock* block = OpenBlock(group, mapping);
    if (!block) return false;
    bool joined = false;
    if (BlockIsCurrent(*block)) {
        std::memset(block->JoinChannel, 0, sizeof block->JoinChannel);
        std::memcpy(block->JoinChannel, channel.data(), channel.size());
        block->JoinHostWindow = int64_t(intptr_t(hostWindow));
        HWND window = reinterpret_cast<HWND>(intptr_t(block->Window));
        DWORD_PTR answer = 0;
        joined = SendMessageTimeoutA(window, GroupJoinMessage(), 0, 0, SMTO_NORMAL | SMTO_ABORTIFHUNG,
                                     timeoutMs, &answer) != 0 &&
                 answer == 1;
        std::memset(block->JoinChannel, 0, sizeof block->JoinChannel);
        block->JoinHostWindow = 0;
    }
    CloseBlock(block, mapping);
    return joined;
}

} // namespace sidecar
