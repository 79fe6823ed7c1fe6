#include "engine/request_reader.h"

#include "engine/base/exceptions.h"
#include "engine/base64.h"
#include "engine/strings.h"
#include "engine/text_utils.h"
#include "engine/uri.h"

void DecodeParams(const std::string& text, TStringList& params) {
    params.Clear();
    if (text.empty()) return;
    std::size_t start = 0;
    while (true) {
        std::size_t amp = text.find('&', start);
        std::string piece =
            text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Plus signs become blanks before decoding, so an encoded %2B stays a plus sign.
        for (char& c : piece)
            if (c == '+') c = ' ';
        params.Add(PercentDecode(piece));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
}

TIdRequestHead TIdRequestReader::ReadRequestHead() {
    TIdRequestHead head;
    head.RequestLine = FInput.ReadLine();
    std::string line = head.RequestLine;
    const std::size_t lastSpace = line.rfind(' ');
    if (lastSpace == std::string::npos) throw EIdHTTPErrorParsingCommand();
    head.Version = line.substr(lastSpace + 1);
    line.erase(lastSpace);
    const std::size_t firstSpace = line.find(' ');
    head.Method = UpperCase(line.substr(0, firstSpace));
    if (firstSpace != std::string::npos) head.Target = line.substr(firstSpace + 1);
    return head;
}

void TIdRequestReader::SkipHeader() {
    TStringList ignored;
    FInput.ReadHeaderLines(ignored);
}

void TIdRequestReader::ReadRequest(const TIdRequestHead& head, TIdHTTPRequestInfo& request) {
    request.RequestLine = head.RequestLine;
    request.RequestMethod = head.Method;
    ReadHeader(request);
    ReadCredentials(request);
    DecodeTarget(head, request);
    ReadEntity(request);
}

void TIdRequestReader::ReadHeader(TIdHTTPRequestInfo& request) {
    request.HeaderLines.Clear();
    FInput.ReadHeaderLines(request.HeaderLines);
    request.ParseHeaderLines();
}

void TIdRequestReader::ReadCredentials(TIdHTTPRequestInfo& request) {
    std::string authorization = request.HeaderLines.ValueOf("Authorization");
    request.HasCredentials = !authorization.empty();
    if (!request.HasCredentials) return;
    const std::string scheme = TakeToken(authorization, " ");
    if (!SameText(scheme, "Basic")) throw EIdHTTPUnsupportedAuthorisationScheme();
    const std::string decoded = DecodeBase64(authorization);
    const std::size_t colon = decoded.find(':');
    request.CredentialUser = decoded.substr(0, colon);
    request.CredentialPassword =
        colon == std::string::npos ? std::string() : decoded.substr(colon + 1);
}

void TIdRequestReader::DecodeTarget(const TIdRequestHead& head, TIdHTTPRequestInfo& request) {
    std::string target = head.Target;
    const std::size_t question = target.find('?');
    if (question != std::string::npos) {
        request.QueryText = target.substr(question + 1);
        target.erase(question);
    } else {
        request.QueryText.clear();
    }
    request.ProtocolVersion = head.Version;
    if (target == "*") {
        request.RequestPath = target;
        return;
    }
    const TIdURI uri(target);
    request.RequestPath =
        PercentDecode(uri.PathPart) + PercentDecode(uri.DocumentPart) + uri.ParamPart;
    if (!uri.HostPart.empty() && request.Host.empty()) request.Host = uri.HostPart;
}

void TIdRequestReader::ReadEntity(TIdHTTPRequestInfo& request) {
    request.BodyStream.reset();
    if (MakeBodyStream) MakeBodyStream(request.BodyStream);
    const bool ownStream = !request.BodyStream;
    if (ownStream) request.BodyStream = std::make_unique<TStringStream>();
    if (request.ContentLength() > 0)
        FInput.ReadIntoStream(*request.BodyStream, request.ContentLength());
    else if (request.RequestMethod == "POST" && !request.ContentLengthPresent)
        FInput.ReadIntoStream(*request.BodyStream, -1);
    if (auto* text = dynamic_cast<TStringStream*>(request.BodyStream.get())) {
        request.FormText = text->DataString();
        request.RawParamText = request.FormText;
    }
    if (ownStream) request.BodyStream.reset();

    if (!request.QueryText.empty())
        request.RawParamText = request.RawParamText.empty()
                                   ? request.QueryText
                                   : request.RawParamText + "&" + request.QueryText;
    if (ParseParams) {
        if (LowerCase(request.ContentType) == "application/x-www-form-urlencoded")
            DecodeParams(request.RawParamText, request.ParamList);
        else
            DecodeParams(request.QueryText, request.ParamList);
    }
}
