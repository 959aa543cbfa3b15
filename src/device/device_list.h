#pragma once

#include <string>
#include <vector>

namespace kestrane {

class HidBackend;

// The units found by the last scan: device paths in sorted text order, and
// the selected entry that every command goes to.
class DeviceList {
public:
    const std::vector<std::string>& Paths() const { return paths_; }
    int Count() const { return static_cast<int>(paths_.size()); }
    int Selected() const { return selected_; }  // -1: none
    const std::string* SelectedPath() const;

    void Clear();
    void Add(const std::string& path);  // keeps the sorted order
    // Returns false when the index is not an entry (the selection is then unchanged).
    bool Select(int index);

private:
    std::vector<std::string> paths_;
    int selected_ = -1;
};

}  // namespace kestrane
