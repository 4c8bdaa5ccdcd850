#include "byte_source.h"

#include "image_reading.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one read into the buffer asks for.  A frame's bytes go straight
// into the frame instead.
constexpr std::size_t read_size = std::size_t{64} << 10;

// One read into the buffer's end; false where the input ends.
bool read_more(byte_source& in, std::size_t at_least)
{
    if (in.at > 0 && in.at == in.buffer.size()) {
        in.buffer.clear();
        in.at = 0;
    } else if (in.at > read_size) {
        in.buffer.erase(in.buffer.begin(), in.buffer.begin() + static_cast<std::ptrdiff_t>(in.at));
        in.at = 0;
    }
    const std::size_t had = in.buffer.size();
    in.buffer.resize(had + std::max(at_least, read_size));
    for (;;) {
        const ssize_t got = ::read(in.fd, in.buffer.data() + had, in.buffer.size() - had);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            in.buffer.resize(had);
            errno = error;
            throw read_failure();
        }
        in.buffer.resize(had + static_cast<std::size_t>(got));
        return got > 0;
    }
}

} // namespace

std::span<const std::uint8_t> peek(byte_source& in, std::size_t count)
{
    for (std::size_t have = in.buffer.size() - in.at; have < count && read_more(in, count - have);)
        have = in.buffer.size() - in.at;
    return std::span<const std::uint8_t>(in.buffer).subspan(in.at, std::min(count, in.buffer.size() - in.at));
}

std::span<const std::uint8_t> available(byte_source& in)
{
    if (in.at == in.buffer.size())
        read_more(in, 1);
    return std::span<const std::uint8_t>(in.buffer).subspan(in.at);
}

void skip(byte_source& in, std::size_t count) { in.at += std::min(count, in.buffer.size() - in.at); }

int next_byte(byte_source& in)
{
    if (in.at == in.buffer.size() && !read_more(in, 1))
        return end_of_input;
    return in.buffer[in.at++];
}

std::size_t take(byte_source& in, std::uint8_t* to, std::size_t count)
{
    const std::size_t buffered = std::min(count, in.buffer.size() - in.at);
    std::memcpy(to, in.buffer.data() + in.at, buffered);
    in.at += buffered;
    // The rest straight from the input, a large frame's bytes without a copy.
    std::size_t done = buffered;
    while (done < count) {
        const ssize_t got = ::read(in.fd, to + done, std::min<std::size_t>(count - done, std::size_t{1} << 30));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw read_failure();
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::optional<std::uint64_t> bytes_left(const byte_source& in)
{
    struct stat file {};
    // Files of /proc and some FUSE ones report no size whatever they hold:
    // read to their end, as a pipe is.  A truly empty one gives no byte and
    // is refused as empty all the same.
    if (::fstat(in.fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_size == 0)
        return std::nullopt;
    const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
    if (at < 0)
        return std::nullopt;
    const std::uint64_t unread = file.st_size > at ? static_cast<std::uint64_t>(file.st_size - at) : 0;
    return unread + (in.buffer.size() - in.at);
}
