// Who a wrapped plug-in is to a VST 3 host: the class id hosts derive from a VST 2 plug-in's unique
// id and name (the expected texts worked out by hand from the published description: "VST" as six
// hex digits, the id as eight, then nine bytes of the lower-case name), its bytes in the order a
// Windows module hands them out, and what moduleinfo.json says of the class.
#include <gtest/gtest.h>

#include <string>

#include "host/shim/vst3/vst3identity.h"

namespace sidecar::shim {
namespace {

TEST(Vst3FaceIdentity, Vst2ClassIdFollowsThePublishedDerivation) {
    struct TCase {
        uint32_t UniqueId;
        const char* Name;
        const char* Expected;
    };
    const TCase cases[] = {
        {0x41626364, "Gain", "565354416263646761696E0000000000"},               // short name: zeros after it
        {0x53436764, "Sidecar Gain Delay", "56535453436764736964656361722067"}, // nine bytes, lower case
        {0xFFFFFFFF, "", "565354FFFFFFFF000000000000000000"},                   // no name
        {0x00000000, "ABCDEFGHIJ", "56535400000000616263646566676869"},         // upper case lowered
        {0xFFFFFFFE, "x", "565354FFFFFFFE780000000000000000"},                  // a negative id as unsigned
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(ClassIdHex(Vst2CompatibleClassId(int32_t(c.UniqueId), c.Name)), c.Expected);
    }
}

TEST(Vst3FaceIdentity, ClassIdBytesAreInComOrder) {
    // 56535441-6263-6467-61696E0000000000: three little-endian numbers, then the bytes as written.
    const TVst3ClassId expected = {0x41, 0x54, 0x53, 0x56, 0x63, 0x62, 0x67, 0x64,
                                   0x61, 0x69, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Vst2CompatibleClassId(0x41626364, "Gain"), expected);
    TVst3ClassId parsed{};
    ASSERT_TRUE(ParseClassIdHex("565354416263646761696e0000000000", parsed));
    EXPECT_EQ(parsed, expected);
    for (const char* bad : {"", "56535441626364676169", "565354416263646761696E000000000G",
                            "565354416263646761696E00000000000"}) {
        TVst3ClassId untouched{};
        EXPECT_FALSE(ParseClassIdHex(bad, untouched)) << bad;
        EXPECT_EQ(untouched, TVst3ClassId{});
    }
}

TEST(Vst3FaceIdentity, DirectXClassIdIsStableAndNotTheComClass) {
    const std::array<uint8_t, 16> a = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    std::array<uint8_t, 16> b = a;
    b[15] = 17;
    EXPECT_EQ(DirectXClassId(a), DirectXClassId(a));
    EXPECT_NE(DirectXClassId(a), DirectXClassId(b));
    const TVst3ClassId comClass(a);
    EXPECT_NE(DirectXClassId(a), comClass);
}

TEST(Vst3FaceIdentity, SubCategoriesAndVersions) {
    EXPECT_EQ(SubCategoriesFor(false, ""), "Fx");
    EXPECT_EQ(SubCategoriesFor(true, "Synth"), "Instrument|Synth");
    EXPECT_EQ(SubCategoriesFor(false, "Delay effect"), "Fx|Delay");
    EXPECT_EQ(SubCategoriesFor(false, "reverb"), "Fx|Reverb");
    struct TVersion {
        int32_t Number;
        const char* Text;
    } versions[] = {{0, "1.0.0"}, {1, "1.0.0"}, {0x010203, "1.2.3"}, {1203, "1.2.3"}, {2400, "2.4.0"}};
    for (const TVersion& v : versions)
        EXPECT_EQ(VersionText(v.Number), v.Text) << v.Number;
}

TEST(Vst3FaceIdentity, ModuleInfoListsTheClassAndWhatItReplaces) {
    TVst3ModuleIdentity identity;
    identity.Name = "Gain \"2\"";
    identity.Vendor = "Sidecar";
    identity.Version = "1.2.3";
    identity.SubCategories = "Fx|Delay";
    identity.ClassId = Vst2CompatibleClassId(0x41626364, "Gain");
    identity.ReplacesVst2 = true;
    const std::string json = ModuleInfoJson(identity);
    for (const char* part :
         {"\"Name\": \"Gain \\\"2\\\"\"", "\"CID\": \"565354416263646761696E0000000000\"",
          "\"Category\": \"Audio Module Class\"", "\"New\": \"565354416263646761696E0000000000\"",
          "\"Old\": [\n        \"565354416263646761696E0000000000\"", "\"Fx\",\n        \"Delay\"",
          "\"Vendor\": \"Sidecar\"", "\"Version\": \"1.2.3\""})
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    identity.ReplacesVst2 = false;
    EXPECT_EQ(ModuleInfoJson(identity).find("\"New\""), std::string::npos);
}

} // namespace
} // namespace sidecar::shim
