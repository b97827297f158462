/*
 * Turns errno values into failure numbers and throws them as RunTimeFailure, with
 * raise_errno_failure mapping the number and adding the system's message before raise_failure
 * throws.
 */
#include "platform/failures.h"

#include <cerrno>
#include <cstring>

#include "platform/console.h"

namespace brelon::platform {

int failure_number_for_errno(int error_number) {
    switch (error_number) {
        case ENOENT:
            return failure::file_not_found;
        case EACCES:
        case EPERM:
        case EROFS:
            return failure::permission_denied;
        case EISDIR:
            return failure::path_file_access_error;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return failure::path_not_found;
        case EMFILE:
        case ENFILE:
            return failure::too_many_files;
        case ENOMEM:
            return failure::out_of_memory;
        // Whatever is not listed lands here, ENOSPC and EIO included, so the mapping has an answer
        // for every errno.
        default:
            return failure::device_io_error;
    }
}

std::string error_type_text(int number) {
    return "Error type:" + console_number_text(number) + " has occurred.";
}

void raise_failure(int number, const std::string& what) {
    throw RunTimeFailure(number, what);
}

void raise_errno_failure(int error_number, const std::string& what) {
    // With ENOENT and "opening A" the exception carries 53 and "opening A: " followed by the
    // system's text.
    raise_failure(failure_number_for_errno(error_number),
                  what + ": " + std::strerror(error_number));
}

}  // namespace brelon::platform
