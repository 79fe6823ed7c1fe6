#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TIdHeaderList;

// A request asks for the debugger as Xdebug knows it: XDEBUG_SESSION or
// XDEBUG_TRIGGER as a cookie, XDEBUG_SESSION_START or XDEBUG_TRIGGER in the
// query.
bool HasXdebugTrigger(std::string_view queryString, const TIdHeaderList& headerLines);
// 127.0.0.0/8 and ::1, also as an IPv4-mapped address: only this machine's
// own clients may start a debugger that can read and change everything a
// script touches.
bool IsLoopbackAddress(std::string_view address);

// php-cgi's arguments for a debugged run: Xdebug loaded from extension,
// started by the request's trigger, connecting to a client on this machine
// alone, and no time limit of PHP's own.
std::vector<std::string> XdebugArguments(const std::string& extension, int clientPort);

// One debugging session at a time: a script stopped in a debugger holds its
// client, and a second one would wait there unseen.
class TPhpDebugGate {
  public:
    // Takes the gate for the request named what ("GET /x.php") at startText,
    // waiting up to waitMs for the session that holds it; false when it did not
    // end in time, with holder naming it ("GET /x.php since 17:40:02").
    bool Enter(const std::string& what, const std::string& startText, int waitMs,
               std::string& holder);
    void Leave();

  private:
    // Guards the two fields below.
    std::mutex FLock;
    std::condition_variable FFree;
    bool FBusy = false;
    std::string FHolder;
};
