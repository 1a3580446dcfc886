// The channel across the process boundary: a 64-bit server end (this test) and the 32-bit
// channel peer, started with "-name" and "-handle" the way a host starts the bridge.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/support/peersession.h"

using namespace sidecar;

namespace {

std::vector<uint8_t> Ramp(size_t size) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 13 + 1);
    return bytes;
}

void ExpectEchoed(const EchoReply& reply, int lane, int32_t param1, int32_t param2, const std::string& text,
                  const std::vector<uint8_t>& sent) {
    ASSERT_TRUE(reply.Sent);
    EXPECT_EQ(reply.Param1, param2);
    EXPECT_EQ(reply.Param2, param1);
    EXPECT_EQ(reply.Value1, 1000 + lane + 1);
    EXPECT_EQ(reply.Value2, -(int64_t(1) << 34));
    // The record's text field holds 259 characters at most, both ways.
    std::string expected = ("<" + text.substr(0, 259) + ">").substr(0, 259);
    EXPECT_EQ(reply.Text, expected);
    int32_t sum = std::accumulate(sent.begin(), sent.end(), 0);
    EXPECT_EQ(reply.Result, sum + 7);
    ASSERT_EQ(reply.Payload.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_EQ(reply.Payload[i], uint8_t(sent[i] + 1)) << "payload byte " << i;
}

} // namespace

TEST(ChannelTwoProcess, RequestsRoundTripOnEveryHostLane) {
    PeerSession session;
    struct Case {
        int lane;
        std::string text;
        size_t payload;
    } cases[] = {
        {1, "", 0},
        {1, std::string(259, 'a'), 4096},
        {2, "lane two", 1},
        {2, std::string(300, 'b'), 65536},
        {4, "audio", 176 + 2 * 512 * 4},
        {4, std::string(258, 'c'), 0},
    };
    int32_t param1 = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE("lane " + std::to_string(c.lane) + ", payload " + std::to_string(c.payload));
        std::vector<uint8_t> payload = Ramp(c.payload);
        EchoReply reply = session.Echo(c.lane, param1, -param1 * 3, c.text, payload);
        ExpectEchoed(reply, c.lane, param1, -param1 * 3, c.text, payload);
        ++param1;
    }
}

TEST(ChannelTwoProcess, OnlyLane2IsServedOnTheClientWindowThread) {
    PeerSession session;
    EXPECT_EQ(session.Ask(OnLane(1, kPeerWhere)), 0);
    EXPECT_EQ(session.Ask(OnLane(2, kPeerWhere)), 1);
    EXPECT_EQ(session.Ask(OnLane(4, kPeerWhere)), 0);
}

TEST(ChannelTwoProcess, Lane3CarriesRequestsFromClientToServer) {
    PeerSession session;
    bool sent = false;
    EXPECT_EQ(session.Ask(OnLane(1, kPeerCallBack), 1000, 0, &sent), 1);
    EXPECT_TRUE(sent);
    EXPECT_EQ(session.Lane3Bytes, 1000);
    EXPECT_TRUE(session.Lane3PatternOk);
    EXPECT_FALSE(session.Lane3OnWindowThread);
    // From the client's window thread too (a lane 2 request calling back).
    EXPECT_EQ(session.Ask(OnLane(2, kPeerCallBack), 10, 0), 1);
    EXPECT_EQ(session.Lane3Bytes, 10);
}

