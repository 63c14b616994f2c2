// The nginx configuration the tests run with: one process without a master (it keeps our
// user, so it can read the test's private folders, and stopping it leaves no worker
// behind), every temporary and log file inside workDir, requests logged as
// `$request "$http_range" $status $body_bytes_sent` in workDir/access.log.
#pragma once

#include <string>

namespace testsupport {

// serverLines go inside the server block after its listen and root lines.
std::string nginxConfig(const std::string& workDir, int port, const std::string& root,
                        const std::string& serverLines = {});

}  // namespace testsupport
