/*
 * Runs an HTTP server on the loopback address that hands out files from one folder and can spoil
 * its answers on demand. Requests are recorded before routing; serveSoft then picks a fault,
 * settles the headers and the range, and gives httplib a provider that reads the body piece by
 * piece after the handler has returned. The listening thread lives from start to stop, and the
 * long waits poll a stop flag so that shutting down does not have to sit them out. The request log
 * and the plan each have their own mutex.
 */
#include "sim/package_server/PackageServer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace {

constexpr size_t kBlock = 64 * 1024;
// Twenty of these make a second, which is why the body step divides the throttle by 20: change
// both together.
constexpr auto kThrottleStep = std::chrono::milliseconds(50);
constexpr auto kStallStep = std::chrono::milliseconds(20);
// A stall or hang that nobody stops ends by itself after this long.
constexpr auto kLongestStall = std::chrono::minutes(5);

// Takes a whole decimal text, zero or more: "12x" and "-1" give nothing. Empty text is refused
// first, because strtoll would read it as a valid 0. A number too large comes back as the largest
// long long.
std::optional<int64_t> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0) return std::nullopt;
    return value;
}

std::optional<PackageFault::Kind> kindNamed(const std::string& name) {
    using K = PackageFault::Kind;
    static const std::pair<const char*, K> names[] = {
        {"none", K::None},
        {"drop", K::Drop},
        {"stall", K::Stall},
        {"hang", K::Hang},
        {"chunked", K::Chunked},
        {"error", K::Error},
        {"redirect", K::Redirect},
        {"changing", K::Changing},
        {"ignore-range", K::IgnoreRange},
        {"overlength", K::Overlength},
        {"head-length", K::HeadLength},
        {"endless", K::Endless},
        {"no-head", K::NoHead},
        {"stale-range", K::StaleRange},
        {"other-range", K::OtherRange},
        {"bare-range", K::BareRange},
        {"short-range", K::ShortRange},
        {"gzip", K::Gzip},
        {"head-unsized", K::HeadUnsized},
    };
    for (const auto& [n, k] : names)
        if (name == n) return k;
    return std::nullopt;
}

// A file name below the served folder: no empty, "." or ".." segment, no absolute path.
bool isSafeName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    size_t start = 0;
    // The <= gives a trailing slash its own empty segment: for "a/" the second turn starts at 2,
    // the size, finds "" and refuses the name.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string httpDate(time_t t) {
    char text[64];
    struct tm tm {};
    gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return text;
}

// Inode, size and modification time to the nanosecond, so replacing or rewriting a file shows in
// its tag. The quotes are part of the value, and serveSoft relies on the closing one being last.
std::string etagOf(const struct stat& st) {
    char text[96];
    std::snprintf(text, sizeof text, "\"%llx-%llx-%llx.%lx\"", static_cast<unsigned long long>(st.st_ino),
                  static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(st.st_mtim.tv_sec),
                  static_cast<unsigned long>(st.st_mtim.tv_nsec));
    return text;
}

std::string pageFor(int status) {
    return "<html><head><title>" + std::to_string(status) + "</title></head><body>status " + std::to_string(status) +
           "</body></html>\n";
}

// Owns the descriptor. It is held through a shared_ptr, since a copy would close the same
// descriptor a second time.
struct OpenFile {
    int fd = -1;
    int64_t size = 0;
    ~OpenFile() {
        if (fd >= 0) close(fd);
    }
};

// What one response has sent so far; the provider runs on one server thread.
struct BodyState {
    std::shared_ptr<OpenFile> file;
    PackageFault fault;
    int64_t throttle = 0;
    // Bytes of this response, not a place in the file: for a range from 5000 the first step has
    // offset 5000 and sent 0. The limits after and stopAfter are measured against this count in
    // the body step.
    int64_t sent = 0;
    uint8_t changeKey = 0;
    std::optional<std::chrono::steady_clock::time_point> stalledSince;
    std::vector<char> buffer;
};

