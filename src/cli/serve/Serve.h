// Serve: the subcommand serve, the command-line tool as a web service: GET /render.png and
// POST /render answer with the file render writes, beside /healthz, /metrics and optionally
// the web page's files. Every input and every client has a bound (see ServeSettings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace CLI {
class App;
}

struct ServeSettings {
    std::string Listen = "127.0.0.1:8080";
    std::size_t Threads = 0;  // render workers; 0: one per core it may run on
    std::size_t Queue = 64;   // renders waiting for a worker before 503
    std::size_t CacheMb = 64;
    std::string Site;  // the web page's files, served at /
    int Dpi = 96;
    std::size_t MaxText = 1024;         // bytes of the text
    int MaxSize = 1000;                 // points, either sign
    int64_t MaxPixels = 16'000'000;     // pixels of the image
    std::size_t MaxRequestLine = 8192;  // bytes of the request line
    std::size_t MaxHeaders = 16384;     // bytes of the header fields
    std::size_t MaxBody = 16384;        // bytes of a POST body
    double ReadTimeout = 10;            // seconds for a whole request (and an idle connection)
    double WriteTimeout = 10;           // seconds for a whole response
    std::size_t MaxConnections = 1024;
};

// The options of serve, on Command.
void AddServeOptions(CLI::App& Command, ServeSettings& Settings);

// Serves until SIGTERM or SIGINT, then finishes the requests in flight; 0 after a clean stop.
int RunServe(const ServeSettings& Settings);
