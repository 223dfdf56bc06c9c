#include "output_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "rtl/signals.h"

namespace app {

namespace {

// mkstemp's template for a temporary file beside `path`, named after it.
std::vector<char> TemporaryBeside(const std::string& path)
{
    std::string name = path + ".XXXXXX";
    std::vector<char> temporary(name.begin(), name.end());
    temporary.push_back('\0');
    return temporary;
}

}  // namespace

std::string CheckWritable(const std::string& path)
{
    // rename() would refuse to put a file in a folder's place.
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return std::strerror(EISDIR);
    // A signal between the probe's creation and its removal would leave it behind.
    rtl::SignalsHeld signals;
    std::vector<char> probe = TemporaryBeside(path);
    int fd = mkstemp(probe.data());
    if (fd < 0) return std::strerror(errno);
    close(fd);
    unlink(probe.data());
    return "";
}

std::string WriteWholeFile(const std::string& path, const std::string& text)
{
    // A signal between the temporary file's creation and its rename would leave the file behind.
    rtl::SignalsHeld signals;
    std::vector<char> temporary = TemporaryBeside(path);
    int fd = mkstemp(temporary.data());
    if (fd < 0) return std::strerror(errno);
    // mkstemp makes the file for its owner alone; the record is as readable as any other file.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    int error = written == text.size() ? 0 : errno ? errno : EIO;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.data(), path.c_str()) != 0) error = errno;
    if (error != 0) unlink(temporary.data());
    return error ? std::strerror(error) : "";
}

}  // namespace app
