#pragma once

#include <string>
#include <string_view>

#include "server/request_record.h"

// The text in single quotes as a POSIX shell reads it back unchanged: every
// quote inside becomes '\''.
std::string ShellQuoted(std::string_view text);

// A curl command that sends the recorded request again to baseUrl
// ("http://localhost:8080"): its method, target as sent (--path-as-is keeps
// "." and ".." segments), header lines and body, every value quoted for the
// shell. Credentials never go into it (the Authorization header lines are
// left out; a Basic one becomes "-u USER:PASSWORD" with a comment saying the
// password is a placeholder), nor does Content-Length, which curl works out
// itself. Every byte outside printable ASCII is written as \xHH in $'...', so
// pasting the command into a terminal sends no control byte. A body
// that was cut or holds a NUL byte cannot be given on a command line; a
// comment at the end says so.
std::string CurlCommand(const TRequestRecord& record, std::string_view baseUrl);
