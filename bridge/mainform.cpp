#include "bridge/mainform.h"

#include <cstdio>

#include "plugmodel/editorpanel.h"
#include "util/fpu.h"
#include "util/textformat.h"

namespace sidecar {

namespace {
constexpr const char* kMainFormClass = "SidecarMainForm";
constexpr UINT_PTR kTimerId = 1;

std::string ProgramFolder() {
    char path[MAX_PATH * 4];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string text(path, length < sizeof path ? length : 0);
    size_t slash = text.find_last_of('\\');
    return slash == std::string::npos ? std::string() : text.substr(0, slash + 1);
}

// A line in SIDECAR_BRIDGE_LOG for what concerns the process rather than one plug-in.
void LogProcessLine(const std::string& text) {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("SIDECAR_BRIDGE_LOG", path, sizeof path);
    if (length == 0 || length >= sizeof path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", text.c_str());
        std::fclose(file);
    }
}
} // namespace

void ShowStandaloneError() {
    MessageBoxA(nullptr, kStandaloneMessage, "Sidecar32", MB_OK | MB_ICONERROR);
}

TMainForm::TMainForm() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kMainFormClass;
    RegisterClassA(&windowClass);
    // Never shown: a tool window keeps it off the task bar should anything show it.
    window_ = CreateWindowExA(WS_EX_TOOLWINDOW, kMainFormClass, "MainForm", WS_POPUP, 544, 246, 400, 300,
                              nullptr, nullptr, GetModuleHandleA(nullptr), this);
}

TMainForm::~TMainForm() {
    FormDestroy();
    if (window_) DestroyWindow(window_);
}

bool TMainForm::FormCreate(const std::vector<std::string>& arguments) {
    TBridgeCommandLine commandLine = ScanCommandLine(arguments);
    if (!commandLine.Valid() || !window_) return false;
    TEditorPanelMode editorMode;
    if (EditorPanelModeFromText(commandLine.EditorMode, editorMode)) ForceEditorPanelMode(editorMode);
    DummyFactoryPath = ProgramFolder() + "dummyfactory32.dll";
    // Published before the first channel says hello: the host that started us holds the group's
    // start mutex until then, so any host after it finds the group.
    if (!commandLine.Group.empty() && group_.Publish(commandLine.Group, window_)) {
        groupName_ = commandLine.Group;
        audioLanes_ = std::make_unique<TAudioLaneGroup>();
        LogProcessLine(FormatText("Group \"%s\" started (process %lu)", groupName_.c_str(),
                                  (unsigned long)GetCurrentProcessId()));
    } else if (!commandLine.Group.empty())
        LogProcessLine("The group \"" + commandLine.Group +
                       "\" cannot be published (an invalid name, or another process serves it): "
                       "this bridge serves its first plug-in alone");
    watchdog_ = std::make_unique<TBridgeWatchdog>();
    AddMember(commandLine.Name, reinterpret_cast<HWND>(intptr_t(commandLine.Handle)));
    SetTimer(window_, kTimerId, kTimerInterval, nullptr);
    timerEnabled_ = true;
    SetPriorityClass(GetCurrentProcess(), ABOVE_NORMAL_PRIORITY_CLASS);
    return true;
}

void TMainForm::AddMember(const std::string& channelName, HWND hostWindow) {
    auto member = std::make_unique<TMember>();
    member->Id = nextMemberId_++;
    const uint32_t id = member->Id;
    // Raises when the channel cannot be opened; nothing is listed then.
    member->Client = std::make_unique<TBridgeClient>(channelName, hostWindow, CreateWrapperForType,
                                                     audioLanes_.get(), !groupName_.empty());
    member->Client->OnDisconnected = [this, id] { MemberDisconnected(id); };
    watchdog_->Watch(id, member->Client->Channel(), hostWindow);
    members_.push_back(std::move(member));
}

// A host of the group hands us a further channel (comms/groupblock.h). Runs on the main thread,
// like every change of the member list, so a join and the decision to close cannot cross.
bool TMainForm::JoinRequested() {
    if (closing_ || !group_.Published()) return false;
    std::string channelName;
    int64_t hostWindow = 0;
    if (!group_.ReadJoinRequest(channelName, hostWindow)) return false;
    HWND host = reinterpret_cast<HWND>(intptr_t(hostWindow));
    if (intptr_t(host) != hostWindow || !IsWindow(host)) return false;
    try {
        AddMember(channelName, host);
    } catch (const std::exception& e) {
        LogProcessLine(
            FormatText("Group \"%s\": a plug-in could not join: %s", groupName_.c_str(), e.what()));
        return false;
    }
    LogProcessLine(FormatText("Group \"%s\": a plug-in joined (%u members)", groupName_.c_str(),
                              unsigned(members_.size())));
    return true;
}

void TMainForm::FormDestroy() {
    if (timerEnabled_) KillTimer(window_, kTimerId);
    timerEnabled_ = false;
    group_.Withdraw();
    if (watchdog_) watchdog_->BeginCloseAll();
    for (auto& member : members_)
        member->Client.reset();
    members_.clear();
    watchdog_.reset();
}

int TMainForm::Run() {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        if (closeRequested_) CloseMembers();
    }
    return 0;
}

// One timer for every member: sixteen idle plug-ins cost one wake-up, not sixteen. A member added
// or closed by a message a plug-in pumps inside its idle call is seen by index, never by iterator.
void TMainForm::TimerTimer() {
    for (size_t i = 0; i < members_.size(); ++i) {
        TMember& member = *members_[i];
        if (member.Client && !member.Closing) member.Client->Tick();
    }
}

// Called from inside the channel's handling of the host-gone notice, on the main thread or on the
// watchdog's: the member must not be freed here, only once the posted message arrives.
void TMainForm::MemberDisconnected(uint32_t id) {
    PostMessageA(window_, WM_BRIDGE_CLOSED, WPARAM(id), 0);
}

void TMainForm::CloseMembers() {
    closeRequested_ = false;
    for (size_t i = 0; i < members_.size();) {
        if (members_[i]->Closing) {
            std::unique_ptr<TMember> member = std::move(members_[i]);
            members_.erase(members_.begin() + std::ptrdiff_t(i));
            CloseMember(*member);
            if (!groupName_.empty())
                LogProcessLine(FormatText("Group \"%s\": a plug-in left (%u members)", groupName_.c_str(),
                                          unsigned(members_.size())));
        } else {
            ++i;
        }
    }
    if (!members_.empty() || closing_) return;
    closing_ = true;
    group_.Withdraw();
    if (timerEnabled_) KillTimer(window_, kTimerId);
    timerEnabled_ = false;
    PostQuitMessage(0);
}

void TMainForm::CloseMember(TMember& member) {
    // Bounded from here on: a plug-in that hangs its own unloading does not keep the process.
    watchdog_->BeginClose(member.Id);
    member.Client.reset();
    watchdog_->Forget(member.Id);
}

LRESULT CALLBACK TMainForm::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* form = reinterpret_cast<TMainForm*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (form) {
        if (message == GroupJoinMessage()) return form->JoinRequested() ? 1 : 0;
        switch (message) {
        case WM_TIMER:
            if (wParam == kTimerId) {
                form->TimerTimer();
                return 0;
            }
            break;
        case WM_BRIDGE_CLOSED:
            for (auto& member : form->members_)
                if (member->Id == uint32_t(wParam)) {
                    member->Closing = true;
                    form->closeRequested_ = true;
                }
            return 0;
        default:
            break;
        }
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace sidecar
