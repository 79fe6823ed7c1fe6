#pragma once

#include <string>
#include <string_view>
#include <vector>

// A PHP extension an error shows to be missing, with the Debian package that
// brings it. A PDO driver error ("could not find driver") does not say which
// driver the script asked for, so it names every common driver the running
// PHP lacks, blank-separated in both fields.
struct TMissingExtension {
    bool Found = false;
    std::string Extension;  // "mbstring", "pdo_mysql pdo_pgsql", ...
    std::string Package;    // "php-mbstring", "php-mysql php-pgsql", ...
    std::string Missing;    // what the script reached for: "function mb_strlen()", ...
};

// Reads a PHP error message such as "Uncaught Error: Call to undefined
// function mb_strlen()". loadedExtensions, when not empty, lists the
// extensions the interpreter that ran has (as "php -m" names them), so that
// a driver error names only the drivers it lacks; empty means unknown.
TMissingExtension FindMissingExtension(std::string_view message,
                                       const std::vector<std::string>& loadedExtensions = {});
