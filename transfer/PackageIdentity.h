// What a size probe learned about the package: its length and the validators the server
// gave. A resume is only sound against the same package.
#pragma once

#include <cstdint>
#include <string>

struct PackageIdentity {
    int64_t length = -1;  // -1: not known (no probe was made)
    std::string etag;     // the headers as given, weak tags included; empty when not sent
    std::string lastModified;

    // What If-Range may carry: a strong ETag, else Last-Modified; empty when neither. A weak
    // tag proves nothing about the bytes, so it never validates a range.
    const std::string& validator() const {
        const bool strong = !etag.empty() && etag.rfind("W/", 0) != 0;
        return strong ? etag : lastModified;
    }

    // Bytes from a range request can be joined to bytes of an earlier request only when
    // both carry the same validator; without one nothing proves the content unchanged.
    bool sameAs(const PackageIdentity& other) const {
        return length >= 0 && length == other.length && !validator().empty() && validator() == other.validator();
    }
};

// What the download worker tells a body transfer, and what the transfer tells it back.
struct BodyTransferTerms {
    PackageIdentity package;  // as the probe saw it
    // The view still counts bytes of an earlier attempt: a transfer from byte 0 then
    // restarts the count (restart event), also into a file that is already empty.
    bool recount = false;

    bool startOver = false;  // out: what the file holds can no longer be resumed
    PackageIdentity held;    // out: the package whose bytes the file holds (the answer's own)
};
