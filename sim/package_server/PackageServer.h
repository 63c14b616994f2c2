// The download server of the simulated system: serves the files of one folder under
// /soft/ on 127.0.0.1 (HEAD, GET, single ranges with 206 and Content-Range), with a
// throttle for a watchable demo and fault modes for tests.
//
// A fault is chosen per request by query parameters on the /soft/ address, so a channel
// file can select it, or for every request by the server's default:
//   fault=drop&after=N      close the connection after N body bytes
//   fault=stall&after=N     send N body bytes, then nothing until the server stops
//   fault=hang              accept the request and answer nothing until the server stops
//   fault=chunked           chunked answer without a length
//   fault=error&status=S    status S (404 unless given) with a page of known length
//   fault=redirect          302 to the same file without the query, with a short page
//   fault=changing          the bytes differ on every request (same length)
//   fault=ignore-range      200 with the whole body, whatever the Range header says
//   fault=overlength        a Content-Length far beyond the body, then the connection closes
//   fault=head-length&after=N   HEAD announces a length of N; GET is honest
//   fault=endless           chunked answer that repeats the file without end
//   fault=endless&after=N   the same with a (lying) Content-Length of N beside it
//   fault=no-head&status=S  HEAD refused with status S (501 unless given); GET is honest
//   fault=stale-range       a range is answered with 206 whatever If-Range names
//   fault=other-range&after=N   a range is answered from N bytes (1000 unless given) before the asked one
//   fault=bare-range        a range is answered with 206 whatever If-Range names, without validators
//   fault=short-range&after=N   a range is answered with a 206 that ends N bytes (1000 unless given)
//                               before the end, the total still the whole length
//   fault=gzip              every answer says Content-Encoding: gzip (the bytes are the file's)
//   fault=head-unsized      HEAD answered 200 without a length (as chunked); GET is honest
//   throttle=B              at most B bytes per second (also a server-wide setting)
//   stop-after=N            beside any fault: the connection closes once N body bytes are
//                           sent, so an endless answer ends at a test's own bound even
//                           when the client's bound is broken
//
// Each file's answer carries validators like a real server's: a strong ETag made of the
// file's identity, size and modification time, and Last-Modified; either can be left
// out, and the tag can be a weak one. A ranged request whose If-Range names other
// validators (or a weak tag, which never validates a range) gets the whole file, one
// whose first byte lies at or beyond the end gets 416. A plan can choose each request's
// fault (and change the served files before it is answered).
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

struct PackageFault {
    enum class Kind {
        None,
        Drop,
        Stall,
        Hang,
        Chunked,
        Error,
        Redirect,
        Changing,
        IgnoreRange,
        Overlength,
        HeadLength,
        Endless,
        NoHead,
        StaleRange,
        OtherRange,
        BareRange,
        ShortRange,
        Gzip,
        HeadUnsized,
    };
    Kind kind = Kind::None;
    // drop, stall: body bytes before the fault; head-length, endless: the length announced;
    // other-range: how far before the asked byte the answer starts (negative: after it)
    int64_t after = 0;
    int status = 404;       // error; no-head (501 unless given)
    int64_t stopAfter = 0;  // any kind: the body is cut after this many bytes (0: never)

    // "drop:N", "stall:N", "hang", "chunked", "error[:S]", "redirect", "changing",
    // "ignore-range", "overlength", "head-length:N", "endless[:N]", "no-head[:S]",
    // "stale-range", "other-range[:N]", "bare-range", "short-range[:N]", "gzip",
    // "head-unsized", "none"; nothing when the text names no fault.
    static std::optional<PackageFault> parse(const std::string& text);
};

// One request as it arrived, for tests to assert on.
struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string version;
    std::string range;    // the Range header, empty when none was sent
    std::string ifRange;  // the If-Range header, empty when none was sent
    std::string line() const { return method + " " + target + " " + version; }
};

class PackageServer {
public:
    explicit PackageServer(std::string folder);
    ~PackageServer();  // stops
    PackageServer(const PackageServer&) = delete;
    PackageServer& operator=(const PackageServer&) = delete;

    // Before start(): the fault and throttle of requests that name none.
    void setDefaultFault(PackageFault fault);
    void setThrottle(int64_t bytesPerSecond);
    // Which validators the answers carry (both unless told), and whether the tag is weak.
    void setValidators(bool etag, bool lastModified, bool weakEtag = false);
    // Called for every request to /soft/ that names no fault, on the serving thread, before
    // the file is opened; its fault replaces the default one. May be set while serving.
    void setRequestPlan(std::function<PackageFault(const RecordedRequest&)> plan);

    // Further routes (the update query) are added here before start(). The pre-routing
    // handler is taken: it records the requests.
    httplib::Server& server() { return server_; }

    // Binds 127.0.0.1 (port 0: an ephemeral one) and serves on a thread of its own;
    // returns once connections are accepted. False when the port cannot be bound.
    bool start(int port = 0);
    // Ends stalls and hangs, closes the listening socket, returns once serving ended.
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<RecordedRequest> requests() const;
    void clearRequests();

private:
    void serveSoft(const httplib::Request& request, httplib::Response& response);
    PackageFault faultFor(const httplib::Request& request) const;
    PackageFault namedFaultFor(const httplib::Request& request) const;  // without the bound
    int64_t throttleFor(const httplib::Request& request) const;
    // Sleeps in short steps; false once the server is stopping.
    bool pause(std::chrono::milliseconds duration) const;

    std::string folder_;
    PackageFault defaultFault_;
    int64_t defaultThrottle_ = 0;
    std::atomic<bool> sendEtag_{true};
    std::atomic<bool> sendLastModified_{true};
    std::atomic<bool> weakEtag_{false};
    // Held shared while a plan runs: a new plan (or none) is set only once no call of the
    // old one is under way, so a test may let go of what its plan refers to.
    mutable std::shared_mutex planMutex_;
    std::function<PackageFault(const RecordedRequest&)> plan_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> version_{0};

    mutable std::mutex requestsMutex_;
    std::vector<RecordedRequest> requests_;
};
