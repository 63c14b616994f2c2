// The check of a body transfer's answer, made once its header is in and before a byte
// of its body reaches the file: the whole package, the rest of the probed one, nothing
// left to send, or not the package at all.
#include "platform/Log.h"
#include "transfer/BodyTransfer.h"
#include "transfer/CurlRequest.h"

using namespace curlrequest;

namespace bodytransfer {
namespace {

// The answer's validators are the probe's. A 206 carries the ETag that a 200 would, so
// one without the probe's tag (or with a tag the probe had not) is of other content; a
// date it may leave out.
bool sameValidators(const PackageIdentity& answer, const PackageIdentity& probed) {
    return answer.etag == probed.etag && (answer.lastModified.empty() || answer.lastModified == probed.lastModified);
}

// Every Content-Encoding the answer names is identity: the body is the package's bytes
// as they are, not a compressed form of them.
bool identityCoded(CURL* curl) {
    struct curl_header* header = nullptr;
    for (size_t i = 0; curl_easy_header(curl, "Content-Encoding", i, CURLH_HEADER, -1, &header) == CURLHE_OK && header;
         ++i) {
        if (header->value && !curl_strequal(header->value, "identity")) {
            platform::log("SyncDownload Content-Encoding:%s is not the package", header->value);
            return false;
        }
        if (i + 1 >= header->amount) break;
    }
    return true;
}

// The whole body: asked for, or the server ignored the range (or If-Range found other
// content). Its own length first, else the probe's; a probe of 0 or none says nothing,
// and the server's clean end then decides.
void judgeWholeBody(BodyTransfer& t) {
    const int64_t declared = contentLength(t.curl);
    const int64_t probed = t.package->length;
    const int64_t total = declared >= 0 ? declared : probed > 0 ? probed : -1;
    if (total <= t.max && t.fileBytes != 0 && !restartFile(t)) return;
    accept(t, total, answerIdentity(t.curl));
}

// Only the rest of the probed package is joined to the file's bytes.
void judgeRange(BodyTransfer& t) {
    const PackageIdentity& probed = *t.package;
    ContentRange range;
    const bool parsed = parseContentRange(headerValue(t.curl, "Content-Range"), range);
    const PackageIdentity answer = answerIdentity(t.curl);
    bool rest = parsed && range.first == t.offset;
    if (probed.length >= 0)
        rest = rest && range.total == probed.length && range.last + 1 == range.total && sameValidators(answer, probed);
    if (!rest) {
        t.otherContent = true;
        return;
    }
    const int64_t declared = contentLength(t.curl);
    const int64_t total = range.total >= 0 ? range.total : declared >= 0 ? t.offset + declared : -1;
    accept(t, total, probed.length >= 0 ? probed : answer);
}

// Nothing from offset on: complete only when the file already is the package;
// otherwise the server's package is not the one the file began.
void judgeNothingLeft(BodyTransfer& t) {
    const PackageIdentity& probed = *t.package;
    t.satisfied = probed.length >= 0 && t.offset == probed.length && t.fileBytes == probed.length;
    if (t.satisfied) {
        t.answered = probed;
    } else {
        t.otherContent = true;
    }
}

}  // namespace

void judgeAnswer(BodyTransfer& t) {
    t.judged = true;
    t.status = responseCode(t.curl);
    if (t.status >= 200 && t.status <= 299 && !identityCoded(t.curl)) {
        t.encoded = true;
    } else if (t.status == 200) {
        judgeWholeBody(t);
    } else if (t.status == 206 && t.offset > 0) {
        judgeRange(t);
    } else if (t.status == 416 && t.offset > 0) {
        judgeNothingLeft(t);
    }
    // Anything else, an error page or a redirect's body, is not the package.
}

}  // namespace bodytransfer
