// Render.cpp: the subcommands render and batch: the composition of the main window's "作成"
// and its direct save, for one string or for every line of a list on parallel workers.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/Composition.h"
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
    if (!IsValidUtf8(Text)) throw Exception("the text is not valid UTF-8");
    const TFont font = MakeRenderingFont(MakeMainWindowFont(), Settings.SizeText, Settings.Color);
    const std::unique_ptr<TABitmap> composition = ComposeTextImage(Text, font, Settings.MMX);
    SaveComposition(Output, *composition);
    if (!Preview.empty()) SavePreviewPicture(Preview, *composition, Settings.MMX);
}

struct BatchLine {
    std::size_t Number = 0;  // 1-based line number in the list
    std::string Text;
};

// The list, read line by line as the workers ask, so that a long list is never held whole.
class BatchList {
public:
    explicit BatchList(const std::string& FileName) : fileName_(FileName), in_(FileName, std::ios::binary) {
        if (!in_) throw EFOpenError(FileName, "cannot be read");
    }

    // The lines that will become images (a first pass over the file, for the progress bar).
    std::size_t CountJobs() {
        std::ifstream in(fileName_, std::ios::binary);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);)
            count += (line.empty() || line == "\r") ? 0 : 1;
        return count;
    }

    // The next non-empty line with its number; false at the end of the list.
    bool Next(BatchLine& Job) {
        std::lock_guard<std::mutex> guard(lock_);
        while (std::getline(in_, Job.Text)) {
            ++lineNumber_;
            if (!Job.Text.empty() && Job.Text.back() == '\r') Job.Text.pop_back();
            if (Job.Text.empty()) continue;
            Job.Number = lineNumber_;
            return true;
        }
        return false;
    }

private:
    std::string fileName_;
    std::mutex lock_;  // guards in_ and lineNumber_
    std::ifstream in_;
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
    explicit BatchReport(std::size_t Total) : total_(Total), bar_(isatty(STDERR_FILENO) == 1) { Draw(); }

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

    std::size_t FailedCount() {
        std::lock_guard<std::mutex> guard(lock_);
        if (bar_) std::cerr << "\n";
        return failed_;
    }

private:
    void Draw() {
        if (!bar_) return;
        const std::size_t filled = total_ == 0 ? kProgressBarWidth : done_ * kProgressBarWidth / total_;
        std::cerr << "\r[" << std::string(filled, '#') << std::string(kProgressBarWidth - filled, '.') << "] "
                  << done_ << "/" << total_ << std::flush;
    }

    std::mutex lock_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::size_t failed_ = 0;
    bool bar_;
};

}  // namespace

int RunRender(const std::string& Text, const std::string& Output, const std::string& Preview,
              const RenderSettings& Settings) {
    RenderOne(Text, Output, Preview, Settings);
    return kExitOk;
}

int RunBatch(const std::string& ListFile, const std::string& Folder, std::size_t Jobs, bool Preview,
             const RenderSettings& Settings) {
    BatchList list(ListFile);
    const std::size_t total = list.CountJobs();
    std::error_code ec;
    std::filesystem::create_directories(Folder, ec);
    if (ec) throw EFCreateError(Folder, ec.message());

    BatchReport report(total);
    auto worker = [&] {
        BatchLine job;
        while (list.Next(job)) {
            const std::string base = Folder + "/";
            try {
                RenderOne(job.Text, base + NumberedName(job.Number, ""),
                          Preview ? base + NumberedName(job.Number, "-preview") : std::string(), Settings);
                report.Done();
            } catch (const std::exception& e) {
                report.Failed(job.Number, ErrorDisplayText(e));
            }
        }
    };
    std::vector<std::thread> workers;
    const std::size_t count = std::min(Jobs, std::max<std::size_t>(total, 1));
    for (std::size_t i = 1; i < count; ++i) workers.emplace_back(worker);
    worker();
    for (auto& t : workers) t.join();
    return report.FailedCount() == 0 ? kExitOk : kExitBadInput;
}

bool IsValidUtf8(const std::string& Text) {
    // Lead byte pattern, its payload bits, the continuation bytes and the least value that
    // needs this many (anything below is an overlong form).
    struct Form {
        unsigned char Mask, Lead, Payload;
        int More;
        uint32_t Least;
    };
    constexpr Form kForms[] = {{0xE0, 0xC0, 0x1F, 1, 0x80}, {0xF0, 0xE0, 0x0F, 2, 0x800}, {0xF8, 0xF0, 0x07, 3, 0x10000}};
    const auto* p = reinterpret_cast<const unsigned char*>(Text.data());
    const auto* end = p + Text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80) continue;
        const Form* form = nullptr;
        for (const auto& f : kForms)
            if ((lead & f.Mask) == f.Lead) form = &f;
        if (form == nullptr || end - p < form->More) return false;
        uint32_t cp = lead & form->Payload;
        for (int k = 0; k < form->More; ++k, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        if (cp < form->Least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    return true;
}
