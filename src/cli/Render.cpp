// Render.cpp: the subcommands render and batch: the composition of the main window's "作成"
// and its direct save, for one string or for every line of a list on parallel workers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "app/ColorNames.h"
#include "app/Composition.h"
#include "app/TextInput.h"
#include "cli/Commands.h"
#include "png/KTZPNG.h"

namespace {

constexpr int kProgressBarWidth = 30;

// The picture over white as a PNG without alpha.
void SavePreviewPicture(const std::string& FileName, TABitmap& Composition, bool MMX) {
    TBitmap picture;
    RenderPreview(Composition, picture, MMX);
    TKTZPNG png;
    png.Assign(&picture);
    png.AlphaChannel = false;
    png.SaveToFile(FileName);
}

// One rendering exactly as the window's direct save makes it; each call has its own fonts
// and bitmaps, so calls on different threads share nothing.
void RenderOne(const std::string& Text, const std::string& Output, const std::string& Preview,
               const RenderSettings& Settings) {
    const std::unique_ptr<TABitmap> composition = ComposeRendering(Text, Settings);
    SaveComposition(Output, *composition);
    if (!Preview.empty()) SavePreviewPicture(Preview, *composition, Settings.MMX);
}

struct BatchLine {
    std::size_t Number = 0;  // 1-based line number in the list
    std::string Text;
    bool TooLong = false;  // the line passed kMaxListLine; Text is empty
};

// The longest line of a list, far above any title; a longer one is an error on its line.
constexpr std::size_t kMaxListLine = 64 * 1024;
constexpr std::size_t kListBufferSize = 64 * 1024;

// Lines of a file handle, each at most kMaxListLine bytes. A positional reader keeps its own
// offset (a regular file may be read by two of them); any other reads on from where the
// handle stands (a pipe, a terminal).
class LineReader {
public:
    enum class Result { Line, TooLong, End, Failed };

    // Start: where a positional reader begins.
    LineReader(int Handle, bool Positional, off_t Start)
        : fd_(Handle), positional_(Positional), buffer_(kListBufferSize), offset_(Start) {}

    // The next line without its LF. TooLong as soon as a line passes kMaxListLine; the rest
    // of that line is skipped by the next call. Failed: a read error (see Error()).
    Result Next(std::string& Line) {
        Line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == end_ && !Fill()) {
                if (error_ != 0) return Result::Failed;
                skipping_ = false;
                return any ? Result::Line : Result::End;
            }
            const char* start = buffer_.data() + pos_;
            const auto* lineFeed = static_cast<const char*>(std::memchr(start, '\n', end_ - pos_));
            const std::size_t n = lineFeed ? static_cast<std::size_t>(lineFeed - start) : end_ - pos_;
            pos_ += n + (lineFeed ? 1 : 0);
            if (skipping_) {
                skipping_ = lineFeed == nullptr;
                continue;
            }
            any = true;
            if (Line.size() + n > kMaxListLine) {
                Line.clear();
                skipping_ = lineFeed == nullptr;
                return Result::TooLong;
            }
            Line.append(start, n);
            if (lineFeed) return Result::Line;
        }
    }

    int Error() const { return error_; }

private:
    bool Fill() {
        for (;;) {
            const ssize_t n = positional_ ? ::pread(fd_, buffer_.data(), buffer_.size(), offset_)
                                          : ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            if (n <= 0) return false;
            offset_ += n;
            pos_ = 0;
            end_ = static_cast<std::size_t>(n);
            return true;
        }
    }

    int fd_;
    bool positional_;
    std::vector<char> buffer_;
    off_t offset_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    int error_ = 0;
    bool skipping_ = false;
};

// The list, read once and line by line as the workers ask, so that a long list is never held
// whole and a pipe serves as well as a file; "-" is standard input.
class BatchList {
public:
    explicit BatchList(const std::string& FileName) : name_(FileName == "-" ? "standard input" : FileName) {
        if (FileName != "-") {
            fd_ = ::open(FileName.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd_ < 0) throw EFOpenError(FileName, std::strerror(errno));
        }
        struct stat st {};
        regular_ = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
        // Standard input may have been read from already: the list is what is left.
        if (regular_) start_ = std::max<off_t>(::lseek(fd_, 0, SEEK_CUR), 0);
        reader_.emplace(fd_, regular_, start_);
    }
    ~BatchList() {
        if (fd_ != STDIN_FILENO) ::close(fd_);
    }
    BatchList(const BatchList&) = delete;
    BatchList& operator=(const BatchList&) = delete;

