#pragma once

#include <string>
#include <string_view>

// A request target split into its parts; built once, read afterwards.
class TIdURI {
  public:
    explicit TIdURI(std::string_view text = {});

    std::string SchemePart, UserPart, PasswordPart, HostPart, PortPart;
    std::string PathPart, DocumentPart, ParamPart, FragmentPart;
};
