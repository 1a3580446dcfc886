#include "bridge/commandline.h"

namespace sidecar {

namespace {
std::string TrimmedLower(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t\r\n");
    std::string result = text.substr(first, last - first + 1);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return result;
}
} // namespace

int64_t ParseDecimalHandle(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return 0;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return 0;
        if (value > (INT64_MAX - 9) / 10) return 0;
        value = value * 10 + (text[i] - '0');
    }
    return negative ? -value : value;
}

TBridgeCommandLine ScanCommandLine(const std::vector<std::string>& arguments) {
    enum class State {
        ExpectOption,
        ExpectName,
        ExpectHandle,
        ExpectEditorMode,
        ExpectGroup
    } state = State::ExpectOption;
    TBridgeCommandLine result;
    for (const std::string& argument : arguments) {
        switch (state) {
        case State::ExpectOption: {
            std::string option = TrimmedLower(argument);
            if (option == "-name")
                state = State::ExpectName;
            else if (option == "-handle")
                state = State::ExpectHandle;
            else if (option == "-editors")
                state = State::ExpectEditorMode;
            else if (option == "-group")
                state = State::ExpectGroup;
            break;
        }
        case State::ExpectName:
            result.Name = argument;
            state = State::ExpectOption;
            break;
        case State::ExpectHandle:
            result.Handle = ParseDecimalHandle(argument);
            state = State::ExpectOption;
            break;
        case State::ExpectEditorMode:
            result.EditorMode = TrimmedLower(argument);
            state = State::ExpectOption;
            break;
        case State::ExpectGroup:
            result.Group = argument;
            state = State::ExpectOption;
            break;
        }
    }
    return result;
}

} // namespace sidecar
