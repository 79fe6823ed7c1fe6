// server.conf texts through the INI reading rules.
#include "server/server_config.h"

#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    TFuzzInput input(data, size);
    const std::string_view text = input.Next();
    const std::string key(input.Next());
    TConfigIni ini(text);
    std::string value;
    ini.FindValue("CONFIG", key, value);
    ini.ReadString("config", key, "fallback");
    ini.ReadInteger("CONFIG", key, 80);
    ini.ReadBool("CONFIG", key, false);
    for (const char* name : {"PORT", "ROOT", "PHP_EXE", "PHP_INI", "SERVER_ADMIN", "AUTH_USER",
                             "AUTH_PASSWORD", "REQ_AUTH"}) {
        ini.ReadString("CONFIG", name, "");
        ini.ReadInteger("CONFIG", name, 0);
    }
    return 0;
}
