#pragma once

#include <string>
#include <string_view>

// Decodes the RFC 2045 alphabet. A text whose length is not a multiple of 4
// fails with EIdException "Uneven size in DecodeToStream.". Bytes outside the
// alphabet count as zero bits; "=" padding ends the data.
std::string DecodeBase64(std::string_view text);
