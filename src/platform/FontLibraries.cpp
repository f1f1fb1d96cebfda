// FontLibraries: the font libraries opened on the first call of one of their functions, each
// once per process and never closed, and the table's functions forwarded to them.
#include "platform/FontLibraries.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/SysUtils.h"

namespace fontengine {

namespace {

enum class Library : size_t {
#define L(Name, Soname) Name,
    SOLVINA_FONT_LIBRARIES(L)
#undef L
};

constexpr std::array kSonames{
#define L(Name, Soname) Soname,
    SOLVINA_FONT_LIBRARIES(L)
#undef L
};

enum class Function : size_t {
#define X(Lib, Return, Name, Parameters, Arguments) Name,
    SOLVINA_FONT_FUNCTIONS(X)
#undef X
};

struct FunctionRow {
    Library Of;
    const char* Name;
};

constexpr FunctionRow kFunctions[] = {
#define X(Lib, Return, Name, Parameters, Arguments) {Library::Lib, #Name},
    SOLVINA_FONT_FUNCTIONS(X)
#undef X
};

// A library's state: opened and resolved at most once; once Tried is set, Error is empty
// when every function of it was found.
struct Opened {
    std::atomic<bool> Tried{false};
    std::once_flag Once;
    std::string Error;
};

// Never destroyed, so that the calls of exit handlers and of threads ending after main
// still find it.
Opened& StateOf(Library Which) {
    static auto* libraries = new std::array<Opened, kSonames.size()>;
    return (*libraries)[static_cast<size_t>(Which)];
}

std::array<void*, std::size(kFunctions)> addresses{};

// The loader's message for Soname ("FILE: what went wrong") as the reason alone, capitalised
// like the system's other reasons.
std::string LoaderReason(std::string_view Soname) {
    const char* text = dlerror();
    std::string reason = text ? text : "Unknown error";
    if (const size_t colon = reason.find(": ");
        colon != std::string::npos && std::string_view(reason).substr(0, colon).ends_with(Soname))
        reason.erase(0, colon + 2);
    if (!reason.empty())
        reason.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(reason.front())));
    return reason;
}

void Open(Library Which, Opened& State) {
    const char* soname = kSonames[static_cast<size_t>(Which)];
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        State.Error = LoaderReason(soname);
        return;
    }
    for (size_t i = 0; i < std::size(kFunctions); ++i) {
        if (kFunctions[i].Of != Which) continue;
        dlerror();
        addresses[i] = dlsym(handle, kFunctions[i].Name);
        if (!addresses[i]) {
            State.Error = LoaderReason(soname);
            return;
        }
    }
}

// The address of a function, its library opened first if it is not yet; EFOpenError naming
// the library when it cannot be opened or lacks one of its functions.
void* Address(Library Which, Function Name) {
    Opened& state = StateOf(Which);
    if (!state.Tried.load(std::memory_order_acquire)) {
        std::call_once(state.Once, [&] {
            Open(Which, state);
            state.Tried.store(true, std::memory_order_release);
        });
    }
    if (!state.Error.empty()) throw EFOpenError(kSonames[static_cast<size_t>(Which)], state.Error);
    return addresses[static_cast<size_t>(Name)];
}

}  // namespace

}  // namespace fontengine

// Each function of the table, with its header's signature, calling the library's own.
#define X(Lib, Return, Name, Parameters, Arguments)                                               \
    Return Name Parameters {                                                                      \
        return reinterpret_cast<decltype(&::Name)>(                                               \
            fontengine::Address(fontengine::Library::Lib, fontengine::Function::Name)) Arguments; \
    }
SOLVINA_FONT_FUNCTIONS(X)
#undef X
