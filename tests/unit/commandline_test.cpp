#include <gtest/gtest.h>

#include "bridge/commandline.h"
#include "comms/groupblock.h"

using namespace sidecar;

TEST(BridgeCommandLine, ScansNameAndHandleAsAHostPassesThem) {
    struct Case {
        std::vector<std::string> arguments;
        std::string name;
        int64_t handle;
        bool valid;
    } cases[] = {
        {{}, "", 0, false},
        {{"-name", "Abc"}, "Abc", 0, false},
        {{"-handle", "5"}, "", 5, false},
        {{"-name", "-handle", "5"}, "-handle", 0, false},
        {{"-handle", "12ab", "-name", "Abc"}, "Abc", 0, false},
        {{"-NAME", "Abc", "-Handle", "4711"}, "Abc", 4711, true},
        {{" -name ", " spaced name ", "-handle", "+42"}, " spaced name ", 42, true},
        {{"-name", "first", "-name", "second", "-handle", "7", "-handle", "8"}, "second", 8, true},
        {{"stray", "-name", "N", "-other", "x", "-handle", "-3"}, "N", -3, true},
        {{"-name", "N", "-handle", ""}, "N", 0, false},
        {{"-name", "N", "-handle", "99999999999999999999"}, "N", 0, false},
        {{"-name", "N", "-handle"}, "N", 0, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.arguments)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        TBridgeCommandLine scanned = ScanCommandLine(c.arguments);
        EXPECT_EQ(scanned.Name, c.name);
        EXPECT_EQ(scanned.Handle, c.handle);
        EXPECT_EQ(scanned.Valid(), c.valid);
    }
}

TEST(BridgeCommandLine, EditorModeSwitchIsTakenInAnyLetterCase) {
    struct Case {
        std::vector<std::string> arguments;
        std::string mode;
    } cases[] = {
        {{"-name", "N", "-handle", "1"}, ""},
        {{"-name", "N", "-handle", "1", "-editors", "Floating"}, "floating"},
        {{"-EDITORS", " embedded ", "-name", "N", "-handle", "1"}, "embedded"},
        {{"-name", "N", "-editors", "-handle", "1"}, "-handle"},
    };
    for (const Case& c : cases) {
        TBridgeCommandLine scanned = ScanCommandLine(c.arguments);
        EXPECT_EQ(scanned.EditorMode, c.mode);
        EXPECT_EQ(scanned.Name, "N");
    }
}

TEST(BridgeCommandLine, GroupNameIsTakenVerbatimAndOnlyObjectSafeNamesAreGroups) {
    struct Case {
        std::vector<std::string> arguments;
        std::string group;
        bool validGroup;
    } cases[] = {
        {{"-name", "N", "-handle", "1"}, "", false},
        {{"-name", "N", "-handle", "1", "-group", "Strings"}, "Strings", true},
        {{"-GROUP", "drums-2_b.x", "-name", "N", "-handle", "1"}, "drums-2_b.x", true},
        {{"-name", "N", "-handle", "1", "-group", "a b"}, "a b", false},
        {{"-name", "N", "-handle", "1", "-group", "Local\\x"}, "Local\\x", false},
        {{"-name", "N", "-handle", "1", "-group", std::string(64, 'g')}, std::string(64, 'g'), true},
        {{"-name", "N", "-handle", "1", "-group", std::string(65, 'g')}, std::string(65, 'g'), false},
        {{"-name", "N", "-group", "-handle", "1"}, "-handle", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.group);
        TBridgeCommandLine scanned = ScanCommandLine(c.arguments);
        EXPECT_EQ(scanned.Group, c.group);
        EXPECT_EQ(ValidGroupName(scanned.Group), c.validGroup);
    }
}
