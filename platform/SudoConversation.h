// One talk with sudo, whose standard input and standard error are ours, on a thread of its
// own. Sudo's own password prompt, a text made for this one run, is answered once with the
// password; nothing at all is written to sudo before that, so a sudo that asks nothing (a
// rule that lets this tool run without a password) never gets the password, and neither
// does its tool. Then the tool gets its input, if any, and the end of it: once the password
// went, or once sudo has gone on to run the tool without asking. Everything else on sudo's
// standard error (its messages, and the tool's, which shares it) goes on to ours, or is kept
// for a check.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Authorization.h"

namespace platform {

class SudoConversation {
public:
    enum class Messages { PassOn, Keep };

    // A prompt for -p that nothing else prints: random, and free of sudo's % escapes.
    static std::string newPrompt();

    // tool: the path sudo was asked to run, by which sudo is seen to go on without asking
    // (empty: sudo runs no tool). sudoInput, sudoMessages: our ends of sudo's standard input
    // (a socket) and standard error; input: a descriptor whose bytes, from where it stands,
    // follow the password, or -1. All three are taken over.
    SudoConversation(pid_t sudo, std::string prompt, std::string tool, int sudoInput, int sudoMessages,
                     const authorization::Secret& password, int input, Messages messages);
    ~SudoConversation();  // ends the talk at once
    SudoConversation(const SudoConversation&) = delete;
    SudoConversation& operator=(const SudoConversation&) = delete;

    // Sudo has ended: what it (or something it left running) still says is taken for grace
    // at most; returns when the talk is over.
    void finish(std::chrono::milliseconds grace);

    // Kept messages (Messages::Keep), once finished: the last line, without its line end.
    std::string lastLine() const;

private:
    enum class State { WaitingForPrompt, Feeding, Done };

    void run();
    void takeMessages(const char* bytes, size_t size, bool atEnd);
    void say(const char* bytes, size_t size);
    void answerPrompt();
    void startFeeding();
    void endInput();
    bool feed();
    void endAt(std::chrono::steady_clock::time_point when);

    pid_t sudo_;
    std::string prompt_;
    std::string tool_;
    int sudoInput_, sudoMessages_, input_;
    authorization::Secret password_;
    Messages messages_;
    int wakeFd_ = -1;

    // The thread's own.
    State state_ = State::WaitingForPrompt;
    std::string unsaid_;   // messages not passed on yet: they may be the start of the prompt
    std::string pending_;  // input read but not sent yet
    size_t sent_ = 0;
    bool inputAtEnd_ = false;

    mutable std::mutex keptMutex_;
    std::string kept_;
    std::atomic<std::chrono::steady_clock::rep> endAt_;
    std::thread thread_;
};

}  // namespace platform
