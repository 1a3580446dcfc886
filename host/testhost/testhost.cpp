// sidecar-testhost: a small in-process VST 2 host. Built for both architectures from this one
// source: the 32-bit program loads a 32-bit plug-in directly (the reference run), the 64-bit one a
// 64-bit plug-in such as a wrapped one; the tests compare what the two write. It renders blocks
// with time information, MIDI and parameter changes made from the audio loop, saves and loads
// chunks, and logs what the plug-in says and sends. In a session it holds several plug-ins at
// once, as a user's project does. Exit code 0 on success, 1 on failure, 2 on wrong usage.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>

#include "host/testhost/testhostinstance.h"
#include "host/testhost/testhostscript.h"

using namespace sidecar::testhost;

namespace {

void ApplyEnvironment(const TScript& script, int32_t block) {
    for (const TEnvStep& step : script.Env)
        if (step.Block == block) SetEnvironmentVariableA(step.Name.c_str(), step.Value.c_str());
}

int RunOne(const TScript& script) {
    CreateDirectoryA(script.OutFolder.c_str(), nullptr);
    TInstance instance(script, script.Plugin, script.OutFolder);
    if (!instance.Open()) return 1;
    bool ok = instance.Start();
    for (int32_t block = 0; block < script.Blocks; ++block) {
        instance.SetBlock(block);
        ServeHostMessages();
        ApplyEnvironment(script, block);
        instance.RenderBlock(block);
    }
    ok = instance.Finish(script.Editor) && ok;
    return ok ? 0 : 1;
}

// Several plug-ins open at once, each block through each in turn; slots are replaced and every
// plug-in reloaded where the script says, while the others play.
int RunSession(const TScript& script) {
    CreateDirectoryA(script.OutFolder.c_str(), nullptr);
    int loads = 0;
    auto load = [&](const std::string& plugin) -> std::unique_ptr<TInstance> {
        std::string folder = script.OutFolder + "\\" + std::to_string(loads++);
        CreateDirectoryA(folder.c_str(), nullptr);
        auto instance = std::make_unique<TInstance>(script, plugin, folder);
        if (!instance->Open() || !instance->Start()) return nullptr;
        return instance;
    };
    std::vector<std::unique_ptr<TInstance>> slots;
    for (const std::string& plugin : script.Plugins) {
        slots.push_back(load(plugin));
        if (!slots.back()) return 1;
    }
    bool ok = true;
    for (int32_t block = 0; block < script.Blocks; ++block) {
        for (auto& slot : slots)
            slot->SetBlock(block);
        ServeHostMessages();
        ApplyEnvironment(script, block);
        for (const TReplaceStep& step : script.Replace) {
            if (step.Block != block) continue;
            std::unique_ptr<TInstance>& slot = slots[size_t(step.Slot)];
            ok = slot->Finish(false) && ok;
            slot = load(step.Plugin);
            if (!slot) return 1;
            slot->SetBlock(block);
        }
        for (int32_t at : script.ReloadAt)
            if (at == block)
                for (auto& slot : slots)
                    if (!slot->Reload(block)) ok = false;
        for (auto& slot : slots)
            slot->RenderBlock(block);
    }
    for (auto& slot : slots)
        ok = slot->Finish(false) && ok;
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.empty() || arguments[0] == "--help") {
        std::fputs(kUsage, arguments.empty() ? stderr : stdout);
        return arguments.empty() ? 2 : 0;
    }
    TScript script;
    try {
        script = ParseScript(arguments);
    } catch (const TScriptError& e) {
        std::fprintf(stderr, "sidecar-testhost: %s\n", e.what());
        return 2;
    }
    return script.Session ? RunSession(script) : RunOne(script);
}
