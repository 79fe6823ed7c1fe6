#include "server/program_folder.h"

#include <string>

#include "engine/platform/file_system.h"

std::string ProgramFolder() {
    return ExecutableFolder();
}
