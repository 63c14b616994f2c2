/*
 * Every new value passes through clear(), which overwrites the old bytes before the vector forgets
 * them.
 */
#include "platform/Secret.h"

#include <openssl/crypto.h>

namespace platform::authorization {

Secret& Secret::operator=(const Secret& other) {
    // Without this check, assign() would wipe the very bytes it is about to copy.
    if (this != &other) assign(other.data(), other.size());
    return *this;
}

void Secret::assign(const char* bytes, size_t size) {
    clear();
    if (size == 0) return;
    guard_ = std::make_unique<PasswordMemory>();
    bytes_.reserve(size);  // one buffer: no copies left behind by growth
    bytes_.insert(bytes_.end(), bytes, bytes + size);
}

void Secret::clear() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    bytes_.clear();
    guard_.reset();
}

}  // namespace platform::authorization
