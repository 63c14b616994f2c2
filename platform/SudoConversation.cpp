#include "platform/SudoConversation.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {
namespace {
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kKeptBytes = 4096;  // of a check's messages; sudo says a few lines
constexpr size_t kInputChunk = 1 << 16;
// How often, while no prompt has come, whether sudo went on without one is looked at.
constexpr int kLookEveryMs = 20;

std::string readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char c;
    while (in.get(c) && text.size() < 65536) text += c;
    return text;
}

// The arguments a process runs with, as the system shows them to anybody.
std::vector<std::string> commandLineOf(pid_t pid) {
    std::vector<std::string> arguments;
    const std::string text = readSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\0', at), text.size());
        arguments.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return arguments;
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::istringstream in(readSmallFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    for (pid_t child; in >> child;) children.push_back(child);
    return children;
}

// Sudo has gone on past the password without asking: it, or a process below it (sudo asks
// before it starts any), now runs the tool; what runs it shows the tool's path among its
// arguments and no longer our prompt. A wrong guess here costs the run, never the
// password: only a prompt is ever answered with it.
bool sudoWentOnWithoutAsking(pid_t sudo, const std::string& prompt, const std::string& tool, int depth = 0) {
    const std::vector<std::string> arguments = commandLineOf(sudo);
    const bool asking = std::find(arguments.begin(), arguments.end(), prompt) != arguments.end();
    if (!asking && std::find(arguments.begin(), arguments.end(), tool) != arguments.end()) return true;
    if (depth >= 3) return false;
    for (pid_t child : childrenOf(sudo))
        if (sudoWentOnWithoutAsking(child, prompt, tool, depth + 1)) return true;
    return false;
}

// A line into a socket nobody has written to yet: it fits at once; a peer that reads
// nothing for a few seconds anyway gets nothing.
bool sendAll(int fd, const char* p, size_t left) {
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (left > 0) {
        const ssize_t n = ::send(fd, p, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (Clock::now() >= until) return false;
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, 100) < 0 && errno != EINTR) return false;
            continue;
        }
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
}  // namespace

std::string SudoConversation::newPrompt() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes), sizeof bytes);
    }
    static const char* const kHex = "0123456789abcdef";
    std::string prompt = "[lumidesk ";
    for (unsigned char b : bytes) {
        prompt += kHex[b >> 4];
        prompt += kHex[b & 15];
    }
    return prompt + "] password: ";
}

SudoConversation::SudoConversation(pid_t sudo, std::string prompt, std::string tool, int sudoInput, int sudoMessages,
                                   const authorization::Secret& password, int input, Messages messages)
    : sudo_(sudo),
      prompt_(std::move(prompt)),
      tool_(std::move(tool)),
      sudoInput_(sudoInput),
      sudoMessages_(sudoMessages),
      input_(input),
      password_(password),
      messages_(messages),
      endAt_(Clock::time_point::max().time_since_epoch().count()) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    for (int fd : {sudoInput_, sudoMessages_})
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    inputAtEnd_ = input_ < 0;
    thread_ = std::thread([this] { run(); });
}

SudoConversation::~SudoConversation() {
    endAt(Clock::now());
    if (thread_.joinable()) thread_.join();
    closeIfOpen(sudoInput_);
    closeIfOpen(sudoMessages_);
    closeIfOpen(input_);
    closeIfOpen(wakeFd_);
}

void SudoConversation::endAt(Clock::time_point when) {
    const auto rep = when.time_since_epoch().count();
    auto current = endAt_.load();
    while (rep < current && !endAt_.compare_exchange_weak(current, rep)) {}
    const uint64_t one = 1;
    if (wakeFd_ >= 0) (void)!::write(wakeFd_, &one, sizeof one);
}

void SudoConversation::finish(milliseconds grace) {
    endAt(Clock::now() + grace);
    if (thread_.joinable()) thread_.join();
}

std::string SudoConversation::lastLine() const {
    std::lock_guard lock(keptMutex_);
    const size_t end = kept_.find_last_not_of("\r\n");
    if (end == std::string::npos) return {};
    const size_t newline = kept_.rfind('\n', end);
    const size_t start = newline == std::string::npos ? 0 : newline + 1;
    return kept_.substr(start, end + 1 - start);
}

