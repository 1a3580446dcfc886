// The VST 2 editor: the exact calls around opening, closing, moving and sizing, the panel's place in
// the host window in both panel modes, sizes the plug-in gets wrong, and the focus fix.
#include "tests/unit/vst2_recorder_fixture.h"

#include "plugmodel/baseaudioplugineditor.h"
#include "vst2/vsteditor.h"

using namespace sidecar;
using namespace sidecar::vst2;
using namespace sidecar::vst2::test;

namespace {

constexpr int kFocusFixOption = 7;

class Vst2Editor : public Vst2RecorderTest {
protected:
    void SetUp() override {
        Vst2RecorderTest::SetUp();
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", "embedded");
        HostWindow = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 800, 600,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(HostWindow, nullptr);
    }
    void TearDown() override {
        Vst2RecorderTest::TearDown();
        DestroyWindow(HostWindow);
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", nullptr);
    }

    // The recorder with an editor of the given rectangle ("top,left,bottom,right").
    TVSTPluginEditor& LoadWithEditor(const std::string& rect = "0,0,300,400") {
        Env("SIDECAR_RECORDER_EDITOR", rect);
        TVSTPlugin& plugin = Load();
        auto* editor = dynamic_cast<TVSTPluginEditor*>(plugin.Editor(0));
        EXPECT_NE(editor, nullptr);
        return *editor;
    }

