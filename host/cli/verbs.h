#pragma once
// The verbs of sidecar-host; each returns the process's exit code or raises.
#include <string>
#include <vector>

namespace sidecar {

int RunInfo(const std::vector<std::string>& arguments);
int RunRender(const std::vector<std::string>& arguments);
int RunCheck(const std::vector<std::string>& arguments);
int RunState(const std::vector<std::string>& arguments);
int RunPreset(const std::vector<std::string>& arguments);
int RunListDx(const std::vector<std::string>& arguments);
int RunEditor(const std::vector<std::string>& arguments);
int RunWrap(const std::vector<std::string>& arguments);
int RunScan(const std::vector<std::string>& arguments);
int RunSync(const std::vector<std::string>& arguments);

} // namespace sidecar
