#pragma once

#include <string>
#include <string_view>

// The host name that the system's name service has registered for an address
// text (IPv4 dotted or IPv6). Blocks until the name service answers. Fails with
// EIdSocketError when the text is no address or no name is registered for it.
std::string ReverseLookup(std::string_view address);

// ReverseLookup, or the address text itself when it finds no name: callers
// that only show or pass on the peer's name go on either way.
std::string ReverseLookupOrAddress(std::string_view address);