    // The panel's rectangle in the host window's client coordinates.
    RECT PanelRect(HWND panel) const {
        RECT rect{};
        GetWindowRect(panel, &rect);
        MapWindowPoints(HWND_DESKTOP, HostWindow, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    HWND HostWindow = nullptr;
};

TEST_F(Vst2Editor, CreatedForPluginsWithTheEditorFlagOnly) {
    TVSTPlugin& without = Load();
    EXPECT_EQ(without.EditorCount(), 0);
    EXPECT_FALSE(without.OffersEditor());
    TVSTPluginEditor& editor = LoadWithEditor();
    EXPECT_TRUE(Plugin->OffersEditor());
    EXPECT_EQ(editor.Name, "Default");
    EXPECT_TRUE(editor.EditorAvailable);
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
}

TEST_F(Vst2Editor, OpenPlacesPanelInHostWindowInEitherMode) {
    for (const char* mode : {"embedded", "floating"}) {
        SCOPED_TRACE(mode);
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", mode);
        TVSTPluginEditor& editor = LoadWithEditor();
        size_t mark = Mark();
        editor.Open(0, HostWindow, 10, 20);
        // The knob mode is sent again after the editor is open.
        EXPECT_EQ(Opcodes(mark, true), (TLines{"14:0", "13:0", "61:2"}));
        EXPECT_EQ(RecorderLogSince(mark, "editOpen"), (TLines{"editOpen parent=1"}));
        ASSERT_TRUE(editor.IsOpen);
        EXPECT_EQ(editor.Width, 400);
        EXPECT_EQ(editor.Height, 300);
        EXPECT_EQ(editor.ParentWindow, HostWindow);
        HWND panel = editor.GetWindowHandle();
        ASSERT_TRUE(IsWindow(panel));
        RECT rect = PanelRect(panel);
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
        EXPECT_EQ(rect.right - rect.left, 400);
        EXPECT_EQ(rect.bottom - rect.top, 300);
        LONG style = GetWindowLongA(panel, GWL_STYLE);
        EXPECT_FALSE(style & WS_TABSTOP);
        EXPECT_TRUE(IsWindowVisible(panel));
        EXPECT_EQ(GetClassLongPtrA(panel, GCLP_HBRBACKGROUND), LONG_PTR(GetStockObject(BLACK_BRUSH)));
        if (std::string(mode) == "embedded") {
            EXPECT_TRUE(style & WS_CHILD);
            EXPECT_EQ(GetParent(panel), HostWindow);
        } else {
            EXPECT_TRUE(style & WS_POPUP);
            EXPECT_EQ(GetWindow(panel, GW_OWNER), HostWindow);
        }
        // The host's editor command reads the size again: nothing else is sent.
        mark = Mark();
        editor.UpdateSize();
        EXPECT_EQ(Opcodes(mark), (TLines{"13"}));

        editor.Close();
        EXPECT_EQ(Opcodes(mark), (TLines{"13", "15"}));
        EXPECT_FALSE(IsWindow(panel));
        EXPECT_FALSE(editor.IsOpen);
        EXPECT_EQ(editor.ParentWindow, nullptr);
        EXPECT_EQ(editor.GetWindowHandle(), nullptr);
    }
}

TEST_F(Vst2Editor, ClosingANeverOpenedEditorSendsNothing) {
    TVSTPluginEditor& editor = LoadWithEditor();
    size_t mark = Mark();
    editor.Close();
    EXPECT_EQ(Opcodes(mark), TLines{});
}

TEST_F(Vst2Editor, OpeningAnOpenEditorClosesItFirst) {
    TVSTPluginEditor& editor = LoadWithEditor();
    editor.Open(0, HostWindow, 0, 0);
    HWND first = editor.GetWindowHandle();
    size_t mark = Mark();
    editor.Open(0, HostWindow, 5, 5);
    EXPECT_EQ(Opcodes(mark), (TLines{"15", "14", "13", "61"}));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_TRUE(IsWindow(editor.GetWindowHandle()));
}

// Rectangles that give no usable size leave the editor closed and unavailable, without effEditClose.
TEST_F(Vst2Editor, UnusableRectanglesLeaveTheEditorClosed) {
    for (const char* rect : {"0,0,0,0", "none", "300,400,0,0", "0,0,300,-400", "-32000,-32000,32000,32000"}) {
        SCOPED_TRACE(rect);
        TVSTPluginEditor& editor = LoadWithEditor(rect);
        size_t mark = Mark();
        editor.Open(0, HostWindow, 0, 0);
        EXPECT_EQ(Opcodes(mark), (TLines{"14", "13"}));
        EXPECT_FALSE(editor.IsOpen);
        EXPECT_FALSE(editor.EditorAvailable);
        EXPECT_EQ(editor.Width, 0);
        EXPECT_EQ(editor.Height, 0);
        EXPECT_EQ(editor.GetWindowHandle(), nullptr);
    }
}

// The fault reaches the caller (the dispatcher reports it); the half-built editor goes with its panel.
TEST_F(Vst2Editor, FaultInEditOpenTakesThePanelDown) {
    Env("SIDECAR_RECORDER_RAISE", "editopen");
    TVSTPluginEditor& editor = LoadWithEditor();
    size_t mark = Mark();
    EXPECT_THROW(editor.Open(0, HostWindow, 0, 0), std::exception);
    EXPECT_EQ(RecorderLogSince(mark, "raise"), (TLines{"raise editopen"}));
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_FALSE(editor.EditorAvailable);
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
    EXPECT_EQ(GetWindow(HostWindow, GW_CHILD), nullptr);
    mark = Mark();
    editor.Close();
    EXPECT_EQ(Opcodes(mark), TLines{});
}

TEST_F(Vst2Editor, VisibilityReachesThePanel) {
    TVSTPluginEditor& editor = LoadWithEditor();
    editor.Open(0, HostWindow, 0, 0);
    HWND panel = editor.GetWindowHandle();
    editor.SetVisible(false);
    EXPECT_FALSE(editor.Visible);
    EXPECT_FALSE(IsWindowVisible(panel));
    editor.SetVisible(true);
    EXPECT_TRUE(IsWindowVisible(panel));
}

TEST_F(Vst2Editor, ParentThatIsNoWindowIsRefusedBeforeThePluginHearsOfIt) {
    TVSTPluginEditor& editor = LoadWithEditor();
    size_t mark = Mark();
    EXPECT_THROW(editor.Open(0, reinterpret_cast<HWND>(intptr_t(0x7ffe0)), 0, 0), std::exception);
    EXPECT_EQ(Opcodes(mark), TLines{});
    EXPECT_FALSE(editor.IsOpen);
}

TEST_F(Vst2Editor, OutsideResizeAsksForASizeCheckButOwnMovesDoNot) {
    TVSTPluginEditor& editor = LoadWithEditor();
    editor.Open(0, HostWindow, 10, 20);
    HWND panel = editor.GetWindowHandle();
    EXPECT_FALSE(Plugin->EditorSizeCheck);

    size_t mark = Mark();
    editor.SetPosition(30, 40);
    EXPECT_FALSE(Plugin->EditorSizeCheck);
    EXPECT_EQ(Opcodes(mark), (TLines{"13"}));
    RECT rect = PanelRect(panel);
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.right - rect.left, 400);

    SetWindowPos(panel, nullptr, 0, 0, 420, 310, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(Plugin->EditorSizeCheck);
    // The next idle re-reads the size; the plug-in still answers 400 x 300, as before: no report.
    Host.Calls.clear();
    Plugin->Idle();
    EXPECT_FALSE(Plugin->EditorSizeCheck);
    EXPECT_EQ(HostCalls(), TLines{});
}

TEST_F(Vst2Editor, ClosedEditorMovesThroughViewPosition) {
    TVSTPluginEditor& editor = LoadWithEditor();
    size_t mark = Mark();
    editor.SetPosition(7, 9);
    TLines lines = RecorderLogSince(mark, "dispatcher 55 ");
    EXPECT_EQ(lines, (TLines{"dispatcher 55 7 9 0"}));
}

TEST_F(Vst2Editor, PluginSizesItsEditorThroughTheHost) {
    TVSTPluginEditor& editor = LoadWithEditor();
    editor.Open(0, HostWindow, 10, 20);
    HWND panel = editor.GetWindowHandle();
    Host.Calls.clear();
    EXPECT_EQ(Call(audioMasterSizeWindow, 500, 350), 1);
    EXPECT_EQ(editor.Width, 500);
    EXPECT_EQ(editor.Height, 350);
    RECT rect = PanelRect(panel);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right - rect.left, 500);
    EXPECT_EQ(rect.bottom - rect.top, 350);
    EXPECT_FALSE(Plugin->EditorSizeCheck); // its own size change is not taken for an outside one
    EXPECT_EQ(HostCalls(), (TLines{"EditorResized 0"}));

    // Sizes no screen has are refused and never reach the host.
    Host.Calls.clear();
    for (auto size : {std::pair<int, int>{-5, 100}, {100, 0}, {100000, 100}, {100, 40000}})
        EXPECT_EQ(Call(audioMasterSizeWindow, size.first, size.second), 0)
            << size.first << " " << size.second;
    EXPECT_EQ(HostCalls(), TLines{});
    EXPECT_EQ(editor.Width, 500);
    EXPECT_EQ(editor.Height, 350);
}

TEST_F(Vst2Editor, EditIdleOnlyWhenOpenAndRefreshOptionSet) {
    TVSTPluginEditor& editor = LoadWithEditor();
    size_t mark = Mark();
    editor.Idle();
    editor.Open(0, HostWindow, 0, 0);
    mark = Mark();
    Plugin->SetOption(kOptionEditorRefresh, false);
    editor.Idle();
    EXPECT_EQ(Opcodes(mark), TLines{});
    Plugin->SetOption(kOptionEditorRefresh, true);
    editor.Idle();
    EXPECT_EQ(Opcodes(mark), (TLines{"19"}));
}

TEST_F(Vst2Editor, FocusFixGivesTheFocusBackToTheHostWindow) {
    SetForegroundWindow(HostWindow);
    for (bool option : {false, true}) {
        SCOPED_TRACE(option);
        Env("SIDECAR_RECORDER_EDITOR_FOCUS", "1");
        TVSTPluginEditor& editor = LoadWithEditor();
        Plugin->SetOption(kFocusFixOption, option);
        size_t mark = Mark();
        editor.Open(0, HostWindow, 0, 0);
        ASSERT_EQ(RecorderLogSince(mark, "editOpen focused"), (TLines{"editOpen focused=1"}));
        HWND control = GetFocus();
        EXPECT_EQ(GetParent(control), editor.GetWindowHandle());
        Plugin->Idle();
        EXPECT_EQ(GetFocus(), option ? HostWindow : control);
    }
}

} // namespace
