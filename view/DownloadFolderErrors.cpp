/*
 * Turns errno values into the Chinese text of the status line. Folder failures combine the failed
 * step with a reason, while transfer failures borrow the same reasons for disk errors and
 * otherwise blame the network.
 */
#include "view/DownloadFolderErrors.h"

#include <cerrno>

#include "words/ScreenWords.h"

namespace {
const char* reason(int code) {
    switch (code) {
        case EACCES:
        case EPERM: return words::kNoPermission;
        case ENOTDIR: return words::kNotAFolderOnThePath;
        case EROFS: return words::kReadOnlyDisk;
        case ENOSPC:
        case EDQUOT: return words::kDiskFull;
        case EEXIST: return words::kNameTaken;
        case ENOENT: return words::kNoSuchPath;
        case ENAMETOOLONG: return words::kPathTooLong;
        case ELOOP: return words::kTooManyLinks;
        case EBUSY: return words::kFolderBusy;
        case EIO: return words::kDiskError;
        // Null tells the folder text to fall back to the number: code 22 gives "系统错误（22）" after
        // the step.
        default: return nullptr;
    }
}
}  // namespace

std::string downloadFolderErrorText(DownloadFolderStep step, int code) {
    std::string text = step == DownloadFolderStep::Create ? words::kFolderNotCreated : words::kFolderNotRemoved;
    const char* why = reason(code);
    return text + (why ? why : words::kSystemErrorBefore + std::to_string(code) + words::kSystemErrorAfter);
}

// Only the disk's own failures are named; any other failure of a transfer is the network's.
const char* transferFailureText(int64_t writeError) {
    // The switch sees the full 64-bit value, so only a matched errno is narrowed to int, and each
    // one listed has a reason.
    switch (writeError) {
        case ENOSPC:
        case EDQUOT:
        case EROFS:
        case EIO: return reason(static_cast<int>(writeError));
        default: return words::kNetworkFailure;
    }
}
