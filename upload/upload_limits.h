#pragma once

#include <cstddef>

// The fixed numbers of the upload program.
namespace limits {

// The upload program's report shows each field up to this many bytes and the
// fields together up to the second bound; what goes beyond is counted.
inline constexpr std::size_t UploadFieldShownBytes = 65536;
inline constexpr std::size_t UploadReportFieldBytes = std::size_t(1) << 20;
// A part's header block longer than this ends the upload.
inline constexpr std::size_t UploadPartHeaderBytes = 65536;

}  // namespace limits
