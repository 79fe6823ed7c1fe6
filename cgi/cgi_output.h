#pragma once

#include <string>
#include <string_view>

#include "engine/text_list.h"

// A CGI program's output split into what the response takes from it.
struct TCGIOutput {
    // Whether CR LF CR LF was found. Without it the output is not used at all:
    // the response only gets the content type "text/html".
    bool HeaderFound = false;
    std::string ContentType = "text/html";
    // From the first three characters of the "Status" line; 200 when they are
    // missing or not a status code; 302 whenever Location is set.
    int StatusCode = 200;
    std::string HeaderText;  // the header lines, each ended by CR LF
    std::string Location;
    TStringList CustomHeaders;  // every header line, as written
    std::string Body;           // the bytes after CR LF CR LF, unchanged
};

TCGIOutput SplitCGIOutput(std::string_view text);
