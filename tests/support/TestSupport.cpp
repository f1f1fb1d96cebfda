/*
 * Gives test programs fixed fonts, throwaway folders, simple file access and ways to run work in
 * another process. An environment variable is read during static initialisation and may change how
 * the decoder inflates, with no call from a test. Reading or writing a file that cannot be opened
 * throws, while a folder that cannot be listed just yields no names. Work that needs fewer rights
 * or may crash goes through a forked child, whose text comes back over a pipe.
 */
#include "TestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/FontConfig.h"
#include "platform/Graphics.h"
#include "png/KTZZLIB.h"

namespace testsupport {

namespace {

// SOLVINA_TEST_INFLATE=loop runs a test program with the decoder's whole-stream way switched
// off, so that every decoding test also covers zlib's streaming loop on its own.
[[maybe_unused]] const bool kThroughTheLoop = [] {
    const char* way = std::getenv("SOLVINA_TEST_INFLATE");
    const bool loop = way && std::string(way) == "loop";
    // Only the exact value "loop" switches; unset or anything else leaves the decoder's default.
    if (loop) SetWholeInflate(false);
    return loop;
}();

}  // namespace

std::string PinnedLatinFontFile() { return "/usr/share/fonts/truetype/comfortaa/Comfortaa-Regular.ttf"; }

std::string PinnedJapaneseFontFile() { return "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"; }

std::vector<std::string> TableFontFiles() {
    std::vector<std::string> files;
    for (const fontengine::TableFace& face : fontengine::kTableFaces)
        files.push_back("/usr/share/fonts/" + std::string(face.Folder) + "/" + std::string(face.File));
    return files;
}

void UsePinnedFonts() { PinFonts(TableFontFiles()); }

std::string PngSuiteDir() { return SOLVINA_PNGSUITE_DIR; }

TempDir::TempDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/solvina-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the final
    // name is known only afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Restore write permission on anything a test locked, then remove the tree.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder when it is incremented, so unlocking the folder here comes
        // in time for its contents to be visited.
        if (it->is_directory(ec)) chmod(it->path().c_str(), 0700);
    }
    // The iteration does not yield the root folder itself.
    chmod(path_.c_str(), 0700);
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + Path);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream out(Path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + Path);
    out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

bool FileExists(const std::string& Path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(Path.c_str(), &st) == 0;
}

// The names come without their folder and in no particular order, so sort them before comparing.
std::vector<std::string> ListDir(const std::string& Path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Path, ec))
        names.push_back(e.path().filename().string());
    return names;
}

int RunCommand(const std::string& Command, std::string& Output) {
    Output.clear();
    FILE* pipe = popen((Command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return -1;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) Output += buffer;
    // This is a wait status, not an exit code: on Linux a command that exits with 3 gives 768, and
    // WEXITSTATUS recovers the 3.
    return pclose(pipe);
}

std::string TextFromChild(const std::function<std::string()>& Body, const std::function<bool()>& Prepare) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        ::close(fds[0]);
        // Body and Prepare work on the child's copy of memory, so changes they make to variables
        // are not seen by the test; only the text gets back. The child leaves through _exit, which
        // skips the exit handlers and stream buffers inherited from the test program.
        const std::string text = !Prepare || Prepare() ? Body() : "the child could not be prepared";
        const bool written = ::write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 2);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[512];
    // Reads until end of file, which comes only because the parent has closed its own write end.
    // Draining before waitpid matters too: a child with more text than the pipe holds would block
    // in write while the parent waited for it.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) return "the child died (signal " + std::to_string(WTERMSIG(status)) + ")";
    return text;
}

std::function<bool()> AsOrdinaryUser() {
    // TextFromChild treats an empty function as nothing to prepare.
    if (::geteuid() != 0) return {};
    // The group has to change first, because after setuid the process no longer has the right to
    // change it.
    return [] { return ::setgid(kNobodyId) == 0 && ::setuid(kNobodyId) == 0; };
}

}  // namespace testsupport
