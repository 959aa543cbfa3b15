/*
 * Keeps the device paths sorted and the selection on the same path as entries are added.
 */
#include "device/device_list.h"

#include <algorithm>

namespace kestrane {

// The pointer goes into the vector, so Add and Clear invalidate it.
const std::string* DeviceList::SelectedPath() const {
    if (selected_ < 0 || selected_ >= Count()) return nullptr;
    return &paths_[static_cast<std::size_t>(selected_)];
}

void DeviceList::Clear() {
    paths_.clear();
    selected_ = -1;
}

void DeviceList::Add(const std::string& path) {
    auto at = std::upper_bound(paths_.begin(), paths_.end(), path);
    int index = static_cast<int>(at - paths_.begin());
    paths_.insert(at, path);
    // With a and c listed and c selected (1), adding b at 1 moves the selection to 2, still c.
    if (selected_ >= index) ++selected_;
}

bool DeviceList::Select(int index) {
    if (index < 0 || index >= Count()) return false;
    selected_ = index;
    return true;
}

}  // namespace kestrane
