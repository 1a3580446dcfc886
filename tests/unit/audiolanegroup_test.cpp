// A group's one audio thread (comms/audiolanegroup.h) serving the audio lanes of several channels
// in one process: every request of every channel is served, all on that one thread, also while
// hosts send from several threads at once; a channel that closes leaves the others served; a lane
// whose peer keeps to the events keeps a thread of its own, and so does one that joins while the
// group's thread is held inside another member's block.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include "comms/audiolanegroup.h"
#include "comms/handover.h"
#include "host/channelthread.h"

using namespace sidecar;

namespace {

constexpr uint32_t kAudioRequest = 0x04000001;

// A server end and a client end in this process; the client answers every audio request with
// its own number and notes the thread that served it.
struct TMember {
    TMember(int number, TAudioLaneGroup* group, HANDLE holdUntil = nullptr) : Number(number) {
        Server = std::make_unique<TChannelThread>(NewChannelName(), nullptr, nullptr);
        Client = std::make_unique<TChannelThread>(
            Server->Name(),
            [this, holdUntil](TSharedMemoryIntf&, TChannelCommand& command) {
                if (command.Command != kAudioRequest) return 0;
                ServedOn = GetCurrentThreadId();
                // A plug-in that hangs inside its block until the test lets it go.
                if (holdUntil) WaitForSingleObject(holdUntil, INFINITE);
                ++Served;
                return Number;
            },
            nullptr, Server->Channel().OwnWindow, group);
        if (!Server->WaitForClient(10000)) throw std::runtime_error("no hello");
    }
    // True once both ends hand requests over.
    bool HandsOver() {
        TLaneHandover* handover = Server->Channel().Lane(4).Handover();
        for (int i = 0; i < 200 && handover && !handover->Active(); ++i)
            Sleep(10);
        return handover && handover->Active();
    }
    // One request; its answer must be this member's number.
    bool Request() {
        int32_t result = 0;
        return Server->Channel().SendCommandEx(kAudioRequest, result, 0, 0, 0, 0, "") && result == Number;
    }

    const int Number;
    std::unique_ptr<TChannelThread> Server, Client;
    std::atomic<DWORD> ServedOn{0};
    std::atomic<int> Served{0};
};

} // namespace

TEST(AudioLaneGroup, OneThreadServesEveryMembersAudioLaneAndLetsGoOfOneThatCloses) {
    TAudioLaneGroup group;
    std::vector<std::unique_ptr<TMember>> members;
    for (int i = 0; i < 4; ++i) {
        members.push_back(std::make_unique<TMember>(100 + i, &group));
        ASSERT_TRUE(members.back()->HandsOver());
    }
    EXPECT_EQ(group.LaneCount(), 4);
    // In turn, as a host plays its tracks one after another.
    for (int round = 0; round < 200; ++round)
        for (auto& member : members)
            ASSERT_TRUE(member->Request()) << "member " << member->Number << ", round " << round;
    std::set<DWORD> threads;
    for (auto& member : members) {
        EXPECT_EQ(member->Served, 200);
        threads.insert(member->ServedOn);
    }
    EXPECT_EQ(threads.size(), 1u) << "the members' blocks were served on more than one thread";
    EXPECT_NE(*threads.begin(), GetCurrentThreadId());

    // Hosts that process tracks on threads of their own: each request is served, one after another.
    std::atomic<int> failures{0};
    std::vector<std::thread> hosts;
    for (auto& member : members)
        hosts.emplace_back([&failures, &member] {
            for (int i = 0; i < 200; ++i)
                if (!member->Request()) ++failures;
        });
    for (auto& host : hosts)
        host.join();
    EXPECT_EQ(failures, 0);

    // One member leaves; the others are served as before.
    members.erase(members.begin() + 1);
    EXPECT_EQ(group.LaneCount(), 3);
    for (auto& member : members)
        EXPECT_TRUE(member->Request());
    members.push_back(std::make_unique<TMember>(200, &group));
    ASSERT_TRUE(members.back()->HandsOver());
    EXPECT_EQ(group.LaneCount(), 4);
    for (auto& member : members)
        EXPECT_TRUE(member->Request());
    EXPECT_EQ(members.back()->ServedOn, members.front()->ServedOn);
}

TEST(AudioLaneGroup, ALaneWhosePeerKeepsToTheEventsKeepsAThreadOfItsOwn) {
    TAudioLaneGroup group;
    TMember handsOver(1, &group);
    ASSERT_TRUE(handsOver.HandsOver());
    // A server end that never hands over, as a peer that knows only the events.
    SetEnvironmentVariableA("SIDECAR_HANDOVER", "events");
    std::unique_ptr<TMember> onEvents;
    try {
        onEvents = std::make_unique<TMember>(2, &group);
    } catch (...) {
        SetEnvironmentVariableA("SIDECAR_HANDOVER", nullptr);
        throw;
    }
    SetEnvironmentVariableA("SIDECAR_HANDOVER", nullptr);
    EXPECT_FALSE(onEvents->HandsOver());
    EXPECT_EQ(group.LaneCount(), 1);
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(handsOver.Request());
        EXPECT_TRUE(onEvents->Request());
    }
    EXPECT_EQ(onEvents->Served, 20);
    EXPECT_NE(onEvents->ServedOn, handsOver.ServedOn);
}

TEST(AudioLaneGroup, AMemberThatJoinsWhileAnotherHangsInItsBlockIsServedOnAThreadOfItsOwn) {
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    TAudioLaneGroup group;
    TMember hanging(1, &group, release);
    ASSERT_TRUE(hanging.HandsOver());
    // The hanging member's host waits for its block on a thread of its own.
    std::thread host([&] { hanging.Request(); });
    while (hanging.ServedOn == 0)
        Sleep(10);
    TMember joining(2, &group);
    ASSERT_TRUE(joining.HandsOver());
    EXPECT_EQ(group.LaneCount(), 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(joining.Request());
    EXPECT_NE(joining.ServedOn, hanging.ServedOn);
    SetEvent(release);
    host.join();
    CloseHandle(release);
}
