#pragma once
// The bridge's hidden main window: it keeps the process alive, owns the plug-ins it serves (one
// TBridgeClient each, over a channel of its own) and drives the one 50 ms timer that gives each of
// them its idle time. A bridge started without a group serves the one plug-in of its command line
// and lives exactly as long as that connection. A bridge started with "-group G" publishes the
// group (comms/groupblock.h), takes further channels from hosts that join it, and lives until its
// last member has left.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "bridge/bridgeclient.h"
#include "bridge/commandline.h"
#include "bridge/watchdog.h"
#include "comms/audiolanegroup.h"
#include "comms/groupblock.h"
#include "vst3/callobject.h"

namespace sidecar {

constexpr UINT WM_BRIDGE_CLOSED = WM_USER + 10; // wParam: the member's id
constexpr UINT kTimerInterval = 50;

class TMainForm {
public:
    TMainForm();
    ~TMainForm();
    TMainForm(const TMainForm&) = delete;
    TMainForm& operator=(const TMainForm&) = delete;

    // Scans the command line and connects; false when the process was not started by a host.
    bool FormCreate(const std::vector<std::string>& arguments);
    void FormDestroy();
    // Runs the message loop until the form closes.
    int Run();

    HWND Handle() const { return window_; }

private:
    // One plug-in of the process: its channel and its plug-in.
    struct TMember {
        uint32_t Id = 0;
        std::unique_ptr<TBridgeClient> Client;
        bool Closing = false;
    };

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void AddMember(const std::string& channelName, HWND hostWindow);
    bool JoinRequested();
    void TimerTimer();
    void MemberDisconnected(uint32_t id);
    void CloseMembers();
    void CloseMember(TMember& member);

    HWND window_ = nullptr;
    bool timerEnabled_ = false;
    // Members whose close was asked for; they close in the message loop, where no plug-in code
    // is on the stack (a modal loop inside a plug-in call dispatches the message too).
    bool closeRequested_ = false;
    bool closing_ = false; // the last member left: no join is taken any more
    uint32_t nextMemberId_ = 1;
    // A group's one audio thread for every member's audio lane; declared before the members, so
    // that it outlives them.
    std::unique_ptr<TAudioLaneGroup> audioLanes_;
    // One thread watches every member's host and writes every member's heartbeat.
    std::unique_ptr<TBridgeWatchdog> watchdog_;
    // Members never move: a join that arrives while a plug-in pumps messages inside a call of
    // another member adds one without touching the others.
    std::vector<std::unique_ptr<TMember>> members_;
    TGroupPublication group_;
    std::string groupName_; // when published
};

// The modal error of a bridge started by hand.
void ShowStandaloneError();
constexpr const char* kStandaloneMessage = "This application is not meant to be used standalone.";

} // namespace sidecar
