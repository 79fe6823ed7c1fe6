#include "engine/http_request_info.h"

TIdHTTPRequestInfo::TIdHTTPRequestInfo() {
    SetContentLength(-1);
}
