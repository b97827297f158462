// Run-time failures with the system's own failure numbers, and the mapping from errno.
// A failure unwinds to the program's top level, where its ending runs.
#pragma once

#include <stdexcept>
#include <string>

namespace brelon::platform {

namespace failure {
inline constexpr int overflow = 6;
inline constexpr int out_of_memory = 7;
inline constexpr int out_of_string_space = 14;
inline constexpr int file_not_found = 53;
inline constexpr int device_io_error = 57;
inline constexpr int too_many_files = 67;
inline constexpr int permission_denied = 70;
inline constexpr int path_file_access_error = 75;
inline constexpr int path_not_found = 76;
inline constexpr int internal_error = 51;  // a failure no other number describes
}  // namespace failure

// Thrown for every run-time failure; `number` is what "Error type:" shows.
class RunTimeFailure : public std::runtime_error {
  public:
    RunTimeFailure(int number, const std::string& what)
        : std::runtime_error(what), number_(number) {}
    int number() const { return number_; }

  private:
    int number_;
};

// ENOENT 53; EACCES, EPERM, EROFS 70; EISDIR 75; ENOTDIR, ENAMETOOLONG, ELOOP 76; EMFILE,
// ENFILE 67; ENOMEM 7; every other error 57.
int failure_number_for_errno(int error_number);

// The line both programs show for a failure that ended them: "Error type: N  has occurred."
std::string error_type_text(int number);

[[noreturn]] void raise_failure(int number, const std::string& what);
// Raises the failure that `error_number` maps to; `what` names the operation.
[[noreturn]] void raise_errno_failure(int error_number, const std::string& what);

}  // namespace brelon::platform
