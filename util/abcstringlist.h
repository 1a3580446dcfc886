#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace sidecar {

enum class TDuplicates { dupIgnore, dupAccept, dupError };

// A string list kept sorted by binary insertion with byte-wise comparison. By default
// keys are compared and stored upper-case (ASCII letters only), so the list is a
// case-insensitive name index; clearing both flags makes it case-sensitive.
class TAbcStringlist {
public:
    TAbcStringlist() = default;

    int AddSorted(std::string_view s);
    int AddObject(std::string_view s, void* object);
    int IndexOf(std::string_view s) const;
    void SetStoreUpper(bool value);

    bool StoreUpper() const { return storeUpper_; }
    bool UpperKeys = true;
    TDuplicates Duplicates = TDuplicates::dupIgnore;

    int Count() const { return int(items_.size()); }
    const std::string& Strings(int index) const { return items_.at(size_t(index)).text; }
    void* Objects(int index) const { return items_.at(size_t(index)).object; }
    void SetObject(int index, void* object) { items_.at(size_t(index)).object = object; }
    void Delete(int index) { items_.erase(items_.begin() + index); }
    void Clear() { items_.clear(); }

private:
    struct Item {
        std::string text;
        void* object = nullptr;
    };
    // Binary search; returns the match index (found = true) or the insertion index.
    int Search(const std::string& key, bool& found) const;
    std::string KeyOf(std::string_view s) const;

    std::vector<Item> items_;
    bool storeUpper_ = true;
};

std::string AsciiUpper(std::string_view s);

} // namespace sidecar