    // The lines that will become images, for the progress bar; known only for a regular
    // file, which a reader of its own counts without moving the list's own reading.
    std::optional<std::size_t> CountJobs() const {
        if (!regular_) return std::nullopt;
        LineReader counter(fd_, true, start_);
        std::size_t count = 0;
        std::string line;
        for (LineReader::Result r;
             (r = counter.Next(line)) == LineReader::Result::Line || r == LineReader::Result::TooLong;)
            count += (r == LineReader::Result::TooLong || (!line.empty() && line != "\r")) ? 1u : 0u;
        return count;
    }

    // The next non-empty line with its number; false at the end of the list or when it
    // could not be read on (see ThrowIfUnread).
    bool Next(BatchLine& Job) {
        std::lock_guard<std::mutex> guard(lock_);
        for (;;) {
            const LineReader::Result r = reader_->Next(Job.Text);
            if (r == LineReader::Result::End || r == LineReader::Result::Failed) return false;
            ++lineNumber_;
            Job.Number = lineNumber_;
            Job.TooLong = r == LineReader::Result::TooLong;
            if (Job.TooLong) return true;
            if (!Job.Text.empty() && Job.Text.back() == '\r') Job.Text.pop_back();
            if (!Job.Text.empty()) return true;
        }
    }

    // Raises the read error that ended the list early, if one did.
    void ThrowIfUnread() {
        std::lock_guard<std::mutex> guard(lock_);
        if (reader_->Error() != 0) throw ReadFailure(name_, reader_->Error());
    }

private:
    std::string name_;
    int fd_ = STDIN_FILENO;
    bool regular_ = false;
    off_t start_ = 0;
    std::mutex lock_;  // guards reader_ and lineNumber_
    std::optional<LineReader> reader_;
    std::size_t lineNumber_ = 0;
};

std::string NumberedName(std::size_t LineNumber, const char* Suffix) {
    char name[48];
    std::snprintf(name, sizeof name, "%04zu%s.png", LineNumber, Suffix);
    return name;
}

// The shared state of a batch run; every member is touched under Lock only.
class BatchReport {
public:
    // Total: the number of jobs, when known beforehand.
    explicit BatchReport(std::optional<std::size_t> Total) : total_(Total), bar_(isatty(STDERR_FILENO) == 1) {
        Draw();
    }

    void Done() {
        std::lock_guard<std::mutex> guard(lock_);
        ++done_;
        Draw();
    }

    void Failed(std::size_t LineNumber, const std::string& Message) {
        std::lock_guard<std::mutex> guard(lock_);
        ++done_;
        ++failed_;
        if (bar_) std::cerr << "\r\033[K";
        std::cerr << "solvina batch: line " << LineNumber << ": " << Message << "\n";
        Draw();
    }

    // One line that is no line's failure (the run goes on).
    void Warn(const std::string& Message) {
        std::lock_guard<std::mutex> guard(lock_);
        if (bar_) std::cerr << "\r\033[K";
        std::cerr << "solvina batch: " << Message << "\n";
        Draw();
    }

    std::size_t FailedCount() {
        std::lock_guard<std::mutex> guard(lock_);
        if (bar_) std::cerr << "\n";
        return failed_;
    }

private:
    void Draw() {
        if (!bar_) return;
        if (!total_) {
            std::cerr << "\r" << done_ << " done" << std::flush;
            return;
        }
        const std::size_t total = *total_;
        const std::size_t filled = total == 0 ? kProgressBarWidth : done_ * kProgressBarWidth / total;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kProgressBarWidth - filled, '.') << "] "
                  << done_ << "/" << total << std::flush;
    }

    std::mutex lock_;
    std::optional<std::size_t> total_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    bool bar_;
};

// True when both names lead to one file: the same path once made absolute and normal, or
// (when both exist) one file reached through links.
bool SameFile(const std::string& A, const std::string& B) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path a = fs::absolute(A, ec).lexically_normal();
    const fs::path b = fs::absolute(B, ec).lexically_normal();
    if (a == b) return true;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

