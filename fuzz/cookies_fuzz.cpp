// Set-Cookie texts through every cookie class, and the Cookie header values of a request.
#include "engine/cookies.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::string text(input.Next());

    TIdNetscapeCookie netscape;
    netscape.ParseCookieText(text);
    netscape.BuildCookieText();
    netscape.ParseCookieText(text);  // the same text again is not parsed twice
    TIdCookieRFC2109 rfc;
    rfc.ParseCookieText(text);
    rfc.BuildCookieText();
    TIdServerCookie server;
    server.ParseCookieText(text);
    server.ServerCookieText();

    TStringList values;
    while (!input.Empty()) values.Add(std::string(input.Next()));
    values.Add(text);
    TIdServerCookies cookies;
    ParseRequestCookies(values, cookies);
    for (int i = 0; i < cookies.Count(); ++i) {
        TIdCookieRFC2109* cookie = cookies.CookieAt(i);
        cookies.IndexOfCookie(0, cookie->CookieName);
        cookie->BuildCookieText();
    }
    cookies.Delete(0);
    return 0;
}
