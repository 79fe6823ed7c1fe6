#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/text_list.h"

// Where the system's registered content types live on Linux.
inline constexpr const char* kSystemMimeTypesPath = "/etc/mime.types";

// Appends the built-in extension=type lines, in their fixed order, to an empty
// list and then lets the lines of the mime.types file at mimeTypesPath ("type ext
// ext ...") override them: each extension's first line takes the file's type, or
// a new line is appended. An empty path, or a file that cannot be read, leaves the
// built-in lines alone. A missing or non-empty list is left untouched.
void FillDefaultPairs(TStringList* list, const std::string& mimeTypesPath = kSystemMimeTypesPath);

// File extension to content type. Filled once (normally by the constructor) and
// read-only afterwards, so many threads may call TypeForFile without a lock. A
// table that is shared between threads must be filled before it is shared.
class TIdMimeTable {
  public:
    explicit TIdMimeTable(bool fillNow, std::string mimeTypesPath = kSystemMimeTypesPath);
    virtual ~TIdMimeTable() = default;
    TIdMimeTable(const TIdMimeTable&) = delete;
    TIdMimeTable& operator=(const TIdMimeTable&) = delete;

    // Lower-case extensions, each beginning with "."; entry i of Types belongs to
    // entry i of Extensions. Changed only through AddType and LoadPairs so that
    // the lookup index stays in step.
    const TStringList& Extensions() const { return FExtensions; }
    const TStringList& Types() const { return FTypes; }

    // Raises EIdException "Extension is empty", "Mimetype is empty" or
    // "Extension already exits".
    void AddType(std::string_view extension, std::string_view mimeType);
    // Replaces the whole table from lines "extension<separator>type"; lines with
    // no extension, no type or an extension already taken are skipped.
    void LoadPairs(const TStringList& lines, std::string_view separator);

    virtual void LoadDefaultTypes();
    virtual void EnsureLoaded();

    // The type of the file's extension; "application/octet-stream" when unknown.
    std::string TypeForFile(std::string_view fileName);

    const std::string& MimeTypesPath() const { return FMimeTypesPath; }

  private:
    // -1 when the (lower-case) extension is not in the table.
    int IndexOfExtension(const std::string& lowerExtension) const;

    TStringList FExtensions;
    TStringList FTypes;
    // Lower-case extension to its index: a request's lookup must not walk the list.
    std::unordered_map<std::string, std::size_t> FIndex;
    std::string FMimeTypesPath;
};
