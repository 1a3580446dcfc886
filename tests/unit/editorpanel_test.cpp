// The editor panel in both modes: how the mode is chosen, and a floating panel following its host
// window (moves, minimising, hiding, the host window going away).
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include "plugmodel/editorpanel.h"

using namespace sidecar;

namespace {

class EditorPanel : public ::testing::Test {
protected:
    void SetUp() override {
        Host = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 600, 400,
                               nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(Host, nullptr);
    }
    void TearDown() override {
        if (IsWindow(Host)) DestroyWindow(Host);
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", nullptr);
    }
    POINT ScreenOf(int x, int y) const {
        POINT point{x, y};
        ClientToScreen(Host, &point);
        return point;
    }
    static POINT TopLeft(HWND window) {
        RECT rect{};
        GetWindowRect(window, &rect);
        return POINT{rect.left, rect.top};
    }
    HWND Host = nullptr;
};

TEST_F(EditorPanel, ModeComesFromTheEnvironmentOrFromWhereTheBridgeRuns) {
    // The build runs its tests under Wine, so the default there is floating.
    EXPECT_TRUE(RunningUnderWine());
    EXPECT_EQ(EditorPanelMode(), TEditorPanelMode::Floating);
    SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", "embedded");
    EXPECT_EQ(EditorPanelMode(), TEditorPanelMode::Embedded);
    SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", "sideways"); // not a mode: the default holds
    EXPECT_EQ(EditorPanelMode(), TEditorPanelMode::Floating);
    TEditorPanelMode mode = TEditorPanelMode::Embedded;
    EXPECT_FALSE(EditorPanelModeFromText("Floating ", mode));
    EXPECT_TRUE(EditorPanelModeFromText("floating", mode));
    EXPECT_EQ(mode, TEditorPanelMode::Floating);
}

TEST_F(EditorPanel, FloatingPanelFollowsItsHostWindow) {
    TEditorPanel panel(Host, TEditorPanelMode::Floating);
    panel.SetBounds(10, 20, 300, 200);
    panel.ShowInFront();
    ASSERT_TRUE(IsWindowVisible(panel.Handle()));
    POINT at = TopLeft(panel.Handle());
    EXPECT_EQ(at.x, ScreenOf(10, 20).x);
    EXPECT_EQ(at.y, ScreenOf(10, 20).y);
    EXPECT_EQ(panel.ClientSize().cx, 300);

    SetWindowPos(Host, nullptr, 250, 160, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    panel.FollowHostWindow();
    at = TopLeft(panel.Handle());
    EXPECT_EQ(at.x, ScreenOf(10, 20).x);
    EXPECT_EQ(at.y, ScreenOf(10, 20).y);

    ShowWindow(Host, SW_MINIMIZE);
    panel.FollowHostWindow();
    EXPECT_FALSE(IsWindowVisible(panel.Handle()));
    ShowWindow(Host, SW_RESTORE);
    panel.FollowHostWindow();
    EXPECT_TRUE(IsWindowVisible(panel.Handle()));
    ShowWindow(Host, SW_HIDE);
    panel.FollowHostWindow();
    EXPECT_FALSE(IsWindowVisible(panel.Handle()));
    ShowWindow(Host, SW_SHOWNA);
    panel.FollowHostWindow();
    EXPECT_TRUE(IsWindowVisible(panel.Handle()));

    // Hidden by its editor, it stays hidden whatever the host window does.
    panel.SetVisible(false);
    SetWindowPos(Host, nullptr, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    panel.FollowHostWindow();
    EXPECT_FALSE(IsWindowVisible(panel.Handle()));
    panel.SetVisible(true);
    EXPECT_TRUE(IsWindowVisible(panel.Handle()));
    EXPECT_EQ(TopLeft(panel.Handle()).x, ScreenOf(10, 20).x);
}

// The panel's own timer does the following; the window thread only has to serve its messages.
TEST_F(EditorPanel, FloatingPanelFollowsThroughItsTimer) {
    TEditorPanel panel(Host, TEditorPanelMode::Floating);
    panel.SetBounds(5, 5, 100, 100);
    panel.ShowInFront();
    SetWindowPos(Host, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    POINT expected = ScreenOf(5, 5);
    DWORD start = GetTickCount();
    MSG message;
    while (TopLeft(panel.Handle()).x != expected.x && GetTickCount() - start < 10000) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
    }
    EXPECT_EQ(TopLeft(panel.Handle()).x, expected.x);
    EXPECT_EQ(TopLeft(panel.Handle()).y, expected.y);

    DestroyWindow(Host);
    panel.FollowHostWindow();
    EXPECT_FALSE(IsWindowVisible(panel.Handle()));
}

TEST_F(EditorPanel, ResizeHandlerHearsEverySizeChange) {
    for (TEditorPanelMode mode : {TEditorPanelMode::Embedded, TEditorPanelMode::Floating}) {
        TEditorPanel panel(Host, mode);
        int resizes = 0;
        panel.OnResize = [&] { ++resizes; };
        panel.SetBounds(0, 0, 50, 50);
        EXPECT_EQ(resizes, 1);
        SetWindowPos(panel.Handle(), nullptr, 0, 0, 80, 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        EXPECT_EQ(resizes, 2);
        EXPECT_EQ(panel.ClientSize().cx, 80);
    }
}

// A plug-in thread sizing the panel while the window's thread is busy is not held up by it.
TEST_F(EditorPanel, BoundsFromAnotherThreadArePosted) {
    TEditorPanel panel(Host, TEditorPanelMode::Embedded);
    panel.SetBounds(0, 0, 50, 50);
    std::thread other([&] { panel.SetBounds(0, 0, 90, 70); }); // this thread serves no messages meanwhile
    other.join();
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    EXPECT_EQ(panel.ClientSize().cx, 90);
    EXPECT_EQ(panel.ClientSize().cy, 70);
}

TEST_F(EditorPanel, ParentThatIsNoWindowIsRefused) {
    EXPECT_THROW(TEditorPanel(nullptr, TEditorPanelMode::Embedded), std::runtime_error);
    EXPECT_THROW(TEditorPanel(reinterpret_cast<HWND>(intptr_t(0x7ff0)), TEditorPanelMode::Floating),
                 std::runtime_error);
}

} // namespace
