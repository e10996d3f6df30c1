#include "service/AppService.h"

#include <cerrno>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/datetime/DateTime.h"
#include "platform/fd/UniqueFd.h"
#include "platform/print/CodePage.h"
#include "platform/print/FileError.h"

std::string LogPattern;

namespace {

/// Local date and time of a log line, from the program's one clock so that tests can move it.
using TLogStamp = TDateTimeParts;

TLogStamp LocalNow()
{
    return Now().Decode();
}

/// The encodings a log file can be in, told apart by its byte-order mark.
enum class TLogEncoding
{
    Ansi,
    Utf8,
    Utf16LE,
    Utf16BE
};

struct TEncodingInfo
{
    std::string_view Bom;
    std::size_t UnitSize;
};

TEncodingInfo Info(TLogEncoding encoding)
{
    switch (encoding) {
    case TLogEncoding::Utf8:
        return {"\xEF\xBB\xBF", 1};
    case TLogEncoding::Utf16LE:
        return {"\xFF\xFE", 2};
    case TLogEncoding::Utf16BE:
        return {"\xFE\xFF", 2};
    case TLogEncoding::Ansi:
        break;
    }
    return {"", 1};
}

TLogEncoding EncodingOf(std::string_view head)
{
    for (TLogEncoding encoding : {TLogEncoding::Utf8, TLogEncoding::Utf16LE, TLogEncoding::Utf16BE}) {
        if (head.substr(0, Info(encoding).Bom.size()) == Info(encoding).Bom) {
            return encoding;
        }
    }
    return TLogEncoding::Ansi;
}

/// The text's lines in UTF-8: stamp, " - ", text, with every line break of the text made CR LF and a CR LF after
/// the last line.
std::string LogLines(const TLogStamp& stamp, std::string_view text)
{
    const bool midnight = stamp.Hour == 0 && stamp.Minute == 0 && stamp.Second == 0 && stamp.Millisecond == 0;
    std::string lines = FormatDateTime(midnight ? "%d/%m/%Y" : "%d/%m/%Y %T", stamp);
    lines += " - ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            lines += "\r\n";
        } else {
            lines += c;
        }
    }
    lines += "\r\n";
    return lines;
}

/// Reads code unit `i` (of 1 or 2 bytes) of `content`.
unsigned Unit(std::string_view content, std::size_t i, TLogEncoding encoding)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(content[at]); };
    switch (encoding) {
    case TLogEncoding::Utf16LE:
        return byte(2 * i) | (byte(2 * i + 1) << 8);
    case TLogEncoding::Utf16BE:
        return (byte(2 * i) << 8) | byte(2 * i + 1);
    default:
        return byte(i);
    }
}

/// True when every line of `body` (the file after its byte-order mark) ends with CR LF and nothing else breaks a
/// line: then appending gives the same bytes as loading and saving the lines.
bool HasOnlyCrLf(std::string_view body, TLogEncoding encoding)
{
    const std::size_t unitSize = Info(encoding).UnitSize;
    if (body.size() % unitSize != 0) {
        return false;
    }
    const std::size_t units = body.size() / unitSize;
    if (unitSize == 1) {
        // The common case, kept fast: scan for the break characters only.
        for (std::size_t at = body.find_first_of("\r\n"); at != std::string_view::npos;
             at = body.find_first_of("\r\n", at + 2)) {
            if (body[at] != '\r' || at + 1 >= units || body[at + 1] != '\n') {
                return false;
            }
        }
    } else {
        for (std::size_t i = 0; i < units; ++i) {
            const unsigned unit = Unit(body, i, encoding);
            if (unit == '\n' || (unit == '\r' && (i + 1 >= units || Unit(body, i + 1, encoding) != '\n'))) {
                return false;
            }
            if (unit == '\r') {
                ++i;
            }
        }
    }
    return units == 0 || (units >= 2 && Unit(body, units - 1, encoding) == '\n');
}

