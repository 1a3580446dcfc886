#include "util/abcstringlist.h"

#include <stdexcept>

namespace sidecar {

std::string AsciiUpper(std::string_view s) {
    std::string result(s);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return result;
}

std::string TAbcStringlist::KeyOf(std::string_view s) const {
    return UpperKeys ? AsciiUpper(s) : std::string(s);
}

int TAbcStringlist::Search(const std::string& key, bool& found) const {
    found = false;
    int count = Count();
    int lo = 0, hi = count - 1;
    for (;;) {
        int mid = lo + (hi - lo + 1) / 2;
        if (mid == count || hi < lo) return mid;
        const std::string& stored = items_[size_t(mid)].text;
        int cmp = (UpperKeys && !storeUpper_) ? AsciiUpper(stored).compare(key) : stored.compare(key);
        if (cmp < 0)
            lo = mid + 1;
        else if (cmp > 0)
            hi = mid - 1;
        else {
            found = true;
            return mid;
        }
    }
}

int TAbcStringlist::AddSorted(std::string_view s) {
    if (s.empty()) return -1;
    std::string key = KeyOf(s);
    bool found = false;
    int index = Search(key, found);
    if (found) {
        if (Duplicates == TDuplicates::dupIgnore) return -1;
        if (Duplicates == TDuplicates::dupError)
            throw std::runtime_error("An attempt was made to add a duplicate item to the list");
    }
    items_.insert(items_.begin() + index, Item{storeUpper_ ? key : std::string(s), nullptr});
    return index;
}

int TAbcStringlist::AddObject(std::string_view s, void* object) {
    int index = AddSorted(s);
    if (index >= 0) items_[size_t(index)].object = object;
    return index;
}

int TAbcStringlist::IndexOf(std::string_view s) const {
    if (s.empty()) return -1;
    bool found = false;
    int index = Search(KeyOf(s), found);
    return found ? index : -1;
}

void TAbcStringlist::SetStoreUpper(bool value) {
    storeUpper_ = value;
    if (value)
        for (Item& item : items_)
            item.text = AsciiUpper(item.text);
}

} // namespace sidecar
