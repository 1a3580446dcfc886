#pragma once
// The command line of sidecar-host: a verb, its options and its plug-in argument. Usage errors
// raise TUsageError (exit code 2); everything else that fails is exit code 1.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace sidecar {

class TUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TOptionInfo {
    const char* Name; // without the dashes
    bool TakesValue;
};

class TCommandLine {
public:
    // Options common to every verb are added to the verb's own.
    TCommandLine(const std::string& verb, const std::vector<TOptionInfo>& options,
                 const std::vector<std::string>& arguments);

    bool Has(const std::string& name) const { return values_.count(name) != 0; }
    std::string Value(const std::string& name, const std::string& fallback = std::string()) const;
    std::vector<std::string> Values(const std::string& name) const;
    double Number(const std::string& name, double fallback, double low, double high) const;
    int Integer(const std::string& name, int fallback, int low, int high) const;
    const std::vector<std::string>& Positionals() const { return positionals_; }
    bool Help() const { return Has("help"); }
    bool Verbose() const { return Has("verbose"); }

private:
    std::string verb_;
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positionals_;
};

// Options every verb takes, with their help lines.
extern const std::vector<TOptionInfo> kCommonOptions;
extern const char* const kCommonOptionsHelp;

} // namespace sidecar
