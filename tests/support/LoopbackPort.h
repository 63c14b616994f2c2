// A loopback port that nobody listens on at the moment of asking.
#pragma once

namespace testsupport {

int freeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:port right now.
bool loopbackPortAccepts(int port);

}  // namespace testsupport
