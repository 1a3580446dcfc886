#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

#include "util/abcstringlist.h"
#include "util/fourcc.h"
#include "util/fpu.h"
#include "util/numberformat.h"
#include "util/quicklist.h"

using namespace sidecar;

namespace {
std::vector<std::string> Contents(const TAbcStringlist& list) {
    std::vector<std::string> items;
    for (int i = 0; i < list.Count(); ++i)
        items.push_back(list.Strings(i));
    return items;
}
} // namespace

TEST(AbcStringlist, NewListSortsCaseInsensitivelyAndStoresUpperCase) {
    TAbcStringlist list;
    EXPECT_EQ(list.AddSorted("beta"), 0);
    EXPECT_EQ(list.AddSorted("Alpha"), 0);
    EXPECT_EQ(list.AddSorted("gamma"), 2);
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"ALPHA", "BETA", "GAMMA"}));
    EXPECT_EQ(list.IndexOf("alpha"), 0);
    EXPECT_EQ(list.IndexOf("GAMMA"), 2);
    EXPECT_EQ(list.IndexOf("delta"), -1);
    EXPECT_EQ(list.IndexOf(""), -1);
}

TEST(AbcStringlist, DuplicatesFollowThePolicy) {
    struct Case {
        TDuplicates policy;
        int expectedIndex;
        int expectedCount;
        bool raises;
    } cases[] = {
        {TDuplicates::dupIgnore, -1, 3, false},
        {TDuplicates::dupAccept, 1, 4, false},
        {TDuplicates::dupError, -1, 3, true},
    };
    for (const Case& c : cases) {
        TAbcStringlist list;
        list.Duplicates = c.policy;
        list.AddSorted("beta");
        list.AddSorted("Alpha");
        list.AddSorted("gamma");
        if (c.raises) {
            try {
                list.AddSorted("Beta");
                FAIL() << "no exception";
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "An attempt was made to add a duplicate item to the list");
            }
        } else {
            EXPECT_EQ(list.AddSorted("Beta"), c.expectedIndex);
        }
        EXPECT_EQ(list.Count(), c.expectedCount);
    }
}

TEST(AbcStringlist, EmptyTextIsNotAdded) {
    TAbcStringlist list;
    EXPECT_EQ(list.AddSorted(""), -1);
    EXPECT_EQ(list.AddObject("", &list), -1);
    EXPECT_EQ(list.Count(), 0);
}

TEST(AbcStringlist, CaseSensitiveListKeepsTextAndOrdersByBytes) {
    TAbcStringlist list;
    list.SetStoreUpper(false);
    list.UpperKeys = false;
    int object = 7;
    list.AddSorted("b");
    list.AddSorted("a");
    EXPECT_EQ(list.AddObject("B", &object), 0);
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"B", "a", "b"}));
    EXPECT_EQ(list.Objects(0), &object);
    EXPECT_EQ(list.IndexOf("A"), -1);
    EXPECT_EQ(list.IndexOf("b"), 2);
    EXPECT_EQ(list.AddSorted("b"), -1);
}

TEST(AbcStringlist, UpperKeysWithoutStoringUpperKeepsTheGivenText) {
    TAbcStringlist list;
    list.SetStoreUpper(false);
    list.AddSorted("beta");
    list.AddSorted("Alpha");
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"Alpha", "beta"}));
    EXPECT_EQ(list.IndexOf("ALPHA"), 0);
    EXPECT_EQ(list.AddSorted("BETA"), -1);
    list.SetStoreUpper(true);
    EXPECT_EQ(Contents(list), (std::vector<std::string>{"ALPHA", "BETA"}));
}

TEST(BufList, CapacityGrowsBySixteenThenByAQuarterAndBlocksAreReused) {
    TBufList list(32);
    std::vector<int> capacities;
    std::vector<void*> first;
    for (int i = 0; i < 100; ++i) {
        first.push_back(list.Add());
        if (capacities.empty() || capacities.back() != list.Capacity()) capacities.push_back(list.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<int>{16, 32, 48, 64, 80, 100}));
    EXPECT_EQ(list.Count(), 100);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(list.Add(), first[size_t(i)]) << "block " << i << " not reused";
    EXPECT_EQ(list.BlocksAllocated(), 100);
    list.Add();
    EXPECT_EQ(list.Capacity(), 125);
    EXPECT_EQ(list.BlocksAllocated(), 101);
}

