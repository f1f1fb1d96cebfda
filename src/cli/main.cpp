// main.cpp: the command-line tool solvina: arguments in, one call of a subcommand, the
// exit status out (0 done, 1 bad input, 2 bad usage), failures as one line on stderr.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/ColorNames.h"
#include "app/Composition.h"
#include "cli/Commands.h"
#include "cli/serve/Serve.h"
#include "imaging/ABitmap.h"
#include "platform/Graphics.h"
#include "platform/SysUtils.h"
#include "png/KTZPNG.h"

namespace {

constexpr int kDefaultDpi = 96;
constexpr int kMaxDpi = 100'000;
constexpr std::size_t kMaxJobs = 256;

// The allocator of a short process: a rendering frees its bitmaps, buffers and the deflate
// state and allocates ones of about the same size again. Left at glibc's defaults, the blocks
// above the mmap threshold are unmapped on free and the top of the heap is given back, so every
// new one is faulted in again page by page. Blocks up to 64 MiB come from the heap, which grows
// 4 MiB at a time and keeps up to 256 MiB of free top: freed storage is reused. Larger blocks
// (an image whose header claims a huge size) stay mappings that cost address space, not
// resident memory, until their pages are written.
// Measured on their own (A/B taking turns, pinned to one core), these settings change a
// render, a decode and a batch of 200 lines by 0.5 to 7 %, within the runs' spread; they stay
// because the huge pages below need them: the blocks of a run must come from the heap.
constexpr int kMmapThreshold = 64 << 20;
constexpr int kTrimThreshold = 256 << 20;
constexpr int kTopPad = 4 << 20;

void TuneAllocator() {
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
    mallopt(M_TOP_PAD, kTopPad);
}

// A rendering touches a few MiB of fresh heap, and even the decoding of a small picture a few
// hundred KiB: grow the heap by that much at once and ask for transparent huge pages on its
// whole 2 MiB blocks, so that first touches fault in 2 MiB at a time instead of 4 KiB. The
// heap is the allocator's break-grown space, which ends at the break. Its free top is then
// moved up to the first whole block by a filler that is kept and never written: the filler
// costs address space only, and the run's storage comes from the huge pages.
// This leans on glibc's heap layout, and earns it (A/B taking turns, pinned to one core,
// medians of 80 runs, transparent huge pages on madvise): render "Hello World" 3.2 ms against
// 3.7 ms without it (14 %), info of a 7.5 KB picture 1.00 against 1.10 ms (9 %), recode of
// it 2.08 against 2.23 ms (7 %); on a 4096 x 4096 decode (240 ms) and a batch of 200 lines
// (500 ms) it is within 1 %.
constexpr uintptr_t kHugePage = 2 << 20;

void* heapFiller = nullptr;

void UseHugePagesForHeap() {
    void* volatile block = std::malloc(kTopPad);  // volatile: the pair must not be optimised away
    const auto at = reinterpret_cast<uintptr_t>(static_cast<void*>(block));
    const auto brk = reinterpret_cast<uintptr_t>(sbrk(0));
    const auto heapSize = static_cast<uintptr_t>(mallinfo2().arena);
    std::free(block);
    const uintptr_t heapStart = brk - heapSize;
    const uintptr_t begin = (heapStart + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = brk & ~(kHugePage - 1);
    if (heapSize == 0 || heapSize > brk || at < heapStart || at >= brk || begin >= end)
        return;  // the block did not come from the break-grown heap
    // Only advice: the heap works the same when the kernel declines.
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    // The freed block went back to the free top, which starts at its header.
    if (at < begin) {
        heapFiller = std::malloc(begin - at);           // with its own header: up to begin exactly
        if (heapFiller != static_cast<void*>(block)) {  // served from elsewhere: no use
            std::free(heapFiller);
            heapFiller = nullptr;
        }
    }
}

// One line for stderr: CLI11's texts may carry newlines.
std::string OneLine(std::string Text) {
    for (char& c : Text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
    return Text;
}

struct CommonRenderOptions {
    std::string Size = "48";
    std::string Color = "black";
    int Dpi = kDefaultDpi;
    bool Portable = false;

    void AddTo(CLI::App& Command) {
        Command.add_option("--size", Size, "point size, read like the size box (48 when not a number)")
            ->capture_default_str();
        std::string names;
        for (const auto& n : KnownColorNames()) names += (names.empty() ? "" : ", ") + n;
        Command.add_option("--color", Color, "text colour: #RRGGBB or one of " + names)
            ->capture_default_str();
        Command.add_option("--dpi", Dpi, "pixels per inch of the point size")
            ->check(CLI::Range(1, kMaxDpi))
            ->capture_default_str();
        Command.add_flag("--portable", Portable, "use the portable routines instead of the MMX ones");
    }

    // Start-up of a rendering: the resolution before any font, the fonts, the PNG class, the
    // routine choice.
    RenderSettings StartUp() const {
        const TColor color = ColorOrUsageError(Color);
        UseHugePagesForHeap();
        SetPixelsPerInch(Dpi);
        InitFonts();
        RegisterKTZPNG();
        UseMMX = Portable ? false : CPUHasMMX();
        RenderSettings settings;
        settings.SizeText = Size;
        settings.Color = color;
        settings.MMX = UseMMX;
        return settings;
    }
};

// The rule for an argument that looks like an option, shown by --help and told with every
// unknown option.
constexpr char kDashRule[] = "a TEXT or FILE that starts with \"-\" goes after \"--\"";

// The arguments as CLI11 parses them (last first), checked before it sees them, as CLI11
// alone would take "-hello" for -h (help) with "ello" and "-x" for an extra argument it
// reports only after the missing TEXT:
// - an option that neither the program nor its subcommand has is a usage error that names
//   it; -h and --help ask for help only as they are, and a number such as -48 is a value;
// - the first argument that is neither an option nor a subcommand names an unknown
//   subcommand;
// - "--NAME=" with nothing after the "=" gives the option an empty value (CLI11 would take
//   the next argument as its value);
// - nothing after "--" is looked at.
// Command is set to the subcommand's name once it is met.
std::vector<std::string> CheckedArguments(CLI::App& App, int argc, char** argv, std::string& Command) {
    std::vector<std::string> args;
    CLI::App* scope = &App;
    const auto unknown = [](const std::string& Argument) {
        return UsageError("unknown option \"" + Argument + "\" (" + kDashRule + ")");
    };
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        std::string name, value;
        if (CLI::detail::split_long(arg, name, value)) {
            const CLI::Option* option = scope->get_option_no_throw("--" + name);
            if (option == nullptr || (option == scope->get_help_ptr() && arg != "--help")) throw unknown(arg);
            args.push_back(arg);
            if (option->get_items_expected_max() == 0) continue;  // a flag
            if (arg.find('=') != std::string::npos) {
                if (value.empty()) {
                    args.back() = "--" + name;
                    args.emplace_back();
                }
            } else if (i + 1 < argc) {
                args.emplace_back(argv[++i]);  // its value, whatever it looks like
            }
            continue;
        }
        if (CLI::detail::split_short(arg, name, value) && !(name[0] >= '0' && name[0] <= '9')) {
            const CLI::Option* option = scope->get_option_no_throw("-" + name);
            // No short flag here can be joined with another: a flag is only itself.
            if (option == nullptr || (option->get_items_expected_max() == 0 && !value.empty()))
                throw unknown(arg);
            args.push_back(arg);
            if (option->get_items_expected_max() > 0 && value.empty() && i + 1 < argc)
                args.emplace_back(argv[++i]);
            continue;
        }
        if (scope == &App) {
            std::string names;
            for (CLI::App* sub : App.get_subcommands([](CLI::App*) { return true; })) {
                if (sub->check_name(arg)) scope = sub;
                names += (names.empty() ? "" : ", ") + sub->get_name();
            }
            if (scope == &App) throw UsageError("unknown subcommand \"" + arg + "\" (one of " + names + ")");
            Command = scope->get_name();
        }
        args.push_back(arg);
    }
    for (; i < argc; ++i) args.emplace_back(argv[i]);
    std::reverse(args.begin(), args.end());
    return args;
}

// "-" (standard input) or an existing file.
const CLI::Validator kFileOrStandardInput(
    [](std::string& Name) -> std::string { return Name == "-" ? std::string() : CLI::ExistingFile(Name); },
    "FILE or -");

// The subcommand's report must reach standard output whole: a closed pipe or a full disk
// there is an error like any other.
void FlushStandardOutput() {
    std::cout.flush();
    if (!std::cout)
        throw EWriteError("Cannot write to standard output. " + std::string(std::strerror(errno)));
}

// The values of every subcommand's options, and the subcommands themselves.
struct Arguments {
    CommonRenderOptions RenderOptions;
    std::string Text, Output, Preview;

    CommonRenderOptions BatchOptions;
    std::string ListFile, Folder;
    std::size_t Jobs = std::max(1u, std::thread::hardware_concurrency());
    bool BatchPreview = false;

    std::string InfoFile;
    bool Json = false;

    std::string RecodeIn, RecodeOut;
    RecodeSettings Recode;

    ServeSettings Serve;

    CLI::App *RenderCommand = nullptr, *BatchCommand = nullptr, *InfoCommand = nullptr,
             *RecodeCommand = nullptr, *ServeCommand = nullptr;
};

void AddRender(CLI::App& App, Arguments& A) {
    CLI::App* render = A.RenderCommand =
        App.add_subcommand("render", "render TEXT into a PNG file with alpha");
    render->add_option("TEXT", A.Text, "the string (UTF-8)")->required();
    render->add_option("-o,--output", A.Output, "the PNG file to write")->required();
    render->add_option("--preview", A.Preview, "also write the picture over white to this PNG file");
    A.RenderOptions.AddTo(*render);
}

void AddBatch(CLI::App& App, Arguments& A) {
    CLI::App* batch = A.BatchCommand =
        App.add_subcommand("batch", "render every non-empty line of a list, NNNN.png after the line number");
    batch->add_option("LIST", A.ListFile, "text file, one string per line (UTF-8); - for standard input")
        ->required()
        ->check(kFileOrStandardInput);
    batch->add_option("-d,--dir", A.Folder, "folder for the images (created when missing)")->required();
    batch->add_option("-j,--jobs", A.Jobs, "parallel workers")->check(CLI::Range(std::size_t{1}, kMaxJobs));
    batch->add_flag("--preview", A.BatchPreview, "also write NNNN-preview.png, the picture over white");
    A.BatchOptions.AddTo(*batch);
}

void AddInfoAndRecode(CLI::App& App, Arguments& A) {
    CLI::App* info = A.InfoCommand =
        App.add_subcommand("info", "show what the PNG decoder reads from a file, and its chunks");
    info->add_option("FILE", A.InfoFile, "PNG file; - for standard input")->required();
    info->add_flag("--json", A.Json, "print the same as JSON");

    CLI::App* recode = A.RecodeCommand =
        App.add_subcommand("recode", "load a PNG and save it again, keeping its pixels and transparency");
    recode->add_option("IN", A.RecodeIn, "PNG file to read; - for standard input")->required();
    recode->add_option("OUT", A.RecodeOut, "PNG file to write")->required();
    recode
        ->add_option("--filter", A.Recode.FilterType,
                     "row filter: 0 adaptive, 1 None, 2 Sub, 3 Up, 4 Average, 5 Paeth")
        ->check(CLI::Range(0, 5));
    recode->add_option("--level", A.Recode.CompressionLevel, "zlib level")->check(CLI::Range(0, 9));
    recode->add_flag("--interlace", A.Recode.Interlace, "save with Adam7 interlacing");
    recode->add_flag("--grey,--gray", A.Recode.Grey, "save grey samples");
}

void AddSubcommands(CLI::App& App, Arguments& A) {
    AddRender(App, A);
    AddBatch(App, A);
    AddInfoAndRecode(App, A);
    A.ServeCommand =
        App.add_subcommand("serve", "answer HTTP requests for renderings (GET /render.png, POST /render)");
    AddServeOptions(*A.ServeCommand, A.Serve);

    const std::string footer = std::string("Options come first; ") + kDashRule +
                               ",\nwhich ends them: solvina render -o out.png -- -hello\n";
    App.footer(footer);
    for (CLI::App* sub : App.get_subcommands([](CLI::App*) { return true; })) sub->footer(footer);
}

// The chosen subcommand, run; its failures as one line on stderr and an exit status.
int RunChosen(Arguments& A, const std::string& Command) {
    try {
        if (*A.RenderCommand) return RunRender(A.Text, A.Output, A.Preview, A.RenderOptions.StartUp());
        if (*A.BatchCommand)
            return RunBatch(A.ListFile, A.Folder, A.Jobs, A.BatchPreview, A.BatchOptions.StartUp());
        if (*A.ServeCommand) return RunServe(A.Serve);
        UseHugePagesForHeap();
        RegisterKTZPNG();
        if (*A.InfoCommand) {
            const int status = RunInfo(A.InfoFile, A.Json);
            FlushStandardOutput();
            return status;
        }
        return RunRecode(A.RecodeIn, A.RecodeOut, A.Recode);
    } catch (const UsageError& e) {
        std::cerr << "solvina " << Command << ": " << OneLine(e.what()) << "\n";
        return kExitBadUsage;
    } catch (const std::exception& e) {
        std::cerr << "solvina " << Command << ": " << OneLine(ErrorDisplayText(e)) << "\n";
        return kExitBadInput;
    }
}

}  // namespace

int main(int argc, char** argv) {
    TuneAllocator();
    IgnoreWriteSignals();
    CLI::App app{"Solvina Text Maker: a line of text as a decorative PNG image with alpha", "solvina"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("solvina ") + SOLVINA_VERSION,
                         "print the version and exit");
    Arguments arguments;
    AddSubcommands(app, arguments);

    // Alone, the program says how it is used.
    if (argc < 2) {
        std::cerr << app.help();
        return kExitBadUsage;
    }
    std::string command;
    try {
        app.parse(CheckedArguments(app, argc, argv, command));
    } catch (const UsageError& e) {
        std::cerr << "solvina" << (command.empty() ? "" : " " + command) << ": " << OneLine(e.what()) << "\n";
        return kExitBadUsage;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);  // --help
        std::cerr << "solvina: " << OneLine(e.what()) << "\n";
        return kExitBadUsage;
    }
    return RunChosen(arguments, app.get_subcommands().front()->get_name());
}
