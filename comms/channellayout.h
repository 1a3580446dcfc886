#pragma once
// Binary layout of the channel: lane table, channel header (lane 0) and command record
// (offset 0 of lanes 1 to 4). Identical in the 32-bit and the 64-bit build.
#include <cstddef>
#include <cstdint>

namespace sidecar {

constexpr int kLaneCount = 6;
constexpr int64_t kDefaultLaneSize[kLaneCount] = {121, 651508, 262144, 262144, 262144, 291484};
// Mappings are created with a 32-bit size.
constexpr int64_t kMaxLaneSize = 0xFFFFFFFFLL;
constexpr int64_t kLaneGrowthSlack = 256;

enum class TLaneMode { lmHeartbeat, lmSender, lmReceiver };

// Lanes 0 and 5 carry heartbeats; 3 goes from the bridge to the host; 1, 2 and 4 the other way.
constexpr TLaneMode LaneModeAt(int index, bool isClient) {
    if (index == 0 || index == 5) return TLaneMode::lmHeartbeat;
    if (index == 3) return isClient ? TLaneMode::lmSender : TLaneMode::lmReceiver;
    return isClient ? TLaneMode::lmReceiver : TLaneMode::lmSender;
}

// The lane of a command is its top byte; only 1 to 4 are request lanes.
constexpr int LaneOfCommand(uint32_t command) {
    return int(command >> 24);
}
constexpr bool IsRequestLane(int index) {
    return index >= 1 && index <= 4;
}
// The lane of CmdProcess: audio blocks, served on a thread of their own.
constexpr int kAudioLane = 4;

// Control codes, as wParam of the registered window message.
enum : uint32_t {
    CtlServerGone = 0xFF000000,
    CtlClientHello = 0xFF000001,
    CtlClientGone = 0xFF000002,
    CtlLaneResized = 0xFF000003,
};

constexpr const char* kChannelWindowClass = "BridgedPlugShareWindow";
constexpr const char* kChannelMessageName = "BridgedPlugCommandMessage";
constexpr unsigned kLaneRequestMessage = 0x0400 + 1; // WM_USER + 1, wParam = lane index
constexpr uint32_t kCommandDone = 0xFFFFFFFF;
constexpr int kCommandTextSize = 260;
constexpr int kCommandTextMax = 259;

#pragma pack(push, 1)
struct ChannelHeader {
    int64_t LaneSize[kLaneCount];
    uint32_t ServerTime;
    int64_t ServerWindow;
    int64_t EditorParent;
    int64_t EditorLeft;
    int64_t EditorTop;
    uint8_t WatchdogEnabled;
    uint32_t ClientTime;
    int64_t ClientWindow;
    int64_t EditorWindow;
    int64_t EditorWidth;
    int64_t EditorHeight;
};

struct CommandRecord {
    uint32_t Command;
    uint32_t Reserved;
    int32_t Param1;
    int32_t Param2;
    int64_t Value1;
    int64_t Value2;
    char Text[kCommandTextSize];
    int32_t Result;
    int64_t DataSize;
};
#pragma pack(pop)

static_assert(sizeof(ChannelHeader) == 121);
static_assert(offsetof(ChannelHeader, ServerTime) == 48);
static_assert(offsetof(ChannelHeader, ServerWindow) == 52);
static_assert(offsetof(ChannelHeader, EditorParent) == 60);
static_assert(offsetof(ChannelHeader, EditorLeft) == 68);
static_assert(offsetof(ChannelHeader, EditorTop) == 76);
static_assert(offsetof(ChannelHeader, WatchdogEnabled) == 84);
static_assert(offsetof(ChannelHeader, ClientTime) == 85);
static_assert(offsetof(ChannelHeader, ClientWindow) == 89);
static_assert(offsetof(ChannelHeader, EditorWindow) == 97);
static_assert(offsetof(ChannelHeader, EditorWidth) == 105);
static_assert(offsetof(ChannelHeader, EditorHeight) == 113);

static_assert(sizeof(CommandRecord) == 304);
static_assert(offsetof(CommandRecord, Reserved) == 4);
static_assert(offsetof(CommandRecord, Param1) == 8);
static_assert(offsetof(CommandRecord, Param2) == 12);
static_assert(offsetof(CommandRecord, Value1) == 16);
static_assert(offsetof(CommandRecord, Value2) == 24);
static_assert(offsetof(CommandRecord, Text) == 32);
static_assert(offsetof(CommandRecord, Result) == 292);
static_assert(offsetof(CommandRecord, DataSize) == 296);

constexpr int64_t kRecordSize = sizeof(CommandRecord);
static_assert(kDefaultLaneSize[0] == int64_t(sizeof(ChannelHeader)));

} // namespace sidecar
