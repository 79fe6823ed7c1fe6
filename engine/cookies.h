#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/text_list.h"

class TIdCookies;

// Whether BuildCookieText writes the expires attribute (Netscape) or leaves it out.
enum class TIdCookieStyle { Netscape, RFC2109 };

// A cookie as a Set-Cookie or Cookie text describes it. An item of a TIdCookies
// collection, which owns it; Collection() names that collection (nullptr for a free one).
class TIdNetscapeCookie {
  public:
    TIdNetscapeCookie() = default;
    virtual ~TIdNetscapeCookie() = default;
    TIdNetscapeCookie(const TIdNetscapeCookie&) = delete;
    TIdNetscapeCookie& operator=(const TIdNetscapeCookie&) = delete;

    std::string LastParsedText;
    std::string CookieDomain;
    std::string CookieExpires;
    std::string CookieName;
    std::string CookiePath;
    bool CookieSecure = false;
    // Kept from the page's scripts (HttpOnly) and from requests another site's
    // page makes (SameSite "Strict" or "Lax"; empty: the attribute is not sent).
    bool CookieHttpOnly = false;
    std::string CookieSameSite;
    std::string CookieValue;
    TIdCookieStyle CookieStyle = TIdCookieStyle::Netscape;

    // Name, value and attributes from a text such as "n=v; path=/; secure". A text equal
    // to LastParsedText is not parsed again.
    void ParseCookieText(const std::string& text);

    // The attribute text of the cookie; a server cookie refreshes CookieExpires first.
    virtual std::string BuildCookieText();
    virtual void AssignExpires(const std::string& text);
    // The value of a Set-Cookie line: BuildCookieText of the cookie's own class.
    virtual std::string ServerCookieText();
    // Takes PATH, EXPIRES, DOMAIN, SECURE, HTTPONLY and SAMESITE from upper-cased
    // attribute lines.
    virtual void ApplyAttributes(const TStringList& attributes);

    TIdCookies* Collection() const { return FCollection; }

  private:
    friend class TIdCookies;
    TIdCookies* FCollection = nullptr;
};

class TIdCookieRFC2109 : public TIdNetscapeCookie {
  public:
    TIdCookieRFC2109() { CookieStyle = TIdCookieStyle::RFC2109; }

    int64_t CookieMaxAge = -1;  // seconds; -1: none
    std::string CookieVersion;
    std::string CookieComment;

    std::string BuildCookieText() override;
    // A readable date also sets CookieMaxAge to the seconds from now until then.
    void AssignExpires(const std::string& text) override;
    // Adds MAX-AGE, VERSION and COMMENT.
    void ApplyAttributes(const TStringList& attributes) override;
};

// The cookie a server sends: a max-age goes out as an expires date in GMT, never as max-age.
class TIdServerCookie : public TIdCookieRFC2109 {
  public:
    TIdServerCookie() { CookieStyle = TIdCookieStyle::Netscape; }

    std::string BuildCookieText() override;
};

// An ordered collection that owns its cookies.
class TIdCookies {
  public:
    TIdCookies() = default;
    virtual ~TIdCookies() = default;
    TIdCookies(const TIdCookies&) = delete;
    TIdCookies& operator=(const TIdCookies&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // A new empty cookie appended to the collection.
    TIdCookieRFC2109* NewCookie();
    // NewCookie, then ParseCookieText of it with text.
    TIdCookieRFC2109* AddFromText(const std::string& text);
    // Raises EIdException for an index outside 0..Count()-1.
    TIdCookieRFC2109* CookieAt(int index) const;
    // First cookie at or after start whose name equals name without regard to case; -1 if none.
    int IndexOfCookie(int start, std::string_view name) const;
    // Frees the cookie at index (nothing for an index outside the collection).
    void Delete(int index);
    void Clear() { FItems.clear(); }

  protected:
    TIdCookieRFC2109* Append(std::unique_ptr<TIdCookieRFC2109> cookie);

  private:
    std::vector<std::unique_ptr<TIdCookieRFC2109>> FItems;
};

// The class of the request's and the response's CookieList.
class TIdServerCookies : public TIdCookies {
  public:
    TIdServerCookie* AddServerCookie();
};

// The text extended by "; " (when not empty) and name=value; an empty value adds nothing.
std::string AppendCookieAttribute(std::string_view name, std::string_view value,
                                  std::string_view text);
// The text extended by "; " (when not empty) and the flag.
std::string AppendCookieFlag(std::string_view flag, std::string_view text);

// Adds one cookie per ";"-separated piece of each Cookie header value, in order
// (the values that the header list's CollectValues("cookie", ...) yields).
void ParseRequestCookies(const TStringList& cookieHeaderValues, TIdServerCookies& cookies);
