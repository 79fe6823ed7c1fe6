#include "engine/uri.h"

#include "engine/strings.h"
#include "engine/text_utils.h"

namespace {

struct TSplit {
    std::string Directory, Document, Params;
};

// The query starts at the first "?", or at the first "=" for targets that carry
// parameters without one; the directory ends at the last "/" before it.
TSplit SplitPath(const std::string& text) {
    TSplit split;
    std::size_t q = Pos("?", text);
    if (q == 0) q = Pos("=", text);
    std::size_t s = FindLast("/", text, q > 0 ? static_cast<long>(q) : -1);
    split.Directory = text.substr(0, s);
    std::string document;
    if (q == 0) {
        document = text;
    } else {
        document = text.substr(0, q - 1);
        split.Params = text.substr(q - 1);
    }
    split.Document = document.size() > s ? document.substr(s) : std::string();
    return split;
}

}  // namespace

TIdURI::TIdURI(std::string_view text) {
    std::string uri(text);
    for (char& c : uri)
        if (c == '\\') c = '/';
    std::size_t schemeEnd = uri.find("://");
    if (schemeEnd != std::string::npos) {
        SchemePart = uri.substr(0, schemeEnd);
        std::string rest = uri.substr(schemeEnd + 3);
        std::string authority = TakeToken(rest, "/");
        std::size_t at = authority.find('@');
        if (at != std::string::npos) {
            std::string userInfo = authority.substr(0, at);
            authority.erase(0, at + 1);
            UserPart = TakeToken(userInfo, ":");
            PasswordPart = UserPart.empty() ? std::string() : userInfo;
        }
        HostPart = TakeToken(authority, ":");
        PortPart = authority;
        TSplit split = SplitPath(rest);
        PathPart = "/" + split.Directory;
        ParamPart = split.Params;
        std::string document = split.Document;
        DocumentPart = TakeToken(document, "#");
        FragmentPart = document;
    } else {
        TSplit split = SplitPath(uri);
        PathPart = split.Directory;
        DocumentPart = split.Document;
        ParamPart = split.Params;
    }
    if (FragmentPart.empty()) {
        std::string params = ParamPart;
        ParamPart = TakeToken(params, "#");
        FragmentPart = params;
    }
}
