// What sudo asks for, answered through its askpass helper and nothing else. Sudo is run
// with -A; when it needs the password it starts the helper (as the user, with only its
// standard streams), which fetches the password here over a socket in a folder of this
// process's own and prints it for sudo. The password goes to one connection at most: one
// from the helper program, running as this user, started by this very sudo (its parent,
// or an ancestor close to it) and not by the command sudo runs. A tool never reads it: its
// input is its own. And whether
// sudo asked at all is known for certain: the helper ran and asked, or it never did.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Secret.h"

namespace platform {

class SudoConversation {
public:
    enum class Messages { PassOn, Keep };

    // The helper to give sudo: the program beside the executable, else the build's; only
    // where nobody but this user and the administrator can change it (*why otherwise).
    static std::string helperPath(std::string* why);

    // Makes the private folder and the socket; nothing is served before start(). command:
    // the program sudo is to run (empty: none), above every process of the tool.
    explicit SudoConversation(const authorization::Secret& password, std::string command = {});
    ~SudoConversation();  // ends the talk at once and removes the socket
    SudoConversation(const SudoConversation&) = delete;
    SudoConversation& operator=(const SudoConversation&) = delete;

    bool ready() const { return listenFd_ >= 0; }
    // The environment entries sudo is started with (SUDO_ASKPASS and the socket).
    std::vector<std::string> environment(const std::string& helper) const;

    // sudo has been started: its helper is answered from now on. sudoMessages: our end of
    // sudo's standard error, or -1 (it is then ours); taken over.
    void start(pid_t sudo, int sudoMessages, Messages messages);

    // Sudo has ended: what it (or something it left running) still says is taken for grace
    // at most; returns when the talk is over.
    void finish(std::chrono::milliseconds grace);

    // Whether sudo's helper fetched the password.
    bool helperAsked() const { return asked_.load(); }
    // Kept messages (Messages::Keep), once finished: the last line, without its line end.
    std::string lastLine() const;

private:
    void run();
    void serve(int connection);
    void say(const char* bytes, size_t size);
    void endAt(std::chrono::steady_clock::time_point when);

    authorization::Secret password_;
    std::string command_;
    std::string folder_, socketPath_;
    int listenFd_ = -1;
    int messagesFd_ = -1;
    int wakeFd_ = -1;
    pid_t sudo_ = -1;
    Messages messages_ = Messages::PassOn;
    bool served_ = false;  // the thread's own

    std::atomic<bool> asked_{false};
    std::atomic<bool> finishing_{false};
    mutable std::mutex keptMutex_;
    std::string kept_;
    std::atomic<std::chrono::steady_clock::rep> endAt_;
    std::thread thread_;
};

}  // namespace platform
