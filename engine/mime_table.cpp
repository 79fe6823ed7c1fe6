#include "engine/mime_table.h"

#include <vector>

#include "engine/base/exceptions.h"
#include "engine/platform/file_system.h"
#include "engine/strings.h"

namespace {

// Order matters: a later line for an extension already listed is ignored, so
// ".xbm" keeps "image/xbm".
const char* const kBuiltInPairs[] = {
    ".aiff=audio/x-aiff",
    ".au=audio/basic",
    ".mid=midi/mid",
    ".mp3=audio/x-mpg",
    ".m3u=audio/x-mpegurl",
    ".qcp=audio/vnd.qcelp",
    ".ra=audio/x-realaudio",
    ".wav=audio/x-wav",
    ".gsm=audio/x-gsm",
    ".wax=audio/x-ms-wax",
    ".wma=audio/x-ms-wma",
    ".ram=audio/x-pn-realaudio",
    ".mjf=audio/x-vnd.AudioExplosion.MjuiceMediaFile",
    ".bmp=image/bmp",
    ".gif=image/gif",
    ".jpg=image/jpeg",
    ".jpeg=image/jpeg",
    ".jpe=image/jpeg",
    ".pict=image/x-pict",
    ".png=image/x-png",
    ".svg=image/svg-xml",
    ".tif=image/x-tiff",
    ".rf=image/vnd.rn-realflash",
    ".rp=image/vnd.rn-realpix",
    ".ico=image/x-icon",
    ".art=image/x-jg",
    ".pntg=image/x-macpaint",
    ".qtif=image/x-quicktime",
    ".sgi=image/x-sgi",
    ".targa=image/x-targa",
    ".xbm=image/xbm",
    ".psd=image/x-psd",
    ".pnm=image/x-portable-anymap",
    ".pbm=image/x-portable-bitmap",
    ".pgm=image/x-portable-graymap",
    ".ppm=image/x-portable-pixmap",
    ".rgb=image/x-rgb",
    ".xbm=image/x-xbitmap",
    ".xpm=image/x-xpixmap",
    ".xwd=image/x-xwindowdump",
    ".323=text/h323",
    ".xml=text/xml",
    ".uls=text/iuls",
    ".txt=text/plain",
    ".rtx=text/richtext",
    ".wsc=text/scriptlet",
    ".rt=text/vnd.rn-realtext",
    ".htt=text/webviewhtml",
    ".htc=text/x-component",
    ".vcf=text/x-vcard",
    ".avi=video/x-msvideo",
    ".flc=video/flc",
    ".mpeg=video/x-mpeg2a",
    ".mov=video/quicktime",
    ".rv=video/vnd.rn-realvideo",
    ".ivf=video/x-ivf",
    ".wm=video/x-ms-wm",
    ".wmp=video/x-ms-wmp",
    ".wmv=video/x-ms-wmv",
    ".wmx=video/x-ms-wmx",
    ".wvx=video/x-ms-wvx",
    ".rms=video/vnd.rn-realvideo-secure",
    ".asx=video/x-ms-asf-plugin",
    ".movie=video/x-sgi-movie",
    ".wmd=application/x-ms-wmd",
    ".wms=application/x-ms-wms",
    ".wmz=application/x-ms-wmz",
    ".p12=application/x-pkcs12",
    ".p7b=application/x-pkcs7-certificates",
    ".p7r=application/x-pkcs7-certreqresp",
    ".qtl=application/x-quicktimeplayer",
    ".rtsp=application/x-rtsp",
    ".swf=application/x-shockwave-flash",
    ".sit=application/x-stuffit",
    ".tar=application/x-tar",
    ".man=application/x-troff-man",
    ".urls=application/x-url-list",
    ".zip=application/x-zip-compressed",
    ".cdf=application/x-cdf",
    ".fml=application/x-file-mirror-list",
    ".fif=application/fractals",
    ".spl=application/futuresplash",
    ".hta=application/hta",
    ".hqx=application/mac-binhex40",
    ".doc=application/msword",
    ".pdf=application/pdf",
    ".p10=application/pkcs10",
    ".p7m=application/pkcs7-mime",
    ".p7s=application/pkcs7-signature",
    ".cer=application/x-x509-ca-cert",
    ".crl=application/pkix-crl",
    ".ps=application/postscript",
    ".sdp=application/x-sdp",
    ".setpay=application/set-payment-initiation",
    ".setreg=application/set-registration-initiation",
    ".smil=application/smil",
    ".ssm=application/streamingmedia",
    ".xfdf=application/vnd.adobe.xfdf",
    ".fdf=application/vnd.fdf",
    ".xls=application/x-msexcel",
    ".sst=application/vnd.ms-pki.certstore",
    ".pko=application/vnd.ms-pki.pko",
    ".cat=application/vnd.ms-pki.seccat",
    ".stl=application/vnd.ms-pki.stl",
    ".rmf=application/vnd.rmf",
    ".rm=application/vnd.rn-realmedia",
    ".rnx=application/vnd.rn-realplayer",
    ".rjs=application/vnd.rn-realsystem-rjs",
    ".rmx=application/vnd.rn-realsystem-rmx",
    ".rmp=application/vnd.rn-rn_music_package",
    ".rsml=application/vnd.rn-rsml",
    ".vsl=application/x-cnet-vsl",
    ".z=application/x-compress",
    ".tgz=application/x-compressed",
    ".dir=application/x-director",
    ".gz=application/x-gzip",
    ".uin=application/x-icq",
    ".hpf=application/x-icq-hpf",
    ".pnq=application/x-icq-pnq",
    ".scm=application/x-icq-scm",
    ".ins=application/x-internet-signup",
    ".iii=application/x-iphone",
    ".latex=application/x-latex",
    ".nix=application/x-mix-transfer",
    ".wbmp=image/vnd.wap.wbmp",
    ".wml=text/vnd.wap.wml",
    ".wmlc=application/vnd.wap.wmlc",
    ".wmls=text/vnd.wap.wmlscript",
    ".wmlsc=application/vnd.wap.wmlscriptc",
    ".css=text/css",
    ".htm=text/html",
    ".html=text/html",
    ".shtml=server-parsed-html",
    ".xml=text/xml",
    ".sgm=text/sgml",
    ".sgml=text/sgml",
};

static_assert(sizeof(kBuiltInPairs) / sizeof(kBuiltInPairs[0]) == 136);

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits one mime.types line into its type and extensions; a "#" starts a comment.
std::vector<std::string> Tokens(const std::string& line) {
    std::vector<std::string> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::size_t start = i;
        while (i < line.size() && !IsBlank(line[i])) ++i;
        tokens.emplace_back(line, start, i - start);
    }
    return tokens;
}