void SudoConversation::say(const char* bytes, size_t size) {
    if (size == 0) return;
    if (messages_ == Messages::Keep) {
        std::lock_guard lock(keptMutex_);
        kept_.append(bytes, size);
        if (kept_.size() > 2 * kKeptBytes) kept_.erase(0, kept_.size() - kKeptBytes);
        return;
    }
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void SudoConversation::takeMessages(const char* bytes, size_t size, bool atEnd) {
    unsaid_.append(bytes, size);
    for (size_t at; (at = unsaid_.find(prompt_)) != std::string::npos;) {
        say(unsaid_.data(), at);
        unsaid_.erase(0, at + prompt_.size());
        answerPrompt();
    }
    // What could still be the start of a prompt waits for the next bytes.
    const size_t keep = atEnd ? 0 : std::min(unsaid_.size(), prompt_.size() - 1);
    say(unsaid_.data(), unsaid_.size() - keep);
    unsaid_.erase(0, unsaid_.size() - keep);
}

void SudoConversation::answerPrompt() {
    if (state_ != State::WaitingForPrompt || password_.empty()) {
        // Asked again: sudo did not take the password (or there is none to give). It gets
        // nothing more, so it gives up.
        endInput();
        return;
    }
    const bool sent = sendAll(sudoInput_, password_.data(), password_.size()) && sendAll(sudoInput_, "\n", 1);
    password_.clear();
    if (!sent) {
        endInput();
        return;
    }
    startFeeding();
}

void SudoConversation::startFeeding() {
    state_ = State::Feeding;
    if (inputAtEnd_) endInput();
}

void SudoConversation::endInput() {
    state_ = State::Done;
    if (sudoInput_ >= 0) ::shutdown(sudoInput_, SHUT_WR);
    closeIfOpen(sudoInput_);
    closeIfOpen(input_);
    pending_.clear();
    password_.clear();
}

// Sends what it can of the input without waiting; false once the input has ended.
bool SudoConversation::feed() {
    for (;;) {
        if (sent_ == pending_.size()) {
            pending_.clear();
            sent_ = 0;
            if (inputAtEnd_) return false;
            pending_.resize(kInputChunk);
            ssize_t n;
            do {
                n = ::read(input_, pending_.data(), pending_.size());
            } while (n < 0 && errno == EINTR);
            if (n <= 0) {
                pending_.clear();
                inputAtEnd_ = true;
                return false;
            }
            pending_.resize(static_cast<size_t>(n));
        }
        const ssize_t n = ::send(sudoInput_, pending_.data() + sent_, pending_.size() - sent_, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;  // the tool no longer reads its input
        sent_ += static_cast<size_t>(n);
    }
}

void SudoConversation::run() {
    char buffer[4096];
    for (;;) {
        const auto end = Clock::time_point(Clock::duration(endAt_.load()));
        const auto now = Clock::now();
        if (now >= end) break;
        if (sudoMessages_ < 0 && state_ != State::Feeding) break;  // nothing left to do

        pollfd fds[3];
        nfds_t count = 0;
        fds[count++] = {wakeFd_, POLLIN, 0};
        const nfds_t messagesAt = count;
        if (sudoMessages_ >= 0) fds[count++] = {sudoMessages_, POLLIN, 0};
        const nfds_t inputAt = count;
        if (state_ == State::Feeding) fds[count++] = {sudoInput_, POLLOUT, 0};
        int timeout = static_cast<int>(
            std::min<long long>(std::chrono::duration_cast<milliseconds>(end - now).count() + 1, 60'000));
        if (state_ == State::WaitingForPrompt && !tool_.empty()) timeout = std::min(timeout, kLookEveryMs);
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;

        if (fds[0].revents != 0) {
            uint64_t ignored;
            (void)!::read(wakeFd_, &ignored, sizeof ignored);
        }
        if (sudoMessages_ >= 0 && fds[messagesAt].revents != 0) {
            const ssize_t n = ::read(sudoMessages_, buffer, sizeof buffer);
            if (n > 0) {
                takeMessages(buffer, static_cast<size_t>(n), false);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                takeMessages(buffer, 0, true);
                closeIfOpen(sudoMessages_);
            }
        }
        if (state_ == State::WaitingForPrompt && !tool_.empty() && sudoWentOnWithoutAsking(sudo_, prompt_, tool_)) {
            password_.clear();
            startFeeding();
        }
        if (state_ == State::Feeding && inputAt < count && fds[inputAt].revents != 0 && !feed()) endInput();
    }
    if (!unsaid_.empty()) takeMessages(buffer, 0, true);
    password_.clear();
}

}  // namespace platform
