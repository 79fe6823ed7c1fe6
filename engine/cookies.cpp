#include "engine/cookies.h"

#include "engine/base/date_time.h"
#include "engine/base/exceptions.h"
#include "engine/http_date.h"
#include "engine/platform/clock.h"
#include "engine/strings.h"
#include "engine/text_utils.h"

namespace {

std::string Unquote(std::string text) {
    if (!text.empty() && text.front() == '"') text.erase(0, 1);
    if (!text.empty() && text.back() == '"') text.pop_back();
    return text;
}

}  // namespace

void TIdNetscapeCookie::ParseCookieText(const std::string& text) {
    if (text == LastParsedText) return;
    LastParsedText = text;

    TStringList lines;
    std::string rest = text;
    while (rest.find(';') != std::string::npos) {
        lines.Add(Trim(TakeToken(rest, ";")));
        if (rest.find(';') == std::string::npos && !rest.empty()) lines.Add(Trim(rest));
    }
    if (lines.Empty()) lines.SetText(text);

    if (lines.Empty()) {
        CookieName.clear();
        CookieValue.clear();
    } else {
        CookieName = lines.Names(0);
        const std::string& first = lines[0];
        std::size_t equals = first.find('=');
        CookieValue = equals == std::string::npos ? std::string() : first.substr(equals + 1);
        lines.Delete(0);
    }

    for (std::size_t i = 0; i < lines.Count(); ++i) {
        std::size_t equals = lines[i].find('=');
        if (equals == std::string::npos)
            lines[i] = UpperCase(lines[i]);
        else {
            std::string name = lines[i].substr(0, equals);
            lines[i] = UpperCase(name) + "=" + lines.Values(name);
        }
    }
    ApplyAttributes(lines);
}

std::string TIdNetscapeCookie::BuildCookieText() {
    std::string text = AppendCookieAttribute(CookieName, CookieValue, "");
    text = AppendCookieAttribute("path", CookiePath, text);
    if (CookieStyle == TIdCookieStyle::Netscape)
        text = AppendCookieAttribute("expires", CookieExpires, text);
    text = AppendCookieAttribute("domain", CookieDomain, text);
    if (CookieSecure) text = AppendCookieFlag("secure", text);
    if (CookieHttpOnly) text = AppendCookieFlag("HttpOnly", text);
    text = AppendCookieAttribute("SameSite", CookieSameSite, text);
    return text;
}

void TIdNetscapeCookie::AssignExpires(const std::string& text) {
    CookieExpires = text;
}

std::string TIdNetscapeCookie::ServerCookieText() {
    return BuildCookieText();
}

void TIdNetscapeCookie::ApplyAttributes(const TStringList& attributes) {
    CookiePath = Unquote(attributes.Values("PATH"));
    AssignExpires(attributes.Values("EXPIRES"));
    CookieDomain = attributes.Values("DOMAIN");
    CookieSecure = attributes.IndexOf("SECURE") >= 0;
    CookieHttpOnly = attributes.IndexOf("HTTPONLY") >= 0;
    CookieSameSite = attributes.Values("SAMESITE");
}

std::string TIdCookieRFC2109::BuildCookieText() {
    std::string text = TIdNetscapeCookie::BuildCookieText();
    if (CookieMaxAge >= 0 && CookieExpires.empty())
        text = AppendCookieAttribute("max-age", std::to_string(CookieMaxAge), text);
    text = AppendCookieAttribute("comment", CookieComment, text);
    text = AppendCookieAttribute("version", CookieVersion, text);
    return text;
}

void TIdCookieRFC2109::AssignExpires(const std::string& text) {
    if (!text.empty()) {
        TDateTime expires = HttpDateToLocal(text);
        // Integer division truncates towards zero, as a past date's negative age needs.
        if (expires != 0) CookieMaxAge = MilliSecondsBetween(expires, Now()) / 1000;
    }
    CookieExpires = text;
}

