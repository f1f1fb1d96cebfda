// Comments.cpp: see Comments.h.
#include "cli/Comments.h"

#include <string_view>

// Drops one CR LF pair from the end, so "a\r\n" gives "a", while a lone "\n" or "\r" stays.
std::string LoadedComment(const std::string& Comment) {
    constexpr std::string_view kLineEnd = "\r\n";
    if (Comment.size() >= kLineEnd.size() &&
        Comment.compare(Comment.size() - kLineEnd.size(), kLineEnd.size(), kLineEnd) == 0)
        return Comment.substr(0, Comment.size() - kLineEnd.size());
    return Comment;
}
