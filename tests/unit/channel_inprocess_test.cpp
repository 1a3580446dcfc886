// Channel behaviour that one process can show: both ends on threads of their own, and a test
// that writes into a lane directly, the way a faulty or hostile peer would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

#include <windows.h>

#include <mmsystem.h>

#include "comms/handover.h"
#include "comms/channelwindow.h"
#include "comms/commands.h"
#include "host/channelthread.h"

using namespace sidecar;

namespace {

class ChannelPair {
public:
    ChannelPair() {
        auto log = [this](TSharedMemoryIntf&, const std::string& text, bool) {
            std::lock_guard<std::mutex> guard(lock_);
            log_.push_back(text);
        };
        server = std::make_unique<TChannelThread>(NewChannelName(), nullptr, log);
        client = std::make_unique<TChannelThread>(
            server->Name(),
            [this](TSharedMemoryIntf&, TChannelCommand& command) {
                ++served;
                lastText = command.Text;
                if (command.Command == 0x01000043) ResizeNoticeWhileServing(command);
                if (command.Command == 0x01000042 && command.DataSize > 0) {
                    // A reply that claims the whole lane.
                    std::memset(command.Data, 0xAB, size_t(command.DataCapacity));
                    command.DataSize = command.DataCapacity;
                }
                return 77;
            },
            log, server->Channel().OwnWindow);
        if (!server->WaitForClient(10000)) throw std::runtime_error("no hello");
    }

    // The server's resize notice for lane 1 arrives while the lane serves this request; the lane
    // must keep its mapping until the request is done, so the reply is still written into it.
    void ResizeNoticeWhileServing(TChannelCommand& command) {
        server->Channel().NotifyRemote(CtlLaneResized, 1, false);
        mappedAfterNotice = client->Channel().Lane(1).HasMapping();
        if (mappedAfterNotice && command.DataSize > 0)
            std::memset(command.Data, 0xCD, size_t(command.DataSize));
    }

    bool LogContains(const std::string& fragment) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& line : log_)
            if (line.find(fragment) != std::string::npos) return true;
        return false;
    }

    // Writes a record straight into the client's lane and wakes its receiver, as the server end would.
    CommandRecord Forge(int lane, const CommandRecord& record, int64_t headerLaneSize = 0) {
        const std::string& name = server->Name();
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, (name + std::to_string(lane)).c_str());
        auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        HANDLE request =
            OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "_" + std::to_string(lane) + "_0").c_str());
        HANDLE reply =
            OpenEventA(EVENT_ALL_ACCESS, FALSE, (name + "_" + std::to_string(lane) + "_1").c_str());
        EXPECT_TRUE(mapping && view && request && reply);
        if (headerLaneSize) server->Channel().Header()->LaneSize[lane] = headerLaneSize;
        std::memcpy(view, &record, sizeof record);
        // On a lane whose two ends hand requests over, a request is numbered as well.
        TLaneHandover* handover = server->Channel().Lane(lane).Handover();
        if (handover && handover->Active()) {
            LONG number = handover->PostRequest(request);
            EXPECT_EQ(handover->WaitReply(number, reply, nullptr, 10000), TLaneHandover::TReplyWait::Replied);
        } else {
            ResetEvent(reply);
            SetEvent(request);
            EXPECT_EQ(WaitForSingleObject(reply, 10000), WAIT_OBJECT_0);
        }
        CommandRecord after;
        std::memcpy(&after, view, sizeof after);
        UnmapViewOfFile(view);
        for (HANDLE h : {mapping, request, reply})
            CloseHandle(h);
        return after;
    }

    std::unique_ptr<TChannelThread> server;
    std::unique_ptr<TChannelThread> client;
    std::atomic<int> served{0};
    std::atomic<bool> mappedAfterNotice{false};
    std::string lastText;

private:
    std::mutex lock_;
    std::vector<std::string> log_;
};

CommandRecord Record(uint32_t command, int64_t dataSize) {
    CommandRecord record{};
    record.Command = command;
    record.Result = -1;
    record.DataSize = dataSize;
    std::strcpy(record.Text, "forged");
    return record;
}

} // namespace

