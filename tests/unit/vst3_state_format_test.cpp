// The VST 3 chunked state format: what the writer emits byte for byte, and what the reader makes of
// other orders, wrappers, old and new versions, and damaged or lying states.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "vst3/formats/vst3state.h"

using namespace sidecar;
using namespace sidecar::vst3;

namespace {

using TBytes = std::vector<uint8_t>;

void Put32(TBytes& b, int32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}
void Put64(TBytes& b, int64_t v) {
    for (int i = 0; i < 8; ++i)
        b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}
constexpr int64_t kTrueSize = std::numeric_limits<int64_t>::min();
void PutChunk(TBytes& b, int32_t id, const TBytes& data, int64_t claimedSize = kTrueSize) {
    Put32(b, id);
    Put64(b, claimedSize != kTrueSize ? claimedSize : int64_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}
TBytes HeaderData(int32_t flags) {
    TBytes b;
    Put32(b, flags);
    b.resize(64);
    return b;
}

bool Read(const TBytes& bytes, TVst3StateParts& parts) {
    TByteStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    return ReadVst3State(stream, parts);
}

} // namespace

TEST(Vst3StateFormat, WriterEmitsVersionHeaderComponentThenController) {
    const TBytes component = {0xC0, 0xC1, 0xC2};
    const TBytes controller = {0xE0};
    TByteStream stream;
    WriteVst3State(stream, 1, &component, &controller);
    TBytes expected;
    Put32(expected, 1);
    PutChunk(expected, 1, HeaderData(1));
    PutChunk(expected, 3, component);
    PutChunk(expected, 2, controller);
    ASSERT_EQ(stream.Size(), int64_t(expected.size()));
    EXPECT_EQ(TBytes(stream.Data(), stream.Data() + stream.Size()), expected);
    EXPECT_EQ(expected.size(), 4u + 76u + 15u + 13u);

    // Without a controller: the version, a 76-byte chunk 1, and chunk 3.
    TByteStream alone;
    WriteVst3State(alone, 0, &component, nullptr);
    EXPECT_EQ(alone.Size(), 4 + 76 + 15);
    // Without either: the version and chunk 1.
    TByteStream bare;
    WriteVst3State(bare, 0, nullptr, nullptr);
    EXPECT_EQ(bare.Size(), 4 + 76);
}

TEST(Vst3StateFormat, ReaderTakesAnyOrderWrappersAndLaterCopies) {
    struct TCase {
        const char* Name;
        TBytes State;
        bool HeaderSeen;
        int32_t Flags;
        TBytes Component; // empty: none
        TBytes Controller;
    };
    TBytes order231;
    Put32(order231, 1);
    PutChunk(order231, 2, {9});
    PutChunk(order231, 3, {7, 8});
    PutChunk(order231, 1, HeaderData(1));

    TBytes wrapped; // a 40-byte wrapper whose data starts with a 10-byte chunk 3
    Put32(wrapped, 1);
    TBytes inner;
    PutChunk(inner, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    inner.resize(40, 0xEE);
    PutChunk(wrapped, 0, inner);
    PutChunk(wrapped, 2, {4});

    TBytes twice;
    Put32(twice, 0);
    PutChunk(twice, 3, {1});
    PutChunk(twice, 7, {1, 2, 3}); // unknown: skipped
    PutChunk(twice, 3, {2, 2});

    TBytes shortHeader; // chunk 1 with fewer than 64 bytes
    Put32(shortHeader, 1);
    PutChunk(shortHeader, 1, {1, 0});

    TCase cases[] = {
        {"order 2, 3, 1", order231, true, 1, {7, 8}, {9}},
        {"wrapper of 40 bytes", wrapped, false, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {4}},
        {"the later copy wins", twice, false, 0, {2, 2}, {}},
        {"short header", shortHeader, true, 1, {}, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVst3StateParts parts;
        ASSERT_TRUE(Read(c.State, parts));
        EXPECT_EQ(parts.HeaderSeen, c.HeaderSeen);
        EXPECT_EQ(parts.Flags(), c.Flags);
        EXPECT_EQ(parts.Component.has_value(), !c.Component.empty());
        if (parts.Component) {
            EXPECT_EQ(*parts.Component, c.Component);
        }
        EXPECT_EQ(parts.Controller.has_value(), !c.Controller.empty());
        if (parts.Controller) {
            EXPECT_EQ(*parts.Controller, c.Controller);
        }
    }
}

TEST(Vst3StateFormat, VersionsAndDamagedStatesNeverReachBeyondTheStream) {
    const int64_t huge = std::numeric_limits<int64_t>::max() - 5;
    struct TCase {
        const char* Name;
        TBytes State;
        bool Accepted;
        TBytes Component; // what reaches the component; empty with HasComponent false: none
        bool HasComponent;
    };
    TBytes versionZero;
    Put32(versionZero, 0);
    TBytes versionTwo;
    Put32(versionTwo, 2);
    PutChunk(versionTwo, 3, {1});
    TBytes versionNegative; // above 1 when compared unsigned
    Put32(versionNegative, -1);
    PutChunk(versionNegative, 3, {1});
    TBytes truncated;
    Put32(truncated, 1);
    PutChunk(truncated, 3, {1, 2, 3}, 100);
    TBytes nearMax;
    Put32(nearMax, 1);
    PutChunk(nearMax, 3, {5, 6}, huge);
    TBytes negative;
    Put32(negative, 1);
    PutChunk(negative, 3, {5}, -12);
    PutChunk(negative, 2, {6});
    TBytes wrapperLies; // a wrapper claiming more than there is
    Put32(wrapperLies, 1);
    TBytes inside;
    PutChunk(inside, 3, {1, 2});
    PutChunk(wrapperLies, 0, inside, huge);
    TBytes halfHeader;
    Put32(halfHeader, 1);
    halfHeader.insert(halfHeader.end(), {3, 0, 0, 0, 1});

    TCase cases[] = {
        {"version 0, no chunks", versionZero, true, {}, false},
        {"version 2", versionTwo, false, {}, false},
        {"version -1", versionNegative, false, {}, false},
        {"no version at all", {1, 0}, false, {}, false},
        {"truncated chunk", truncated, true, {1, 2, 3}, true},
        {"size near 2^63", nearMax, true, {5, 6}, true},
        {"negative size", negative, true, {}, false},
        {"wrapper beyond the end", wrapperLies, true, {1, 2}, true},
        {"half a header", halfHeader, true, {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVst3StateParts parts;
        EXPECT_EQ(Read(c.State, parts), c.Accepted);
        EXPECT_EQ(parts.Component.has_value(), c.HasComponent);
        if (parts.Component) {
            EXPECT_EQ(*parts.Component, c.Component);
        }
    }
}

TEST(Vst3StateFormat, ChunkRoutinesSkipToTheOuterExtent) {
    TBytes bytes;
    TBytes inner;
    PutChunk(inner, 3, {1, 2});
    inner.resize(30, 0);
    PutChunk(bytes, 0, inner);
    PutChunk(bytes, 2, {9});
    TByteStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    TChunkInfo info;
    ASSERT_TRUE(ReadChunkHeader(stream, info));
    EXPECT_EQ(info.Id, 3);
    EXPECT_EQ(info.Size, 2);
    EXPECT_EQ(info.DataPosition, 24);
    EXPECT_EQ(info.OuterSize, 30);
    EXPECT_EQ(info.OuterDataPosition, 12);
    uint8_t data[4] = {};
    EXPECT_EQ(ReadChunkData(stream, data, info, 4), 2);
    EXPECT_EQ(stream.Position(), 26);
    SkipChunk(stream, info);
    EXPECT_EQ(stream.Position(), 42);
    ASSERT_TRUE(ReadChunkHeader(stream, info));
    EXPECT_EQ(info.Id, 2);
    const int64_t end = stream.Size();
    stream.SetPosition(end);
    EXPECT_EQ(WriteChunk(stream, 5, data, 0), end);
    EXPECT_EQ(stream.Size(), end + 12);
}
