#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "util/bytestream.h"

using namespace sidecar;

namespace {
// A stream holding the bytes 1, 2, ..., size.
TByteStream Counting(int size, int64_t maxSize = TByteStream::kNoLimit) {
    TByteStream stream(maxSize);
    for (int i = 1; i <= size; ++i) {
        uint8_t b = uint8_t(i);
        stream.WriteBuffer(&b, 1);
    }
    return stream;
}

std::vector<uint8_t> Contents(const TByteStream& stream) {
    return std::vector<uint8_t>(stream.Data(), stream.Data() + stream.Size());
}
} // namespace

TEST(ByteStream, TolerantReadTakesWhatIsThereAndLeavesTheRestOfTheTarget) {
    struct Case {
        int64_t position, count, expectedRead;
    } cases[] = {
        {2, 4, 4},  // inside
        {6, 4, 2},  // runs past the end
        {8, 4, 0},  // at the end
        {20, 4, 0}, // beyond the end
        {0, -3, 0}, // negative count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        TByteStream stream = Counting(8);
        stream.SetPosition(c.position);
        std::array<uint8_t, 4> target;
        target.fill(0xEE);
        EXPECT_EQ(stream.Read(target.data(), c.count), c.expectedRead);
        EXPECT_EQ(stream.Position(), c.position + c.expectedRead);
        for (int64_t i = 0; i < 4; ++i)
            EXPECT_EQ(target[size_t(i)], i < c.expectedRead ? uint8_t(c.position + i + 1) : 0xEE) << i;
    }
}

TEST(ByteStream, ShortExactReadRaisesAndConsumesNothing) {
    TByteStream stream = Counting(6);
    stream.SetPosition(3);
    std::array<uint8_t, 4> target{9, 9, 9, 9};
    EXPECT_THROW(stream.ReadBuffer(target.data(), 4), EStreamReadError);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(target, (std::array<uint8_t, 4>{9, 9, 9, 9}));
    EXPECT_THROW(stream.ReadBuffer(target.data(), -1), EStreamReadError);

    // Exactly the rest is not short.
    stream.ReadBuffer(target.data(), 3);
    EXPECT_EQ(stream.Position(), 6);
    EXPECT_EQ(target, (std::array<uint8_t, 4>{4, 5, 6, 9}));
    EXPECT_THROW(stream.ReadValue<uint8_t>(), EStreamReadError);
}

TEST(ByteStream, WritesOverwriteGrowAndFillGapsWithZeros) {
    TByteStream stream = Counting(4);
    stream.SetPosition(2);
    stream.WriteValue<uint16_t>(0xBBAA); // overwrites, size stays
    EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{1, 2, 0xAA, 0xBB}));
    stream.WriteValue<uint8_t>(7); // appends at the end
    stream.SetPosition(8);
    stream.WriteValue<uint8_t>(8); // past the end: the gap reads as zeros
    EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{1, 2, 0xAA, 0xBB, 7, 0, 0, 0, 8}));
    EXPECT_EQ(stream.Position(), 9);
    stream.SetPosition(2);
    EXPECT_EQ(stream.ReadValue<int32_t>(), int32_t(0x0007BBAA)); // little-endian
}

TEST(ByteStream, WritesStopAtTheSizeLimit) {
    TByteStream stream = Counting(10, 16);
    stream.SetPosition(12);
    std::array<uint8_t, 8> source{};
    source.fill(0x55);

    // The exact write refuses and leaves the stream as it was, so a caller can step back.
    EXPECT_THROW(stream.WriteBuffer(source.data(), 8), EStreamWriteError);
    EXPECT_EQ(stream.Size(), 10);
    EXPECT_EQ(stream.Position(), 12);

    // The plain write stores what fits and says how much.
    EXPECT_EQ(stream.Write(source.data(), 8), 4);
    EXPECT_EQ(stream.Size(), 16);
    EXPECT_EQ(stream.Position(), 16);
    EXPECT_EQ(stream.Write(source.data(), 1), 0);
    stream.SetPosition(40);
    EXPECT_EQ(stream.Write(source.data(), 1), 0);
    EXPECT_THROW(stream.SetSize(17), EStreamWriteError);
}

TEST(ByteStream, SizeAndClearKeepPositionAndDataConsistent) {
    TByteStream stream = Counting(8);
    stream.SetPosition(6);
    stream.SetSize(3); // cut below the position
    EXPECT_EQ(stream.Position(), 6);
    uint8_t b = 0;
    EXPECT_EQ(stream.Read(&b, 1), 0);
    stream.SetSize(6); // grown again: the cut bytes must not come back
    EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{1, 2, 3, 0, 0, 0}));

    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.Read(&b, 1), 0);
    stream.WriteValue<uint8_t>(5);
    EXPECT_EQ(Contents(stream), (std::vector<uint8_t>{5}));

    EXPECT_THROW(stream.SetPosition(-1), std::invalid_argument);
    EXPECT_THROW(stream.SetSize(-1), std::invalid_argument);
}