PackageFault withDefaults(PackageFault::Kind kind) {
    PackageFault fault;
    fault.kind = kind;
    if (kind == PackageFault::Kind::NoHead) fault.status = 501;
    if (kind == PackageFault::Kind::OtherRange || kind == PackageFault::Kind::ShortRange) fault.after = 1000;
    return fault;
}

}  // namespace

// Reads a name with an optional number: "drop:5000" cuts after 5000 bytes, while "error:503" sets
// the status. Without a number the kind's defaults stay; "drop:" is refused, as its number is
// empty.
std::optional<PackageFault> PackageFault::parse(const std::string& text) {
    const size_t colon = text.find(':');
    const auto kind = kindNamed(text.substr(0, colon));
    if (!kind) return std::nullopt;
    PackageFault fault = withDefaults(*kind);
    if (colon != std::string::npos) {
        const auto number = parseNumber(text.substr(colon + 1));
        if (!number) return std::nullopt;
        if (fault.kind == Kind::Error || fault.kind == Kind::NoHead)
            fault.status = static_cast<int>(*number);
        else
            fault.after = *number;
    }
    return fault;
}

PackageServer::PackageServer(std::string folder) : folder_(std::move(folder)) {
    server_.set_keep_alive_timeout(1);
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        RecordedRequest r{request.method, request.target, request.version,
                          request.has_header("Range") ? request.get_header_value("Range") : std::string(),
                          request.has_header("If-Range") ? request.get_header_value("If-Range") : std::string()};
        std::lock_guard lock(requestsMutex_);
        requests_.push_back(std::move(r));
        // Unhandled lets routing go on to serveSoft; requests that match no route are in the log
        // as well.
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // HEAD requests reach the GET handler; httplib then sends the headers only.
    server_.Get(R"(/soft/(.+))",
                [this](const httplib::Request& request, httplib::Response& response) { serveSoft(request, response); });
}

PackageServer::~PackageServer() { stop(); }

void PackageServer::setDefaultFault(PackageFault fault) { defaultFault_ = fault; }
void PackageServer::setThrottle(int64_t bytesPerSecond) { defaultThrottle_ = bytesPerSecond; }
void PackageServer::setValidators(bool etag, bool lastModified, bool weakEtag) {
    sendEtag_ = etag;
    sendLastModified_ = lastModified;
    weakEtag_ = weakEtag;
}
void PackageServer::setRequestPlan(std::function<PackageFault(const RecordedRequest&)> plan) {
    std::unique_lock lock(planMutex_);
    plan_ = std::move(plan);
}

bool PackageServer::start(int port) {
    if (port == 0)
        port_ = server_.bind_to_any_port("127.0.0.1");
    else
        port_ = server_.bind_to_port("127.0.0.1", port) ? port : -1;
    if (port_ <= 0) return false;
    // The port is bound before the thread starts, so a failed bind is reported by the return value
    // and port_ is known at once. If the wait below times out, the thread is still there for stop
    // to join.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!server_.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void PackageServer::stop() {
    // Set before the join, which waits for running handlers: a stall could otherwise hold it for
    // minutes. Without a thread to join, stop ends here, so calling it again from the destructor
    // does no harm.
    stopping_ = true;
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
}

std::vector<RecordedRequest> PackageServer::requests() const {
    std::lock_guard lock(requestsMutex_);
    return requests_;
}

void PackageServer::clearRequests() {
    std::lock_guard lock(requestsMutex_);
    requests_.clear();
}

// Sleeps in slices of at most 10 ms to notice a stop quickly. False means the server is stopping,
// and the providers pass it on to httplib to cut the body.
bool PackageServer::pause(std::chrono::milliseconds duration) const {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        if (stopping_) return false;
        std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(duration, std::chrono::milliseconds(10)));
    }
    return !stopping_;
}

PackageFault PackageServer::faultFor(const httplib::Request& request) const {
    PackageFault fault = namedFaultFor(request);
    // Added to whichever fault was chosen, so it also works with the plan and the default. A bad
    // number gives 0, which means no limit.
    if (request.has_param("stop-after"))
        fault.stopAfter = parseNumber(request.get_param_value("stop-after")).value_or(0);
    return fault;
}

