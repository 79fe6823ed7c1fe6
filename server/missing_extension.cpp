#include "server/missing_extension.h"

#include <algorithm>
#include <cctype>

namespace {

// What Debian's PHP packages hold, for the extensions that do not come with
// php-common: a script's function, class or constant names its extension by
// a prefix. The unversioned package names are the ones that follow the
// distribution's default PHP.
struct TNamePrefix {
    const char* Prefix;  // compared without regard to case; "=" at the end: the whole name
    const char* Extension;
    const char* Package;
};

constexpr TNamePrefix kFunctions[] = {
    {"mb_", "mbstring", "php-mbstring"},
    {"curl_", "curl", "php-curl"},
    // Two image_ functions belong to PHP's own standard functions.
    {"image_type_to_mime_type=", "", ""},
    {"image_type_to_extension=", "", ""},
    {"image", "gd", "php-gd"},
    {"gd_info=", "gd", "php-gd"},
    {"mysqli_", "mysqli", "php-mysql"},
    {"pg_", "pgsql", "php-pgsql"},
    {"gmp_", "gmp", "php-gmp"},
    {"ldap_", "ldap", "php-ldap"},
    {"zip_", "zip", "php-zip"},
    {"apcu_", "apcu", "php-apcu"},
    {"igbinary_", "igbinary", "php-igbinary"},
    {"msgpack_", "msgpack", "php-msgpack"},
    {"yaml_", "yaml", "php-yaml"},
    {"xdebug_", "xdebug", "php-xdebug"},
    {"bcadd=", "bcmath", "php-bcmath"},
    {"bcsub=", "bcmath", "php-bcmath"},
    {"bcmul=", "bcmath", "php-bcmath"},
    {"bcdiv=", "bcmath", "php-bcmath"},
    {"bcmod=", "bcmath", "php-bcmath"},
    {"bcpow=", "bcmath", "php-bcmath"},
    {"bcpowmod=", "bcmath", "php-bcmath"},
    {"bcsqrt=", "bcmath", "php-bcmath"},
    {"bcscale=", "bcmath", "php-bcmath"},
    {"bccomp=", "bcmath", "php-bcmath"},
    {"simplexml_", "simplexml", "php-xml"},
    {"dom_import_simplexml=", "dom", "php-xml"},
    {"xml_", "xml", "php-xml"},
    {"xmlwriter_", "xmlwriter", "php-xml"},
    {"utf8_encode=", "xml", "php-xml"},
    {"utf8_decode=", "xml", "php-xml"},
    {"is_soap_fault=", "soap", "php-soap"},
    {"use_soap_error_handler=", "soap", "php-soap"},
    {"grapheme_", "intl", "php-intl"},
    {"idn_to_", "intl", "php-intl"},
    {"intl_", "intl", "php-intl"},
    {"intlcal_", "intl", "php-intl"},
    {"intltz_", "intl", "php-intl"},
    {"numfmt_", "intl", "php-intl"},
    {"collator_", "intl", "php-intl"},
    {"datefmt_", "intl", "php-intl"},
    {"msgfmt_", "intl", "php-intl"},
    {"normalizer_", "intl", "php-intl"},
    {"locale_", "intl", "php-intl"},
    {"transliterator_", "intl", "php-intl"},
    {"resourcebundle_", "intl", "php-intl"},
    {"readline", "readline", "php-readline"},
};

constexpr TNamePrefix kClasses[] = {
    {"SQLite3=", "sqlite3", "php-sqlite3"},
    {"SQLite3Stmt=", "sqlite3", "php-sqlite3"},
    {"SQLite3Result=", "sqlite3", "php-sqlite3"},
    {"SQLite3Exception=", "sqlite3", "php-sqlite3"},
    {"mysqli=", "mysqli", "php-mysql"},
    {"mysqli_result=", "mysqli", "php-mysql"},
    {"mysqli_stmt=", "mysqli", "php-mysql"},
    {"mysqli_driver=", "mysqli", "php-mysql"},
    {"mysqli_sql_exception=", "mysqli", "php-mysql"},
    {"PgSql\\", "pgsql", "php-pgsql"},
    {"ZipArchive=", "zip", "php-zip"},
    {"DOMDocument=", "dom", "php-xml"},
    {"DOMElement=", "dom", "php-xml"},
    {"DOMNode=", "dom", "php-xml"},
    {"DOMXPath=", "dom", "php-xml"},
    {"DOMText=", "dom", "php-xml"},
    {"DOMAttr=", "dom", "php-xml"},
    {"DOMNodeList=", "dom", "php-xml"},
    {"DOMImplementation=", "dom", "php-xml"},
    {"DOMDocumentFragment=", "dom", "php-xml"},
    {"DOMComment=", "dom", "php-xml"},
    {"DOMException=", "dom", "php-xml"},
    {"SimpleXMLElement=", "simplexml", "php-xml"},
    {"SimpleXMLIterator=", "simplexml", "php-xml"},
    {"XMLReader=", "xmlreader", "php-xml"},
    {"XMLWriter=", "xmlwriter", "php-xml"},
    {"XSLTProcessor=", "xsl", "php-xml"},
    {"Imagick=", "imagick", "php-imagick"},
    {"ImagickDraw=", "imagick", "php-imagick"},
    {"ImagickPixel=", "imagick", "php-imagick"},
    {"ImagickException=", "imagick", "php-imagick"},
    {"Redis=", "redis", "php-redis"},
    {"RedisCluster=", "redis", "php-redis"},
    {"RedisException=", "redis", "php-redis"},
    {"Memcached=", "memcached", "php-memcached"},
    {"SoapClient=", "soap", "php-soap"},
    {"SoapServer=", "soap", "php-soap"},
    {"SoapFault=", "soap", "php-soap"},
    {"SoapVar=", "soap", "php-soap"},
    {"SoapHeader=", "soap", "php-soap"},
    {"SoapParam=", "soap", "php-soap"},
    {"GMP=", "gmp", "php-gmp"},
    {"GdImage=", "gd", "php-gd"},
    {"GdFont=", "gd", "php-gd"},
    {"CURLFile=", "curl", "php-curl"},
    {"CURLStringFile=", "curl", "php-curl"},
    {"CurlHandle=", "curl", "php-curl"},
    {"CurlMultiHandle=", "curl", "php-curl"},
    {"IntlDateFormatter=", "intl", "php-intl"},
    {"IntlCalendar=", "intl", "php-intl"},
    {"IntlGregorianCalendar=", "intl", "php-intl"},
    {"IntlTimeZone=", "intl", "php-intl"},
    {"IntlChar=", "intl", "php-intl"},
    {"IntlBreakIterator=", "intl", "php-intl"},
    {"NumberFormatter=", "intl", "php-intl"},
    {"Collator=", "intl", "php-intl"},
    {"Normalizer=", "intl", "php-intl"},
    {"Locale=", "intl", "php-intl"},
    {"MessageFormatter=", "intl", "php-intl"},
    {"Transliterator=", "intl", "php-intl"},
    {"ResourceBundle=", "intl", "php-intl"},
    {"Spoofchecker=", "intl", "php-intl"},
    {"UConverter=", "intl", "php-intl"},
    {"AMQPConnection=", "amqp", "php-amqp"},
    {"MongoDB\\", "mongodb", "php-mongodb"},
};

constexpr TNamePrefix kConstants[] = {
    {"PDO::MYSQL_", "pdo_mysql", "php-mysql"},
    {"PDO::PGSQL_", "pdo_pgsql", "php-pgsql"},
    {"PDO::SQLITE_", "pdo_sqlite", "php-sqlite3"},
    {"CURL", "curl", "php-curl"},
    {"MB_", "mbstring", "php-mbstring"},
    {"MYSQLI_", "mysqli", "php-mysql"},
    {"PGSQL_", "pgsql", "php-pgsql"},
    {"IMG_", "gd", "php-gd"},
    {"LDAP_", "ldap", "php-ldap"},
    {"SQLITE3_", "sqlite3", "php-sqlite3"},
};

// The PDO drivers Debian packages beside php-common, in the order a driver
// error names them.
constexpr TNamePrefix kPdoDrivers[] = {
    {"pdo_mysql", "pdo_mysql", "php-mysql"},
    {"pdo_pgsql", "pdo_pgsql", "php-pgsql"},
    {"pdo_sqlite", "pdo_sqlite", "php-sqlite3"},
};

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

template <std::size_t N>
const TNamePrefix* Lookup(const TNamePrefix (&table)[N], std::string_view name) {
    for (const TNamePrefix& row : table) {
        std::string_view prefix = row.Prefix;
        const bool whole = prefix.back() == '=';
        if (whole) prefix.remove_suffix(1);
        if (whole
                ? SameNoCase(name, prefix)
                : name.size() >= prefix.size() && SameNoCase(name.substr(0, prefix.size()), prefix))
            return *row.Extension ? &row : nullptr;
    }
    return nullptr;
}

// The name after "intro" up to the first of the stop characters.
std::string_view NameAfter(std::string_view message, std::string_view intro,
                           std::string_view stops) {
    const std::size_t at = message.find(intro);
    if (at == std::string_view::npos) return {};
    std::string_view rest = message.substr(at + intro.size());
    return rest.substr(0, std::min(rest.size(), rest.find_first_of(stops)));
}

TMissingExtension Found(const TNamePrefix& row, std::string missing) {
    return {true, row.Extension, row.Package, std::move(missing)};
}

}  // namespace

