// DirectX property pages as editors, in one process against the gain test filter's two pages
// (the first draws, the second faults in Activate); the pages log their calls to a file.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "dxhost/dshoweditor.h"
#include "tests/unit/dx_fixture.h"
#include "util/textformat.h"

using namespace sidecar;
using namespace sidecar::dxhost;
using namespace sidecar::dxtest;

namespace {

using TLines = std::vector<std::string>;

class TEditorHost : public TRecordingHost {
public:
    void StatusText(const std::string& text, TStatusKind kind) override {
        Status.push_back(FormatText("%s|%d", text.c_str(), int(kind)));
    }
    void Log(const std::string& text, TLogLine line, int indent) override {
        Logs.push_back(FormatText("%s|%d|%d", text.c_str(), int(line), indent));
    }
    TLines Status, Logs;
};

class DxEditor : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        LogPath = FormatText("%ssidecar_dxpage_%lu_%llx.log", temp, GetCurrentProcessId(),
                             (unsigned long long)counter.QuadPart);
        SetEnvironmentVariableA("SIDECAR_DX_PAGE_LOG", LogPath.c_str());
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", "embedded");
        HostWindow = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 800, 600,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(HostWindow, nullptr);
        Plugin = LoadFilter(Host, TFilter::Gain);
        ASSERT_TRUE(Plugin->IsLoaded());
    }
    void TearDown() override {
        Plugin.reset();
        DestroyWindow(HostWindow);
        SetEnvironmentVariableA("SIDECAR_DX_PAGE_LOG", nullptr);
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", nullptr);
        DeleteFileA(LogPath.c_str());
    }
    TLines PageLog() const {
        TLines lines;
        std::ifstream in(LogPath);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    TLines PageLogSince(size_t mark) const {
        TLines all = PageLog();
        return TLines(all.begin() + long(std::min(mark, all.size())), all.end());
    }
    TDShowPluginEditor& Page(int index) { return *dynamic_cast<TDShowPluginEditor*>(Plugin->Editor(index)); }

    TEditorHost Host;
    std::unique_ptr<TDShowPlugin> Plugin;
    std::string LogPath;
    HWND HostWindow = nullptr;
};

TEST_F(DxEditor, TwoPagesGiveTwoEditorsInTheirOrder) {
    ASSERT_EQ(Plugin->EditorCount(), 2);
    EXPECT_TRUE(Plugin->OffersEditor());
    EXPECT_EQ(Page(0).Name, "Gain");
    EXPECT_EQ(Page(1).Name, "Faulty");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(Page(i).EditorAvailable);
        EXPECT_EQ(Page(i).Width, 320);
        EXPECT_EQ(Page(i).Height, 240);
        EXPECT_FALSE(Page(i).IsOpen);
        EXPECT_EQ(Page(i).GetWindowHandle(), nullptr);
    }
    EXPECT_EQ(PageLog(), (TLines{"page1 SetPageSite 1", "page1 SetObjects 1 filter=1", "page1 GetPageInfo",
                                 "page2 SetPageSite 1", "page2 SetObjects 1 filter=1", "page2 GetPageInfo"}));
    size_t mark = PageLog().size();
    Plugin.reset();
    // Each page lets go of its site before it is released.
    EXPECT_EQ(PageLogSince(mark), (TLines{"page1 SetPageSite 0", "page2 SetPageSite 0"}));
}

TEST_F(DxEditor, OpenActivatesThePageInsideAPanelAtItsPlace) {
    TDShowPluginEditor& editor = Page(0);
    size_t mark = PageLog().size();
    editor.Open(0, HostWindow, 10, 20);
    ASSERT_TRUE(editor.IsOpen);
    // The page's rectangle is its parent's, the panel's: it starts at the panel's corner.
    EXPECT_EQ(PageLogSince(mark),
              (TLines{"page1 Activate parent=1 rect=0,0,320,240 modal=0", "page1 Show 5"}));
    HWND panel = editor.GetWindowHandle();
    ASSERT_TRUE(IsWindow(panel));
    EXPECT_EQ(GetParent(panel), HostWindow);
    RECT rect{};
    GetWindowRect(panel, &rect);
    MapWindowPoints(HWND_DESKTOP, HostWindow, reinterpret_cast<POINT*>(&rect), 2);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right - rect.left, 320);
    EXPECT_EQ(rect.bottom - rect.top, 240);
    HWND pageWindow = GetWindow(panel, GW_CHILD);
    char className[64] = {};
    GetClassNameA(pageWindow, className, sizeof className);
    EXPECT_STREQ(className, "SidecarDXGainPage");
    EXPECT_TRUE(IsWindowVisible(pageWindow));

    // Idle makes an open page read the filter again.
    mark = PageLog().size();
    editor.Idle();
    EXPECT_EQ(PageLogSince(mark), (TLines{"page1 SetObjects 1 filter=1"}));

    // Opening an open editor closes it first.
    mark = PageLog().size();
    editor.Open(0, HostWindow, 0, 0);
    EXPECT_EQ(PageLogSince(mark),
              (TLines{"page1 Deactivate", "page1 Show 0", "page1 Activate parent=1 rect=0,0,320,240 modal=0",
                      "page1 Show 5"}));
    EXPECT_FALSE(IsWindow(panel));

    mark = PageLog().size();
    HWND second = editor.GetWindowHandle();
    editor.Close();
    EXPECT_EQ(PageLogSince(mark), (TLines{"page1 Deactivate", "page1 Show 0"}));
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
    EXPECT_FALSE(editor.IsOpen);

    mark = PageLog().size();
    editor.Idle();
    editor.Close();
    EXPECT_EQ(PageLogSince(mark), TLines{});
}

TEST_F(DxEditor, ClosedEditorMovesThePageRectangle) {
    TDShowPluginEditor& editor = Page(0);
    size_t mark = PageLog().size();
    editor.SetPosition(7, 9);
    EXPECT_EQ(PageLogSince(mark), (TLines{"page1 Move 7,9,327,249"}));
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
}

TEST_F(DxEditor, PageFaultingInActivateGivesOneStatusTextAndOneLogLine) {
    TDShowPluginEditor& editor = Page(1);
    editor.Open(0, HostWindow, 0, 0);
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
    ASSERT_EQ(Host.Status.size(), 1u);
    ASSERT_EQ(Host.Logs.size(), 1u);
    const std::string prefix = "EXCEPTION (opening DX editor): \"";
    EXPECT_EQ(Host.Status[0].rfind(prefix, 0), 0u) << Host.Status[0];
    EXPECT_EQ(Host.Status[0].substr(Host.Status[0].size() - 3), "\"|0");
    std::string text = Host.Status[0].substr(0, Host.Status[0].size() - 2);
    EXPECT_EQ(Host.Logs[0], text + "|1|0");
    // The bridge goes on: the first page still opens.
    Page(0).Open(0, HostWindow, 0, 0);
    EXPECT_TRUE(Page(0).IsOpen);
}

} // namespace
