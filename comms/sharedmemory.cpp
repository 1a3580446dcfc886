#include "comms/sharedmemory.h"

#include <algorithm>
#include <stdexcept>

namespace sidecar {

TSharedMemory::~TSharedMemory() {
    try {
        Close();
    } catch (...) {
    }
}

void TSharedMemory::SetName(const std::string& name) {
    Close();
    name_ = name;
    Open();
}

void TSharedMemory::SetSize(int64_t size) {
    Close();
    size_ = size;
    Open();
}

void TSharedMemory::Open() {
    if (size_ <= 0 || name_.empty()) return;
    DWORD protect = SEC_COMMIT | (readOnly_ ? PAGE_READONLY : PAGE_READWRITE);
    handle_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, protect, 0, DWORD(size_ & 0xFFFFFFFF),
                                 name_.c_str());
    alreadyExisted_ = GetLastError() == ERROR_ALREADY_EXISTS;
    if (!handle_) throw std::runtime_error("TSharedMemory.create handle error");
    view_ =
        static_cast<uint8_t*>(MapViewOfFile(handle_, readOnly_ ? FILE_MAP_READ : FILE_MAP_WRITE, 0, 0, 0));
    if (!view_) {
        CloseHandle(handle_);
        handle_ = nullptr;
        throw std::runtime_error("TFileMapping map view error");
    }
    MEMORY_BASIC_INFORMATION info{};
    int64_t region = VirtualQuery(view_, &info, sizeof info) ? int64_t(info.RegionSize) : 0;
    mappedSize_ = std::min(size_ & 0xFFFFFFFF, region);
}

void TSharedMemory::Close() {
    mappedSize_ = 0;
    if (view_) {
        uint8_t* view = view_;
        view_ = nullptr;
        if (!UnmapViewOfFile(view)) throw std::runtime_error("TFilemapping unmapview error");
    }
    if (handle_) {
        HANDLE handle = handle_;
        handle_ = nullptr;
        if (!CloseHandle(handle)) throw std::runtime_error("TFileMapping close handle error");
    }
}

} // namespace sidecar