TEST(ChannelTwoProcess, HostGrowsARequestLaneAndTheClientRemapsBeforeServing) {
    struct Case {
        int lane;
        int64_t payloadSize; // beyond the lane's default size
    } cases[] = {{1, 700000}, {2, 300000}, {4, 300000}};
    for (const Case& c : cases) {
        SCOPED_TRACE("lane " + std::to_string(c.lane));
        PeerSession session;
        std::vector<uint8_t> payload = Ramp(size_t(c.payloadSize));
        EchoReply reply = session.Echo(c.lane, 5, 6, "big", payload);
        ExpectEchoed(reply, c.lane, 5, 6, "big", payload);
        const int64_t grown = c.payloadSize + 304 + 256;
        EXPECT_EQ(session.Channel().Header()->LaneSize[c.lane], grown);
        EXPECT_EQ(session.Channel().Lane(c.lane).MappedSize(), grown);
        EXPECT_EQ(session.Ask(OnLane(1, kPeerLaneSize), c.lane), grown);
        // Smaller requests keep the grown lane.
        ExpectEchoed(session.Echo(c.lane, 7, 8, "small", {1, 2, 3}), c.lane, 7, 8, "small", {1, 2, 3});
        EXPECT_EQ(session.Channel().Header()->LaneSize[c.lane], grown);
        EXPECT_EQ(session.Ask(OnLane(1, kPeerLaneSize), c.lane), grown);
    }
}

TEST(ChannelTwoProcess, RequestOnALaneTheClientCannotMapFailsAndTheLaneServesOnAfterwards) {
    // 3 GB: no 32-bit process finds that much address space in one piece. The peer wakes, cannot
    // follow the growth and serves nothing; its own request must not come back as the reply.
    const int64_t unmappable = int64_t(3) << 30;
    for (int lane : {1, 2, 4}) {
        SCOPED_TRACE("lane " + std::to_string(lane));
        PeerSession session;
        std::vector<uint8_t> payload = Ramp(64);
        int32_t result = 9, param1 = 5, param2 = 6;
        int64_t value1 = 7, value2 = 8;
        std::string text = "too big";
        EXPECT_FALSE(session.Channel().SendCommandFull(OnLane(lane, kPeerEcho), result, param1, param2,
                                                       value1, value2, text, 64, unmappable, payload.data(),
                                                       false));
        EXPECT_EQ(result | param1 | param2, 0);
        EXPECT_EQ(value1 | value2, 0);
        EXPECT_EQ(text, "");
        EXPECT_TRUE(session.LogContains("Request not served by the other end"));
        // The lane is back at its old size, and the next requests are served.
        EXPECT_LT(session.Channel().Header()->LaneSize[lane], unmappable);
        for (int i = 0; i < 2; ++i)
            ExpectEchoed(session.Echo(lane, 7, 8, "after", {1, 2, 3}), lane, 7, 8, "after", {1, 2, 3});
    }
}

TEST(ChannelTwoProcess, ClientGrowsLane3AndTheServerRemapsBeforeServing) {
    PeerSession session;
    EXPECT_EQ(session.Ask(OnLane(1, kPeerCallBack), 400000), 1);
    EXPECT_EQ(session.Lane3Bytes, 400000);
    EXPECT_TRUE(session.Lane3PatternOk);
    EXPECT_EQ(session.Channel().Header()->LaneSize[3], 400000 + 304 + 256);
    EXPECT_EQ(session.Channel().Lane(3).MappedSize(), 400000 + 304 + 256);
}

TEST(ChannelTwoProcess, GrowthWhoseNoticeIsOnlyPostedFailsCleanlyThenSucceeds) {
    PeerSession session;
    // Served inside the host's sent message: the peer can only post its resize notice, and the
    // host's window thread is the one waiting, so the old mapping is still held when it re-creates.
    LRESULT first = 0;
    session.Server().RunOnWindowThread(
        [&] { first = session.Channel().NotifyRemote(kPeerCallBack, 500000, false); });
    EXPECT_EQ(int32_t(first), -1);
    EXPECT_EQ(session.Lane3Bytes, -1);
    EXPECT_EQ(session.Channel().Header()->LaneSize[3], 262144);
    // The posted notice has been served by now; a normal growth works.
    EXPECT_EQ(session.Ask(OnLane(1, kPeerCallBack), 500000), 1);
    EXPECT_EQ(session.Lane3Bytes, 500000);
    EXPECT_TRUE(session.Lane3PatternOk);
    EXPECT_EQ(session.Channel().Header()->LaneSize[3], 500000 + 304 + 256);
}

