/*
 * Carries out file operations through POSIX calls and std::filesystem, reporting failure in the
 * return value and, where the caller passes one, in an Error. FileManager and the FileHandle
 * openers put their paths through mapSystemPath, while the makePrivateFolder helpers use a path as
 * given, so createDirectoryAtPath maps it first. A FileHandle owns one descriptor, with -1 for
 * none; its reads, writes and truncation share that descriptor's offset, so the order of calls
 * decides which bytes they touch.
 */
#include "platform/FileManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Paths.h"

namespace platform {

Error Error::fromErrno(int code) { return Error{code, std::strerror(code)}; }

// False comes only from mkdir, so errno then still tells the caller why. An existing folder also
// gives false, with EEXIST, and keeps its mode.
bool makePrivateFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) return false;
    // The umask may have taken more than the mode says, or less under umask 000.
    ::chmod(path.c_str(), 0700);
    return true;
}

// Creates the path one level at a time: /a/b tries /a, then /a/b. The error pointer must not be
// null.
bool makePrivateFolders(const std::string& path, int* error) {
    std::filesystem::path made;
    for (const auto& part : std::filesystem::path(path).lexically_normal()) {
        made /= part;
        if (part.empty() || part == "/") continue;
        if (makePrivateFolder(made.string())) continue;
        // A level that exists already is no failure; whether the result is really a folder is
        // settled by the stat below.
        if (errno != EEXIST) {
            *error = errno;
            return false;
        }
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *error = ENOTDIR;
        return false;
    }
    return true;
}

FileManager& FileManager::defaultManager() {
    static auto* m = new FileManager;
    return *m;
}

bool FileManager::fileExistsAtPath(const std::string& path) const { return fileExistsAtPath(path, nullptr); }

// stat follows links, so a dangling link counts as missing. isDirectory is left untouched when
// nothing is found.
bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
    struct stat st {};
    if (::stat(mapSystemPath(path).c_str(), &st) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileManager::isSymbolicLinkAtPath(const std::string& path) const {
    struct stat st {};
    return ::lstat(mapSystemPath(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool FileManager::removeItemAtPath(const std::string& path, Error* error) const {
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link can still be removed. The check
    // is needed because remove_all reports no error for a missing path.
    std::filesystem::path p(mapSystemPath(path));
    // remove_all never follows a symbolic link: the link itself goes.
    if (!std::filesystem::exists(std::filesystem::symlink_status(p, ec))) {
        if (error) *error = Error::fromErrno(ENOENT);
        return false;
    }
    std::filesystem::remove_all(p, ec);
    if (ec) {
        if (error) *error = Error::fromErrno(ec.value());
        return false;
    }
    return true;
}

bool FileManager::moveItemAtPath(const std::string& from, const std::string& to, Error* error) const {
    std::string dst = mapSystemPath(to);
    struct stat st {};
    // lstat makes even a dangling link count as occupying the destination, which rename would
    // otherwise replace.
    if (::lstat(dst.c_str(), &st) == 0) {  // like the platform: never replaces what is there
        if (error) *error = Error::fromErrno(EEXIST);
        return false;
    }
    // rename does not copy between file systems; such a move fails with EXDEV.
    if (::rename(mapSystemPath(from).c_str(), dst.c_str()) != 0) {
        if (error) *error = Error::fromErrno(errno);
        return false;
    }
    return true;
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error) const {
    const std::filesystem::path p(mapSystemPath(path));
    int code = 0;
    if (withIntermediateDirectories) {
        if (!makePrivateFolders(p.string(), &code)) {
            if (error) *error = Error::fromErrno(code);
            return false;
        }
        return true;
    }
    if (!makePrivateFolder(p.string())) {
        if (error) *error = Error::fromErrno(errno);
        return false;
    }
    return true;
}

bool FileManager::createFileAtPath(const std::string& path, const std::string& contents) const {
    // O_NOFOLLOW makes the open fail if the last component is a symbolic link. An existing file is
    // emptied and also gets mode 0600 below.
    int fd = ::open(mapSystemPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    // The umask may have taken the owner's own bits: the file must open again for writing.
    ::fchmod(fd, 0600);
    size_t done = 0;
    bool ok = true;
    // write may take only part of the data, so each round continues after the bytes already
    // written. After a failure the partial file stays in place.
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) ok = false;
    return ok;
}

std::optional<FileHandle> FileHandle::forReadingAtPath(const std::string& path) {
    int fd = ::open(mapSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    // A directory opens for reading without error and would fail only at the first read, so it is
    // refused here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return FileHandle(fd);
}

// Neither creates nor empties the file: writing starts at offset 0 over the old bytes, and
// truncateAtCurrentOffset drops what remains. A directory already fails to open for writing.
std::optional<FileHandle> FileHandle::forWritingAtPath(const std::string& path) {
    int fd = ::open(mapSystemPath(path).c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return FileHandle(fd);
}

// The source gives up its descriptor, so only one destructor closes it.
FileHandle::FileHandle(FileHandle&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
    // Without this check, assigning a handle to itself would close its own descriptor.
    if (this != &other) {
        closeFile();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}
FileHandle::~FileHandle() { closeFile(); }

// A read error ends the loop like the end of the file, so the caller gets the bytes read so far.
std::string FileHandle::readDataToEndOfFile() {
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::string FileHandle::readDataOfLength(size_t length) {
    std::string out;
    char buf[65536];
    while (out.size() < length) {
        // Asks for no more than is still missing: for 100000 bytes, at most 65536 first, and 34464
        // after a full read. The result is shorter only at the end of the file or on an error.
        ssize_t n = ::read(fd_, buf, std::min(sizeof buf, length - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// False may come after some bytes have been written, with the offset moved past them.
bool FileHandle::writeData(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileHandle::truncateAtCurrentOffset() {
    // Seeking by zero only reports the offset. After 10 bytes written from the start of a 25-byte
    // file, the file is cut to 10.
    off_t pos = ::lseek(fd_, 0, SEEK_CUR);
    return pos >= 0 && ::ftruncate(fd_, pos) == 0;
}

void FileHandle::closeFile() {
    if (fd_ >= 0) ::close(fd_);
    // Resetting to -1 makes a second call, or the destructor after it, do nothing.
    fd_ = -1;
}

}  // namespace platform
