#pragma once

#include <string>
#include <string_view>

#include "engine/header_list.h"
#include "engine/text_list.h"

// A CGI program's output split into what the response takes from it.
struct TCGIOutput {
    // Whether CR LF CR LF was found. Without it the output is not used at all:
    // the response only gets the content type "text/html".
    bool HeaderFound = false;
    // The child's own Content-Type value, else "text/html": the answer carries
    // exactly one Content-Type line.
    std::string ContentType = "text/html";
    // From the first three characters of the "Status" value; 200 when they are
    // missing or not a status code; 302 whenever Location is set.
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
    std::string Body;  // the bytes after CR LF CR LF, unchanged
};

TCGIOutput SplitCGIOutput(std::string_view text);
// The same split, taking the text over (it is left empty): the body keeps the
// text's own buffer when it is the larger part, so a large download is never
// copied. An lvalue string takes the view form above and stays as it was.
TCGIOutput SplitCGIOutput(std::string&& text);
inline TCGIOutput SplitCGIOutput(const char* text) {
    return SplitCGIOutput(std::string_view(text));
}
