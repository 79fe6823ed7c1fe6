#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Splits one fuzz input into independent texts at a separator byte sequence, so that a single
// input can drive functions that take several arguments.
class TFuzzInput {
  public:
    TFuzzInput(const uint8_t* data, std::size_t size)
        : FRest(reinterpret_cast<const char*>(data), size) {}

    // The text up to the next "\x00\x01" (or all that is left).
    std::string_view Next() {
        const std::size_t at = FRest.find(std::string_view("\x00\x01", 2));
        std::string_view piece = FRest.substr(0, at);
        FRest = at == std::string_view::npos ? std::string_view() : FRest.substr(at + 2);
        return piece;
    }
    std::string_view Rest() const { return FRest; }
    bool Empty() const { return FRest.empty(); }

  private:
    std::string_view FRest;
};
