#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A debugger client as small as a test needs: listens on 127.0.0.1 and a free
// port, and for each debugger that connects reads its init packet (length,
// NUL, XML, NUL), waits until it is let go, sends "run -i 1" and reads the
// answers until the debugger closes.
class DbgpListener {
  public:
    DbgpListener();
    ~DbgpListener();
    DbgpListener(const DbgpListener&) = delete;
    DbgpListener& operator=(const DbgpListener&) = delete;

    int Port() const { return FPort; }
    // Until the debuggers that connected reach count, or timeOutMs; false then.
    bool WaitForSessions(std::size_t count, int timeOutMs);
    // Each session's init packet's XML, in the order they connected.
    std::vector<std::string> InitPackets() const;
    // Each session's packets after "run -i 1", joined.
    std::vector<std::string> Answers() const;
    // While held, a debugger that connects is left stopped at its first line.
    void Hold(bool held);

  private:
    void Serve();
    void Session(int fd);

    int FListener = -1;
    int FPort = 0;
    bool FStopping = false;
    // Guards the lists and the hold flag.
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<std::string> FInits;
    std::vector<std::string> FAnswers;
    bool FHeld = false;
    std::thread FThread;
};
