#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "upload/cgi_layer.h"

namespace upload {

enum class TMethodType { mtAny, mtGet, mtPut, mtPost, mtHead };

using TActionEvent =
    std::function<void(void* sender, TWebRequest& request, TWebResponse& response, bool& handled)>;

struct TWebActionItem {
    bool Default = false;
    TMethodType MethodType = TMethodType::mtAny;
    std::string PathInfo;
    TActionEvent OnAction;
};

// The web module of the upload program: stores the files of a multipart/form-data POST below
// "upload/" and answers with an HTML report of the parts it received. The body is read in
// pieces as it comes, each file part written to its file as it arrives and each field kept up
// to a bound, so a request of any size takes a small, fixed amount of memory.
class TwmUpload {
  public:
    TwmUpload();

    // Runs the action for the request. The module's only action is its default one, which
    // answers whatever the method and path.
    void Dispatch(TWebRequest& request, TWebResponse& response);

    void WebModule1WebActionItem1Action(void* sender, TWebRequest& request, TWebResponse& response,
                                        bool& handled);

    TWebActionItem waiUpload;
    // Hears, once per request, that a file was stored on a nearly full file
    // system (the program writes it to standard error, which the server logs).
    std::function<void(const std::string& text)> OnWarning;
};

// Cuts the next part off a multipart body. source must begin with delimiter ("--" + boundary);
// headers gets the part's header lines as name=value, data the part's bytes and rest the body
// from the next delimiter on. data and rest point into source, so a body is never copied.
// A memo shared by the calls over one body keeps the splitting of a whole body linear.
// All three stay empty when source does not begin with the delimiter, begins with the closing
// delimiter, or holds no closing delimiter at all.
// Where a caller's earlier call saw the closing delimiter of the same body.
struct TSplitMemo {
    const char* FClosing = nullptr;
};

void SplitNextPart(std::string_view delimiter, std::string_view source,
                   std::vector<std::string>& headers, std::string_view& data,
                   std::string_view& rest, TSplitMemo* memo = nullptr);

// The text after the last back slash, slash or colon: a client's path reduced to a file name.
std::string_view LastPathComponent(std::string_view name);

// Serves one CGI request with the module: builds the request from environment and reader,
// dispatches it and writes the answer. Returns the process exit code.
int RunCGIApplication(TwmUpload& module, const TEnvironment& environment, const TReader& reader,
                      const TWriter& writer);

}  // namespace upload
