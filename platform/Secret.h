// A password held in memory: its bytes are wiped when it is cleared or destroyed, and while
// it holds one the process is kept from dumping its memory (PasswordMemory).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/PasswordMemory.h"

namespace platform::authorization {

class Secret {
public:
    Secret() = default;
    explicit Secret(const std::string& text) { assign(text.data(), text.size()); }
    Secret(const Secret& other) { assign(other.data(), other.size()); }
    Secret& operator=(const Secret& other);
    ~Secret() { clear(); }
    void assign(const char* bytes, size_t size);
    void clear();
    const char* data() const { return bytes_.data(); }
    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    std::vector<char> bytes_;
    std::unique_ptr<PasswordMemory> guard_;
};

}  // namespace platform::authorization
