// Commands: the subcommands of the command-line tool solvina, each a plain function from
// parsed options to an exit status. Errors of the core reach the caller as exceptions;
// UsageError marks a value the arguments should not have held (exit status 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/Types.h"

inline constexpr int kExitOk = 0;
inline constexpr int kExitBadInput = 1;
inline constexpr int kExitBadUsage = 2;

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What render and batch share: the inputs of the main window.
struct RenderSettings {
    std::string SizeText = "48";  // read exactly as the size box is read
    TColor Color = 0;             // the swatch starts black
    bool MMX = false;
};

class TABitmap;

// A rendering whose image would pass a caller's limit on pixels.
class ResultTooLarge : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One line break at the end of a text is the end of the line, not part of the text: Text
// without it.
std::string WithoutLineEnd(const std::string& Text);

// The text rule of a rendering (CheckRenderText) as the command line answers it: Exception
// when Text is not UTF-8, UsageError when it holds a control character.
void RequireRenderText(const std::string& Text);

// The colour a value of the option or parameter Name gives; UsageError with the message of an
// unknown one, after Name.
TColor ColorOrUsageError(const std::string& Text, const std::string& Name = "--color");

// The composition that render saves: Text checked as above, drawn with Settings.
// MaxPixels > 0: ResultTooLarge before any pixel is allocated when the image would be larger.
std::unique_ptr<TABitmap> ComposeRendering(const std::string& Text, const RenderSettings& Settings,
                                           int64_t MaxPixels = 0);

// render TEXT -o FILE [--preview FILE]
int RunRender(const std::string& Text, const std::string& Output, const std::string& Preview,
              const RenderSettings& Settings);

// batch LIST -d DIR [-j N] [--preview]: one image per non-empty line, NNNN.png after the line
// number (and NNNN-preview.png with Preview).
int RunBatch(const std::string& ListFile, const std::string& Folder, std::size_t Jobs, bool Preview,
             const RenderSettings& Settings);

// The whole of an input that cannot be read by seeking ("-" for standard input, a pipe, a
// device), in memory at position 0; nullptr for a file that can be read in place. Only its
// first eight bytes when they are not the PNG signature. EFOpenError when it cannot be
// opened; ReadFailure with EFBIG ("File too large") past TBitmap::StorageLimit() bytes.
std::unique_ptr<TMemoryStream> ReadUnseekableInput(const std::string& FileName);

// Cannot read file "NAME". REASON: an input that failed part-way (Error is an errno value).
EStreamError ReadFailure(const std::string& FileName, int Error);

class TKTZPNG;

// A load that ended with no image is the decoder's read error (EKTZPNG), for info and recode
// alike: a file without pixels is no picture.
void RequireLoadedImage(const TKTZPNG& Png);

// info FILE [--json]
int RunInfo(const std::string& FileName, bool Json);

struct RecodeSettings {
    int FilterType = -1;        // -1 keeps the loaded (default) filter
    int CompressionLevel = -2;  // -2 keeps the loaded (default) level
    bool Interlace = false;     // true: Adam7
    bool Grey = false;          // true: grey samples
};

// recode IN OUT [--filter 0-5] [--level 0-9] [--interlace] [--grey]
int RunRecode(const std::string& Input, const std::string& Output, const RecodeSettings& Settings);