TEST(ChannelBadInput, RecordsReachingPastTheLaneOrOfAnotherLaneAreRefused) {
    ChannelPair pair;
    const int64_t lane1 = 651508;
    struct Case {
        const char* what;
        uint32_t command;
        int64_t dataSize;
        const char* log;
    } cases[] = {
        {"payload one byte past the lane", 0x01000001, lane1 - 304 + 1, "payload beyond the lane"},
        {"payload of 4 GB", 0x01000001, int64_t(1) << 32, "payload beyond the lane"},
        {"negative payload", 0x01000001, -8, "payload beyond the lane"},
        {"lane 2 code on lane 1", 0x02000001, 0, "command of another lane"},
        {"control code on lane 1", CtlClientHello, 0, "command of another lane"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int servedBefore = pair.served;
        CommandRecord after = pair.Forge(1, Record(c.command, c.dataSize));
        EXPECT_EQ(pair.served, servedBefore);
        EXPECT_EQ(after.Result, 0);
        EXPECT_EQ(after.Command, kCommandDone);
        EXPECT_TRUE(pair.LogContains(c.log));
    }
    // The whole lane is a valid payload, and the receiver still serves.
    CommandRecord after = pair.Forge(1, Record(0x01000001, lane1 - 304));
    EXPECT_EQ(after.Result, 77);
    EXPECT_EQ(pair.served, 1);
}

TEST(ChannelBadInput, TextWithoutTerminatorIsReadUpToItsField) {
    ChannelPair pair;
    CommandRecord record = Record(0x01000001, 0);
    std::memset(record.Text, 'x', sizeof record.Text);
    CommandRecord after = pair.Forge(1, record);
    EXPECT_EQ(after.Result, 77);
    EXPECT_EQ(pair.lastText, std::string(259, 'x'));
    EXPECT_EQ(after.Text[259], '\0');
}

TEST(ChannelBadInput, HeaderLaneSizesOutOfRangeAreNotFollowed) {
    for (int64_t bogus : {int64_t(-5), int64_t(100), int64_t(1) << 33}) {
        SCOPED_TRACE(bogus);
        ChannelPair pair;
        CommandRecord after = pair.Forge(4, Record(0x04000001, 16), bogus);
        EXPECT_TRUE(pair.LogContains("Invalid size"));
        EXPECT_EQ(after.Result, 77);
        EXPECT_EQ(pair.client->Channel().Lane(4).MappedSize(), 262144);
    }
}

TEST(ChannelBadInput, ResizeNoticesForLanesThatCannotGrowAreIgnored) {
    ChannelPair pair;
    TSharedMemoryIntf& server = pair.server->Channel();
    struct Case {
        LPARAM lane;
        const char* log;
    } cases[] = {{9, "no such lane"},
                 {-1, "no such lane"},
                 {0, "no such lane"},
                 {5, "no such lane"},
                 {3, "this end sends on it"}};
    for (const Case& c : cases)
        server.NotifyRemote(CtlLaneResized, c.lane, false);
    for (const Case& c : cases)
        EXPECT_TRUE(pair.LogContains(c.log)) << c.lane;
    EXPECT_EQ(pair.client->Channel().Lane(3).MappedSize(), 262144);
    EXPECT_EQ(pair.client->Channel().Lane(0).MappedSize(), 121);
}

TEST(ChannelBadInput, ResizeNoticeIsHonouredOnlyBetweenRequests) {
    ChannelPair pair;
    std::vector<uint8_t> payload(64, 0x11);
    int32_t result = 0;
    ASSERT_TRUE(pair.server->Channel().SendData(0x01000043, result, 64, 64, payload.data(), true, 0));
    EXPECT_EQ(result, 77);
    EXPECT_TRUE(pair.mappedAfterNotice) << "the lane was unmapped under a request being served";
    EXPECT_EQ(payload, std::vector<uint8_t>(64, 0xCD));
    EXPECT_TRUE(pair.LogContains("Resize notice ignored for lane 1: a request is being served"));
    // Between requests the same notice is followed: the lane re-maps and serves on.
    pair.server->Channel().NotifyRemote(CtlLaneResized, 1, false);
    EXPECT_TRUE(pair.server->Channel().SendData(0x01000001, result, 8, 8, payload.data(), false, 0));
    EXPECT_EQ(result, 77);
}

TEST(ChannelHeartbeat, ServerEndWritesItsHeartbeatAsItStarts) {
    // A host may enable the watchdog right after the hello, before the heartbeat lane's first beat.
    TChannelThread server(NewChannelName(), nullptr, nullptr);
    ChannelHeader* header = server.Channel().Header();
    ASSERT_NE(header, nullptr);
    EXPECT_NE(header->ServerTime, 0u);
    EXPECT_EQ(header->ClientTime, 0u);
}

TEST(ChannelBadInput, SenderRefusesCodesThatNameNoLaneOfItsOwn) {
    ChannelPair pair;
    struct Case {
        TSharedMemoryIntf* end;
        uint32_t command;
    } cases[] = {
        {&pair.server->Channel(), 0xFF000001}, {&pair.server->Channel(), 0x00000001},
        {&pair.server->Channel(), 0x05000000}, {&pair.server->Channel(), 0x03000000},
        {&pair.client->Channel(), 0x01000000}, {&pair.client->Channel(), 0x04000000},
    };
    for (const Case& c : cases) {
        int32_t result = 1, p1 = 2, p2 = 3;
        int64_t v1 = 4, v2 = 5;
        std::string text = "x";
        EXPECT_FALSE(c.end->SendCommandFull(c.command, result, p1, p2, v1, v2, text, 0, 0, nullptr, false))
            << std::hex << c.command;
        EXPECT_EQ(result | p1 | p2, 0);
        EXPECT_EQ(v1 | v2, 0);
        EXPECT_EQ(text, "");
    }
    EXPECT_EQ(pair.served, 0);
}

TEST(ChannelSend, NothingIsSentBeforeTheHelloOrWhileSuspended) {
    TChannelThread lonely(NewChannelName(), nullptr, nullptr);
    int32_t result = 9;
    EXPECT_FALSE(lonely.Channel().Connected);
    EXPECT_FALSE(lonely.Channel().SendCommandEx(0x01000001, result, 1, 2, 3, 4, "x"));
    EXPECT_EQ(result, 0);

    ChannelPair pair;
    pair.server->Channel().Suspended = true;
    EXPECT_FALSE(pair.server->Channel().SendCommandEx(0x01000001, result, 1, 2, 3, 4, "x"));
    pair.server->Channel().Suspended = false;
    EXPECT_TRUE(pair.server->Channel().SendCommandEx(0x01000001, result, 1, 2, 3, 4, "x"));
    EXPECT_EQ(result, 77);
    EXPECT_EQ(pair.served, 1);
}

TEST(ChannelBadInput, ReplyLargerThanTheCallersBufferIsCutToIt) {
    ChannelPair pair;
    std::vector<uint8_t> buffer(16 + 64, 0x11);
    int32_t result = 0;
    EXPECT_TRUE(pair.server->Channel().SendData(0x01000042, result, 16, 16, buffer.data(), true, 0));
    EXPECT_EQ(result, 77);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(buffer[i], 0xAB);
    for (size_t i = 16; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], 0x11) << "written past the buffer at " << i;
    EXPECT_TRUE(pair.LogContains("cut to 16"));
}

