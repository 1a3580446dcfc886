#pragma once
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

namespace sidecar {

// A program started by the host (the bridge, or a test peer), ended when this object goes unless
// it was disowned or attached.
class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Raises with a readable reason when the program cannot be started. environment: NAME=VALUE
    // pairs the program gets on top of ours (ours stays unchanged, so threads may start side by side).
    void Start(const std::string& program, const std::string& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment = {});
    // Watches a process that someone else started (a bridge group's): it is never ended from here.
    // False when it is gone already.
    bool Attach(DWORD processId);
    // The process may outlive this object from now on (a group's bridge serves other hosts too).
    void Disown() { owned_ = false; }
    bool Running() const;
    // Waits for the end; false on time-out.
    bool WaitForExit(DWORD timeoutMs) const;
    DWORD ExitCode() const;
    void Kill();
    HANDLE Handle() const { return process_; }
    DWORD Id() const { return id_; }

private:
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    bool owned_ = true;
};

// "-name N -handle H": how a host starts the bridge for its channel.
std::string BridgeArguments(const std::string& channelName, HWND hostWindow);

// Quotes one argument for a Windows command line.
std::string QuoteArgument(const std::string& argument);

} // namespace sidecar
