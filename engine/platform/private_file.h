#pragma once

#include <string>
#include <string_view>

// A file that only its owner may read, opened once for appending (created with
// mode 0600 when missing), for records that hold what clients sent.
class TPrivateAppendFile {
  public:
    // EFCreateError "Cannot create file %s" when it cannot be opened.
    explicit TPrivateAppendFile(const std::string& path);
    ~TPrivateAppendFile();
    TPrivateAppendFile(const TPrivateAppendFile&) = delete;
    TPrivateAppendFile& operator=(const TPrivateAppendFile&) = delete;

    // Writes text whole at the end; 0, or the errno of the write that failed.
    int Append(std::string_view text);

  private:
    int FFile = -1;
};
