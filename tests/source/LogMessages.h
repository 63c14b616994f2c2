// The messages of captured log lines, without the log call's prefix.
#pragma once

#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> logMessages(const std::string& captured) {
    std::vector<std::string> messages;
    std::istringstream in(captured);
    std::string line;
    while (std::getline(in, line)) {
        // "<date> <time> <process>[<pid>:<tid>] <message>"
        const auto end = line.find("] ");
        messages.push_back(end == std::string::npos ? line : line.substr(end + 2));
    }
    return messages;
}
