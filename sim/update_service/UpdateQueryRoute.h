// The update service's one endpoint, GET /Interfaces/UpdaterExeInfo.aspx, as a route that
// any of our cpp-httplib servers (the package server, a test's own) can carry.
#pragma once

#include <httplib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

struct UpdateQueryConfig {
    std::string sign;    // the sign value a query must carry
    std::string reply;   // body of the answer to every accepted query
    bool stall = false;  // accept, send the headers, then no body until the server stops
};

// The route's live state: what it answers, and how many queries it saw.
class UpdateQueryService {
public:
    explicit UpdateQueryService(UpdateQueryConfig config) : config_(std::move(config)) {}

    void setReply(std::string reply);
    void setStall(bool stall);
    UpdateQueryConfig config() const;

    int acceptedQueries() const { return accepted_.load(); }
    int refusedQueries() const { return refused_.load(); }
    void resetCounts();

    void handle(const httplib::Request& request, httplib::Response& response);

private:
    mutable std::mutex mutex_;
    UpdateQueryConfig config_;
    std::atomic<int> accepted_{0};
    std::atomic<int> refused_{0};
};

inline constexpr const char* kUpdateQueryPath = "/Interfaces/UpdaterExeInfo.aspx";
inline constexpr const char* kUpdateToolKey = "LDEmulatorNAT";

// Adds the route; the returned state may be ignored or kept to change the answer and
// read the counts while the server runs.
std::shared_ptr<UpdateQueryService> addUpdateQueryRoute(httplib::Server& server, UpdateQueryConfig config);
