// Header lines as they arrive, then lookups, setting with folding and unfolding.
#include "engine/header_list.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::string_view lines = input.Next();
    const std::string name(input.Next());
    const std::string value(input.Next());
    const std::string_view options = input.Next();

    TIdHeaderList list;
    list.SetText(lines);
    if (!options.empty()) {
        list.CaseSensitiveNames = options[0] & 1;
        list.UnfoldContinuations = options[0] & 2;
        list.FoldOnSet = !(options[0] & 4);
        if (options.size() > 1) list.FoldWidth = static_cast<signed char>(options[1]);
    }
    for (std::size_t i = 0; i < list.Count(); ++i) {
        list.NameAt(i);
        list.ValueAt(static_cast<int>(i));
    }
    list.ValueAt(-1);
    list.ValueAt(static_cast<int>(list.Count()));
    list.ValueOf(name);
    TStringList collected;
    list.CollectValues(name, &collected);

    list.SetValueOf(name, value);
    const int at = list.IndexOfHeader(name);
    if (at >= 0) list.ValueAt(at);
    list.SetValueOf(name, "");
    WrapHeaderText(value, "\r\n ", list.FoldWidth);
    return 0;
}
