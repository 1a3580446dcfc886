// Editors through the real bridge: the VST 2 and VST 3 test editors and a DirectX property page
// opened in a window of this process in both panel modes (window tree, sizes, the header's fields,
// notices), the plug-in resizing its own editor, closing, and editor commands the bridge must
// refuse without leaving the host waiting.
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "host/pluginfile.h"
#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"
#include "tests/support/hostwindow.h"

using namespace sidecar;
using sidecar::test::THostWindow;
using namespace sidecar::e2e;

namespace {

// The bridge started with the panel mode in its environment.
class TEditorBridge {
public:
    explicit TEditorBridge(const char* mode) {
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", *mode ? mode : nullptr);
        bridge_ = std::make_unique<TLoggedBridge>();
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", nullptr);
    }
    TLoggedBridge& operator*() { return *bridge_; }
    TBridgeHost* operator->() { return &bridge_->Host(); }

private:
    std::unique_ptr<TLoggedBridge> bridge_;
};

RECT RectIn(HWND window, HWND host) {
    RECT rect{};
    GetWindowRect(window, &rect);
    MapWindowPoints(HWND_DESKTOP, host, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// The notices the bridge sent on its own reach the host's channel thread after the command that
// caused them has returned: wait for the count, bounded by the editor command's own time-out.
bool WaitForEditorNotices(TBridgeHost& host, int count) {
    DWORD start = GetTickCount();
    while (host.Connection().EditorNotices() < count) {
        if (GetTickCount() - start > 10000) return false;
        Sleep(10);
    }
    return true;
}

HWND WindowOf(int64_t handle) {
    return reinterpret_cast<HWND>(intptr_t(handle));
}

// A test plug-in with an editor: its sizes, the class of its own view window, and how it is made
// to resize its editor by itself.
struct TEditorPlugin {
    const char* Name;
    std::function<TPluginToLoad()> ToLoad;
    int Width, Height, GrownWidth, GrownHeight;
    const char* ViewClass;
    std::function<void(TBridgeHost& host, HWND view)> Grow;
};

const TEditorPlugin kEditorPlugins[] = {
    // audioMasterSizeWindow when parameter 0 passes 0.5.
    {"VST 2", [] { return Vst2PluginToLoad("sidecar_editor"); }, 400, 300, 500, 350, "SidecarTestEditorView",
     [](TBridgeHost& host, HWND) { host.SetParam(0, 1.0f); }},
    // IPlugFrame::resizeView when its view is clicked; the view's window takes the size from onSize.
    {"VST 3", [] { return Vst3ToLoad("sidecar_vst3_gain"); }, 360, 240, 480, 320, "SidecarTestVst3View",
     [](TBridgeHost&, HWND view) { PostMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5)); }},
};

TEST(EditorEndToEnd, EditorsOpenResizeThemselvesAndCloseInTheHostWindowInBothModes) {
    for (const TEditorPlugin& plugin : kEditorPlugins) {
        // No mode given: the bridge runs under Wine here and floats its editors.
        for (const char* mode : {"embedded", "floating", ""}) {
            SCOPED_TRACE(std::string(plugin.Name) + " " + mode);
            THostWindow hostWindow;
            TEditorBridge bridge(mode);
            const TPluginDescription& d = bridge->Load(plugin.ToLoad());
            ASSERT_TRUE(d.HasEditor);

            TEditorInfo info = bridge->OpenEditor(hostWindow.Handle(), 10, 20);
            EXPECT_EQ(info.Width, plugin.Width);
            EXPECT_EQ(info.Height, plugin.Height);
            HWND panel = WindowOf(info.Window);
            ASSERT_TRUE(IsWindow(panel));
            if (std::string(mode) == "embedded")
                EXPECT_EQ(GetParent(panel), hostWindow.Handle());
            else
                EXPECT_EQ(GetWindow(panel, GW_OWNER), hostWindow.Handle());
            DWORD panelProcess = 0;
            GetWindowThreadProcessId(panel, &panelProcess);
            EXPECT_NE(panelProcess, GetCurrentProcessId());
            RECT rect = RectIn(panel, hostWindow.Handle());
            EXPECT_EQ(rect.left, 10);
            EXPECT_EQ(rect.top, 20);
            EXPECT_EQ(rect.right - rect.left, plugin.Width);
            EXPECT_EQ(rect.bottom - rect.top, plugin.Height);
            // The plug-in's own view is inside the panel.
            HWND view = GetWindow(panel, GW_CHILD);
            ASSERT_NE(view, nullptr);
            char className[64] = {};
            GetClassNameA(view, className, sizeof className);
            EXPECT_STREQ(className, plugin.ViewClass);

            // The plug-in grows its editor itself: the host hears of it through a notice of its own.
            int notices = bridge->Connection().EditorNotices();
            plugin.Grow((*bridge).Host(), view);
            ASSERT_TRUE(WaitForEditorNotices((*bridge).Host(), notices + 1));
            TEditorInfo grown = bridge->EditorInfo();
            EXPECT_EQ(grown.Window, info.Window);
            EXPECT_EQ(grown.Width, plugin.GrownWidth);
            EXPECT_EQ(grown.Height, plugin.GrownHeight);
            rect = RectIn(panel, hostWindow.Handle());
            EXPECT_EQ(rect.left, 10);
            EXPECT_EQ(rect.right - rect.left, plugin.GrownWidth);
            EXPECT_EQ(rect.bottom - rect.top, plugin.GrownHeight);
            RECT viewRect{};
            GetClientRect(view, &viewRect);
            EXPECT_EQ(viewRect.right, plugin.GrownWidth);
            EXPECT_EQ(viewRect.bottom, plugin.GrownHeight);

            // Moving is an open with another position: same size, no notice of its own.
            TEditorInfo moved = bridge->OpenEditor(hostWindow.Handle(), 30, 40);
            EXPECT_EQ(moved.Width, plugin.GrownWidth);
            EXPECT_EQ(moved.Height, plugin.GrownHeight);
            rect = RectIn(WindowOf(moved.Window), hostWindow.Handle());
            EXPECT_EQ(rect.left, 30);
            EXPECT_EQ(rect.top, 40);

            bridge->CloseEditor();
            EXPECT_EQ(bridge->EditorInfo().Window, 0);
            EXPECT_FALSE(IsWindow(WindowOf(moved.Window)));
            EXPECT_EQ(bridge->Connection().EditorNotices(), notices + 1);
        }
    }
}

// A parent that is no window, a position no window has: the host is told "no editor" at once and
// the bridge serves on.
TEST(EditorEndToEnd, BadEditorRequestsAnswerNoWindowAndTheBridgeServesOn) {
    for (const TEditorPlugin& plugin : kEditorPlugins) {
        SCOPED_TRACE(plugin.Name);
        TEditorBridge bridge("embedded");
        bridge->Load(plugin.ToLoad());
        THostWindow hostWindow;
        struct TCase {
            HWND Parent;
            int64_t Left, Top;
        } cases[] = {
            {reinterpret_cast<HWND>(intptr_t(0x7ff0)), 0, 0},
            {reinterpret_cast<HWND>(intptr_t(0x1234567890LL)), 0, 0},
            {hostWindow.Handle(), 1LL << 40, 0},
        };
        for (const TCase& c : cases) {
            TEditorInfo info = bridge->OpenEditor(c.Parent, c.Left, c.Top);
            EXPECT_EQ(info.Window, 0);
            EXPECT_EQ(info.Width, 0);
            EXPECT_EQ(info.Height, 0);
        }
        TEditorInfo info = bridge->OpenEditor(hostWindow.Handle(), 0, 0);
        EXPECT_EQ(info.Width, plugin.Width);
        EXPECT_TRUE(IsWindow(WindowOf(info.Window)));
        // A command on lane 2 runs on the bridge's window thread after the editor commands have
        // ended, log lines included (the notice is posted before the failure is logged).
        EXPECT_EQ(bridge->SetParam(0, 0.25f), 0.25f);
        EXPECT_EQ((*bridge).LogLines("The editor's parent is not a window").size(), 2u);
        EXPECT_EQ((*bridge).LogLines("The editor's position is out of range").size(), 1u);
    }
}

// The picture's content needs a display (tests/pictures); here the verb's course and the file.
TEST(EditorCli, EditorVerbWritesAPictureOfTheEditorsSizeAndRefusesPluginsWithoutEditor) {
    struct TCase {
        std::string Plugin;
        unsigned ExitCode;
        const char* Said; // on standard output when it opened, on standard error when not
        int Width, Height;
    } cases[] = {
        {Vst2PluginPath("sidecar_editor"), 0, "editor 400 x 300\n", 400, 300},
        {Vst3ModulePath("sidecar_vst3_gain"), 0, "editor 360 x 240\n", 360, 240},
        {Vst2PluginPath("sidecar_gain_delay"), 1, "The plug-in has no editor", 0, 0},
        // A controller whose createView gives nothing: listed with an editor that does not open.
        {Vst3ModulePath("sidecar_vst3_bad_info"), 1, "The plug-in's editor did not open", 0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Plugin);
        std::string picture = UniqueTempPath("editor.png");
        THostRun run = RunSidecarHost({"editor", c.Plugin, "--screenshot", picture});
        EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Err;
        EXPECT_NE((c.ExitCode == 0 ? run.Out : run.Err).find(c.Said), std::string::npos)
            << run.Out << run.Err;
        std::ifstream file(picture, std::ios::binary);
        std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                         std::istreambuf_iterator<char>());
        file.close();
        DeleteFileA(picture.c_str());
        if (c.ExitCode != 0) {
            EXPECT_TRUE(bytes.empty());
            continue;
        }
        ASSERT_GT(bytes.size(), 33u);
        EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
        EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
        EXPECT_EQ((bytes[16] << 24 | bytes[17] << 16 | bytes[18] << 8 | bytes[19]), c.Width);
        EXPECT_EQ((bytes[20] << 24 | bytes[21] << 16 | bytes[22] << 8 | bytes[23]), c.Height);
    }
}

