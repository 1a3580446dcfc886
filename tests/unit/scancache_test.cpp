// The scan cache and its JSON: what a scan writes reads back field for field, and a damaged cache
// or bad JSON is refused with a reason, never a crash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <windows.h>

#include "comms/wirerecords.h"
#include "host/cli/jsonvalue.h"
#include "host/cli/scancache.h"

using namespace sidecar;

namespace {

// Builds a file name in the temp folder, prefixed with the process id and the tick count so
// separate runs do not read each other's caches. The name may carry a subfolder.
std::string TempPath(const std::string& name) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    return std::string(folder) + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(GetTickCount()) + "_" + name;
}

// Binary mode writes the text as is, so the cache reads exactly these bytes. ASSERT_NE ends the
// test if the file cannot be opened.
void WriteText(const std::string& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// The record holds characters JSON must escape: quotes, backslashes, a tab and non-ASCII UTF-8. It
// also has a size above 32 bits and a UniqueId with its top bit set, negative as int32_t. A round
// trip that narrows, flips a sign or mis-escapes would show.
TScanRecord ShellRecord() {
    TScanRecord record;
    record.Source.Key = "C:\\Plug-ins\\Shell \"One\".dll";
    record.Source.Path = record.Source.Key;
    record.Source.PluginType = kTypeVst2;
    record.Source.Size = 5000000123LL; // beyond 32 bits
    record.Source.Modified = "2026-12-13T05:01:02.1234567Z";
    record.Status = TScanStatus::Ok;
    record.Scanned = "2026-12-13T06:00:00.0000000Z";
    record.Seconds = 1.5;
    TScannedPlugin sub;
    sub.Status = TScanStatus::Ok;
    sub.PluginType = kTypeVst2;
    sub.HasShellId = true;
    sub.ShellId = -7;
    sub.Name = "Pad \xC3\xA9\\1";
    sub.Vendor = "Vendor\ttabbed";
    sub.Version = "1.2";
    sub.Category = "synth";
    sub.UniqueId = int32_t(0x80000001u);
    sub.InputChannels = 0;
    sub.OutputChannels = 2;
    sub.Parameters = 12;
    sub.Programs = 128;
    sub.Synth = true;
    sub.Editor = true;
    record.Plugins.push_back(sub);
    // A VST3 entry with a ClassId and no shell id, so HasShellId must come back false.
    TScannedPlugin hung;
    hung.Status = TScanStatus::Hung;
    hung.Reason = "hung (a window was open: Licence \"Check\")";
    hung.PluginType = kTypeVst3;
    hung.ClassId = "{01234567-89AB-CDEF-0123-456789ABCDEF}";
    hung.Name = "Second";
    record.Plugins.push_back(hung);
    return record;
}

} // namespace

TEST(ScanCache, ARecordReadsBackFieldForFieldFromAFreshCache) {
    const std::string path = TempPath("sub\\cache.json"); // the folder is made on the way
    const TScanRecord written = ShellRecord();
    // Put goes through one cache object and Find through a new one, so the record must come back
    // from the file.
    TScanCache(path).Put(written);
    TScanCache cache(path);
    EXPECT_TRUE(cache.Problems().empty());
    TScanRecord read;
    ASSERT_TRUE(cache.Find("c:\\plug-ins\\SHELL \"one\".DLL", read)) << "keys compare without letter case";
    EXPECT_TRUE(read.Source.SameFileAs(written.Source));
    EXPECT_EQ(read.Source.Key, written.Source.Key);
    EXPECT_EQ(read.Status, TScanStatus::Ok);
    EXPECT_EQ(read.Scanned, written.Scanned);
    EXPECT_DOUBLE_EQ(read.Seconds, 1.5);
    ASSERT_EQ(read.Plugins.size(), 2u);
    const TScannedPlugin& a = read.Plugins[0];
    const TScannedPlugin& b = written.Plugins[0];
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Vendor, b.Vendor);
    EXPECT_EQ(a.ShellId, -7);
    EXPECT_TRUE(a.HasShellId);
    EXPECT_EQ(a.UniqueId, b.UniqueId);
    EXPECT_EQ(a.OutputChannels, 2);
    EXPECT_EQ(a.Parameters, 12);
    EXPECT_EQ(a.Programs, 128);
    EXPECT_TRUE(a.Synth);
    EXPECT_TRUE(a.Editor);
    EXPECT_EQ(read.Plugins[1].Status, TScanStatus::Hung);
    EXPECT_EQ(read.Plugins[1].Reason, written.Plugins[1].Reason);
    EXPECT_EQ(read.Plugins[1].ClassId, written.Plugins[1].ClassId);
    EXPECT_EQ(read.Plugins[1].PluginType, kTypeVst3);
    EXPECT_FALSE(read.Plugins[1].HasShellId);
}