TEST(ChannelTwoProcess, ReceiverSlowerThanTheTimeoutThenEachRequestGetsItsOwnReply) {
    struct Case {
        int lane;
        uint32_t replyTimeout;
        int32_t sleepMs;
    } cases[] = {{4, 750, 1200}, {1, 400, 700}, {2, 400, 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE("lane " + std::to_string(c.lane));
        PeerSession session;
        session.Channel().ReplyTimeout = c.replyTimeout;
        int32_t result = 5, param1 = c.sleepMs, param2 = 99;
        int64_t value1 = 3, value2 = 4;
        std::string text = "slow";
        bool sent = session.Channel().SendCommandFull(OnLane(c.lane, kPeerSleep), result, param1, param2,
                                                      value1, value2, text, 0, 0, nullptr, false);
        EXPECT_FALSE(sent);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(param1, 0);
        EXPECT_EQ(param2, 0);
        EXPECT_EQ(value1, 0);
        EXPECT_EQ(value2, 0);
        EXPECT_EQ(text, "");
        char expectedLine[80];
        std::snprintf(expectedLine, sizeof expectedLine, "Timed out waiting for event - index=%d cmd=%.8x",
                      c.lane, OnLane(c.lane, kPeerSleep));
        EXPECT_TRUE(session.LogContains(expectedLine));
        for (int i = 1; i <= 4; ++i) {
            std::vector<uint8_t> payload = Ramp(size_t(i));
            ExpectEchoed(session.Echo(c.lane, i, 10 * i, "after " + std::to_string(i), payload), c.lane, i,
                         10 * i, "after " + std::to_string(i), payload);
        }
    }
}

TEST(ChannelTwoProcess, ReplyStillOutstandingRefusesTheNextRequestWithoutMixingReplies) {
    PeerSession session;
    bool sent = true;
    session.Ask(OnLane(4, kPeerSleep), 2600, 1, &sent);
    EXPECT_FALSE(sent);
    // The receiver is still busy for about two seconds: the next request is refused, not sent.
    EchoReply refused = session.Echo(4, 1, 2, "too early");
    EXPECT_FALSE(refused.Sent);
    EXPECT_TRUE(session.LogContains("Late reply still outstanding - index=4"));
    int attempts = 0;
    EchoReply reply;
    do {
        reply = session.Echo(4, 21, 22, "later", {9});
        if (reply.Sent) ExpectEchoed(reply, 4, 21, 22, "later", {9});
    } while (!reply.Sent && ++attempts < 6);
    EXPECT_TRUE(reply.Sent);
    ExpectEchoed(session.Echo(4, 31, 32, "next", {1}), 4, 31, 32, "next", {1});
}

TEST(ChannelTwoProcess, SecondHelloHasNoEffect) {
    PeerSession session;
    HWND remote = session.Channel().RemoteWindow;
    EXPECT_EQ(session.Hellos, 1);
    EXPECT_EQ(session.Ask(OnLane(1, kPeerHelloAgain), 12345), 1);
    // The peer posted its hello before it answered; a message posted to our window thread now is
    // handled after it, so the hello has been dealt with once this returns.
    session.Server().RunOnWindowThread([] {});
    EXPECT_EQ(session.Hellos, 1);
    EXPECT_EQ(session.Channel().RemoteWindow, remote);
    EXPECT_TRUE(session.Channel().Connected);
}

TEST(ChannelTwoProcess, ServerClosingItsEndEndsTheClient) {
    PeerSession session;
    session.Server().RunOnWindowThread([&] { session.Channel().NotifyRemote(CtlServerGone, 0, true); });
    EXPECT_TRUE(session.Peer().WaitForExit(10000));
    EXPECT_EQ(session.Peer().ExitCode(), 0u);
}

TEST(ChannelTwoProcess, VanishedServerIsDetectedOnlyWithTheWatchdog) {
    const uint32_t idle = 1500;
    struct Case {
        bool watchdog;
    } cases[] = {{true}, {false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.watchdog ? "watchdog on" : "watchdog off");
        PeerSession session("-idle " + std::to_string(idle));
        // Enabled right after the hello: the server's heartbeat must already be there.
        session.Server().SetWatchdog(c.watchdog, 20000);
        Sleep(idle + 500);
        ASSERT_TRUE(session.Peer().Running()) << "the client gave up on a live server";
        DWORD vanished = GetTickCount();
        session.Server().Vanish();
        if (c.watchdog) {
            ASSERT_TRUE(session.Peer().WaitForExit(idle + 1000 + 2000));
            EXPECT_LE(GetTickCount() - vanished, idle + 1000 + 1000);
            EXPECT_EQ(session.Peer().ExitCode(), 0u);
        } else {
            EXPECT_FALSE(session.Peer().WaitForExit(idle + 2000));
            session.Peer().Kill();
        }
    }
}

TEST(ChannelTwoProcess, VanishedClientIsDetectedByTheServerWatchdog) {
    PeerSession session;
    const uint32_t idle = 1500;
    session.Server().SetWatchdog(true, idle);
    Sleep(500);
    EXPECT_TRUE(session.Channel().Connected);
    // The request ends as soon as the peer process does, not after the reply time-out.
    DWORD start = GetTickCount();
    bool sent = true;
    session.Ask(OnLane(1, kPeerVanish), 0, 0, &sent);
    EXPECT_FALSE(sent);
    EXPECT_LT(GetTickCount() - start, session.Channel().ReplyTimeout / 2);
    EXPECT_TRUE(session.LogContains("Peer process ended - index=1"));
    DWORD vanished = GetTickCount();
    while (session.Channel().Connected && GetTickCount() - vanished < idle + 4000)
        Sleep(50);
    EXPECT_FALSE(session.Channel().Connected);
    EXPECT_LE(GetTickCount() - vanished, idle + 1000 + 1000);
    EXPECT_EQ(session.ClientGone, 1);
}

TEST(ChannelTwoProcess, AudioLaneWorksWhicheverEndHandsOverThroughMemory) {
    // Each end of ours may hand audio requests over through shared memory; an end that does not
    // (the host application the protocol was made for, an older bridge) must see the events as
    // always. Replies, payloads, time-outs and late replies behave the same in every pairing.
    struct Case {
        const char* name;
        bool server, client;
    } cases[] = {{"both hand over", true, true},
                 {"server only", true, false},
                 {"client only", false, true},
                 {"events only", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetEnvironmentVariableA("SIDECAR_HANDOVER", c.server ? "memory" : "events");
        PeerSession session(std::string("-handover ") + (c.client ? "memory" : "events"));
        SetEnvironmentVariableA("SIDECAR_HANDOVER", nullptr);
        ASSERT_NE(session.Channel().Lane(4).Handover(), nullptr);
        EXPECT_EQ(session.Channel().Lane(4).Handover()->Active(), c.server && c.client);
        for (int i = 0; i < 200; ++i) {
            std::vector<uint8_t> payload = Ramp(size_t(i * 37 % 5000));
            ExpectEchoed(session.Echo(4, i, -i, "block", payload), 4, i, -i, "block", payload);
        }
        // A reply later than the time-out is not taken for the next request's: it arrives while
        // the next request waits (up to one more time-out) for it.
        const uint32_t timeout = 400;
        session.Channel().AudioReplyTimeout = timeout;
        bool sent = true;
        session.Ask(OnLane(4, kPeerSleep), int32_t(timeout * 3 / 2), 1, &sent);
        EXPECT_FALSE(sent);
        for (int i = 1; i <= 3; ++i)
            ExpectEchoed(session.Echo(4, i, 10 * i, "after", {uint8_t(i)}), 4, i, 10 * i, "after",
                         {uint8_t(i)});
    }
}
