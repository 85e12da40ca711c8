// The factor files of the selected inversion: the factor values saved before the kernel
// overwrites them in place and restored afterwards.
//
// One file holds the values of one array (lnz or unz) as one sequential record: a 4-byte
// signed little-endian length marker, the data bytes (IEEE doubles in storage order, a
// complex value as its real and imaginary part), the same marker again. Data of more than
// 2^31 - 1 bytes are written as consecutive subrecords, each framed by its own two markers
// (each subrecord but the last holds the largest whole number of values that fits).
//
// Safety: the file is opened with O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC and mode 0600
// (a symlink at the name is refused, not followed; anything but a regular file is refused);
// the byte count and a checksum of the data are kept in memory and checked when the values
// are read back, so a file changed in between is never taken for the factor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vdx::selinv {

// What the writer remembers of one file.
struct SavedValues {
  std::string path;            // absolute path of the file (for the removal)
  std::uint64_t file_bytes = 0;
  std::uint64_t checksum = 0;
};

// Outcomes (0 on success).
inline constexpr int file_cannot_create = 1;
inline constexpr int file_write_failed = 2;
inline constexpr int file_cannot_open = 3;
inline constexpr int file_read_failed = 4;   // short file, wrong size or wrong markers
inline constexpr int file_data_changed = 5;  // the checksum of the data differs

// Writes count doubles to the file `name` in the working directory. On failure no file of
// this call is left behind (a file that was not ours, such as a refused symlink, is kept).
int write_values(const char* name, const double* values, std::size_t count, SavedValues& saved) noexcept;
// Reads the file back into values (count doubles) and checks it against `saved`. On failure
// values may hold part of the file.
int read_values(const SavedValues& saved, double* values, std::size_t count) noexcept;
// Removes the file when it is there (a symlink put in its place is removed, never followed).
void remove_values_file(const std::string& path) noexcept;

// The checksum of a byte range (64-bit; any change of a word changes it with near certainty).
std::uint64_t values_checksum(const double* values, std::size_t count) noexcept;

namespace testing {
// Data bytes of one subrecord (default 2^31 - 8, the largest multiple of 8 below 2^31);
// a smaller value lets a test see the subrecord framing on a small factor. 0 restores it.
void set_subrecord_bytes(std::uint64_t bytes) noexcept;
}  // namespace testing

}  // namespace vdx::selinv
