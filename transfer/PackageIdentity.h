// What a size probe learned about the package: its length and the validator the server
// gave (a strong ETag, else Last-Modified). A resume is only sound against the same one.
#pragma once

#include <cstdint>
#include <string>

struct PackageIdentity {
    int64_t length = -1;    // -1: not known
    std::string validator;  // the header's value; empty when the server gave none usable

    // Bytes from a range request can be joined to bytes of an earlier request only when
    // both carry the same validator; without one nothing proves the content unchanged.
    bool sameAs(const PackageIdentity& other) const {
        return length >= 0 && length == other.length && !validator.empty() && validator == other.validator;
    }
};
