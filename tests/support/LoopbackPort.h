// A loopback port that nobody listens on at the moment of asking.
#pragma once

namespace testsupport {

int freeLoopbackPort();

}  // namespace testsupport
