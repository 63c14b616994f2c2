/*
 * Binds before the thread starts, so the port is known before serving begins; stop() does nothing
 * once the thread is joined, so the destructor may call it again.
 */
#include "tests/source/LoopbackServer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/Sandbox.h"

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    ASSERT_TRUE(testsupport::waitFor([this] { return server_.is_running(); }, testsupport::kProcessDeadline));
}

void LoopbackServer::stop() {
    if (!thread_.joinable()) return;
    server_.stop();
    thread_.join();
}
