#pragma once

#include <string>
#include <string_view>

#include "engine/header_list.h"
#include "engine/text_list.h"

// A CGI program's output split into what the response takes from it.
struct TCGIOutput {
    // Whether an empty line ended a header block. Without one the output is
    // not used at all: the response only gets the content type "text/html".
    bool HeaderFound = false;
    // The child's own Content-Type value, else "text/html": the answer carries
    // exactly one Content-Type line.
    std::string ContentType = "text/html";
    // From the first three characters of the "Status" value; 200 when they are
    // missing or not a status code; 302 whenever Location is set, unless the
    // split keeps a script's own status beside its Location.
    int StatusCode = 200;
    std::string Location;
    // The header lines as written, split as a text list splits the header
    // block, without the Status and Content-Type lines (the response writes
    // those itself from StatusCode and ContentType) and without the framing
    // lines Content-Length, Transfer-Encoding and Connection: the answer
    // writer frames the body, whose length it knows.
    TIdHeaderList CustomHeaders;
    // The value of the program's own Content-Length line, if it wrote one.
    std::string DeclaredLength;
    std::string Body;  // the bytes after the empty line, unchanged
};

// Where a CGI header block ends: at its first empty line, each line ending in
// LF with or without a CR before it (a program that prints its header with
// "\n" is as right as one that prints "\r\n"). Returns the length of the
// header lines, their last line end included, and sets bodyStart to the first
// byte after the empty line; npos when the text holds no empty line.
std::size_t FindCGIHeaderEnd(std::string_view text, std::size_t& bodyStart);

// What a status line beside Location becomes: 302 whatever the script said,
// or the script's own status, 302 only when it gave none (what PHP
// applications expect: a 201 or 301 with the new resource's address).
enum class TCGILocationStatus { Always302, KeepsOwn };

TCGIOutput SplitCGIOutput(std::string_view text,
                          TCGILocationStatus location = TCGILocationStatus::Always302);
// The same split, taking the text over (it is left empty): the body keeps the
// text's own buffer when it is the larger part, so a large download is never
// copied. An lvalue string takes the view form above and stays as it was.
TCGIOutput SplitCGIOutput(std::string&& text,
                          TCGILocationStatus location = TCGILocationStatus::Always302);
inline TCGIOutput SplitCGIOutput(const char* text,
                                 TCGILocationStatus location = TCGILocationStatus::Always302) {
    return SplitCGIOutput(std::string_view(text), location);
}
