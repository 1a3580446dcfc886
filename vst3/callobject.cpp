#include "vst3/callobject.h"

#include <mutex>

namespace sidecar {

std::string DummyFactoryPath;

namespace vst3 {

namespace {
std::mutex dummyLock;
HMODULE dummyLibrary = nullptr;

bool IsFile(const std::string& path) {
    if (path.empty()) return false;
    DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
} // namespace

IVST3CallObject* CreateCallObject(HMODULE module) {
    std::lock_guard<std::mutex> lock(dummyLock);
    if (!dummyLibrary && IsFile(DummyFactoryPath)) dummyLibrary = LoadLibraryA(DummyFactoryPath.c_str());
    if (dummyLibrary) {
        auto create = ProcOf<CreateVST3DummyProc>(dummyLibrary, "CreateVST3Dummy");
        if (!create) {
            FreeLibrary(dummyLibrary);
            dummyLibrary = nullptr;
            return nullptr;
        }
        IVST3CallObject* object = nullptr;
        create(module, &object);
        return object;
    }
    return new TVST3Dummy(module);
}

void UnloadDummyLibrary() {
    std::lock_guard<std::mutex> lock(dummyLock);
    if (dummyLibrary) FreeLibrary(dummyLibrary);
    dummyLibrary = nullptr;
}

bool DummyLibraryLoaded() {
    std::lock_guard<std::mutex> lock(dummyLock);
    return dummyLibrary != nullptr;
}

} // namespace vst3
} // namespace sidecar