// A plug-in faulting in effEditOpen: the host is answered at once, the fault is logged, the bridge
// serves on and the next open succeeds once the plug-in behaves.
TEST(EditorEndToEnd, FaultInTheEditorsOpenAnswersNoWindow) {
    THostWindow hostWindow;
    SetEnvironmentVariableA("SIDECAR_RECORDER_EDITOR", "0,0,300,400");
    SetEnvironmentVariableA("SIDECAR_RECORDER_RAISE", "editopen");
    TEditorBridge bridge("embedded");
    SetEnvironmentVariableA("SIDECAR_RECORDER_EDITOR", nullptr);
    SetEnvironmentVariableA("SIDECAR_RECORDER_RAISE", nullptr);
    const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("recorder"));
    ASSERT_TRUE(d.HasEditor);
    TEditorInfo info = bridge->OpenEditor(hostWindow.Handle(), 0, 0);
    EXPECT_EQ(info.Window, 0);
    EXPECT_EQ(info.Width, 0);
    EXPECT_EQ(info.Height, 0);
    EXPECT_EQ(GetWindow(hostWindow.Handle(), GW_CHILD), nullptr);
    bridge->SetParam(0, 0.5f); // after the editor command has ended, log line included
    EXPECT_EQ((*bridge).LogLines("EXCEPTION (ShareCommand ff000006)").size(), 1u) << (*bridge).Log();
}

