// Comments: the PNG comment as the command-line tool reports it and passes it on.
#pragma once

#include <string>

// The decoder ends every comment it reads with CR LF; this is the comment without that end.
std::string LoadedComment(const std::string& Comment);
