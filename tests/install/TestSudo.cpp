// A sudo for tests that run the downloader as an ordinary user. Installed setuid root in
// a test's sandbox, it really runs tools as the administrator, so the staging checks
// meet real ownership. The administrator password is "s3cret"; the uids allowed to act
// as the administrator are listed, one a line, in "allowed" beside it (root's file), and
// the tools they may run without a password in "nopasswd" (like a sudoers rule with
// NOPASSWD; a command whose arguments name such a tool counts). Like sudo it asks for a
// password on standard error (the -p prompt, with -S) before it reads one from standard
// input, or with -A runs $SUDO_ASKPASS as the caller, with only its standard streams, and
// reads the password from its output; it asks nothing for a tool that needs none.
//   sudo [-A] [-S] [-k] [-v] [-n] [-p <prompt>] [--] <tool> <argument>...
#include <grp.h>
#include <limits.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

std::string besideMe(const char* name) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return name;
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + name;
}

bool listedBesideMe(const char* list, const std::string& entry) {
    std::ifstream in(besideMe(list));
    std::string line;
    while (std::getline(in, line))
        if (line == entry) return true;
    return false;
}

bool mayActAsAdministrator(uid_t uid) { return listedBesideMe("allowed", std::to_string(uid)); }

// One line from standard input, byte by byte: what follows it is the tool's input.
bool readPasswordLine(std::string* line) {
    char c;
    while (::read(STDIN_FILENO, &c, 1) == 1) {
        if (c == '\n') return true;
        *line += c;
    }
    return false;
}

// Like sudo's askpass: the helper runs as the caller, its output is the password line.
bool askHelper(const std::string& prompt, uid_t caller, gid_t group, std::string* line) {
    const char* helper = std::getenv("SUDO_ASKPASS");
    int out[2];
    if (!helper || ::pipe(out) != 0) return false;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::closefrom(STDERR_FILENO + 1);
        if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(caller) != 0) ::_exit(1);
        ::execl(helper, helper, prompt.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    char c;
    bool ended = false;
    while (::read(out[0], &c, 1) == 1) {
        if (c == '\n') {
            ended = true;
            break;
        }
        *line += c;
    }
    ::close(out[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return pid > 0 && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool anyListed(const char* list, int from, int argc, char** argv) {
    for (int k = from; k < argc; ++k)
        if (listedBesideMe(list, argv[k])) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    bool validate = false, nonInteractive = false, fromInput = false, askpass = false;
    std::string prompt = "Password: ";
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-k") continue;
        if (a == "-S")
            fromInput = true;
        else if (a == "-A")
            askpass = true;
        else if (a == "-v")
            validate = true;
        else if (a == "-n")
            nonInteractive = true;
        else if (a == "-p" && i + 1 < argc)
            prompt = argv[++i];
        else if (a == "--") {
            ++i;
            break;
        } else
            break;
    }
    const uid_t caller = ::getuid();
    const bool noPassword = !validate && i < argc && anyListed("nopasswd", i, argc, argv);
    if (nonInteractive && !noPassword) {
        std::fprintf(stderr, "sudo: a password is required\n");
        return 1;
    }
    if (!noPassword) {
        std::string password;
        bool given = false;
        if (askpass) {
            given = askHelper(prompt, caller, ::getgid(), &password);
        } else {
            if (fromInput) std::fputs(prompt.c_str(), stderr);
            given = readPasswordLine(&password);
        }
        if (!given || password != "s3cret") {
            std::fprintf(stderr, "Sorry, try again.\nsudo: 1 incorrect password attempt\n");
            return 1;
        }
    }
    if (!mayActAsAdministrator(caller)) {
        std::fprintf(stderr, "Sorry, user %u may not run sudo on this host.\n", static_cast<unsigned>(caller));
        return 1;
    }
    if (validate) return 0;
    if (i >= argc) return 1;
    if (::setgroups(0, nullptr) != 0 || ::setgid(0) != 0 || ::setuid(0) != 0) {
        std::perror("sudo: cannot become the administrator");
        return 1;
    }
    ::execv(argv[i], argv + i);
    std::fprintf(stderr, "sudo: %s: %s\n", argv[i], std::strerror(errno));
    return 1;
}
