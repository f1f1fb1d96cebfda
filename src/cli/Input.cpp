// Input.cpp: the inputs of info and recode that cannot be read in place. The PNG reader
// sizes its input by seeking, which standard input, a pipe or a device cannot do, so these
// are read whole into memory first; a regular file is read where it lies.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/Commands.h"
#include "platform/SysUtils.h"

namespace {

constexpr std::size_t kInputChunk = 64 * 1024;

}  // namespace

EStreamError ReadFailure(const std::string& FileName, int Error) {
    return EStreamError("Cannot read file \"" + FileName + "\". " + std::strerror(Error));
}

std::unique_ptr<TMemoryStream> ReadUnseekableInput(const std::string& FileName) {
    int fd = STDIN_FILENO;
    if (FileName != "-") {
        fd = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw EFOpenError(FileName, std::strerror(errno));
    }
    struct CloseGuard {
        int Fd;
        ~CloseGuard() {
            if (Fd != STDIN_FILENO) ::close(Fd);
        }
    } guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
        if (FileName != "-") return nullptr;  // read in place (a folder gets its own error there)
    }
    auto memory = std::make_unique<TMemoryStream>();
    std::vector<char> chunk(kInputChunk);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReadFailure(FileName, errno);
        if (n == 0) break;
        memory->WriteBuffer(chunk.data(), n);
    }
    memory->SetPosition(0);
    return memory;
}
