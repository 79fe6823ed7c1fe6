#pragma once

#include <exception>
#include <string>

// The failure classes of the system. Each carries its fixed text and reports
// its class name for log lines such as "Exception %s in Activate. ...".
class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const { return FMessage; }
    virtual const char* ClassName() const { return "Exception"; }

  private:
    std::string FMessage;
};

#define VESKARA_EXCEPTION(Name, Base)                            \
    class Name : public Base {                                   \
      public:                                                    \
        using Base::Base;                                        \
        const char* ClassName() const override { return #Name; } \
    };

#define VESKARA_FIXED_EXCEPTION(Name, Base, Text)                        \
    class Name : public Base {                                           \
      public:                                                            \
        Name() : Base(Text) {}                                           \
        explicit Name(std::string message) : Base(std::move(message)) {} \
        const char* ClassName() const override { return #Name; }         \
    };

// Platform errors.
VESKARA_EXCEPTION(EConvertError, Exception)
VESKARA_EXCEPTION(EStreamError, Exception)
VESKARA_EXCEPTION(EFOpenError, EStreamError)
VESKARA_EXCEPTION(EFCreateError, EStreamError)

class EInOutError : public Exception {
  public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    const char* ClassName() const override { return "EInOutError"; }
    int ErrorCode;
};

class EOSError : public Exception {
  public:
    EOSError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    const char* ClassName() const override { return "EOSError"; }
    int ErrorCode;
};

// The texts a failed file operation reports, by errno: ENOENT and ENOTDIR
// "Invalid filename", EACCES, EPERM and EROFS "File access denied", ENOSPC and
// EDQUOT "Disk full", any other "I/O error %d".
std::string InOutErrorText(int err);
// The system's text for an errno ("No such file or directory"); safe on any
// thread, as a connection thread's reason for a log line must be.
std::string SystemReason(int err);
[[noreturn]] void RaiseInOutError(int err);
// "System Error.  Code: %d.\n%s" for a failed system call.
[[noreturn]] void RaiseLastOSError(int err);
// EFOpenError "Cannot open file \"%s\". %s" with the system's text for err.
[[noreturn]] void RaiseFOpenError(const std::string& path, int err);
// EFCreateError "Cannot create file %s".
[[noreturn]] void RaiseFCreateError(const std::string& path);

// Engine errors.
VESKARA_EXCEPTION(EIdException, Exception)
VESKARA_FIXED_EXCEPTION(EIdConnClosedGracefully, EIdException, "Connection Closed Gracefully.")
VESKARA_FIXED_EXCEPTION(EIdClosedSocket, EIdException, "Disconnected.")
VESKARA_FIXED_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdException, "Max line length exceeded.")
VESKARA_FIXED_EXCEPTION(EIdHeaderBlockTooLarge, EIdException, "Header block too large.")
VESKARA_FIXED_EXCEPTION(EIdReadTimeout, EIdException, "Read timed out.")
// A send that found no room before its pace ran out: the peer takes too little.
VESKARA_FIXED_EXCEPTION(EIdWriteTimeout, EIdException, "Write timed out.")
VESKARA_FIXED_EXCEPTION(EIdCouldNotBindSocket, EIdException,
                        "Could not bind socket. Address and port are already in use.")
VESKARA_FIXED_EXCEPTION(EIdTerminateThreadTimeout, EIdException, "Terminate Thread Timeout")
VESKARA_FIXED_EXCEPTION(EIdFileNotFound, EIdException, "File not found")
VESKARA_FIXED_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException,
                        "Failed attempting to retrieve time zone information.")

// A socket failure with the system's error code (errno).
class EIdSocketError : public EIdException {
  public:
    explicit EIdSocketError(int errorCode);
    EIdSocketError(int errorCode, std::string message)
        : EIdException(std::move(message)), LastError(errorCode) {}
    const char* ClassName() const override { return "EIdSocketError"; }
    int LastError;
};

VESKARA_EXCEPTION(EIdHTTPServerError, EIdException)
VESKARA_FIXED_EXCEPTION(EIdHTTPErrorParsingCommand, EIdHTTPServerError, "Error in parsing command.")
VESKARA_FIXED_EXCEPTION(EIdHTTPUnsupportedAuthorisationScheme, EIdHTTPServerError,
                        "Unsupported authorization scheme.")
VESKARA_FIXED_EXCEPTION(EIdHTTPHeaderAlreadyWritten, EIdHTTPServerError,
                        "Header has already been written.")
VESKARA_FIXED_EXCEPTION(EIdHTTPCannotSwitchSessionStateWhenActive, EIdHTTPServerError,
                        "Cannot change session state when the server is active.")
