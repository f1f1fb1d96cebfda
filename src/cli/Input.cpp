// Input.cpp: the inputs of info and recode that cannot be read in place. The PNG reader
// sizes its input by seeking, which standard input, a pipe or a device cannot do, so these
// are read whole into memory first; a regular file is read where it lies. Such an input may
// never end (/dev/zero, a stuck writer), so what is held is bounded: reading stops after
// eight bytes that are not the PNG signature, and no more than a bitmap may hold is read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/Commands.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "png/PngFormat.h"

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
    // A PNG file larger than the largest bitmap cannot be one that decodes.
    const int64_t limit = TBitmap::StorageLimit();
    constexpr int64_t kSignatureBytes = sizeof pngformat::kSignature;
    for (;;) {
        // Up to the signature's end first, so that anything else stops after eight bytes.
        const int64_t held = memory->Size();
        const auto want =
            held < kSignatureBytes ? static_cast<std::size_t>(kSignatureBytes - held) : chunk.size();
        const ssize_t n = ::read(fd, chunk.data(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ReadFailure(FileName, errno);
        if (n == 0) break;
        if (n > limit - held) throw ReadFailure(FileName, EFBIG);
        memory->WriteBuffer(chunk.data(), n);
        if (held < kSignatureBytes && memory->Size() == kSignatureBytes &&
            std::memcmp(memory->Memory(), pngformat::kSignature, kSignatureBytes) != 0)
            break;  // not PNG: the decoder says so from these bytes
    }
    memory->SetPosition(0);
    return memory;
}
