#pragma once

#include <memory>
#include <string>

#include "engine/mime_table.h"
#include "server/request_route.h"

// What request handling reads while the server runs. Written only while the
// server is stopped (when the server window is shown, and at activation), and
// read on connection threads without a lock. The administrator address is the
// CGI runner's ServerAdmin, not kept here.
class TRunSettings {
  public:
    std::string WebRoot;
    bool RequireAuthentication = false;
    std::string PHPExePath;
    std::string RequiredUser;
    std::string RequiredPassword;
    // PHP over FastCGI: with an address, PHP requests go to that server; else
    // with PHPWorkers above 0, to a pool of that many php-cgi processes
    // started at activation; else each request starts its own php-cgi.
    int PHPWorkers = 0;
    std::string PHPFastCGI;
    // Index list, front controller and the other rules a path is routed by.
    TRoutePolicy Routing;

    // The mime.types file that MimeTable is filled from; set before the table is
    // made. Empty: the built-in list only.
    std::string MimeTypesPath = kSystemMimeTypesPath;

    // Makes and fills the table the first time (when the server window is first
    // shown); later calls return the same table, so the types file is read once.
    TIdMimeTable& EnsureMimeTable();
    // nullptr until EnsureMimeTable has made it.
    TIdMimeTable* MimeTable() const { return FMimeTable.get(); }

  private:
    std::unique_ptr<TIdMimeTable> FMimeTable;
};