// An editor that sends to the top window it sits in while it opens (and waits for the answer):
// the host's thread, waiting for the open to finish, serves the message, in both panel modes.
TEST(EditorEndToEnd, EditorThatSendsToTheHostWindowWhileItOpensOpensAtOnce) {
    for (const char* mode : {"embedded", "floating"}) {
        SCOPED_TRACE(mode);
        THostWindow hostWindow;
        SetEnvironmentVariableA("SIDECAR_EDITOR_SENDS", "1");
        TEditorBridge bridge(mode);
        SetEnvironmentVariableA("SIDECAR_EDITOR_SENDS", nullptr);
        const TPluginDescription& d = bridge->Load(Vst2PluginToLoad("sidecar_editor"));
        ASSERT_TRUE(d.HasEditor);
        // A wait that serves nothing ends in the editor command's time-out, and raises.
        TEditorInfo info = bridge->OpenEditor(hostWindow.Handle(), 0, 0);
        EXPECT_EQ(info.Width, 400);
        ASSERT_TRUE(IsWindow(WindowOf(info.Window)));
        bridge->CloseEditor();
        EXPECT_FALSE(IsWindow(WindowOf(info.Window)));
    }
}

// The gain test filter's first property page, through the real bridge.
TEST(EditorEndToEnd, DxPropertyPageOpensInTheHostWindow) {
    THostWindow hostWindow;
    TEditorBridge bridge("embedded");
    TPluginToLoad toLoad;
    toLoad.PluginType = kTypeDirectX;
    toLoad.DisplayName = "DX gain";
    ASSERT_TRUE(ParseClassId("{5C1DE0A1-0001-4A11-9D3B-534944454301}", toLoad.ClassId));
    const TPluginDescription& d = bridge->Load(toLoad);
    ASSERT_TRUE(d.HasEditor);
    TEditorInfo info = bridge->OpenEditor(hostWindow.Handle(), 5, 6);
    EXPECT_EQ(info.Width, 320);
    EXPECT_EQ(info.Height, 240);
    HWND panel = WindowOf(info.Window);
    ASSERT_TRUE(IsWindow(panel));
    EXPECT_EQ(GetParent(panel), hostWindow.Handle());
    RECT rect = RectIn(panel, hostWindow.Handle());
    EXPECT_EQ(rect.left, 5);
    EXPECT_EQ(rect.top, 6);
    EXPECT_EQ(rect.right - rect.left, 320);
    HWND page = GetWindow(panel, GW_CHILD);
    char className[64] = {};
    GetClassNameA(page, className, sizeof className);
    EXPECT_STREQ(className, "SidecarDXGainPage");
    bridge->CloseEditor();
    EXPECT_EQ(bridge->EditorInfo().Window, 0);
    EXPECT_FALSE(IsWindow(panel));
}

} // namespace
