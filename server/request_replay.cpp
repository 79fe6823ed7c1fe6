#include "server/request_replay.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/platform/socket.h"
#include "engine/platform/stream_socket.h"
#include "engine/strings.h"

namespace {

std::string HeaderName(const std::string& line) {
    return Trim(line.substr(0, line.find(':')));
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The server adds its record once the request is over, which may be a moment
// after the client read the close; the record is looked for until then.
TRequestRecordRing::TRecordPtr RecordOfConnection(const TRequestRecordRing& ring, uint64_t afterId,
                                                  const std::string& ip, int port, int timeOutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeOutMs);
    for (;;) {
        for (const auto& record : ring.RecordsAfter(afterId)) {
            if (record->ClientPort == port && record->ClientAddress == ip) return record;
            afterId = record->Id;
        }
        if (std::chrono::steady_clock::now() >= until) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

uint64_t NewestId(const TRequestRecordRing& ring) {
    const auto records = ring.Records();
    return records.empty() ? 0 : records.back()->Id;
}

std::string Cell(const std::string& text, std::size_t width) {
    std::string cell = text.substr(0, width);
    cell.resize(width, ' ');
    return cell;
}

void SideBySide(std::string& out, const std::vector<std::string>& left,
                const std::vector<std::string>& right) {
    const std::size_t rows = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < rows; ++i) {
        const std::string a = i < left.size() ? left[i] : "";
        const std::string b = i < right.size() ? right[i] : "";
        const bool same = i < left.size() && i < right.size() && a == b;
        out += (same ? "  " : "! ") + Cell(a, 38) + " | " + b + "\n";
    }
}

// Header lines side by side by name, not by place: a line only one answer
// has would otherwise mark every line after it as different. Lines only the
// right answer has come last.
void HeadersSideBySide(std::string& out, const std::vector<std::string>& left,
                       const std::vector<std::string>& right) {
    std::vector<std::string> a, b;
    std::vector<bool> paired(right.size(), false);
    for (const std::string& line : left) {
        std::size_t match = right.size();
        for (std::size_t i = 0; i < right.size() && match == right.size(); ++i)
            if (!paired[i] && SameText(HeaderName(right[i]), HeaderName(line))) match = i;
        a.push_back(line);
        b.push_back(match < right.size() ? right[match] : "");
        if (match < right.size()) paired[match] = true;
    }
    for (std::size_t i = 0; i < right.size(); ++i) {
        if (paired[i]) continue;
        a.push_back("");
        b.push_back(right[i]);
    }
    const std::size_t rows = a.size();
    for (std::size_t i = 0; i < rows; ++i)
        out += (a[i] == b[i] ? "  " : "! ") + Cell(a[i], 38) + " | " + b[i] + "\n";
}

}  // namespace

TReplayPlan PlanReplay(const TRequestRecord& record,
                       const std::map<std::string, std::string>& credentials, bool confirmed) {
    TReplayPlan plan;
    if (record.RequestBody.CutBytes > 0) {
        plan.Refusal = "The record kept only " + std::to_string(record.RequestBody.Text.size()) +
                       " of the body's " + std::to_string(record.RequestBody.TotalBytes()) +
                       " bytes; sent again it would be another request.";
        return plan;
    }
    if (record.RequestHeaders.CutLines > 0) {
        plan.Refusal = "The record cut " + std::to_string(record.RequestHeaders.CutLines) +
                       " of the request's header lines; sent again it would be another request.";
        return plan;
    }
    const std::string method = UpperCase(record.Method);
    plan.NeedsConfirmation = !confirmed && method != "GET" && method != "HEAD";

    std::string raw = record.Method + " " + record.Target + " HTTP/1.0\r\n";
    for (const std::string& line : record.RequestHeaders.Lines) {
        const std::string name = HeaderName(line);
        if (SameText(name, "Connection") || SameText(name, "Keep-Alive")) continue;
        if (line.find(kMaskedSecret) != std::string::npos) {
            const auto given = std::find_if(credentials.begin(), credentials.end(),
                                            [&](auto& c) { return SameText(c.first, name); });
            if (given == credentials.end()) {
                plan.MissingCredentials.push_back(name);
                continue;
            }
            raw += name + ": " + given->second + "\r\n";
            continue;
        }
        raw += line + "\r\n";
    }
    raw += "Connection: close\r\n\r\n" + record.RequestBody.Text;
    if (plan.Ready()) plan.Raw = std::move(raw);
    return plan;
}

TReplayAnswer RecordedAnswer(const TRequestRecord& record) {
    TReplayAnswer answer;
    answer.Status = record.Status;
    answer.HeaderLines = record.ResponseHeaders.Lines;
    if (!record.HasProgram) return answer;
    const TProgramRecord& program = record.Program;
    answer.Body = program.Output.Text;
    if (program.Output.CutBytes > 0)
        answer.Body += "\n(" + std::to_string(program.Output.CutBytes) + " more bytes not kept)\n";
    answer.ErrorLines = program.ErrorLines.Lines;
    return answer;
}

TReplayAnswer SendReplay(const TReplayPlan& plan, const std::string& host, int port, int timeOutMs,
                         const TRequestRecordRing* ring) {
    TReplayAnswer answer;
    if (!plan.Ready()) {
        answer.Error = plan.Refusal.empty() ? "the request is not ready to be sent" : plan.Refusal;
        return answer;
    }
    int fd = -1;
    if (const int error = platform::ConnectHost(host, port, timeOutMs, fd); error != 0) {
        answer.Error = "cannot connect to " + host + ":" + std::to_string(port);
        return answer;
    }
    const uint64_t newestBefore = ring != nullptr ? NewestId(*ring) : 0;
    std::string localIp;
    int localPort = 0;
    platform::LocalEnd(fd, localIp, localPort);
    std::size_t sent = 0;
    while (sent < plan.Raw.size()) {
        bool readable = false, writable = false;
        if (platform::WaitSocket(fd, true, timeOutMs, readable, writable) <= 0) break;
        const long n = platform::SendSome(fd, plan.Raw.data() + sent, plan.Raw.size() - sent);
        if (n < 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[16384];
    for (;;) {
        const long n = platform::ReceiveWithin(fd, buffer, sizeof(buffer), timeOutMs);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    platform::CloseSocket(fd);
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) {
        answer.Error = raw.empty() ? "the server sent no answer" : "the answer had no header end";
        return answer;
    }
    std::vector<std::string> head = SplitLines(raw.substr(0, end + 2));
    if (!head.empty()) {
        const std::size_t space = head[0].find(' ');
        if (space != std::string::npos)
            answer.Status = StrToIntDef(head[0].substr(space + 1, 3), 0);
        answer.HeaderLines.assign(head.begin() + 1, head.end());
    }
    answer.Body = raw.substr(end + 4);
    if (ring == nullptr) return answer;
    // A record not there by then was dropped, or never made; its standard error stays unknown.
    constexpr int kRecordWaitMs = 2000;
    if (const auto record = RecordOfConnection(*ring, newestBefore, localIp, localPort,
                                               std::min(timeOutMs, kRecordWaitMs))) {
        answer.RecordId = record->Id;
        answer.ErrorLines = record->Program.ErrorLines.Lines;
        if (record->Program.ErrorLines.CutLines > 0)
            answer.ErrorLines.push_back("(" + std::to_string(record->Program.ErrorLines.CutLines) +
                                        " more lines not kept)");
    }
    return answer;
}

std::string CompareAnswers(const std::string& leftName, const TReplayAnswer& left,
                           const std::string& rightName, const TReplayAnswer& right) {
    std::string out;
    out += "  " + Cell(leftName, 38) + " | " + rightName + "\n";
    out += "Status\n";
    const auto statusText = [](const TReplayAnswer& a) {
        return a.Error.empty() ? std::to_string(a.Status) : "failed: " + a.Error;
    };
    SideBySide(out, {statusText(left)}, {statusText(right)});
    out += "Header lines\n";
    HeadersSideBySide(out, left.HeaderLines, right.HeaderLines);
    out += "Body\n";
    SideBySide(out, SplitLines(left.Body), SplitLines(right.Body));
    out += "Standard error\n";
    SideBySide(out, left.ErrorLines, right.ErrorLines);
    return out;
}
