#pragma once
#include <cstdint>
#include <string>

#include <windows.h>

namespace sidecar {

// One named file mapping on the paging file, mapped whole.
class TSharedMemory {
public:
    explicit TSharedMemory(bool readOnly = false) : readOnly_(readOnly) {}
    ~TSharedMemory();
    TSharedMemory(const TSharedMemory&) = delete;
    TSharedMemory& operator=(const TSharedMemory&) = delete;

    // Both close the mapping, store the value and open again.
    void SetName(const std::string& name);
    void SetSize(int64_t size);
    void Open();
    void Close();

    const std::string& Name() const { return name_; }
    int64_t Size() const { return size_; }
    // What may actually be touched: opening a name that already exists maps the existing
    // object, which can be smaller than Size.
    int64_t MappedSize() const { return mappedSize_; }
    uint8_t* View() const { return view_; }
    bool AlreadyExisted() const { return alreadyExisted_; }
    bool ReadOnly() const { return readOnly_; }

private:
    std::string name_;
    int64_t size_ = 0;
    int64_t mappedSize_ = 0;
    bool readOnly_;
    HANDLE handle_ = nullptr;
    uint8_t* view_ = nullptr;
    bool alreadyExisted_ = false;
};

} // namespace sidecar