void RequireRenderText(const std::string& Text) {
    const TTextCheck check = CheckRenderText(Text);
    if (check.Fault == TTextFault::NotUtf8) throw Exception(check.Message);
    if (check.Fault == TTextFault::ControlCharacter) throw UsageError(check.Message);
}

std::string WithoutLineEnd(const std::string& Text) {
    std::string line = Text;
    if (line.ends_with("\r\n"))
        line.resize(line.size() - 2);
    else if (line.ends_with('\n'))
        line.pop_back();
    return line;
}

TColor ColorOrUsageError(const std::string& Text, const std::string& Name) {
    const auto color = ParseColorText(Text);
    if (!color) throw UsageError(Name + ": unknown colour \"" + Text + "\" (use #RRGGBB or a colour name)");
    return *color;
}

std::unique_ptr<TABitmap> ComposeRendering(const std::string& Text, const RenderSettings& Settings,
                                           int64_t MaxPixels) {
    RequireRenderText(Text);
    const TFont font = MakeRenderingFont(MakeMainWindowFont(), Settings.SizeText, Settings.Color);
    if (MaxPixels > 0) {
        const TPoint size = ComposedSize(Text, font);
        const int64_t pixels = CheckedMul(static_cast<int64_t>(size.x), static_cast<int64_t>(size.y));
        if (pixels > MaxPixels)
            throw ResultTooLarge("the image would be " + std::to_string(size.x) + " x " +
                                 std::to_string(size.y) + " pixels, more than " + std::to_string(MaxPixels));
    }
    return ComposeTextImage(Text, font, Settings.MMX);
}

int RunRender(const std::string& Text, const std::string& Output, const std::string& Preview,
              const RenderSettings& Settings) {
    if (!Preview.empty() && SameFile(Output, Preview))
        throw UsageError("the output and the preview are the same file \"" + Output + "\"");
    RenderOne(WithoutLineEnd(Text), Output, Preview, Settings);
    return kExitOk;
}

int RunBatch(const std::string& ListFile, const std::string& Folder, std::size_t Jobs, bool Preview,
             const RenderSettings& Settings) {
    BatchList list(ListFile);
    const std::optional<std::size_t> total = list.CountJobs();
    std::error_code ec;
    std::filesystem::create_directories(Folder, ec);
    if (ec) throw EDirCreateError(Folder, ec.message());

    BatchReport report(total);
    // A failure outside a line's rendering (no memory even to read the list on or to report
    // a line) ends its worker, as an exception must not leave a thread; the others go on, and
    // the first such failure is raised once they have all ended.
    std::mutex failureLock;
    std::exception_ptr failure;
    auto worker = [&] {
        try {
            BatchLine job;
            while (list.Next(job)) {
                if (job.TooLong) {
                    report.Failed(job.Number,
                                  "the line is longer than " + std::to_string(kMaxListLine) + " bytes");
                    continue;
                }
                try {
                    const std::string base = Folder + "/";
                    RenderOne(job.Text, base + NumberedName(job.Number, ""),
                              Preview ? base + NumberedName(job.Number, "-preview") : std::string(),
                              Settings);
                    report.Done();
                } catch (const std::exception& e) {
                    report.Failed(job.Number, ErrorDisplayText(e));
                }
            }
        } catch (...) {
            std::lock_guard<std::mutex> guard(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    // The calling thread is always a worker. A thread that cannot be started (a process or
    // memory limit) leaves the run to those that did, with one warning; the workers started
    // are joined however this ends.
    std::vector<std::jthread> workers;
    const std::size_t count = total ? std::min(Jobs, std::max<std::size_t>(*total, 1)) : Jobs;
    const auto fewer = [&](const std::string& Reason) {
        report.Warn(std::to_string(workers.size() + 1) + " of " + std::to_string(count) +
                    " workers started (" + Reason + ")");
    };
    for (std::size_t i = 1; i < count; ++i) {
        try {
            workers.emplace_back(worker);
        } catch (const std::system_error& e) {
            fewer(e.code().message());
            break;
        } catch (const std::bad_alloc&) {
            fewer("Out of memory");
            break;
        }
    }
    worker();
    workers.clear();
    if (failure) std::rethrow_exception(failure);
    const bool allRendered = report.FailedCount() == 0;
    list.ThrowIfUnread();
    return allRendered ? kExitOk : kExitBadInput;
}
