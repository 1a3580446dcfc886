// The plug-in's editor through the shim, with the shim loaded in this 64-bit process as a host
// loads it: the editor opens in our window (under Wine's null driver: the window tree and sizes),
// a resize by the plug-in reaches us through audioMasterSizeWindow, and it closes; for a VST 2
// editor and a VST 3 view alike.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tests/e2e/vst2support.h"
#include "tests/support/hostrun.h"
#include "tests/support/hostwindow.h"
#include "vst2/vst2abi.h"
#include "vst3/vst3abi.h"

using namespace sidecar;
using sidecar::test::THostWindow;
using namespace sidecar::vst2;

namespace {

std::atomic<int> gSizeWindowCalls{0};
std::atomic<int> gWidth{0}, gHeight{0};

VstIntPtr __cdecl Host(AEffect*, int32_t opcode, int32_t index, VstIntPtr value, void*, float) {
    if (opcode == audioMasterVersion) return 2400;
    if (opcode == audioMasterSizeWindow) {
        gWidth = index;
        gHeight = int(value);
        ++gSizeWindowCalls;
        return 1;
    }
    return 0;
}

// The bridge's editor window: owned by (floating) or a child of (embedded) our window, in another
// process.
HWND PanelOf(HWND host) {
    struct TFind {
        HWND Host;
        HWND Found;
    } find{host, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<TFind*>(data);
            if (GetWindow(window, GW_OWNER) != f->Host) return TRUE;
            f->Found = window;
            return FALSE;
        },
        LPARAM(&find));
    return find.Found ? find.Found : GetWindow(host, GW_CHILD);
}

VstIntPtr Call(AEffect* effect, int32_t opcode, int32_t index = 0, VstIntPtr value = 0, void* ptr = nullptr) {
    return effect->dispatcher(effect, opcode, index, value, ptr, 0.0f);
}

struct TEditorCase {
    const char* Name;
    std::vector<std::string> WrapArgs;
    const char* ShimFile;
    int Width, Height;
    const char* ViewClass;
    // Makes the plug-in resize its editor.
    std::function<void(AEffect*, HWND view)> Grow;
    int GrownWidth, GrownHeight;
};

TEST(ShimEditor, OpensInTheHostWindowFollowsThePluginsResizeAndCloses) {
    const std::string plugins = e2e::Vst2PluginPath("sidecar_editor");
    const std::vector<TEditorCase> cases = {
        // Grows its editor when parameter 0 passes 0.5.
        {"VST 2 editor",
         {plugins},
         "sidecar_editor_x64.dll",
         400,
         300,
         "SidecarTestEditorView",
         [](AEffect* effect, HWND) { effect->setParameter(effect, 0, 1.0f); },
         500,
         350},
        // A click into the view asks the host for the other size through IPlugFrame::resizeView.
        {"VST 3 view",
         {plugins.substr(0, plugins.find_last_of('\\') + 1) + "sidecar_vst3_gain.vst3", "--type", "vst3"},
         "sidecar_vst3_gain_x64.dll",
         360,
         240,
         "SidecarTestVst3View",
         [](AEffect*, HWND view) { PostMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(30, 30)); },
         480,
         320},
    };
    for (const TEditorCase& c : cases) {
        SCOPED_TRACE(c.Name);
        gSizeWindowCalls = 0;
        std::string folder = UniqueTempPath("wrapped_editor");
        std::vector<std::string> args = {"wrap"};
        args.insert(args.end(), c.WrapArgs.begin(), c.WrapArgs.end());
        args.insert(args.end(), {"--out", folder});
        THostRun wrap = RunSidecarHost(args);
        ASSERT_EQ(wrap.ExitCode, 0u) << wrap.Err;
        HMODULE module = LoadLibraryA((folder + "\\" + c.ShimFile).c_str());
        ASSERT_NE(module, nullptr) << wrap.Out;
        auto entry = reinterpret_cast<VstPluginMainProc>(
            reinterpret_cast<void*>(GetProcAddress(module, "VSTPluginMain")));
        ASSERT_NE(entry, nullptr);
        AEffect* effect = entry(Host);
        ASSERT_NE(effect, nullptr);
        EXPECT_TRUE(effect->flags & effFlagsHasEditor);
        {
            THostWindow window("Sidecar shim host");
            ERect* rect = nullptr;
            EXPECT_EQ(Call(effect, effEditGetRect, 0, 0, &rect), 0); // no size known before the first open
            ASSERT_EQ(Call(effect, effEditOpen, 0, 0, window.Handle()), 1);
            ASSERT_EQ(Call(effect, effEditGetRect, 0, 0, &rect), 1);
            ASSERT_NE(rect, nullptr);
            EXPECT_EQ(rect->right - rect->left, c.Width);
            EXPECT_EQ(rect->bottom - rect->top, c.Height);
            HWND panel = PanelOf(window.Handle());
            ASSERT_TRUE(IsWindow(panel));
            DWORD panelProcess = 0;
            GetWindowThreadProcessId(panel, &panelProcess);
            EXPECT_NE(panelProcess, GetCurrentProcessId());
            RECT bounds{};
            GetWindowRect(panel, &bounds);
            EXPECT_EQ(bounds.right - bounds.left, c.Width);
            EXPECT_EQ(bounds.bottom - bounds.top, c.Height);
            HWND view = GetWindow(panel, GW_CHILD);
            char className[64] = {};
            GetClassNameA(view, className, sizeof className);
            EXPECT_STREQ(className, c.ViewClass);

            // The plug-in's resize reaches us through audioMasterSizeWindow, from an idle call.
            c.Grow(effect, view);
            DWORD start = GetTickCount();
            while (gSizeWindowCalls == 0 && GetTickCount() - start < 10000) {
                Call(effect, effEditIdle);
                Sleep(10);
            }
            ASSERT_EQ(gSizeWindowCalls, 1);
            EXPECT_EQ(gWidth, c.GrownWidth);
            EXPECT_EQ(gHeight, c.GrownHeight);
            ASSERT_EQ(Call(effect, effEditGetRect, 0, 0, &rect), 1);
            EXPECT_EQ(rect->right - rect->left, c.GrownWidth);
            EXPECT_EQ(rect->bottom - rect->top, c.GrownHeight);
            GetWindowRect(panel, &bounds);
            EXPECT_EQ(bounds.right - bounds.left, c.GrownWidth);

            Call(effect, effEditClose);
            EXPECT_FALSE(IsWindow(panel));
        }
        Call(effect, effClose);
        FreeLibrary(module);
    }
}

