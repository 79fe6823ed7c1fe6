#pragma once

#include <string>
#include <string_view>
#include <vector>

// Where the server listens, as the LISTEN setting writes it: "all" (every
// IPv4 address, the default), "all6" (every IPv4 and every IPv6 address),
// "local" (this machine alone, 127.0.0.1 and ::1), or address literals
// separated by blanks or commas, IPv6 with or without brackets, no ports.
inline constexpr const char* kListenDefault = "all";

// The addresses to bind, in order and each once (IPv6 ones without
// brackets); false with the reason in error when the text is none of the forms.
bool ParseListenSetting(std::string_view text, std::vector<std::string>& addresses,
                        std::string& error);
