#pragma once

#include <string>
#include <string_view>

// A file that only its owner may read, opened once for appending (created with
// mode 0600 when missing, set to 0600 when it exists), for records that hold
// what clients sent. A symbolic link at the path is refused, not followed: the
// records would go wherever it points, and so would the mode.
class TPrivateAppendFile {
  public:
    // EFCreateError "Cannot create file %s" when it cannot be opened, is no
    // regular file, or its mode cannot be set.
    explicit TPrivateAppendFile(const std::string& path);
    ~TPrivateAppendFile();
    TPrivateAppendFile(const TPrivateAppendFile&) = delete;
    TPrivateAppendFile& operator=(const TPrivateAppendFile&) = delete;

    // Writes text whole at the end; 0, or the errno of the write that failed.
    int Append(std::string_view text);
    int Descriptor() const { return FFile; }

  private:
    int FFile = -1;
};