/// `body` saved as its list of lines would be: CR LF, LF and CR each end a line, every line ends with CR LF.
std::string WithCrLf(std::string_view body, TLogEncoding encoding)
{
    const std::size_t unitSize = Info(encoding).UnitSize;
    const std::size_t units = body.size() / unitSize;
    std::string crLf;
    if (encoding == TLogEncoding::Utf16LE) {
        crLf = std::string("\r\0\n\0", 4);
    } else if (encoding == TLogEncoding::Utf16BE) {
        crLf = std::string("\0\r\0\n", 4);
    } else {
        crLf = "\r\n";
    }
    std::string out;
    out.reserve(body.size() + body.size() / 16 + crLf.size());
    bool lineOpen = false;
    for (std::size_t i = 0; i < units; ++i) {
        const unsigned unit = Unit(body, i, encoding);
        if (unit == '\r' || unit == '\n') {
            if (unit == '\r' && i + 1 < units && Unit(body, i + 1, encoding) == '\n') {
                ++i;
            }
            out += crLf;
            lineOpen = false;
        } else {
            out.append(body.substr(i * unitSize, unitSize));
            lineOpen = true;
        }
    }
    // An odd byte left over in a UTF-16 file stays with the last line.
    out.append(body.substr(units * unitSize));
    if (lineOpen || body.size() % unitSize != 0) {
        out += crLf;
    }
    return out;
}

/// The one file whose state this process knows: after our own write it ends with CR LF and has no other
/// breaks, so the next line can simply be appended. Any change by someone else (size, time, file) is noticed
/// and the file read again.
struct TKnownFile
{
    std::string Name;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    TLogEncoding Encoding = TLogEncoding::Ansi;

    bool Matches(const std::string& name, const struct stat& st) const
    {
        return name == Name && st.st_dev == Device && st.st_ino == Inode && st.st_size == Size &&
               st.st_mtim.tv_sec == Modified.tv_sec && st.st_mtim.tv_nsec == Modified.tv_nsec;
    }
};

std::mutex LogLock;
std::optional<TKnownFile> KnownFile;
std::optional<TCodePage> AnsiConverter;

std::string Encode(const std::string& utf8, TLogEncoding encoding)
{
    switch (encoding) {
    case TLogEncoding::Utf8:
        return utf8;
    case TLogEncoding::Utf16LE:
        return Utf8ToCodePage(utf8, "1200");
    case TLogEncoding::Utf16BE:
        return Utf8ToCodePage(utf8, "1201");
    case TLogEncoding::Ansi:
        break;
    }
    const std::string codePage = SystemAnsiCodePage();
    if (!AnsiConverter || AnsiConverter->CodePage() != codePage) {
        AnsiConverter.emplace(codePage);
    }
    return AnsiConverter->Encode(utf8);
}

void WriteAt(const TUniqueFd& fd, const std::string& fileName, const std::string& bytes, off_t offset)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::pwrite(fd.Get(), data, left, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseFileError("write to", fileName, errno);
        }
        data += written;
        left -= static_cast<std::size_t>(written);
        offset += written;
    }
}

/// Appends `bytes` at `end`, the file's size. A write that fails part-way (a full disk) is cut back to `end`, so
/// that the file keeps whole lines only.
void AppendAt(const TUniqueFd& fd, const std::string& fileName, const std::string& bytes, off_t end)
{
    try {
        WriteAt(fd, fileName, bytes, end);
    } catch (const EFileError&) {
        // Failing too (a device, not a file) leaves nothing more to be done: the write's error is the one to tell.
        [[maybe_unused]] const int cut = ::ftruncate(fd.Get(), end);
        throw;
    }
}

