// One body transfer's state and the parts that share it: the run of its requests
// (CurlBodyTransfer.cpp), the check of an answer (BodyAnswerCheck.cpp), the bound on
// what the file may hold (BodyBound.cpp), the write callback (BodyWrite.cpp) and the
// file it writes (BodyFile.cpp).
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "transfer/PackageIdentity.h"

namespace bodytransfer {

struct BodyTransfer {
    FILE* stream = nullptr;
    CURL* curl = nullptr;
    int64_t identifier = 0;
    const PackageIdentity* package = nullptr;  // the probe's; length -1 when none was made
    int64_t max = 0;                           // the largest package accepted
    int64_t fileBytes = 0;                     // what the file holds
    CURLcode verdict = CURLE_OK;               // our own failure, over libcurl's result
    int writeError = 0;                        // errno of a write to the file that failed
    bool startOver = false;                    // what the file holds can no longer be resumed

    // The request's answer.
    int64_t offset = 0;  // asked from
    bool judged = false;
    bool accepted = false;      // its body is the package from offset on (or from 0)
    bool satisfied = false;     // 416 while the file already holds the whole package
    bool otherContent = false;  // not the rest of the probed package: fetch it from byte 0
    bool encoded = false;       // a content coding other than identity: not the package's bytes
    long status = 0;
    int64_t expectedTotal = -1;  // what the file holds when complete; -1: what the server sent
    int64_t bound = 0;           // the file never grows past this
    PackageIdentity answered;    // the package whose bytes the answer carries

    void newRequest(int64_t from) {
        offset = from;
        judged = accepted = satisfied = otherContent = encoded = false;
        status = 0;
        expectedTotal = -1;
        bound = 0;
    }
};

// fopen(path, "ab") that follows no symbolic link in the file's place or its folder's.
FILE* openForAppending(const std::string& path);
int64_t fileLength(FILE* stream);
// The open file is still the one at its path: neither removed nor replaced (a folder
// removed or swapped during the transfer leaves the bytes where nobody will look).
bool stillAtPath(FILE* stream, const std::string& path);
// Empties the file and tells the view its count starts again from 0. False (and the
// write error kept) when the file cannot be emptied.
bool restartFile(BodyTransfer& t);

// Decides, once the answer's header is in, whether its body is the package from offset on.
void judgeAnswer(BodyTransfer& t);

// The body that follows is the package with this total (-1: unknown): from here on the
// file grows to the total and no further, and never past the largest package.
void accept(BodyTransfer& t, int64_t total, const PackageIdentity& answered);
// How much of a block of given bytes fits within the bound; past it the transfer fails.
size_t roomWithinBound(BodyTransfer& t, size_t given);
// A transfer that ended at its bound: the file's bytes can never be the package, so the
// file goes (while it is still the one at path) and the next attempt begins at byte 0.
void removeAtBound(BodyTransfer& t, const std::string* path);

// libcurl's write callback: judges the answer at its first block, then writes and posts.
size_t OnDownLoadFile(char* data, size_t size, size_t count, void* userdata);

}  // namespace bodytransfer
