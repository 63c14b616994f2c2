/*
 * Answers update queries by checking two query parameters, counting the outcome, and then sending
 * the configured reply or holding the response open. The route's lambda shares ownership of the
 * service, so the state outlives a caller that drops the returned pointer. Setters may run while
 * requests are handled: the mutex guards the configuration, and the counters are atomics outside
 * it.
 */
#include "sim/update_service/UpdateQueryRoute.h"

#include <chrono>
#include <thread>

void UpdateQueryService::setReply(std::string reply) {
    std::lock_guard lock(mutex_);
    config_.reply = std::move(reply);
}

void UpdateQueryService::setStall(bool stall) {
    std::lock_guard lock(mutex_);
    config_.stall = stall;
}

UpdateQueryConfig UpdateQueryService::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

void UpdateQueryService::resetCounts() {
    accepted_ = 0;
    refused_ = 0;
}

void UpdateQueryService::handle(const httplib::Request& request, httplib::Response& response) {
    // One copy serves the whole request, so a setter running meanwhile cannot change it halfway,
    // and the lock is free again before the reply is built.
    const UpdateQueryConfig config = this->config();
    const bool keysMatch = request.has_param("toolKey") && request.get_param_value("toolKey") == kUpdateToolKey &&
                           request.has_param("sign") && request.get_param_value("sign") == config.sign;
    if (!keysMatch) {
        ++refused_;
        response.status = 403;
        response.set_content("unknown tool or sign", "text/plain");
        return;
    }
    ++accepted_;
    if (!config.stall) {
        response.set_content(config.reply, "text/plain; charset=utf-8");
        return;
    }
    // A chunked body that never comes: httplib calls the provider until the server shuts
    // down, so the stall ends with the server instead of holding its worker forever.
    response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    });
}

std::shared_ptr<UpdateQueryService> addUpdateQueryRoute(httplib::Server& server, UpdateQueryConfig config) {
    auto service = std::make_shared<UpdateQueryService>(std::move(config));
    server.Get(kUpdateQueryPath, [service](const httplib::Request& request, httplib::Response& response) {
        service->handle(request, response);
    });
    return service;
}