// The request's own fault parameter wins, then the plan, then the default. The after and status
// parameters count only next to fault. Unlike parse, this does not refuse bad input: an unknown
// name becomes None, a bad after 0 and a bad status 404.
PackageFault PackageServer::namedFaultFor(const httplib::Request& request) const {
    if (!request.has_param("fault")) {
        // Held while the plan runs, so setRequestPlan waits for calls in progress and a plan must
        // not call it. Being shared, it lets several requests ask the plan at once.
        std::shared_lock lock(planMutex_);
        if (!plan_) return defaultFault_;
        return plan_(
            RecordedRequest{request.method, request.target, request.version,
                            request.has_header("Range") ? request.get_header_value("Range") : std::string(),
                            request.has_header("If-Range") ? request.get_header_value("If-Range") : std::string()});
    }
    PackageFault fault = withDefaults(kindNamed(request.get_param_value("fault")).value_or(PackageFault::Kind::None));
    if (request.has_param("after")) fault.after = parseNumber(request.get_param_value("after")).value_or(0);
    if (request.has_param("status"))
        fault.status = static_cast<int>(parseNumber(request.get_param_value("status")).value_or(404));
    return fault;
}

int64_t PackageServer::throttleFor(const httplib::Request& request) const {
    if (request.has_param("throttle")) return parseNumber(request.get_param_value("throttle")).value_or(0);
    return defaultThrottle_;
}

