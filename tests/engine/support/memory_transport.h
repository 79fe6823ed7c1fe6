#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/transport.h"

// A transport over memory: what it receives comes from pieces given up front
// (one piece per read at most, then the peer's close), and every byte sent
// is kept, so a test reads an answer back byte for byte without a socket.
// FailAfter makes sends fail as a peer that went away would.
class TMemoryTransport final : public TIdTransport {
  public:
    explicit TMemoryTransport(std::vector<std::string> input = {});

    std::size_t Receive(char* buffer, std::size_t count, int waitMs) override;
    bool InputWaiting() override;
    void Send(const char* data, std::size_t count, bool more) override;
    // Reads the file with pread and sends what it read, as a transport
    // without sendfile does.
    int64_t SendFile(int file, int64_t offset, int64_t count) override;
    void Push() override { FHeldBack = false; }
    void ShutdownSending() override { FSendingShut = true; }
    void Close() override { FOpen = false; }
    bool IsOpen() const override { return FOpen; }
    void ShutdownForStop() override { FOpen = false; }
    const TIdEndPoint& PeerEnd() const override { return FPeer; }
    const TIdEndPoint& LocalEnd() override { return FLocal; }

    // Everything sent so far.
    const std::string& Output() const { return FOutput; }
    // Sends and file sends made, and whether the last one still waits for more.
    std::size_t Sends() const { return FSends; }
    bool HeldBack() const { return FHeldBack; }
    // Bytes after which every send raises EIdSocketError (EPIPE); -1: never.
    int64_t FailAfter = -1;

  private:
    void Append(const char* data, std::size_t count);

    std::vector<std::string> FInput;
    std::size_t FPiece = 0;
    std::string FOutput;
    std::size_t FSends = 0;
    bool FHeldBack = false;
    bool FOpen = true;
    bool FSendingShut = false;
    TIdEndPoint FPeer{"127.0.0.1", 40000};
    TIdEndPoint FLocal{"127.0.0.1", 8080};
};