std::string ReadWhole(const TUniqueFd& fd, const std::string& fileName, off_t size)
{
    std::string content(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t got = ::pread(fd.Get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseFileError("read", fileName, errno);
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    content.resize(done);
    return content;
}

/// The append of `lines` (stamped, in UTF-8) itself; LogLock is held.
void AppendLocked(const std::string& fileName, const std::string& lines)
{
    // Forgotten until this write has succeeded: after a failure the file is read again.
    const std::optional<TKnownFile> known = std::exchange(KnownFile, std::nullopt);

    TLogEncoding encoding = TLogEncoding::Ansi;
    std::string newFile;
    int raw = ::open(fileName.c_str(), O_RDWR | O_CLOEXEC);
    const bool isNew = raw < 0 && errno == ENOENT;
    if (isNew) {
        // Converted first: a code page that fails leaves no empty file behind.
        newFile = Encode(lines, encoding);
        raw = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    }
    if (raw < 0) {
        RaiseFileError(isNew ? "create" : "open", fileName, errno);
    }
    TUniqueFd fd(raw);
    if (isNew) {
        AppendAt(fd, fileName, newFile, 0);
    } else {
        struct stat st
        {
        };
        if (::fstat(fd.Get(), &st) != 0) {
            RaiseFileError("read", fileName, errno);
        }
        if (known && known->Matches(fileName, st)) {
            encoding = known->Encoding;
            AppendAt(fd, fileName, Encode(lines, encoding), st.st_size);
        } else {
            const std::string content = ReadWhole(fd, fileName, st.st_size);
            encoding = EncodingOf(content);
            const std::string_view body = std::string_view(content).substr(Info(encoding).Bom.size());
            const std::string bytes = Encode(lines, encoding);
            if (HasOnlyCrLf(body, encoding)) {
                AppendAt(fd, fileName, bytes, static_cast<off_t>(content.size()));
            } else {
                // Foreign line ends: save the lines again as a whole, every one ending with CR LF.
                std::string whole(Info(encoding).Bom);
                whole += WithCrLf(body, encoding);
                whole += bytes;
                if (::ftruncate(fd.Get(), 0) != 0) {
                    RaiseFileError("write to", fileName, errno);
                }
                WriteAt(fd, fileName, whole, 0);
            }
        }
    }

    struct stat after
    {
    };
    const bool haveStat = ::fstat(fd.Get(), &after) == 0;
    if (const int error = fd.Close()) {
        RaiseFileError("close", fileName, error);
    }
    if (haveStat) {
        KnownFile = TKnownFile{fileName, after.st_dev, after.st_ino, after.st_size, after.st_mtim, encoding};
    }
}

/// `pattern` with its last "%s" replaced by the date; the rest, folder included, is taken as written.
std::string LogFileName(const std::string& pattern, const TLogStamp& stamp)
{
    const std::string date = FormatDateTime("%Y%m%d", stamp);
    std::string name = pattern;
    const std::size_t at = name.rfind("%s");
    if (at != std::string::npos) {
        name.replace(at, 2, date);
    }
    return name;
}

/// The lines WriteLog could not write since it last could; under LogLock.
struct TLostLines
{
    std::size_t Count = 0;
    /// Why the first of them was lost: the cause, where later failures only repeat it.
    std::string Reason;
};

TLostLines Lost;

std::string LostLinesText(const TLostLines& lost)
{
    return "--> ERROR: WriteLog: " + std::to_string(lost.Count) + (lost.Count == 1 ? " log line" : " log lines") +
           " lost: " + lost.Reason;
}

} // namespace

std::optional<std::string> WriteLog(const std::string& text)
{
    // The stamp is taken under the lock, so that the file's lines are in time order, and once, so that a line
    // written at midnight carries the date of the file it is in.
    std::lock_guard lock(LogLock);
    const TLogStamp stamp = LocalNow();
    try {
        // One write for both lines: the count goes in exactly when the line after it does.
        std::string lines = Lost.Count > 0 ? LogLines(stamp, LostLinesText(Lost)) : std::string();
        lines += LogLines(stamp, text);
        AppendLocked(LogFileName(LogPattern, stamp), lines);
        Lost = {};
        return std::nullopt;
    } catch (const std::exception& e) {
        if (Lost.Count++ == 0) {
            Lost.Reason = e.what();
        }
        return std::string(e.what());
    }
}

void AppendLogLine(const std::string& fileName, const std::string& text)
{
    std::lock_guard lock(LogLock);
    AppendLocked(fileName, LogLines(LocalNow(), text));
}
