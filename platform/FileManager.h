// Files and folders. Every path goes through mapSystemPath, so the product platform's
// system locations resolve inside the system root.
#pragma once

#include <optional>
#include <string>

namespace platform {

struct Error {
    int code = 0;             // errno
    std::string description;  // the platform's localized description
    static Error fromErrno(int code);
};

// Makes one folder, closed to everybody else (0700) whatever the umask. False with errno
// when it cannot be made (EEXIST: something is in its place already).
bool makePrivateFolder(const std::string& path);

// Makes the folder and every missing folder above it, each new one closed to everybody else
// (0700) whatever the umask; those already there stay as they are. False with *error
// (errno) when that fails or the path is no folder.
bool makePrivateFolders(const std::string& path, int* error);

class FileManager {
public:
    static FileManager& defaultManager();

    bool fileExistsAtPath(const std::string& path) const;
    bool fileExistsAtPath(const std::string& path, bool* isDirectory) const;
    bool isSymbolicLinkAtPath(const std::string& path) const;
    // Removes a file, a link or a whole folder tree (links are removed, never followed).
    bool removeItemAtPath(const std::string& path, Error* error = nullptr) const;
    bool moveItemAtPath(const std::string& from, const std::string& to, Error* error = nullptr) const;
    bool createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error = nullptr) const;
    // Folders the program makes for itself are its own: 0700, whatever the umask.
    // Creates (or empties) a regular file holding contents (a new one 0600); false when that fails.
    bool createFileAtPath(const std::string& path, const std::string& contents = {}) const;
};

class FileHandle {
public:
    static std::optional<FileHandle> forReadingAtPath(const std::string& path);
    static std::optional<FileHandle> forWritingAtPath(const std::string& path);  // at offset 0, no truncation
    FileHandle(FileHandle&& other) noexcept;
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle();

    std::string readDataToEndOfFile();
    std::string readDataOfLength(size_t length);  // at most length bytes, fewer at the end
    bool writeData(const std::string& bytes);
    bool truncateAtCurrentOffset();
    void closeFile();

private:
    explicit FileHandle(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace platform