void TIdCookieRFC2109::ApplyAttributes(const TStringList& attributes) {
    TIdNetscapeCookie::ApplyAttributes(attributes);
    CookieMaxAge = StrToIntDef(attributes.Values("MAX-AGE"), -1);
    CookieVersion = attributes.Values("VERSION");
    CookieComment = attributes.Values("COMMENT");
    if (CookieExpires.empty()) {
        CookieStyle = TIdCookieStyle::Netscape;
        if (CookieMaxAge >= 0)
            AssignExpires(
                FormatInternetDate(Now() + static_cast<double>(CookieMaxAge) / SecsPerDay));
    }
}

std::string TIdServerCookie::BuildCookieText() {
    if (CookieMaxAge >= 0) {
        TDateTime utc = Now() + LocalToUtcShift() + static_cast<double>(CookieMaxAge) / SecsPerDay;
        TDateParts p = DecodeDateTime(utc);
        std::string time = Format("%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
        CookieExpires = Format("%s, %d-%s-%d %s GMT", kDayNames[DayOfWeek(utc)], p.Day,
                               kMonthNames[p.Month], p.Year, time.c_str());
    }
    return TIdCookieRFC2109::BuildCookieText();
}

TIdCookieRFC2109* TIdCookies::Append(std::unique_ptr<TIdCookieRFC2109> cookie) {
    cookie->FCollection = this;
    FItems.push_back(std::move(cookie));
    return FItems.back().get();
}

TIdCookieRFC2109* TIdCookies::NewCookie() {
    return Append(std::make_unique<TIdCookieRFC2109>());
}

TIdCookieRFC2109* TIdCookies::AddFromText(const std::string& text) {
    TIdCookieRFC2109* cookie = NewCookie();
    cookie->ParseCookieText(text);
    return cookie;
}

TIdCookieRFC2109* TIdCookies::CookieAt(int index) const {
    if (index < 0 || index >= Count())
        throw EIdException(Format("List index out of bounds (%d)", index));
    return FItems[static_cast<std::size_t>(index)].get();
}

int TIdCookies::IndexOfCookie(int start, std::string_view name) const {
    for (int i = start < 0 ? 0 : start; i < Count(); ++i)
        if (SameText(FItems[static_cast<std::size_t>(i)]->CookieName, name)) return i;
    return -1;
}

void TIdCookies::Delete(int index) {
    if (index >= 0 && index < Count()) FItems.erase(FItems.begin() + index);
}

TIdServerCookie* TIdServerCookies::AddServerCookie() {
    auto cookie = std::make_unique<TIdServerCookie>();
    TIdServerCookie* result = cookie.get();
    Append(std::move(cookie));
    return result;
}

std::string AppendCookieAttribute(std::string_view name, std::string_view value,
                                  std::string_view text) {
    std::string result(text);
    if (value.empty()) return result;
    if (!result.empty()) result += "; ";
    result.append(name).append("=").append(value);
    return result;
}

std::string AppendCookieFlag(std::string_view flag, std::string_view text) {
    std::string result(text);
    if (!result.empty()) result += "; ";
    result.append(flag);
    return result;
}

void ParseRequestCookies(const TStringList& cookieHeaderValues, TIdServerCookies& cookies) {
    for (const std::string& value : cookieHeaderValues.Lines()) {
        // Walks the value by position, so a long header with many pieces is read in one
        // pass instead of copying its rest once per piece.
        std::string_view rest = value;
        std::size_t semicolon;
        while ((semicolon = rest.find(';')) != std::string_view::npos) {
            cookies.AddFromText(std::string(rest.substr(0, semicolon)));
            rest.remove_prefix(semicolon + 1);
            while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ')
                rest.remove_prefix(1);
            while (!rest.empty() && static_cast<unsigned char>(rest.back()) <= ' ')
                rest.remove_suffix(1);
        }
        if (!rest.empty()) cookies.AddFromText(std::string(rest));
    }
}
