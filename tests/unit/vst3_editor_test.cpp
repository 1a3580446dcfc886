// The VST 3 editor: the exact calls a view gets around creation, opening, resizing, moving, the
// wheel and release (against a recording view handed out by a call object of the test's own), the
// panel's place in the host window, sizes a view gets wrong, and the gain module's real view.
#include "tests/unit/vst3_fixture.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "vst3/vst3editor.h"

using namespace sidecar;
using namespace sidecar::vst3;
using namespace sidecar::vst3::test;

namespace {

std::string RectText(const ViewRect& r) {
    return FormatText("%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
}

// A view that writes every call it gets into Calls and answers as it is told.
class TRecordingView : public TComObject<IPlugView> {
public:
    explicit TRecordingView(TLines& calls) : Calls(calls) {}
    ~TRecordingView() override { Calls.push_back("destroyed"); }

    tresult SIDECAR_VST3_CALL queryInterface(const TUID iid, void** obj) override {
        return AnswerQuery(iid, obj, IID_IPlugView);
    }
    tresult SIDECAR_VST3_CALL isPlatformTypeSupported(FIDString type) override {
        Calls.push_back(std::string("isPlatformTypeSupported ") + (type ? type : "(null)"));
        if (FaultIn == "isPlatformTypeSupported") Fault();
        return SupportsHwnd ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL attached(void* parent, FIDString type) override {
        Calls.push_back(std::string("attached ") + (type ? type : "(null)"));
        Parent = static_cast<HWND>(parent);
        if (FaultInAttached) Fault();
        if (ResizeInAttached) AskFor(*ResizeInAttached);
        return AttachResult;
    }
    tresult SIDECAR_VST3_CALL removed() override {
        Calls.push_back("removed");
        if (FaultIn == "removed") Fault();
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL onWheel(float distance) override {
        Calls.push_back(FormatText("onWheel %g", distance));
        return HandlesWheel ? kResultOk : kResultFalse;
    }
    tresult SIDECAR_VST3_CALL onKeyDown(TChar, int16_t, int16_t) override { return kResultFalse; }
    tresult SIDECAR_VST3_CALL onKeyUp(TChar, int16_t, int16_t) override { return kResultFalse; }
    tresult SIDECAR_VST3_CALL getSize(ViewRect* size) override {
        Calls.push_back("getSize");
        if (size) *size = Size;
        return SizeResult;
    }
    tresult SIDECAR_VST3_CALL onSize(ViewRect* newSize) override {
        Calls.push_back("onSize " + RectText(*newSize));
        Size = *newSize;
        if (ResizeAgainInOnSize) AskFor(*newSize);
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL onFocus(TBool) override { return kResultOk; }
    tresult SIDECAR_VST3_CALL setFrame(IPlugFrame* frame) override {
        Calls.push_back(frame ? "setFrame frame" : "setFrame null");
        Frame = frame;
        return kResultOk;
    }
    tresult SIDECAR_VST3_CALL canResize() override { return kResultFalse; }
    tresult SIDECAR_VST3_CALL checkSizeConstraint(ViewRect*) override { return kResultOk; }

    tresult AskFor(ViewRect rect) {
        Calls.push_back("resizeView " + RectText(rect));
        return Frame ? Frame->resizeView(this, &rect) : kResultFalse;
    }

    TLines& Calls;
    bool SupportsHwnd = true;
    tresult AttachResult = kResultOk;
    tresult SizeResult = kResultOk;
    ViewRect Size{0, 0, 400, 300};
    bool HandlesWheel = true;
    bool FaultInAttached = false;
    std::string FaultIn; // the method that faults
    bool ResizeAgainInOnSize = false;
    const ViewRect* ResizeInAttached = nullptr;
    IPlugFrame* Frame = nullptr;
    HWND Parent = nullptr;

private:
    static void Fault() {
        static int* volatile nowhere = nullptr;
        *nowhere = 1;
    }
};

// The wrapper's call object, except that views come from the test: the next one is handed out
// (with a reference of its own) by each CreateView.
class TViewCalls final : public IVST3CallObject {
public:
    TViewCalls(IVST3CallObject* inner, TLines& calls) : inner_(inner), calls_(calls) {}
    void SIDECAR_VST3_CALL Free() override {
        if (inner_) inner_->Free();
        delete this;
    }
    int32_t SIDECAR_VST3_CALL GetFactory(IPluginFactory** factory) override {
        return inner_->GetFactory(factory);
    }
    int32_t SIDECAR_VST3_CALL CreateMessage(IHostApplication* host, IMessage** message) override {
        return inner_->CreateMessage(host, message);
    }
    int32_t SIDECAR_VST3_CALL CreateView(IEditController*, FIDString viewType, IPlugView** view) override {
        calls_.push_back(std::string("CreateView ") + viewType);
        *view = NextView;
        if (NextView) NextView->addRef();
        return NextView ? -1 : 0;
    }
    IPlugView* NextView = nullptr;

private:
    IVST3CallObject* inner_;
    TLines& calls_;
};

class Vst3Editor : public Vst3Wrapper {
protected:
    void SetUp() override {
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", "embedded");
        HostWindow = CreateWindowExA(0, "STATIC", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 800, 600,
                                     nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(HostWindow, nullptr);
    }
    void TearDown() override {
        Vst3Wrapper::TearDown();
        for (TRecordingView* view : views_)
            view->release();
        DestroyWindow(HostWindow);
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", nullptr);
    }

    // A recording view (the test holds one reference until the end).
    TRecordingView& NewView() {
        views_.push_back(new TRecordingView(Calls));
        return *views_.back();
    }

    // The gain module loaded, its own editor replaced by one made over view (nullptr: the
    // controller creates none). The editor is the plug-in's first.
    TVST3Editor& EditorWith(TRecordingView* view) {
        if (!Plugin) {
            TVST3Plugin& p = Load("sidecar_vst3_gain");
            calls_ = new TViewCalls(p.CallObject, Calls);
            p.CallObject = calls_;
            while (p.EditorCount() > 0)
                delete p.Editor(0);
        }
        calls_->NextView = view;
        auto* editor = new TVST3Editor(Plugin.get());
        Plugin->AddEditor(editor);
        return *editor;
    }

    RECT PanelRect(HWND panel) const {
        RECT rect{};
        GetWindowRect(panel, &rect);
        MapWindowPoints(HWND_DESKTOP, HostWindow, reinterpret_cast<POINT*>(&rect), 2);
        return rect;
    }

    TLines CallsSince(size_t mark) const { return TLines(Calls.begin() + long(mark), Calls.end()); }

    HWND HostWindow = nullptr;
    TLines Calls;

private:
    std::vector<TRecordingView*> views_;
    TViewCalls* calls_ = nullptr;
};

// A pointer to a virtual method holds 1 + its byte offset in the method table (the Itanium C++ ABI
// that GCC follows on Windows too); COM's layout puts the published order there.
template <class T> int SlotOf(T method) {
    struct {
        uintptr_t Pointer;
        ptrdiff_t Adjust;
    } raw;
    static_assert(sizeof raw == sizeof method);
    std::memcpy(&raw, &method, sizeof raw);
    return int((raw.Pointer - 1) / sizeof(void*));
}

TEST(Vst3EditorAbi, ViewAndFrameMethodsSitInTheirPublishedSlots) {
    EXPECT_EQ(SlotOf(&IPlugView::queryInterface), 0);
    EXPECT_EQ(SlotOf(&IPlugView::release), 2);
    EXPECT_EQ(SlotOf(&IPlugView::isPlatformTypeSupported), 3);
    EXPECT_EQ(SlotOf(&IPlugView::attached), 4);
    EXPECT_EQ(SlotOf(&IPlugView::removed), 5);
    EXPECT_EQ(SlotOf(&IPlugView::onWheel), 6);
    EXPECT_EQ(SlotOf(&IPlugView::onKeyDown), 7);
    EXPECT_EQ(SlotOf(&IPlugView::onKeyUp), 8);
    EXPECT_EQ(SlotOf(&IPlugView::getSize), 9);
    EXPECT_EQ(SlotOf(&IPlugView::onSize), 10);
    EXPECT_EQ(SlotOf(&IPlugView::onFocus), 11);
    EXPECT_EQ(SlotOf(&IPlugView::setFrame), 12);
    EXPECT_EQ(SlotOf(&IPlugView::canResize), 13);
    EXPECT_EQ(SlotOf(&IPlugView::checkSizeConstraint), 14);
    EXPECT_EQ(SlotOf(&IPlugFrame::resizeView), 3);
    EXPECT_EQ(SlotOf(&IEditController::createView), 17);
    // {367FAF01-AFA9-4693-8D4D-A2A0ED0882A3} in COM byte order.
    const unsigned char frameIid[16] = {0x01, 0xAF, 0x7F, 0x36, 0xA9, 0xAF, 0x93, 0x46,
                                        0x8D, 0x4D, 0xA2, 0xA0, 0xED, 0x08, 0x82, 0xA3};
    EXPECT_EQ(std::memcmp(IID_IPlugFrame.Bytes, frameIid, 16), 0);
}

TEST_F(Vst3Editor, ViewIsMadeAtCreationCheckedForHwndAndGivenTheFrame) {
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    EXPECT_EQ(Calls, (TLines{"CreateView editor", "isPlatformTypeSupported HWND", "setFrame frame"}));
    EXPECT_EQ(editor.View, &view);
    EXPECT_EQ(editor.EditController, Plugin->Controller);
    EXPECT_TRUE(editor.EditorAvailable);
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
    EXPECT_EQ(view.RefCount(), 2);
    // The frame answers its own interface and nothing else.
    ASSERT_NE(view.Frame, nullptr);
    void* obj = &view;
    EXPECT_EQ(view.Frame->queryInterface(IID_IPlugFrame.Bytes, &obj), kResultOk);
    EXPECT_EQ(obj, view.Frame);
    view.Frame->release();
    EXPECT_EQ(view.Frame->queryInterface(IID_IPlugView.Bytes, &obj), kResultFalse);
    EXPECT_EQ(obj, nullptr);
}

TEST_F(Vst3Editor, NoViewMakesTheEditorUnavailableAtTheFirstOpen) {
    TVST3Editor& editor = EditorWith(nullptr);
    EXPECT_TRUE(editor.EditorAvailable);
    EXPECT_TRUE(Plugin->OffersEditor());
    editor.Open(0, HostWindow, 10, 20);
    EXPECT_FALSE(editor.EditorAvailable);
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_EQ(editor.ParentWindow, nullptr);
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
    EXPECT_EQ(GetWindow(HostWindow, GW_CHILD), nullptr);
    EXPECT_EQ(Calls, (TLines{"CreateView editor", "CreateView editor"}));
}

TEST_F(Vst3Editor, ViewRefusingHwndIsReleasedAtOnce) {
    TRecordingView& view = NewView();
    view.SupportsHwnd = false;
    TVST3Editor& editor = EditorWith(&view);
    EXPECT_EQ(Calls, (TLines{"CreateView editor", "isPlatformTypeSupported HWND"}));
    EXPECT_EQ(view.RefCount(), 1); // the test's own
    EXPECT_EQ(editor.View, nullptr);
    editor.Open(0, HostWindow, 0, 0);
    EXPECT_FALSE(editor.EditorAvailable);
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_EQ(view.RefCount(), 1);
    EXPECT_EQ(GetWindow(HostWindow, GW_CHILD), nullptr);
}

TEST_F(Vst3Editor, OpenAttachesTheViewToAPanelInTheHostWindowInEitherMode) {
    for (const char* mode : {"embedded", "floating"}) {
        SCOPED_TRACE(mode);
        SetEnvironmentVariableA("SIDECAR_EDITOR_MODE", mode);
        TRecordingView& view = NewView();
        TVST3Editor& editor = EditorWith(&view);
        size_t mark = Calls.size();
        editor.Open(0, HostWindow, 10, 20);
        EXPECT_EQ(CallsSince(mark), (TLines{"attached HWND", "getSize"}));
        ASSERT_TRUE(editor.IsOpen);
        EXPECT_EQ(editor.Width, 400);
        EXPECT_EQ(editor.Height, 300);
        EXPECT_EQ(editor.ParentWindow, HostWindow);
        HWND panel = editor.GetWindowHandle();
        ASSERT_TRUE(IsWindow(panel));
        EXPECT_EQ(view.Parent, panel);
        RECT rect = PanelRect(panel);
        EXPECT_EQ(rect.left, 10);
        EXPECT_EQ(rect.top, 20);
        EXPECT_EQ(rect.right - rect.left, 400);
        EXPECT_EQ(rect.bottom - rect.top, 300);
        EXPECT_TRUE(IsWindowVisible(panel));
        LONG style = GetWindowLongA(panel, GWL_STYLE);
        EXPECT_FALSE(style & WS_TABSTOP);
        EXPECT_EQ(GetClassLongPtrA(panel, GCLP_HBRBACKGROUND), LONG_PTR(GetStockObject(BLACK_BRUSH)));
        if (std::string(mode) == "embedded")
            EXPECT_EQ(GetParent(panel), HostWindow);
        else
            EXPECT_EQ(GetWindow(panel, GW_OWNER), HostWindow);
        EXPECT_FALSE(Plugin->EditorResized);

        mark = Calls.size();
        editor.Close();
        EXPECT_EQ(CallsSince(mark), (TLines{"removed"}));
        EXPECT_FALSE(IsWindow(panel));
        EXPECT_FALSE(editor.IsOpen);
        EXPECT_EQ(editor.ParentWindow, nullptr);
        EXPECT_EQ(editor.GetWindowHandle(), nullptr);
        delete &editor;
    }
}

TEST_F(Vst3Editor, ClosingANeverOpenedEditorDoesNotCallRemoved) {
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    size_t mark = Calls.size();
    editor.Close();
    EXPECT_EQ(CallsSince(mark), TLines{});
}

TEST_F(Vst3Editor, OpeningAnOpenEditorRemovesTheViewFirst) {
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    editor.Open(0, HostWindow, 0, 0);
    HWND first = editor.GetWindowHandle();
    size_t mark = Calls.size();
    editor.Open(0, HostWindow, 5, 5);
    EXPECT_EQ(CallsSince(mark), (TLines{"removed", "attached HWND", "getSize"}));
    EXPECT_FALSE(IsWindow(first));
    EXPECT_EQ(view.Parent, editor.GetWindowHandle());
    EXPECT_EQ(PanelRect(editor.GetWindowHandle()).left, 5);
}

TEST_F(Vst3Editor, ParentThatIsNoWindowIsRefusedBeforeTheViewHearsOfIt) {
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    size_t mark = Calls.size();
    EXPECT_THROW(editor.Open(0, reinterpret_cast<HWND>(intptr_t(0x7ffe0)), 0, 0), std::exception);
    EXPECT_EQ(CallsSince(mark), TLines{});
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_EQ(editor.ParentWindow, nullptr);
    EXPECT_EQ(editor.GetWindowHandle(), nullptr);
}

TEST_F(Vst3Editor, ResizeRequestSizesThePanelCallsOnSizeAndTheHostHearsAtTheNextIdle) {
    TRecordingView& view = NewView();
    view.Size = ViewRect{0, 0, 300, 200};
    TVST3Editor& editor = EditorWith(&view);
    editor.Open(0, HostWindow, 10, 20);
    HWND panel = editor.GetWindowHandle();
    Host.Calls.clear();
    size_t mark = Calls.size();
    EXPECT_EQ(view.AskFor(ViewRect{0, 0, 400, 300}), kResultOk);
    EXPECT_EQ(CallsSince(mark), (TLines{"resizeView 0,0,400,300", "onSize 0,0,400,300"}));
    EXPECT_EQ(editor.Width, 400);
    EXPECT_EQ(editor.Height, 300);
    RECT rect = PanelRect(panel);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right - rect.left, 400);
    EXPECT_EQ(rect.bottom - rect.top, 300);
    EXPECT_TRUE(Plugin->EditorResized);
    EXPECT_EQ(HostCalls(), TLines{});
    Plugin->Idle();
    EXPECT_EQ(HostCalls(), (TLines{"EditorResized 0"}));
    EXPECT_FALSE(Plugin->EditorResized);
    Plugin->Idle();
    EXPECT_EQ(HostCalls(), (TLines{"EditorResized 0"}));
}

TEST_F(Vst3Editor, MovingDoesNotReportAResize) {
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    editor.Open(0, HostWindow, 10, 20);
    size_t mark = Calls.size();
    editor.SetPosition(30, 40);
    EXPECT_EQ(CallsSince(mark), (TLines{"getSize"}));
    EXPECT_FALSE(Plugin->EditorResized);
    RECT rect = PanelRect(editor.GetWindowHandle());
    EXPECT_EQ(rect.left, 30);
    EXPECT_EQ(rect.top, 40);
    EXPECT_EQ(rect.right - rect.left, 400);
    // A resize from outside (the host's window, the user) is reported.
    SetWindowPos(editor.GetWindowHandle(), nullptr, 0, 0, 420, 310,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_TRUE(Plugin->EditorResized);
}

TEST_F(Vst3Editor, VisibilityReachesThePanel) {
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    editor.Open(0, HostWindow, 0, 0);
    HWND panel = editor.GetWindowHandle();
    editor.SetVisible(false);
    EXPECT_FALSE(IsWindowVisible(panel));
    editor.SetVisible(true);
    EXPECT_TRUE(IsWindowVisible(panel));
}

TEST_F(Vst3Editor, WheelNotchesReachTheFirstViewThatHandlesThem) {
    struct TCase {
        int Delta;
        const char* Sent;
    } cases[] = {{120, "onWheel 1"}, {-240, "onWheel -2"}, {60, "onWheel 0.5"}};
    TRecordingView& first = NewView();
    TRecordingView& second = NewView();
    EditorWith(&first);
    EditorWith(&second);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Delta);
        size_t mark = Calls.size();
        EXPECT_TRUE(Plugin->MouseWheel(c.Delta));
        EXPECT_EQ(CallsSince(mark), TLines{c.Sent});
    }
    first.HandlesWheel = false;
    size_t mark = Calls.size();
    EXPECT_TRUE(Plugin->MouseWheel(120));
    EXPECT_EQ(CallsSince(mark), (TLines{"onWheel 1", "onWheel 1"}));
    second.HandlesWheel = false;
    EXPECT_FALSE(Plugin->MouseWheel(120));
}

// The size a view asks for while it is being attached is the open's: the host learns it from the
// open's answer, not from a notice of its own afterwards.
TEST_F(Vst3Editor, ViewResizingDuringAttachedOpensAtThatSize) {
    TRecordingView& view = NewView();
    view.Size = ViewRect{0, 0, 300, 200};
    const ViewRect grown{0, 0, 500, 350};
    view.ResizeInAttached = &grown;
    TVST3Editor& editor = EditorWith(&view);
    size_t mark = Calls.size();
    editor.Open(0, HostWindow, 10, 20);
    EXPECT_EQ(CallsSince(mark),
              (TLines{"attached HWND", "resizeView 0,0,500,350", "onSize 0,0,500,350", "getSize"}));
    ASSERT_TRUE(editor.IsOpen);
    EXPECT_EQ(editor.Width, 500);
    EXPECT_EQ(editor.Height, 350);
    RECT rect = PanelRect(editor.GetWindowHandle());
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.right - rect.left, 500);
    EXPECT_EQ(rect.bottom - rect.top, 350);
    EXPECT_FALSE(Plugin->EditorResized);
}

TEST_F(Vst3Editor, ViewAskingAgainFromOnSizeGetsOneOnSize) {
    TRecordingView& view = NewView();
    view.ResizeAgainInOnSize = true;
    TVST3Editor& editor = EditorWith(&view);
    editor.Open(0, HostWindow, 0, 0);
    size_t mark = Calls.size();
    EXPECT_EQ(view.AskFor(ViewRect{0, 0, 410, 310}), kResultOk);
    EXPECT_EQ(CallsSince(mark),
              (TLines{"resizeView 0,0,410,310", "onSize 0,0,410,310", "resizeView 0,0,410,310"}));
    EXPECT_EQ(editor.Width, 410);
}

// Sizes no window can have: resizeView refuses them and nothing changes; from getSize they count
// as no size.
TEST_F(Vst3Editor, UnusableSizesAreRefusedOrReadAsNoSize) {
    const ViewRect bad[] = {
        {0, 0, 0, 0},
        {0, 0, -400, 300},
        {400, 300, 0, 0},
        {0, 0, 16385, 300},
        {0, 0, 400, 1 << 30},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX},
        {INT_MAX, 0, INT_MIN, 300},
    };
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    editor.Open(0, HostWindow, 10, 20);
    HWND panel = editor.GetWindowHandle();
    for (const ViewRect& rect : bad) {
        SCOPED_TRACE(RectText(rect));
        size_t mark = Calls.size();
        EXPECT_EQ(view.AskFor(rect), kInvalidArgument);
        EXPECT_EQ(CallsSince(mark).size(), 1u); // no onSize
        EXPECT_EQ(editor.Width, 400);
        EXPECT_EQ(editor.Height, 300);
        RECT now = PanelRect(panel);
        EXPECT_EQ(now.right - now.left, 400);
        EXPECT_FALSE(Plugin->EditorResized);
    }
    ViewRect null{};
    EXPECT_EQ(view.Frame->resizeView(&view, nullptr), kInvalidArgument);
    (void)null;

    for (const ViewRect& rect : bad) {
        SCOPED_TRACE(RectText(rect));
        view.Size = rect;
        editor.UpdateSize();
        EXPECT_EQ(editor.Width, 0);
        EXPECT_EQ(editor.Height, 0);
    }
    view.Size = ViewRect{0, 0, 400, 300};
    view.SizeResult = kResultFalse;
    editor.UpdateSize();
    EXPECT_EQ(editor.Width, 0);
}

TEST_F(Vst3Editor, AttachFailureOrFaultLeavesNoPanelAndReportsClosed) {
    for (bool fault : {false, true}) {
        SCOPED_TRACE(fault);
        TRecordingView& view = NewView();
        view.AttachResult = kResultFalse;
        view.FaultInAttached = fault;
        TVST3Editor& editor = EditorWith(&view);
        if (fault)
            EXPECT_THROW(editor.Open(0, HostWindow, 0, 0), std::exception);
        else
            editor.Open(0, HostWindow, 0, 0);
        EXPECT_FALSE(editor.IsOpen);
        EXPECT_EQ(editor.GetWindowHandle(), nullptr);
        EXPECT_EQ(editor.ParentWindow, nullptr);
        EXPECT_EQ(GetWindow(HostWindow, GW_CHILD), nullptr);
        size_t mark = Calls.size();
        editor.Close();
        EXPECT_EQ(CallsSince(mark), TLines{});
        delete &editor;
    }
}

// A view that faults while it is made is logged and let go; one that faults while it is taken down
// at unload does not stop the rest of the release.
TEST_F(Vst3Editor, FaultingViewsAreLetGoAndTheReleaseGoesOn) {
    TRecordingView& early = NewView();
    early.FaultIn = "isPlatformTypeSupported";
    TVST3Editor& unmade = EditorWith(&early);
    EXPECT_EQ(unmade.View, nullptr);
    EXPECT_EQ(early.RefCount(), 1);
    auto logged = [this](const std::string& text) {
        return std::count_if(Host.Logs.begin(), Host.Logs.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(logged("EXCEPTION (creating VST3 view)"), 1);

    TRecordingView& late = NewView();
    late.FaultIn = "removed";
    TVST3Editor& editor = EditorWith(&late);
    editor.Open(0, HostWindow, 0, 0);
    HWND panel = editor.GetWindowHandle();
    Plugin->ReleasePlugin(true);
    EXPECT_EQ(logged("EXCEPTION (closing VST3 view)"), 1);
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_FALSE(editor.IsOpen);
    EXPECT_EQ(late.RefCount(), 1);
    EXPECT_EQ(Plugin->Controller, nullptr);
    EXPECT_EQ(Probe->ControllerTerminate, 1);
}

TEST_F(Vst3Editor, ReleaseClosesTakesTheFrameBackAndLetsGoOfTheView) {
    TRecordingView& view = NewView();
    TVST3Editor& editor = EditorWith(&view);
    editor.Open(0, HostWindow, 0, 0);
    HWND panel = editor.GetWindowHandle();
    IPlugFrame* frame = view.Frame;
    frame->addRef(); // a view that keeps its frame beyond the editor
    size_t mark = Calls.size();
    Plugin->ReleasePlugin(true);
    TLines calls = CallsSince(mark);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(TLines(calls.begin(), calls.begin() + 2), (TLines{"removed", "setFrame null"}));
    EXPECT_FALSE(IsWindow(panel));
    EXPECT_EQ(editor.View, nullptr);
    EXPECT_EQ(view.RefCount(), 1);
    delete &editor;
    ViewRect rect{0, 0, 400, 300};
    EXPECT_EQ(frame->resizeView(&view, &rect), kResultFalse);
    frame->release();
}

// The gain module's own view: a window of its class in the panel; a click asks for the large size,
// which the view's window takes only from onSize.
TEST_F(Vst3Editor, GainModuleViewGrowsThroughTheFrameWhenClicked) {
    TVST3Plugin& p = Load("sidecar_vst3_gain");
    auto* editor = dynamic_cast<TVST3Editor*>(p.Editor(0));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(Probe->ViewsCreated, 1);
    EXPECT_EQ(Probe->ViewFramesSet, 1);
    editor->Open(0, HostWindow, 10, 20);
    ASSERT_TRUE(editor->IsOpen);
    EXPECT_EQ(editor->Width, 360);
    EXPECT_EQ(editor->Height, 240);
    HWND view = GetWindow(editor->GetWindowHandle(), GW_CHILD);
    char className[64] = {};
    GetClassNameA(view, className, sizeof className);
    EXPECT_STREQ(className, "SidecarTestVst3View");
    EXPECT_EQ(Probe->ViewWidth, 360);

    SendMessageA(view, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_EQ(Probe->ViewOnSize, 1);
    EXPECT_EQ(Probe->ViewWidth, 480);
    EXPECT_EQ(Probe->ViewHeight, 320);
    EXPECT_EQ(editor->Width, 480);
    RECT rect = PanelRect(editor->GetWindowHandle());
    EXPECT_EQ(rect.right - rect.left, 480);
    EXPECT_EQ(rect.bottom - rect.top, 320);
    Host.Calls.clear();
    p.Idle();
    EXPECT_EQ(HostCalls(), (TLines{"EditorResized 0"}));

    EXPECT_TRUE(p.MouseWheel(-240));
    EXPECT_EQ(Probe->LastWheel, -2.0f);
    editor->Close();
    EXPECT_EQ(Probe->ViewRemoved, 1);
    p.ReleasePlugin(true);
    EXPECT_EQ(Probe->ObjectsAlive, 0);
}

} // namespace
