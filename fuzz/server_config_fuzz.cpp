// server.conf texts through the INI reading rules, and a save over them: what
// the dialog writes over any old file reads back as the values it saved.
#include "engine/strings.h"
#include "server/server_config.h"

#include <cstdlib>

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

    // Values of the fuzzer's choosing, for the keys whose values the file
    // holds as written (a value with a line break or outer blanks cannot be).
    TServerSettings saved = ReadServerSettings(ini, "", TSettingsReader::Dialog);
    const std::string_view admin = input.Next();
    if (admin.find_first_of("\r\n") == std::string_view::npos && admin == Trim(admin))
        saved.ServerAdmin = std::string(admin.substr(0, 2047));
    saved.Application = !saved.Application;
    const std::string written = ServerConfigText(saved, text);
    if (!(ReadServerSettings(TConfigIni(written), "", TSettingsReader::Dialog) == saved))
        std::abort();
    return 0;
}