TEST(BufList, ShrinkingTheCapacityFreesBlocks) {
    TBufList list(8);
    for (int i = 0; i < 20; ++i)
        list.Add();
    list.Clear();
    list.SetCapacity(4);
    EXPECT_EQ(list.Capacity(), 4);
    for (int i = 0; i < 4; ++i)
        list.Add();
    EXPECT_EQ(list.BlocksAllocated(), 20);
    list.Add();
    EXPECT_EQ(list.BlocksAllocated(), 21);
}

TEST(FpuState, ResetRestoresMaskedExceptionsAfterAPluginUnmaskedThem) {
    LoadFpuControlWord(0x027F); // what a plug-in may leave behind: exceptions unmasked
    ResetFpuState();
    EXPECT_EQ(FpuControlMeaning(ReadFpuControlWord()), FpuControlMeaning(kFpuControlWord));
    EXPECT_EQ(ReadSseControlStatus() & kSseControlBits, kSseControlStatus);
    volatile double zero = 0.0;
    volatile double one = 1.0;
    EXPECT_TRUE(std::isinf(one / zero));
    volatile long double x87Zero = 0.0L;
    EXPECT_TRUE(std::isinf(1.0L / x87Zero));
}

TEST(FpuState, TruncSingleRoundsTowardZeroWhateverTheModeBefore) {
    struct Case {
        float in;
        int32_t out;
    } cases[] = {{-2.7f, -2}, {2.7f, 2}, {0.5f, 0}, {-0.5f, 0}, {1.5f, 1}, {-1e9f, -1000000000}};
    for (uint16_t before : {uint16_t(0x033F), uint16_t(0x027F), uint16_t(0x0F3F), uint16_t(0x073F)}) {
        for (const Case& c : cases) {
            LoadFpuControlWord(before);
            EXPECT_EQ(TruncSingle(c.in), c.out) << c.in << " with control word " << before;
            EXPECT_EQ(FpuControlMeaning(ReadFpuControlWord()), FpuControlMeaning(kFpuControlWord));
        }
    }
}

TEST(FourCharacterCodes, AreBigEndianAndPadWithZero) {
    EXPECT_EQ(FourCC('V', 's', 't', 'P'), 0x56737450u);
    EXPECT_EQ(FourCCOf("CcnK"), 0x43636E4Bu);
    EXPECT_EQ(FourCCOf("Ab"), 0x41620000u);
    EXPECT_EQ(FourCCOf(""), 0u);
    EXPECT_EQ(FourCCOf("FxCkExtra"), FourCC('F', 'x', 'C', 'k'));
    EXPECT_EQ(FourCCOf("\xff\x80"), 0xFF800000u);
}

TEST(NumberFormat, UsesAPointWhateverTheUserLocale) {
    const char* comma = nullptr;
    for (const char* name : {"German_Germany.1252", "de-DE", "German", "de_DE"})
        if (std::setlocale(LC_ALL, name)) {
            comma = name;
            break;
        }
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma here";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    if (std::string(text) != "2,5") GTEST_SKIP() << "the locale did not change the separator";

    EXPECT_EQ(FormatNumber(2.5), "2.5");
    EXPECT_EQ(FormatNumber(2.5, 2), "2.50");
    EXPECT_EQ(FormatNumber(-1234567.25), "-1234567.25");
    double value = 0;
    EXPECT_TRUE(ParseNumber(" 2.5 ", value));
    EXPECT_EQ(value, 2.5);
    EXPECT_FALSE(ParseNumber("2,5", value));
    EXPECT_FALSE(ParseNumber("", value));
    SetupNumberFormat();
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    EXPECT_STREQ(text, "2.5");
    std::setlocale(LC_ALL, "C");
}