void ApplyMimeTypesFile(TStringList& list, const std::string& path) {
    std::string text;
    if (!TryReadWholeFile(path, text)) return;
    // First line of each extension, found without walking the list for each of
    // the file's two thousand or so extensions.
    std::unordered_map<std::string, std::size_t> firstLine;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        firstLine.emplace(LowerCase(list.Names(i)), i);
    }
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        std::vector<std::string> tokens = Tokens(line);
        if (tokens.size() < 2) continue;
        const std::string& type = tokens[0];
        if (type.find('=') != std::string::npos) continue;
        for (std::size_t t = 1; t < tokens.size(); ++t) {
            const std::string& ext = tokens[t];
            if (ext.find('=') != std::string::npos) continue;
            std::string key = ext[0] == '.' ? ext : "." + ext;
            if (key.size() < 2) continue;
            auto [it, added] = firstLine.emplace(LowerCase(key), list.Count());
            if (added) {
                list.Add(key + "=" + type);
            } else {
                list[it->second] = list.Names(it->second) + "=" + type;
            }
        }
    }
}

}  // namespace

void FillDefaultPairs(TStringList* list, const std::string& mimeTypesPath) {
    if (list == nullptr || !list->Empty()) return;
    for (const char* pair : kBuiltInPairs) list->Add(pair);
    if (!mimeTypesPath.empty()) ApplyMimeTypesFile(*list, mimeTypesPath);
}

TIdMimeTable::TIdMimeTable(bool fillNow, std::string mimeTypesPath)
    : FMimeTypesPath(std::move(mimeTypesPath)) {
    if (fillNow) EnsureLoaded();
}

int TIdMimeTable::IndexOfExtension(const std::string& lowerExtension) const {
    auto it = FIndex.find(lowerExtension);
    return it == FIndex.end() ? -1 : static_cast<int>(it->second);
}

void TIdMimeTable::AddType(std::string_view extension, std::string_view mimeType) {
    std::string ext = LowerCase(extension);
    if (ext.empty()) throw EIdException("Extension is empty");
    if (ext[0] != '.') ext = "." + ext;
    std::string type = LowerCase(mimeType);
    if (type.empty()) throw EIdException("Mimetype is empty");
    if (IndexOfExtension(ext) >= 0) throw EIdException("Extension already exits");
    FIndex.emplace(ext, FExtensions.Count());
    FExtensions.Add(std::move(ext));
    FTypes.Add(std::move(type));
}

void TIdMimeTable::LoadPairs(const TStringList& lines, std::string_view separator) {
    FExtensions.Clear();
    FTypes.Clear();
    FIndex.clear();
    if (separator.empty()) return;
    for (const std::string& line : lines.Lines()) {
        std::size_t at = line.find(separator);
        if (at == std::string::npos || at == 0) continue;
        std::string ext = LowerCase(std::string_view(line).substr(0, at));
        if (ext[0] != '.') ext = "." + ext;
        if (IndexOfExtension(ext) >= 0) continue;
        // An empty type would make AddType fail half-way through the table.
        std::string_view type = std::string_view(line).substr(at + separator.size());
        if (type.empty()) continue;
        AddType(ext, type);
    }
}

void TIdMimeTable::LoadDefaultTypes() {
    TStringList pairs;
    FillDefaultPairs(&pairs, FMimeTypesPath);
    LoadPairs(pairs, "=");
}

void TIdMimeTable::EnsureLoaded() {
    if (FExtensions.Empty()) LoadDefaultTypes();
}

std::string TIdMimeTable::TypeForFile(std::string_view fileName) {
    std::string ext;
    std::size_t dot = fileName.rfind('.');
    if (dot != std::string_view::npos &&
        fileName.find_first_of("\\:", dot + 1) == std::string_view::npos) {
        ext = LowerCase(fileName.substr(dot));
    }
    int index = IndexOfExtension(ext);
    if (index < 0) {
        EnsureLoaded();
        index = IndexOfExtension(ext);
    }
    return index >= 0 ? FTypes[index] : "application/octet-stream";
}