void PackageServer::serveSoft(const httplib::Request& request, httplib::Response& response) {
    using K = PackageFault::Kind;
    // The order of the cases matters: faults that need no file answer first, then the file is
    // opened and its validators set, then the range is settled, and the body comes last. httplib
    // applies whatever is left in ranges after this handler returns, so each change to it must
    // happen here.
    const PackageFault fault = faultFor(request);
    const std::string name = request.matches[1];

    if (fault.kind == K::Hang) {
        const auto end = std::chrono::steady_clock::now() + kLongestStall;
        while (std::chrono::steady_clock::now() < end && pause(kStallStep)) {}
        response.status = 503;
        return;
    }
    // Our handler owns the request's handling; the range is dropped where a real server
    // would not apply it (errors, redirects, a server without range support).
    auto& ranges = const_cast<httplib::Request&>(request).ranges;
    if (fault.kind == K::Error) {
        ranges.clear();
        response.status = fault.status;
        response.set_content(pageFor(fault.status), "text/html");
        return;
    }
    const bool head = request.method == "HEAD";
    if (fault.kind == K::NoHead && head) {
        ranges.clear();
        response.status = fault.status;
        response.set_content(pageFor(fault.status), "text/html");
        return;
    }
    if (fault.kind == K::Redirect) {
        ranges.clear();
        // The target has no query, so "?fault=redirect" is gone on the second request, and the
        // plan or the default decides about that one.
        response.set_redirect("/soft/" + name, 302);
        response.set_content(pageFor(302), "text/html");
        return;
    }
    auto file = std::make_shared<OpenFile>();
    struct stat st {};
    if (isSafeName(name)) file->fd = open((folder_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // Asks the open descriptor, not the path, so size, tag and bytes belong to one file even if
    // the path is replaced meanwhile. A refused name leaves fd at -1 and ends here too.
    if (file->fd < 0 || fstat(file->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ranges.clear();
        response.status = 404;
        response.set_content(pageFor(404), "text/html");
        return;
    }
    file->size = st.st_size;
    // Changing content is other content on every request: its tag says so.
    const uint8_t changeKey = fault.kind == K::Changing ? static_cast<uint8_t>(version_++ % 255 + 1) : 0;
    // The key runs from 1 to 255, as 0 stands for unchanged content. It goes inside the closing
    // quote, so key 7 makes the tag end in -7", and a tag from an earlier answer no longer matches
    // If-Range.
    std::string etag = etagOf(st);
    if (changeKey != 0) etag.insert(etag.size() - 1, "-" + std::to_string(changeKey));
    const bool weak = weakEtag_;
    if (weak) etag.insert(0, "W/");
    // HTTP dates count whole seconds, so the key is added as seconds to make the date change along
    // with the content.
    const std::string lastModified = httpDate(st.st_mtim.tv_sec + changeKey);
    // A bare range's 206 carries no validators; its other answers do.
    const bool bare = fault.kind == K::BareRange && !ranges.empty();
    if (sendEtag_ && !bare) response.set_header("ETag", etag);
    if (sendLastModified_ && !bare) response.set_header("Last-Modified", lastModified);
    if (fault.kind == K::Gzip) response.set_header("Content-Encoding", "gzip");
    if (fault.kind == K::IgnoreRange) ranges.clear();
    // These two kinds answer with the range even when If-Range names other content.
    const bool anyRange = fault.kind == K::StaleRange || fault.kind == K::BareRange;
    if (!ranges.empty() && request.has_header("If-Range") && !anyRange) {
        // Only the validators this answer carries can match, a weak tag never; other
        // content gets it whole.
        const std::string ifRange = request.get_header_value("If-Range");
        const bool same = (sendEtag_ && !weak && ifRange == etag) || (sendLastModified_ && ifRange == lastModified);
        if (!same) ranges.clear();
    }
    // Moves the start back and leaves the end alone: with after at 1000, a request from 5000 is
    // answered from 4000, and one from 300 from 0. A suffix range has first at -1 and is left as
    // it is.
    if (fault.kind == K::OtherRange && ranges.size() == 1 && ranges[0].first > 0)
        ranges[0].first = std::max<int64_t>(0, ranges[0].first - fault.after);
    // Only a range without an end is cut: of 10000 bytes with after at 1000, "2000-" becomes 2000
    // to 8999.
    if (fault.kind == K::ShortRange && ranges.size() == 1 && ranges[0].first >= 0 && ranges[0].second < 0 &&
        file->size - fault.after > ranges[0].first)
        ranges[0].second = file->size - fault.after - 1;
    // Checked after the shifts, as they can bring a start back inside the file. With 5000 bytes, a
    // start at 5000 gets 416 and one at 4999 a single byte.
    if (!ranges.empty() && ranges.size() == 1 && ranges[0].first >= 0 && ranges[0].first >= file->size) {
        ranges.clear();
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(file->size));
        response.set_content(pageFor(416), "text/html");
        return;
    }

    // Shared by the copies of the provider, so they count together and keep the file open until
    // the last of them is gone.
    auto state = std::make_shared<BodyState>();
    state->file = file;
    state->fault = fault;
    state->throttle = throttleFor(request);
    state->changeKey = changeKey;

    // One step of the body from offset on: a block, or a stall step, or false to cut.
    auto step = [this, state](size_t offset, size_t length, httplib::DataSink& sink) -> bool {
        BodyState& s = *state;
        if (s.fault.stopAfter > 0 && s.sent >= s.fault.stopAfter) return false;
        const bool cutting = s.fault.kind == K::Drop || s.fault.kind == K::Stall;
        if (cutting && s.sent >= s.fault.after) {
            if (s.fault.kind == K::Drop) return false;
            if (!s.stalledSince) s.stalledSince = std::chrono::steady_clock::now();
            if (std::chrono::steady_clock::now() - *s.stalledSince > kLongestStall) return false;
            return pause(kStallStep);  // httplib asks again until the server shuts down
        }
        if (static_cast<int64_t>(offset) >= s.file->size) return false;  // a declared length beyond the body
        size_t n = std::min(length, kBlock);
        // A throttle of 100000 gives 5000 bytes for each 50 ms step. Below 20 the division gives
        // 0, so at least one byte is sent to keep the body moving.
        if (s.throttle > 0) n = std::min<size_t>(n, static_cast<size_t>(std::max<int64_t>(1, s.throttle / 20)));
        // Trimmed to end exactly at the limit: with after at 100000 the steps are 65536 and 34464
        // bytes, and the next call cuts or stalls. The checks above make sure that something is
        // left to send.
        if (cutting) n = std::min<size_t>(n, static_cast<size_t>(s.fault.after - s.sent));
        if (s.fault.stopAfter > 0) n = std::min<size_t>(n, static_cast<size_t>(s.fault.stopAfter - s.sent));
        n = std::min<size_t>(n, static_cast<size_t>(s.file->size - static_cast<int64_t>(offset)));
        s.buffer.resize(n);
        const ssize_t got = pread(s.file->fd, s.buffer.data(), n, static_cast<off_t>(offset));
        if (got <= 0) return false;
        // A key other than 0 changes every byte but not the length, so only the content tells two
        // answers apart.
        if (s.changeKey != 0)
            for (ssize_t i = 0; i < got; ++i) s.buffer[static_cast<size_t>(i)] ^= static_cast<char>(s.changeKey);
        if (!sink.write(s.buffer.data(), static_cast<size_t>(got))) return false;
        s.sent += got;
        return s.throttle > 0 ? pause(kThrottleStep) : true;
    };

    if (fault.kind == K::Chunked || (fault.kind == K::HeadUnsized && head)) {
        ranges.clear();
        response.set_chunked_content_provider(
            "application/octet-stream", [state, step](size_t offset, httplib::DataSink& sink) {
                // The final chunk goes out only here, at the file's end. When a step returns false
                // it is missing, which lets the client see that the body was cut.
                if (static_cast<int64_t>(offset) >= state->file->size) {
                    sink.done();
                    return true;
                }
                return step(offset, static_cast<size_t>(state->file->size) - offset, sink);
            });
        return;
    }
    // An empty file is left to the ordinary path, since the offset is taken modulo the size below.
    if (fault.kind == K::Endless && file->size > 0) {
        ranges.clear();
        if (fault.after > 0) response.set_header("Content-Length", std::to_string(fault.after));
        const auto started = std::chrono::steady_clock::now();
        // The file again and again, until the client goes or the server stops.
        response.set_chunked_content_provider(
            "application/octet-stream", [this, state, started](size_t offset, httplib::DataSink& sink) {
                BodyState& b = *state;
                if (stopping_ || std::chrono::steady_clock::now() - started > kLongestStall) return false;
                const int64_t left = b.fault.stopAfter > 0 ? b.fault.stopAfter - static_cast<int64_t>(offset) : kBlock;
                if (left <= 0) return false;
                // Wraps around the file: with 1000 bytes, offset 2300 reads from 300 and at most
                // 700 bytes, so the next read starts at 0 again.
                const int64_t at = static_cast<int64_t>(offset) % b.file->size;
                const size_t n = static_cast<size_t>(std::min<int64_t>({kBlock, b.file->size - at, left}));
                b.buffer.resize(n);
                const ssize_t got = pread(b.file->fd, b.buffer.data(), n, static_cast<off_t>(at));
                return got > 0 && sink.write(b.buffer.data(), static_cast<size_t>(got));
            });
        return;
    }
    if (fault.kind == K::HeadLength && head) {
        // The announced length only: httplib sends no body for HEAD.
        if (fault.after == 0) {
            response.set_content("", "application/octet-stream");
            return;
        }
        response.set_content_provider(static_cast<size_t>(fault.after), "application/octet-stream",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
        return;
    }
    if (file->size == 0) {
        // httplib announces no length for an empty provider; an empty body has one.
        response.set_content("", "application/octet-stream");
        return;
    }
    int64_t declared = file->size;
    // Announces ten times the size, or 1 MiB more for small files: 1000 bytes are declared as
    // 1049576. The body step returns false at the real end, so the answer stops short of its
    // length.
    if (fault.kind == K::Overlength) declared = file->size + std::max<int64_t>(file->size * 9, 1 << 20);
    response.set_content_provider(static_cast<size_t>(declared), "application/octet-stream", step);
}
