// ServeInputs: what the web service reads from a request before it renders: the query of
// GET /render.png, the JSON object of POST /render, If-None-Match, and the types of the site's
// files. Every reader is strict and gives a one-line reason for what it refuses.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A request the service refuses as bad input (400), with its one-line reason.
class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The inputs of one rendering, as the request gave them.
struct RenderRequest {
    std::string Text;
    bool HasText = false;
    std::string Color = "black";  // the command line's default
    std::string Size = "48";      // read by the size rule
    bool Portable = false;
    bool Versioned = false;  // the URL carried v=
};

// %XX (and '+' as a space when PlusIsSpace, as in a query) decoded; BadRequest for a '%'
// not followed by two hex digits.
std::string PercentDecode(std::string_view Text, bool PlusIsSpace = true);

// The query of GET /render.png: text, color, size, portable (1/0, true/false) and v (any
// value). BadRequest for an unknown or repeated name or a bad value.
RenderRequest ParseRenderQuery(std::string_view Query);

// The body of POST /render: one JSON object with "text", "color", "size" (string or
// integer) and "portable" (boolean); BadRequest for anything else.
RenderRequest ParseRenderJson(std::string_view Body);

// Whether an If-None-Match value matches ETag (weak comparison: W/ is ignored; "*" matches).
bool IfNoneMatchMatches(std::string_view Header, std::string_view ETag);

// The Content-Type of a site file by its extension (application/octet-stream when unknown).
std::string ContentTypeOf(std::string_view Path);
