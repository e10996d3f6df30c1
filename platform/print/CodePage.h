#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

/// A code page that the converter does not know, or a code-page text that is no code-page number.
class ECodePageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Converts UTF-8 text to one Windows code page ("1252", "437", "850", "858", ... as iconv knows them as
/// CPnnnn; also Windows' numbers of the Unicode encodings, "1200" UTF-16LE, "1201" UTF-16BE, "65001" UTF-8, for
/// files whose byte-order mark names one). Characters the code page cannot hold, and bytes that are no valid UTF-8,
/// become "?" one for one, as Windows writes its default character. One object per thread: the conversion keeps state
/// while it runs.
class TCodePage
{
public:
    /// Raises ECodePageError `Unknown code page "<codePage>"` when it is no number iconv knows.
    explicit TCodePage(const std::string& codePage);
    ~TCodePage();
    TCodePage(const TCodePage&) = delete;
    TCodePage& operator=(const TCodePage&) = delete;

    /// The code-page number as given, e.g. "1252".
    const std::string& CodePage() const;
    /// The text in this code page, without a byte-order mark.
    std::string Encode(std::string_view utf8);

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};

/// One-off conversion of UTF-8 text to `codePage`; see TCodePage.
std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage);

/// Key and value where Windows keeps the system's ANSI code page.
inline constexpr const char* CodePageKey = "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
inline constexpr const char* AnsiCodePageValue = "ACP";
/// The ANSI code page when the store holds none.
inline constexpr const char* DefaultAnsiCodePage = "1252";

/// Reads the ANSI code page from the settings store now: value "ACP" of CodePageKey, DefaultAnsiCodePage when
/// the key or the value is missing. Raises ERegistryException when the store cannot be opened and
/// ECodePageError when the stored code page is unknown.
std::string ReadSystemAnsiCodePage();

/// The system's ANSI code page, read from the store at the first call and kept for the process's life, as
/// Windows fixes it at start. Raises as ReadSystemAnsiCodePage (and reads again at the next call after a failure).
std::string SystemAnsiCodePage();
