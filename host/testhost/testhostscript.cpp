#include "host/testhost/testhostscript.h"

#include <cstdlib>

namespace sidecar::testhost {

const char* const kUsage =
    "usage: sidecar-testhost PLUGIN.dll|PLUGIN.vst3 --out DIR [options]\n"
    "\n"
    "Loads a VST 2 plug-in of this program's own bitness in this process, renders a stereo test\n"
    "sine (or silence into a synth) through it in blocks, and writes DIR\\audio.raw (32-bit floats,\n"
    "channels interleaved) and DIR\\log.txt (identity, parameters, programs, MIDI out, automation,\n"
    "chunks, each block's peak).\n"
    "\n"
    "  --blocks N               blocks to render (64)\n"
    "  --block-size N           frames per block (64)\n"
    "  --rate HZ                sample rate (44100)\n"
    "  --tempo BPM              tempo in the time information (120)\n"
    "  --shell-id ID            the sub-plug-in of a shell (audioMasterCurrentId)\n"
    "  --program P              effSetProgram before the render\n"
    "  --load-chunk FILE        effSetChunk with the bank chunk in FILE before the render\n"
    "  --load-program-chunk FILE  the same with a program chunk\n"
    "  --save-chunk FILE        effGetChunk (bank) after the render into FILE\n"
    "  --save-program-chunk FILE  the same for the program chunk\n"
    "  --midi B:F:S:D1:D2       a MIDI message (hex bytes) at frame F of block B\n"
    "  --set B:I=V[@F]          setParameter(I, V) from the audio loop before block B, or at frame F\n"
    "                           of it (a VST 2 plug-in's block is then rendered in two calls, a VST 3\n"
    "                           plug-in gets the change at its offset in one)\n"
    "  --set-suspended B:I=V    before block B: suspend, setParameter(I, V), resume\n"
    "  --resume-at B            suspend and resume the plug-in before block B\n"
    "  --load-chunk-at B:FILE   effSetChunk (bank) with the bytes of FILE before block B\n"
    "  --save-chunks-at B       effGetChunk, bank and program, logged before block B\n"
    "  --host-questions         log what the plug-in asks with audioMasterCanDo, and the block\n"
    "                           of its first audioMasterGetTime\n"
    "  --reenter                the automation handler asks the plug-in for the parameter's\n"
    "                           display (logged) and waits for this program's window thread\n"
    "  --env-at B:NAME=VALUE    set an environment variable before block B\n"
    "  --editor                 open the editor in a window of this program after the render\n"
    "  --screenshot FILE.png    open the editor, and once it has drawn write a picture of the\n"
    "                           window's inside to FILE.png\n"
    "  --editor-set I=V         with the editor open: setParameter(I, V), then wait until the\n"
    "                           plug-in has sized its editor (audioMasterSizeWindow); before the\n"
    "                           picture\n"
    "  --time                   log how long the process calls took (median, p99, largest)\n"
    "  --answers                log the plug-in's answers to what hosts ask when they scan it\n"
    "                           (product, versions, category, tail, pins, canDo, automation)\n"
    "\n"
    "usage: sidecar-testhost --session PLUGIN.dll... --out DIR [options]\n"
    "\n"
    "A host's session: every plug-in open at once, each block through each in turn (its own time\n"
    "and input count from its own first block); MIDI, --set, --resume-at and --env-at steps go to\n"
    "every plug-in. Each plug-in loaded writes DIR\\N\\log.txt and audio.raw, N counting loads.\n"
    "  --replace-at B:S=PLUGIN  close the plug-in of slot S (0 is the first) and load PLUGIN there\n"
    "  --reload-at B            every plug-in: state saved (the bank chunk, or program and\n"
    "                           parameters), closed, unloaded, loaded again and the state restored\n";

namespace {

int32_t Integer(const std::string& text, const char* what) {
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != 0) throw TScriptError(std::string("not a number for ") + what + ": " + text);
    return int32_t(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(separator, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

} // namespace

TScript ParseScript(const std::vector<std::string>& arguments) {
    TScript script;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a.rfind("--", 0) != 0) {
            script.Plugins.push_back(a);
            continue;
        }
        if (a == "--session") {
            script.Session = true;
            continue;
        }
        if (a == "--host-questions") {
            script.HostQuestions = true;
            continue;
        }
        if (a == "--time" || a == "--editor" || a == "--answers" || a == "--reenter") {
            (a == "--time"      ? script.Time
             : a == "--editor"  ? script.Editor
             : a == "--answers" ? script.Answers
                                : script.Reenter) = true;
            continue;
        }
        if (i + 1 >= arguments.size()) throw TScriptError(a + " needs a value");
        const std::string& v = arguments[++i];
        if (a == "--out") {
            script.OutFolder = v;
        } else if (a == "--blocks") {
            script.Blocks = Integer(v, "--blocks");
        } else if (a == "--block-size") {
            script.BlockSize = Integer(v, "--block-size");
        } else if (a == "--rate") {
            script.SampleRate = Integer(v, "--rate");
        } else if (a == "--tempo") {
            script.Tempo = std::atof(v.c_str());
        } else if (a == "--shell-id") {
            script.HasShellId = true;
            script.ShellId = Integer(v, "--shell-id");
        } else if (a == "--program") {
            script.Program = Integer(v, "--program");
        } else if (a == "--load-chunk") {
            script.LoadChunk = v;
        } else if (a == "--load-program-chunk") {
            script.LoadProgramChunk = v;
        } else if (a == "--save-chunk") {
            script.SaveChunk = v;
        } else if (a == "--save-program-chunk") {
            script.SaveProgramChunk = v;
        } else if (a == "--midi") {
            std::vector<std::string> parts = Split(v, ':');
            if (parts.size() != 5) throw TScriptError("--midi B:F:S:D1:D2, not " + v);
            TMidiStep step;
            step.Block = Integer(parts[0], "--midi");
            step.Frame = Integer(parts[1], "--midi");
            for (int b = 0; b < 3; ++b)
                step.Bytes[b] = uint8_t(std::strtoul(parts[size_t(2 + b)].c_str(), nullptr, 16));
            script.Midi.push_back(step);
        } else if (a == "--set" || a == "--set-suspended") {
            size_t colon = v.find(':'), equals = v.find('=');
            if (colon == std::string::npos || equals == std::string::npos || equals < colon)
                throw TScriptError(a + " B:I=V, not " + v);
            TParamStep step;
            step.Block = Integer(v.substr(0, colon), a.c_str());
            step.Index = Integer(v.substr(colon + 1, equals - colon - 1), a.c_str());
            const std::string value = v.substr(equals + 1);
            const size_t at = value.find('@');
            step.Value = float(std::atof(value.substr(0, at).c_str()));
            if (at != std::string::npos) step.Frame = Integer(value.substr(at + 1), a.c_str());
            (a == "--set" ? script.Params : script.SuspendedParams).push_back(step);
        } else if (a == "--screenshot") {
            script.Screenshot = v;
            script.Editor = true;
        } else if (a == "--editor-set") {
            size_t equals = v.find('=');
            if (equals == std::string::npos) throw TScriptError("--editor-set I=V, not " + v);
            TParamStep step;
            step.Index = Integer(v.substr(0, equals), "--editor-set");
            step.Value = float(std::atof(v.substr(equals + 1).c_str()));
            script.EditorParams.push_back(step);
        } else if (a == "--resume-at") {
            script.ResumeAt.push_back(Integer(v, "--resume-at"));
        } else if (a == "--env-at") {
            size_t colon = v.find(':'), equals = v.find('=');
            if (colon == std::string::npos || equals == std::string::npos || equals < colon)
                throw TScriptError("--env-at B:NAME=VALUE, not " + v);
            script.Env.push_back(TEnvStep{Integer(v.substr(0, colon), "--env-at"),
                                          v.substr(colon + 1, equals - colon - 1), v.substr(equals + 1)});
        } else if (a == "--load-chunk-at") {
            size_t colon = v.find(':');
            if (colon == std::string::npos) throw TScriptError("--load-chunk-at B:FILE, not " + v);
            script.LoadChunkAt.push_back(
                TEnvStep{Integer(v.substr(0, colon), "--load-chunk-at"), "", v.substr(colon + 1)});
        } else if (a == "--save-chunks-at") {
            script.SaveChunksAt.push_back(Integer(v, "--save-chunks-at"));
        } else if (a == "--replace-at") {
            size_t colon = v.find(':'), equals = v.find('=');
            if (colon == std::string::npos || equals == std::string::npos || equals < colon)
                throw TScriptError("--replace-at B:S=PLUGIN, not " + v);
            script.Replace.push_back(TReplaceStep{
                Integer(v.substr(0, colon), "--replace-at"),
                Integer(v.substr(colon + 1, equals - colon - 1), "--replace-at"), v.substr(equals + 1)});
        } else if (a == "--reload-at") {
            script.ReloadAt.push_back(Integer(v, "--reload-at"));
        } else {
            throw TScriptError("unknown option " + a);
        }
    }
    if (script.Plugins.empty()) throw TScriptError("no plug-in given");
    if (script.Plugins.size() > 1 && !script.Session)
        throw TScriptError("more than one plug-in: " + script.Plugins[1]);
    script.Plugin = script.Plugins[0];
    for (const TReplaceStep& step : script.Replace)
        if (!script.Session || step.Slot < 0 || size_t(step.Slot) >= script.Plugins.size())
            throw TScriptError("--replace-at names no slot of the session");
    if (!script.ReloadAt.empty() && !script.Session) throw TScriptError("--reload-at needs --session");
    if (!script.Screenshot.empty() && script.Session)
        throw TScriptError("--screenshot takes one plug-in, not a session");
    if (!script.EditorParams.empty() && script.Screenshot.empty())
        throw TScriptError("--editor-set needs --screenshot");
    if (script.OutFolder.empty()) throw TScriptError("no --out folder given");
    if (script.Blocks < 0 || script.BlockSize <= 0 || script.BlockSize > 65536 || script.SampleRate <= 0)
        throw TScriptError("the render's sizes are out of range");
    return script;
}

} // namespace sidecar::testhost
