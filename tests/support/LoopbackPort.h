// Loopback ports for tests: one free at the moment of asking, and one that refuses
// connections for as long as it is held.
#pragma once

namespace testsupport {

// Free at the moment of asking only: whoever binds it later may lose it to another test.
int freeLoopbackPort();

// A port bound but never listened on: connecting is refused, and nobody else can take the
// port while this lives (a port merely let go may be bound by another test meanwhile).
class RefusingLoopbackPort {
public:
    RefusingLoopbackPort();
    ~RefusingLoopbackPort();
    RefusingLoopbackPort(const RefusingLoopbackPort&) = delete;
    RefusingLoopbackPort& operator=(const RefusingLoopbackPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = -1;
};

// Whether something accepts connections on 127.0.0.1:port right now.
bool loopbackPortAccepts(int port);

}  // namespace testsupport