TEST(ChannelWindows, EachChannelGetsItsOwnWindowAndSlot) {
    ChannelPair first;
    ChannelPair second;
    HWND windows[] = {first.server->Channel().OwnWindow, first.client->Channel().OwnWindow,
                      second.server->Channel().OwnWindow, second.client->Channel().OwnWindow};
    for (int i = 0; i < 4; ++i)
        for (int j = i + 1; j < 4; ++j)
            EXPECT_NE(windows[i], windows[j]);
    EXPECT_EQ(ChannelWindows().Find(windows[0]), &first.server->Channel());
    EXPECT_EQ(ChannelWindows().Find(windows[3]), &second.client->Channel());
    int32_t result = 0;
    EXPECT_TRUE(second.server->Channel().SendCommandEx(0x01000001, result, 0, 0, 0, 0, "to second"));
    EXPECT_EQ(second.served, 1);
    EXPECT_EQ(first.served, 0);
}

TEST(ChannelWindows, TableHoldsAtMost2048Channels) {
    TChannelWindowTable table;
    for (int i = 1; i <= TChannelWindowTable::kCapacity; ++i)
        ASSERT_TRUE(table.Add(reinterpret_cast<HWND>(intptr_t(i)), nullptr));
    EXPECT_FALSE(table.Add(reinterpret_cast<HWND>(intptr_t(5000)), nullptr));
    table.Remove(reinterpret_cast<HWND>(intptr_t(7)));
    EXPECT_TRUE(table.Add(reinterpret_cast<HWND>(intptr_t(5000)), nullptr));
    EXPECT_EQ(table.Count(), TChannelWindowTable::kCapacity);
}

TEST(SharedMemory, ReopeningAnExistingSmallerObjectReportsTheSmallerMappedSize) {
    std::string name = NewChannelName() + "map";
    TSharedMemory holder;
    holder.SetName(name);
    holder.SetSize(8192);
    TSharedMemory grower;
    grower.SetName(name);
    grower.SetSize(65536);
    EXPECT_TRUE(grower.AlreadyExisted());
    EXPECT_EQ(grower.Size(), 65536);
    EXPECT_EQ(grower.MappedSize(), 8192);
    holder.Close();
    grower.SetSize(65536);
    EXPECT_EQ(grower.MappedSize(), 65536);
}