TMissingExtension FindMissingExtension(std::string_view message,
                                       const std::vector<std::string>& loadedExtensions) {
    if (const std::string_view name = NameAfter(message, "Call to undefined function ", "( ");
        !name.empty()) {
        // A namespaced call falls back to the global function of the last part.
        const std::string_view global = name.substr(name.rfind('\\') + 1);
        if (const TNamePrefix* row = Lookup(kFunctions, global))
            return Found(*row, "function " + std::string(global) + "()");
        return {};
    }
    if (std::string_view name = NameAfter(message, "Class \"", "\""); !name.empty()) {
        // PHP writes a class of the global namespace with or without its "\".
        if (name.front() == '\\') name.remove_prefix(1);
        if (const TNamePrefix* row = Lookup(kClasses, name))
            return Found(*row, "class " + std::string(name));
        return {};
    }
    if (const std::string_view name = NameAfter(message, "Undefined constant \"", "\"");
        !name.empty()) {
        if (const TNamePrefix* row = Lookup(kConstants, name))
            return Found(*row, "constant " + std::string(name));
        return {};
    }
    if (const std::string_view name = NameAfter(message, "Undefined constant ", " \n");
        name.find("::") != std::string_view::npos) {
        if (const TNamePrefix* row = Lookup(kConstants, name))
            return Found(*row, "constant " + std::string(name));
        return {};
    }
    if (message.find("could not find driver") != std::string_view::npos) {
        TMissingExtension out{true, "", "", "a PDO driver"};
        for (const TNamePrefix& driver : kPdoDrivers) {
            const bool loaded =
                std::any_of(loadedExtensions.begin(), loadedExtensions.end(),
                            [&](const std::string& e) { return SameNoCase(e, driver.Extension); });
            if (loaded) continue;
            out.Extension += (out.Extension.empty() ? "" : " ") + std::string(driver.Extension);
            out.Package += (out.Package.empty() ? "" : " ") + std::string(driver.Package);
        }
        // Every common driver is there: the script asked for another one.
        if (out.Extension.empty()) return {};
        return out;
    }
    return {};
}
