#include "cgi/fastcgi_record.h"

#include <cstring>

namespace fastcgi {

namespace {

void AppendHeader(std::string& out, uint8_t type, uint16_t requestId, std::size_t length,
                  uint8_t padding) {
    const char header[HeaderSize] = {
        static_cast<char>(Version),        static_cast<char>(type),
        static_cast<char>(requestId >> 8), static_cast<char>(requestId & 0xff),
        static_cast<char>(length >> 8),    static_cast<char>(length & 0xff),
        static_cast<char>(padding),        0};
    out.append(header, HeaderSize);
}

void AppendLength(std::string& out, std::size_t length) {
    if (length < 128) {
        out.push_back(static_cast<char>(length));
        return;
    }
    out.push_back(static_cast<char>(((length >> 24) & 0x7f) | 0x80));
    out.push_back(static_cast<char>((length >> 16) & 0xff));
    out.push_back(static_cast<char>((length >> 8) & 0xff));
    out.push_back(static_cast<char>(length & 0xff));
}

bool ReadLength(std::string_view content, std::size_t& at, std::size_t& length) {
    if (at >= content.size()) return false;
    const auto first = static_cast<unsigned char>(content[at]);
    if (first < 128) {
        length = first;
        ++at;
        return true;
    }
    if (content.size() - at < 4) return false;
    length = (static_cast<std::size_t>(first & 0x7f) << 24) |
             (static_cast<std::size_t>(static_cast<unsigned char>(content[at + 1])) << 16) |
             (static_cast<std::size_t>(static_cast<unsigned char>(content[at + 2])) << 8) |
             static_cast<std::size_t>(static_cast<unsigned char>(content[at + 3]));
    at += 4;
    return true;
}

}  // namespace

void AppendRecord(std::string& out, uint8_t type, uint16_t requestId, std::string_view content) {
    // Padding to eight bytes keeps the peer's reads aligned, as the protocol recommends.
    const auto padding = static_cast<uint8_t>((8 - content.size() % 8) % 8);
    AppendHeader(out, type, requestId, content.size(), padding);
    out.append(content);
    out.append(padding, '\0');
}

void AppendStream(std::string& out, uint8_t type, uint16_t requestId, std::string_view content) {
    while (!content.empty()) {
        const std::size_t piece = content.size() < MaxContentLength ? content.size() : 65528;
        AppendRecord(out, type, requestId, content.substr(0, piece));
        content.remove_prefix(piece);
    }
    AppendRecord(out, type, requestId, {});
}

void AppendBeginRequest(std::string& out, uint16_t requestId, bool keepConn) {
    const char body[8] = {0,
                          static_cast<char>(RoleResponder),
                          static_cast<char>(keepConn ? FlagKeepConn : 0),
                          0,
                          0,
                          0,
                          0,
                          0};
    AppendRecord(out, BeginRequest, requestId, std::string_view(body, sizeof(body)));
}

void AppendNameValue(std::string& out, std::string_view name, std::string_view value) {
    AppendLength(out, name.size());
    AppendLength(out, value.size());
    out.append(name);
    out.append(value);
}

std::string EncodeParams(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& entry : entries) {
        const std::size_t eq = entry.find('=');
        const std::string_view text(entry);
        if (eq == std::string::npos)
            AppendNameValue(out, text, {});
        else
            AppendNameValue(out, text.substr(0, eq), text.substr(eq + 1));
    }
    return out;
}

bool DecodeNameValues(std::string_view content,
                      std::vector<std::pair<std::string, std::string>>& pairs) {
    std::size_t at = 0;
    while (at < content.size()) {
        std::size_t nameLength = 0, valueLength = 0;
        if (!ReadLength(content, at, nameLength) || !ReadLength(content, at, valueLength))
            return false;
        if (content.size() - at < nameLength || content.size() - at - nameLength < valueLength)
            return false;
        pairs.emplace_back(std::string(content.substr(at, nameLength)),
                           std::string(content.substr(at + nameLength, valueLength)));
        at += nameLength + valueLength;
    }
    return true;
}

bool DecodeEndRequest(std::string_view content, TEndRequest& end) {
    if (content.size() != 8) return false;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(content[i]); };
    end.AppStatus = (static_cast<uint32_t>(byte(0)) << 24) |
                    (static_cast<uint32_t>(byte(1)) << 16) | (static_cast<uint32_t>(byte(2)) << 8) |
                    static_cast<uint32_t>(byte(3));
    end.ProtocolStatus = byte(4);
    return true;
}

void TRecordReader::Feed(const char* data, std::size_t size) {
    // What has been handed out goes before the buffer grows, so a long stream
    // of records never holds more than about one record and one read.
    if (FStart > 0 && FStart >= FBuffer.size() / 2) {
        FBuffer.erase(0, FStart);
        FStart = 0;
    }
    FBuffer.append(data, size);
}

TRecordReader::TStatus TRecordReader::Next(TRecord& record) {
    if (!FError.empty()) return TStatus::Malformed;
    if (Pending() < HeaderSize) return TStatus::NeedMore;
    const auto* header = reinterpret_cast<const unsigned char*>(FBuffer.data() + FStart);
    if (header[0] != Version) {
        FError = "record of protocol version " + std::to_string(header[0]);
        return TStatus::Malformed;
    }
    if (header[1] == 0 || header[1] > UnknownType) {
        FError = "record of unknown type " + std::to_string(header[1]);
        return TStatus::Malformed;
    }
    const std::size_t length = (static_cast<std::size_t>(header[4]) << 8) | header[5];
    const std::size_t whole = HeaderSize + length + header[6];
    if (Pending() < whole) return TStatus::NeedMore;
    record.Type = header[1];
    record.RequestId = static_cast<uint16_t>((header[2] << 8) | header[3]);
    record.Content.assign(FBuffer, FStart + HeaderSize, length);
    FStart += whole;
    return TStatus::Record;
}

}  // namespace fastcgi