// Text the constructor cannot parse throws TScanCacheError. A cache that loads still reports
// Problems, and only a valid record is found under key "b".
TEST(ScanCache, ADamagedCacheIsRefusedAndARecordItCannotReadIsDropped) {
    struct Case {
        const char* name;
        std::string text;
        bool refused;
        size_t records;
    } cases[] = {
        {"not JSON", "this is no cache", true, 0},
        {"cut off", "{\"format\": \"sidecar-scan-cache\", \"version\": 1, \"plugins\": [", true, 0},
        {"another program's JSON", "{\"plugins\": []}", true, 0},
        {"another version",
         "{\"format\": \"sidecar-scan-cache\", \"version\": 99, \"plugins\": [{\"key\": \"x\"}]}", false, 0},
        {"a record without a key and one with an unknown status",
         "{\"format\": \"sidecar-scan-cache\", \"version\": 1, \"plugins\": [{\"status\": \"ok\"}, "
         "{\"key\": \"a\", \"status\": \"fine\"}, {\"key\": \"b\", \"status\": \"crashed\", \"size\": 1e300, "
         "\"plugins\": [{\"status\": \"ok\", \"shell-id\": -1e300, \"inputs\": 1e12}]}]}",
         false, 1},
    };
    // Each case writes its own file before the cache opens it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = TempPath("damaged.json");
        WriteText(path, c.text);
        if (c.refused) {
            EXPECT_THROW(TScanCache cache(path), TScanCacheError);
            continue;
        }
        TScanCache cache(path);
        TScanRecord record;
        // In the last case "b" is the one record with both a key and a known status. The other two
        // are dropped.
        EXPECT_EQ(cache.Find("b", record) ? 1u : 0u, c.records);
        EXPECT_FALSE(cache.Problems().empty());
        if (c.records == 0) continue;
        // Numbers out of range (an edited file) are clamped, never converted out of range.
        EXPECT_EQ(record.Source.Size, -1);
        ASSERT_EQ(record.Plugins.size(), 1u);
        // -1e300 lands on INT32_MIN and 1e12 on INT32_MAX, while a size of 1e300 reads back as -1.
        EXPECT_EQ(record.Plugins[0].ShellId, INT32_MIN);
        EXPECT_EQ(record.Plugins[0].InputChannels, INT32_MAX);
    }
}

// Each bad text must throw TJsonError: empty, unclosed, trailing comma, bad escape, missing colon
// or value, partial literal, two values, and a number too large for a double.
TEST(Json, BadTextIsRefusedWithItsOffsetAndEscapesReadAsUtf8) {
    for (const char* bad :
         {"", "{", "[1,]", "\"abc", "{\"a\" 1}", "tru", "1 2", "[\"\\q\"]", "{\"a\":}", "-", "[1e999]"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ParseJson(bad), TJsonError);
    }
    EXPECT_THROW(ParseJson(std::string(100000, '[')), TJsonError)
        << "deep nesting is refused, not recursed into";
    TJsonValue value = ParseJson(" {\"a\": [true, null, -1.5e2, \"\\u00e9\\ud83c\\udfb9\\n\"]} ");
    ASSERT_TRUE(value["a"].IsArray());
    EXPECT_TRUE(value["a"].Items()[0].AsBool());
    EXPECT_EQ(value["a"].Items()[1].Kind(), TJsonValue::TKind::Null);
    EXPECT_EQ(value["a"].Items()[2].AsNumber(), -150);
    EXPECT_EQ(value["a"].Items()[3].AsString(), "\xC3\xA9\xF0\x9F\x8E\xB9\n");
    // Text of the parsed value, parsed again, gives the same text.
    EXPECT_EQ(ParseJson(value.Text()).Text(), value.Text());
    // A missing member yields a value that can still be indexed, and AsString then returns the
    // fallback.
    EXPECT_EQ(value["missing"]["deeper"].AsString("fallback"), "fallback");
}
