// The VST 3 face's state container and what a host that replaces a VST 2 plug-in hands over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/shim/vst3/vst3facestate.h"

namespace sidecar::shim {
namespace {

// A literal's bytes, zeros inside it included.
template <size_t N> std::vector<uint8_t> Bytes(const char (&text)[N]) {
    return std::vector<uint8_t>(text, text + N - 1);
}

std::vector<uint8_t> Join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The header a migrating host writes before a VST 2 plug-in's preset: 'VstW', the size of the
// rest of the header, a version and the bypass, big-endian.
std::vector<uint8_t> MigrationHeader(uint32_t rest, uint32_t bypass) {
    std::vector<uint8_t> header = Bytes("VstW");
    for (uint32_t value : {rest, 1u, bypass})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.push_back(uint8_t(value >> shift));
    return header;
}

TEST(Vst3FaceState, OursRoundTripsExactlyThePayload) {
    const std::vector<uint8_t> payload = Bytes("CcnK\0\0\0\x10whatever-the-plug-in-gave");
    for (bool bypassed : {false, true}) {
        const std::vector<uint8_t> written = WriteFaceState(3, bypassed, payload);
        EXPECT_EQ(std::string(written.begin(), written.begin() + 4), "SCV3");
        const TFaceState read = ReadFaceState(written);
        EXPECT_EQ(read.Kind, TFaceState::TKind::Ours);
        EXPECT_EQ(read.What, 3);
        EXPECT_TRUE(read.HasBypass);
        EXPECT_EQ(read.Bypassed, bypassed);
        EXPECT_EQ(read.Payload, payload);
    }
    // An empty payload is a state too (a plug-in without any).
    EXPECT_EQ(ReadFaceState(WriteFaceState(0, false, {})).Kind, TFaceState::TKind::Ours);
}

TEST(Vst3FaceState, ProgramAndParametersFollowThePayload) {
    const TFaceParameters parameters{2, {0.25f, 1.0f, 0.0f, 0.123456f}};
    const std::vector<uint8_t> payload = Bytes("CcnK\0\0\0\x08"
                                               "FxBk....");
    const std::vector<uint8_t> written = WriteFaceState(3, false, payload, &parameters);
    const TFaceState read = ReadFaceState(written);
    ASSERT_EQ(read.Kind, TFaceState::TKind::Ours);
    EXPECT_EQ(read.Payload, payload);
    ASSERT_TRUE(read.HasParameters);
    EXPECT_EQ(read.Parameters.Program, 2);
    EXPECT_EQ(read.Parameters.Values, parameters.Values);
    EXPECT_FALSE(ReadFaceState(WriteFaceState(3, false, payload)).HasParameters);
    // A values section cut short, or longer than its count says, is refused.
    for (size_t cut : {1u, 4u, 8u, 16u + 4u}) {
        std::vector<uint8_t> shorter(written.begin(), written.end() - long(cut));
        EXPECT_EQ(ReadFaceState(shorter).Kind, TFaceState::TKind::Refused) << cut;
    }
    std::vector<uint8_t> longer = written;
    longer.insert(longer.end(), {0, 0, 0, 0});
    EXPECT_EQ(ReadFaceState(longer).Kind, TFaceState::TKind::Refused);
}

TEST(Vst3FaceState, ReadsEachKindOfState) {
    const std::vector<uint8_t> preset = Bytes("CcnK\0\0\0\x08"
                                              "FBCh....");
    std::vector<uint8_t> newer = WriteFaceState(0, false, Bytes("abc"));
    newer[4] = uint8_t(kFaceStateVersion + 1);
    std::vector<uint8_t> cut = WriteFaceState(0, false, Bytes("abcdef"));
    cut.pop_back();
    std::vector<uint8_t> longer = WriteFaceState(0, false, Bytes("abc"));
    longer.push_back(0);
    struct TCase {
        const char* What;
        std::vector<uint8_t> Bytes;
        TFaceState::TKind Kind;
        bool Bypassed;
        std::vector<uint8_t> Payload;
    };
    const std::vector<TCase> cases = {
        {"a preset with the migration header, bypassed", Join(MigrationHeader(8, 1), preset),
         TFaceState::TKind::Preset, true, preset},
        {"a preset with the migration header", Join(MigrationHeader(8, 0), preset), TFaceState::TKind::Preset,
         false, preset},
        {"a longer migration header", Join(Join(MigrationHeader(12, 0), Bytes("xxxx")), preset),
         TFaceState::TKind::Preset, false, preset},
        {"a bare preset", preset, TFaceState::TKind::Preset, false, preset},
        {"a bare chunk", Bytes("chunk of the plug-in"), TFaceState::TKind::BareChunk, false,
         Bytes("chunk of the plug-in")},
        {"our container of a newer version", newer, TFaceState::TKind::Refused, false, {}},
        {"our container cut short", cut, TFaceState::TKind::Refused, false, {}},
        {"our container with bytes after it", longer, TFaceState::TKind::Refused, false, {}},
        {"our magic alone", Bytes("SCV3"), TFaceState::TKind::Refused, false, {}},
        {"the migration header before no preset",
         Join(MigrationHeader(8, 0), Bytes("junk")),
         TFaceState::TKind::Refused,
         false,
         {}},
        {"a migration header larger than the state",
         MigrationHeader(0x7FFFFFF0, 0),
         TFaceState::TKind::Refused,
         false,
         {}},
        {"a migration header too small",
         Join(MigrationHeader(4, 0), preset),
         TFaceState::TKind::Refused,
         false,
         {}},
        {"nothing", {}, TFaceState::TKind::Refused, false, {}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const TFaceState read = ReadFaceState(c.Bytes);
        EXPECT_EQ(read.Kind, c.Kind);
        EXPECT_EQ(read.Bypassed, c.Bypassed);
        EXPECT_EQ(read.Payload, c.Payload);
    }
}

} // namespace
} // namespace sidecar::shim