// The host's frame of a VST 3 view: it takes every size the view asks for and tells the view.
class TFrame : public vst3::IPlugFrame {
public:
    vst3::tresult SIDECAR_VST3_CALL queryInterface(const vst3::TUID iid, void** obj) override {
        *obj = nullptr;
        return vst3::kNoInterface;
    }
    uint32_t SIDECAR_VST3_CALL addRef() override { return 1; }
    uint32_t SIDECAR_VST3_CALL release() override { return 1; }
    vst3::tresult SIDECAR_VST3_CALL resizeView(vst3::IPlugView* view, vst3::ViewRect* size) override {
        ++Calls;
        Width = size->right - size->left;
        Height = size->bottom - size->top;
        view->onSize(size);
        return vst3::kResultOk;
    }
    int Calls = 0, Width = 0, Height = 0;
};

// The same editor through the VST 3 face: a view attached to our window, its size, the plug-in's
// resize through IPlugFrame::resizeView (the view's own timer asks for it: VST 3 hosts make no
// idle calls), and removed() closing it.
TEST(ShimEditor, Vst3FaceViewOpensInTheHostWindowFollowsThePluginsResizeAndCloses) {
    namespace v3 = sidecar::vst3;
    std::string folder = UniqueTempPath("wrapped_vst3_editor");
    THostRun wrap =
        RunSidecarHost({"wrap", e2e::Vst2PluginPath("sidecar_editor"), "--as", "vst3", "--out", folder});
    ASSERT_EQ(wrap.ExitCode, 0u) << wrap.Err;
    const std::string stem = "sidecar_editor_x64.vst3";
    HMODULE module = LoadLibraryA((folder + "\\" + stem + "\\Contents\\x86_64-win\\" + stem).c_str());
    ASSERT_NE(module, nullptr);
    auto entry = reinterpret_cast<v3::GetFactoryProc>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetPluginFactory")));
    ASSERT_NE(entry, nullptr);
    v3::IPluginFactory* factory = entry();
    v3::PClassInfo info{};
    ASSERT_EQ(factory->getClassInfo(0, &info), v3::kResultOk);
    void* made = nullptr;
    ASSERT_EQ(factory->createInstance(info.cid, v3::IID_IEditController.Bytes, &made), v3::kResultOk);
    auto* controller = static_cast<v3::IEditController*>(made);
    ASSERT_EQ(controller->initialize(nullptr), v3::kResultOk);
    {
        THostWindow window("Sidecar VST 3 host");
        v3::IPlugView* plugView = controller->createView("editor");
        ASSERT_NE(plugView, nullptr);
        EXPECT_EQ(plugView->isPlatformTypeSupported(v3::kPlatformTypeHWND), v3::kResultOk);
        TFrame frame;
        plugView->setFrame(&frame);
        ASSERT_EQ(plugView->attached(window.Handle(), v3::kPlatformTypeHWND), v3::kResultOk);
        v3::ViewRect size{};
        ASSERT_EQ(plugView->getSize(&size), v3::kResultOk);
        EXPECT_EQ(size.right - size.left, 400);
        EXPECT_EQ(size.bottom - size.top, 300);
        HWND panel = PanelOf(window.Handle());
        ASSERT_TRUE(IsWindow(panel));
        HWND view = GetWindow(panel, GW_CHILD);
        char className[64] = {};
        GetClassNameA(view, className, sizeof className);
        EXPECT_STREQ(className, "SidecarTestEditorView");

        // Grows its editor when parameter 0 passes 0.5; the view's timer runs on this thread.
        controller->setParamNormalized(0, 1.0);
        DWORD start = GetTickCount();
        while (frame.Calls == 0 && GetTickCount() - start < 10000) {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageA(&message);
            Sleep(10);
        }
        ASSERT_EQ(frame.Calls, 1);
        EXPECT_EQ(frame.Width, 500);
        EXPECT_EQ(frame.Height, 350);
        ASSERT_EQ(plugView->getSize(&size), v3::kResultOk);
        EXPECT_EQ(size.right - size.left, 500);
        EXPECT_EQ(size.bottom - size.top, 350);

        EXPECT_EQ(plugView->removed(), v3::kResultOk);
        EXPECT_FALSE(IsWindow(panel));
        plugView->setFrame(nullptr);
        plugView->release();
    }
    controller->terminate();
    controller->release();
    factory->release();
    FreeLibrary(module);
}

} // namespace
