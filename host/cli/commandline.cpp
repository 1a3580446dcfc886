#include "host/cli/commandline.h"

#include <cmath>

#include "util/numberformat.h"

namespace sidecar {

const std::vector<TOptionInfo> kCommonOptions = {
    {"help", false}, {"verbose", false}, {"bridge", true}, {"timeout", true},
    {"type", true},  {"shell-id", true}, {"class", true},  {"group", true},
};

const char* const kCommonOptionsHelp =
    "  --bridge PATH    the bridge program (default: Sidecar32.exe found beside this program,\n"
    "                   in SIDECAR_BIN32 or in the build tree)\n"
    "  --type TYPE      vst2, vst3 or dx (default: from the extension: .dll VST 2, .vst3 VST 3;\n"
    "                   a .vst3 folder is searched for Contents\\x86-win\\NAME.vst3)\n"
    "  --shell-id ID    load this sub-plug-in of a VST 2 shell (the ids info lists)\n"
    "  --class ID       load this class of a VST 3 module with several (the class ids info lists)\n"
    "  --group NAME     load into the bridge of group NAME (started if none runs): plug-ins of\n"
    "                   one group share one process\n"
    "  --timeout S      seconds to wait for the bridge to connect and to load (default 30 and 60)\n"
    "  -v, --verbose    print what the bridge sends to the host and the channel's log on stderr\n"
    "  -h, --help       this text\n";

TCommandLine::TCommandLine(const std::string& verb, const std::vector<TOptionInfo>& options,
                           const std::vector<std::string>& arguments)
    : verb_(verb) {
    std::vector<TOptionInfo> all = kCommonOptions;
    all.insert(all.end(), options.begin(), options.end());
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        if (argument == "-h") argument = "--help";
        if (argument == "-v") argument = "--verbose";
        if (argument.size() < 3 || argument.compare(0, 2, "--") != 0) {
            if (argument.size() > 1 && argument[0] == '-')
                throw TUsageError("Unknown option " + argument + " (see sidecar-host " + verb_ + " --help)");
            positionals_.push_back(argument);
            continue;
        }
        std::string name = argument.substr(2), value;
        bool inlineValue = false;
        size_t equals = name.find('=');
        if (equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            inlineValue = true;
        }
        const TOptionInfo* known = nullptr;
        for (const TOptionInfo& candidate : all)
            if (name == candidate.Name) known = &candidate;
        if (!known)
            throw TUsageError("Unknown option --" + name + " (see sidecar-host " + verb_ + " --help)");
        if (known->TakesValue && !inlineValue) {
            if (i + 1 >= arguments.size()) throw TUsageError("The option --" + name + " needs a value");
            value = arguments[++i];
        } else if (!known->TakesValue && inlineValue) {
            throw TUsageError("The option --" + name + " takes no value");
        }
        values_[name].push_back(value);
    }
}

std::string TCommandLine::Value(const std::string& name, const std::string& fallback) const {
    auto found = values_.find(name);
    return found == values_.end() ? fallback : found->second.back();
}

std::vector<std::string> TCommandLine::Values(const std::string& name) const {
    auto found = values_.find(name);
    return found == values_.end() ? std::vector<std::string>() : found->second;
}

double TCommandLine::Number(const std::string& name, double fallback, double low, double high) const {
    if (!Has(name)) return fallback;
    double value = 0;
    if (!ParseNumber(Value(name), value) || !(value >= low && value <= high))
        throw TUsageError("The option --" + name + " needs a number from " + FormatNumber(low) + " to " +
                          FormatNumber(high) + ", not \"" + Value(name) + "\"");
    return value;
}

int TCommandLine::Integer(const std::string& name, int fallback, int low, int high) const {
    double value = Number(name, fallback, low, high);
    if (value != std::floor(value)) throw TUsageError("The option --" + name + " needs a whole number");
    return int(value);
}

} // namespace sidecar