TEST(ChannelHandles, LaneEventsAreNotHandedToChildProcesses) {
    ChannelPair pair;
    for (TSharedMemoryIntf* end : {&pair.server->Channel(), &pair.client->Channel()})
        for (int lane = 0; lane < kLaneCount; ++lane)
            for (HANDLE event : {end->Lane(lane).WaitEvent, end->Lane(lane).SignalEvent}) {
                DWORD flags = 0;
                ASSERT_TRUE(GetHandleInformation(event, &flags));
                EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u)
                    << "lane " << lane << (end->IsClient ? " client" : " server");
            }
}

TEST(ChannelHeartbeat, AClockJumpAfterSleepIsNoDeathButAPeerThatStopsIsStillFound) {
    // Both ends on one clock that the test moves, as the machine's clock moves for both processes.
    std::atomic<uint32_t> offset{0};
    std::atomic<int> gone{0};
    TChannelEvents serverEvents;
    serverEvents.Clock = [&] { return uint32_t(timeGetTime() + offset); };
    auto server = std::make_unique<TSharedMemoryIntf>(NewChannelName(), std::move(serverEvents), nullptr);
    TChannelEvents clientEvents;
    clientEvents.Clock = [&] { return uint32_t(timeGetTime() + offset); };
    clientEvents.OnCommand = [&](TSharedMemoryIntf&, TChannelCommand& command) {
        if (command.Command == CtlServerGone) ++gone;
        return 0;
    };
    TSharedMemoryIntf client(server->Name, std::move(clientEvents), server->OwnWindow);
    client.IdleTimeout = 5000;
    server->Header()->WatchdogEnabled = 1;

    server->StoreTimestamp();
    EXPECT_TRUE(client.CheckConnection());
    offset += 60000; // the machine slept: the clock jumped before the peer could beat again
    EXPECT_TRUE(client.CheckConnection()) << "a healthy peer was declared gone after the clock jumped";
    for (int second = 0; second < 8; ++second) {
        offset += 1000;
        server->StoreTimestamp();
        EXPECT_TRUE(client.CheckConnection()) << "second " << second;
    }
    // Now the peer stops for good: found within its idle time-out, checked once a second.
    server.reset();
    int checks = 0;
    while (checks < 10 && client.CheckConnection()) {
        offset += 1000;
        ++checks;
    }
    EXPECT_LE(checks, 7);
    EXPECT_EQ(gone, 1);
    EXPECT_FALSE(client.Connected);
}

// The hand-over block carries the server's version. A client that does not know it leaves every
// request to the events (and writes no version of its own), and requests are served as before.
TEST(ChannelHandover, AClientThatMeetsAVersionItDoesNotKnowLeavesRequestsToTheEvents) {
    for (uint32_t version : {kHandoverVersion, kHandoverVersion + 1}) {
        SCOPED_TRACE(version);
        TChannelThread server(NewChannelName(), nullptr, nullptr);
        HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, (server.Name() + "4_handover").c_str());
        ASSERT_TRUE(mapping);
        auto* block = static_cast<HandoverBlock*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_TRUE(block);
        EXPECT_EQ(block->Version, kHandoverVersion) << "written by the server end with the magic";
        block->Version = version;
        std::atomic<int> served{0};
        TChannelThread client(
            server.Name(),
            [&](TSharedMemoryIntf&, TChannelCommand&) {
                ++served;
                return 5;
            },
            nullptr, server.Channel().OwnWindow);
        ASSERT_TRUE(server.WaitForClient(10000));
        TLaneHandover* handover = server.Channel().Lane(4).Handover();
        ASSERT_TRUE(handover);
        // The client announces itself from its lane thread; give it the time to.
        for (int i = 0; i < 200 && !handover->Active() && version == kHandoverVersion; ++i)
            Sleep(10);
        for (int i = 0; i < 3; ++i) {
            int32_t result = 0;
            EXPECT_TRUE(server.Channel().SendCommandEx(0x04000001, result, 0, 0, 0, 0, ""));
            EXPECT_EQ(result, 5);
        }
        EXPECT_EQ(served, 3);
        EXPECT_EQ(handover->Active(), version == kHandoverVersion);
        EXPECT_EQ(block->ClientHandsOver, version == kHandoverVersion ? 1 : 0);
        EXPECT_EQ(block->ClientVersion, version == kHandoverVersion ? LONG(version) : 0);
        UnmapViewOfFile(block);
        CloseHandle(mapping);
    }
}
