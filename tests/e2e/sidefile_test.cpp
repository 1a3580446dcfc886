// The shim's side file: what `wrap` writes reads back the same, and every wrong line is refused
// with the line it is on.
#include <gtest/gtest.h>

#include "comms/wirerecords.h"
#include "host/shim/core/sidefile.h"

namespace sidecar {
namespace {

TEST(SideFile, WhatWrapWritesReadsBackTheSame) {
    TSideFile shell;
    shell.Plugin = "C:\\Plugins\\Shell.dll";
    shell.HasShellId = true;
    shell.ShellId = -5;
    shell.Bridge = "..\\bridge\\Sidecar32.exe";
    TSideFile dx;
    dx.PluginType = kTypeDirectXAlt;
    dx.HasClassId = true;
    dx.ClassId = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    dx.Bridge = "Sidecar32.exe";
    TSideFile vst3;
    vst3.Plugin = "Z:\\a b\\Synth.vst3";
    vst3.PluginType = kTypeVst3;
    vst3.HasClassId = true;
    vst3.ClassId = {0xFF, 0, 0xAB};
    vst3.Bridge = "Z:\\x\\Sidecar32.exe";
    vst3.Group = "Strings.2";
    for (const TSideFile& file : {shell, dx, vst3}) {
        TSideFile read = ParseSideFile(SideFileText(file));
        EXPECT_EQ(read.Plugin, file.Plugin);
        EXPECT_EQ(read.PluginType, file.PluginType);
        EXPECT_EQ(read.HasShellId, file.HasShellId);
        EXPECT_EQ(read.ShellId, file.ShellId);
        EXPECT_EQ(read.HasClassId, file.HasClassId);
        EXPECT_EQ(read.ClassId, file.ClassId);
        EXPECT_EQ(read.Bridge, file.Bridge);
        EXPECT_EQ(read.Group, file.Group);
    }
}

TEST(SideFile, CommentsBlanksSpacesAndDefaults) {
    TSideFile file = ParseSideFile("# made by hand\r\n\r\n   plugin =  C:\\p.dll  \r\n\t# bridge left out\n");
    EXPECT_EQ(file.Plugin, "C:\\p.dll");
    EXPECT_EQ(file.PluginType, kTypeVst2);
    EXPECT_EQ(file.Bridge, "Sidecar32.exe");
    EXPECT_EQ(ParseSideFile("plugin=a.dll\nshell-id=0x4D657461\n").ShellId, 0x4D657461);
}

TEST(SideFile, WrongLinesAreRefusedWithTheirLine) {
    struct TCase {
        const char* Text;
        const char* Says;
    } cases[] = {
        {"", "names no plug-in"},
        {"type=vst2\n", "names no plug-in"},
        {"plugin=a.dll\nno equals sign\n", "line 2 has no '='"},
        {"plugin=a.dll\ncolour=blue\n", "unknown key \"colour\""},
        {"plugin=a.dll\ntype=au\n", "unknown type \"au\""},
        {"plugin=a.dll\nshell-id=12x\n", "\"12x\" is no shell id"},
        {"plugin=a.dll\nshell-id=99999999999\n", "is no shell id"},
        {"plugin=a.dll\nclass={nonsense}\n", "is no class id"},
        {"type=dx\n", "names no plug-in"},
        {"plugin=a.dll\ntype=dx\n", "needs its class id"},
        {"plugin=a.dll\ngroup=\n", "line 2: \"\" is no group name"},
        {"plugin=a.dll\ngroup=with space\n", "\"with space\" is no group name"},
        {"plugin=a.dll\ngroup=a\\b\n", "is no group name"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            ParseSideFile(c.Text);
            ADD_FAILURE() << "accepted";
        } catch (const TSideFileError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
    }
}

TEST(SideFile, NamedAfterTheModuleAndPathsTakenFromItsFolder) {
    EXPECT_EQ(SideFilePathFor("C:\\VST\\My Synth_x64.dll"), "C:\\VST\\My Synth_x64.sidecar");
    EXPECT_EQ(SideFilePathFor("C:\\VST.d\\plain"), "C:\\VST.d\\plain.sidecar");
    EXPECT_EQ(ResolveBeside("C:\\VST\\", "Sidecar32.exe"), "C:\\VST\\Sidecar32.exe");
    EXPECT_EQ(ResolveBeside("C:\\VST\\", "..\\b\\Sidecar32.exe"), "C:\\VST\\..\\b\\Sidecar32.exe");
    EXPECT_EQ(ResolveBeside("C:\\VST\\", "D:\\b.exe"), "D:\\b.exe");
    EXPECT_EQ(ResolveBeside("C:\\VST\\", "\\\\server\\b.exe"), "\\\\server\\b.exe");
}

} // namespace
} // namespace sidecar
