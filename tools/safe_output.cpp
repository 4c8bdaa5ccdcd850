#include "safe_output.h"

#include "ending_signals.h"
#include "messages.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

output_file::~output_file()
{
    if (fd >= 0 && fd != STDOUT_FILENO)
        ::close(fd);
    if (!temporary.empty()) {
        ::unlink(temporary.c_str());
        name_temporary("");
    }
}

namespace {

std::string folder_of(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Names tried for a temporary file before giving up: another run's
// leftovers take a few at most.
constexpr int temporary_name_attempts = 100;

// A name in `folder` that no file has yet, short whatever the target's
// name: the folder's own name is the only long part.
std::string temporary_name(const std::string& folder, int attempt)
{
    return folder + "/.rgb2ycbcr-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
}

// The first name for which `create(name)` succeeds, named for the signal
// handler; names taken already are passed over, any other failure ends the
// search.  Empty, with errno set, where none was had.
template <class Create>
std::string claim_temporary_name(const std::string& folder, Create create)
{
    for (int attempt = 0; attempt < temporary_name_attempts; ++attempt) {
        const std::string name = temporary_name(folder, attempt);
        name_temporary(name);
        if (create(name))
            return name;
        name_temporary("");
        if (errno != EEXIST)
            break;
    }
    return "";
}

// The temporary file is anonymous (O_TMPFILE) where the file system has
// that, so that nothing is left however the process ends before it is
// complete; elsewhere it has a short name that a signal removes.
void create_temporary(output_file& out, const struct stat* existing)
{
    out.fd = ::open(out.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (out.fd < 0 || ::access("/proc/self/fd", X_OK) != 0) {
        if (out.fd >= 0)
            ::close(out.fd);
        out.temporary = claim_temporary_name(out.folder, [&](const std::string& name) {
            out.fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return out.fd >= 0;
        });
        if (out.fd < 0)
            fail_with_errno(out.name, "cannot create");
    }
    // The file replaced keeps its owner and group where this process may
    // give them, and its permission bits, but never setuid or setgid on
    // new content.  A new file has the mode that the umask leaves.
    mode_t mode;
    if (existing) {
        if (::fchown(out.fd, existing->st_uid, existing->st_gid) != 0 && errno != EPERM)
            fail_with_errno(out.name, "cannot write");
        mode = existing->st_mode & 0777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(out.fd, mode) != 0)
        fail_with_errno(out.name, "cannot write");
}

// Whether an output is the input itself: the same file (a regular one, a
// FIFO, which would feed on its own output, or any other) by any name or
// link, or the same device.  A socket is the exception: what is written to
// it never comes back as input.
bool same_as_input(const struct stat& output, const struct stat* input)
{
    if (!input)
        return false;
    const bool block = S_ISBLK(output.st_mode) && S_ISBLK(input->st_mode);
    const bool character = S_ISCHR(output.st_mode) && S_ISCHR(input->st_mode);
    if ((block || character) && output.st_rdev == input->st_rdev)
        return true;
    return !S_ISSOCK(output.st_mode) && output.st_dev == input->st_dev && output.st_ino == input->st_ino;
}

// The file that a chain of symbolic links ends at, followed a link at a
// time (realpath would fail under a working folder past PATH_MAX): the
// file to replace, and the folder for its temporary file.  Refused where
// the name reached is not the file that opening `path` reaches, as for a
// link of /proc that names a file out of this process's view.
std::string file_behind_links(const std::string& path, const struct stat& reached)
{
    std::string at = path;
    for (int hops = 0;; ++hops) {
        struct stat link {};
        if (::lstat(at.c_str(), &link) != 0)
            fail_with_errno(path, "cannot resolve the symbolic link");
        if (!S_ISLNK(link.st_mode))
            break;
        if (hops == 40) {
            errno = ELOOP;
            fail_with_errno(path, "cannot open");
        }
        std::vector<char> target(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size())
            fail_with_errno(path, "cannot resolve the symbolic link");
        const std::string next(target.data(), static_cast<std::size_t>(length));
        at = next.front() == '/' ? next : folder_of(at) + "/" + next;
    }
    struct stat found {};
    if (::stat(at.c_str(), &found) != 0 || found.st_dev != reached.st_dev || found.st_ino != reached.st_ino)
        throw failure{path, "not replacing a file that its symbolic link does not name"};
    return at;
}

} // namespace

void open_output(output_file& out, const std::string& path, const struct stat* input)
{
    out.name = path;
    if (path == "-") {
        // Standard output opened on the input, for reading and writing or
        // for appending, would overwrite it or feed on itself.
        struct stat standard {};
        if (::fstat(STDOUT_FILENO, &standard) == 0 && same_as_input(standard, input))
            throw failure{shown(path, true), "is the input file"};
        out.fd = STDOUT_FILENO;
        return;
    }
    struct stat existing {
    }, link{};
    if (::stat(path.c_str(), &existing) != 0) {
        const int error = errno;
        if (error == ELOOP) // a loop of links, refused as cp refuses it
            fail_with_errno(path, "cannot open");
        if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            throw failure{path, "not writing through a dangling symbolic link"};
        errno = error;
        out.replacing = true;
        out.target = path;
        out.folder = folder_of(path);
        create_temporary(out, nullptr);
        return;
    }
    if (same_as_input(existing, input))
        throw failure{
            path, S_ISBLK(existing.st_mode) || S_ISCHR(existing.st_mode) ? "is the input device" : "is the input file"};
    if (!S_ISREG(existing.st_mode)) {
        // A terminal must not become the controlling one of a process
        // that has none.
        out.fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (out.fd < 0)
            fail_with_errno(path, "cannot open");
        return;
    }
    // Through a symbolic link, the file it names is the one replaced.
    out.replacing = true;
    out.target = file_behind_links(path, existing);
    out.folder = folder_of(out.target);
    create_temporary(out, &existing);
}

void write_all(output_file& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(out.fd, bytes, size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            throw failure{shown(out.name, true),
                          std::string("cannot write: ") + std::strerror(wrote < 0 ? errno : EIO)};
        bytes += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
}

// Puts a complete replacement in its place: on disk first, then under the
// target's name, then the folder's entry on disk too, so that a crash
// right after success keeps the new file.
void finish_output(output_file& out)
{
    if (!out.replacing) {
        if (out.fd != STDOUT_FILENO && ::close(std::exchange(out.fd, -1)) != 0)
            fail_with_errno(out.name, "cannot write");
        return;
    }
    if (::fsync(out.fd) != 0)
        fail_with_errno(out.name, "cannot write");
    if (out.temporary.empty()) { // anonymous: link it under a short name first
        const std::string descriptor = "/proc/self/fd/" + std::to_string(out.fd);
        out.temporary = claim_temporary_name(out.folder, [&](const std::string& name) {
            return ::linkat(AT_FDCWD, descriptor.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        });
        if (out.temporary.empty())
            fail_with_errno(out.name, "cannot create");
    }
    if (::close(std::exchange(out.fd, -1)) != 0)
        fail_with_errno(out.name, "cannot write");
    if (::rename(out.temporary.c_str(), out.target.c_str()) != 0)
        fail_with_errno(out.name, "cannot replace");
    out.temporary.clear();
    name_temporary("");
    const int folder = ::open(out.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder); // a file system that cannot sync a folder keeps the rename all the same
        ::close(folder);
    }
}
