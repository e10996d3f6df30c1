#include "platform/print/CodePage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <iconv.h>

namespace {

// iconv_open's own failure value.
const auto InvalidDescriptor = reinterpret_cast<iconv_t>(-1); // NOLINT(performance-no-int-to-ptr)
const auto ConversionFailed = static_cast<std::size_t>(-1);

/// Length of the UTF-8 sequence that begins at `text`, at most `left` and at least 1, so that one bad
/// sequence becomes exactly one "?".
std::size_t SequenceLength(const unsigned char* text, std::size_t left)
{
    const unsigned char lead = text[0];
    std::size_t length = 1;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
    }
    std::size_t taken = 1;
    while (taken < length && taken < left && (text[taken] & 0xC0) == 0x80) {
        ++taken;
    }
    return taken;
}

/// iconv's name for a Windows code-page number; the Unicode ones have names of their own.
std::string CharsetName(const std::string& codePage)
{
    if (codePage == "1200") {
        return "UTF-16LE";
    }
    if (codePage == "1201") {
        return "UTF-16BE";
    }
    if (codePage == "65001") {
        return "UTF-8";
    }
    return "CP" + codePage;
}

} // namespace

struct TCodePage::Impl
{
    std::string CodePage;
    iconv_t Descriptor = InvalidDescriptor;
    std::string Replacement; // "?" in this code page

    ~Impl()
    {
        if (Descriptor != InvalidDescriptor) {
            iconv_close(Descriptor);
        }
    }
};

TCodePage::TCodePage(const std::string& codePage) : FImpl(std::make_unique<Impl>())
{
    FImpl->CodePage = codePage;
    const bool isNumber = !codePage.empty() && codePage.size() <= 5 &&
                          std::all_of(codePage.begin(), codePage.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (isNumber) {
        // No //TRANSLIT or //IGNORE: both depend on the locale or drop characters; Encode replaces by hand.
        FImpl->Descriptor = iconv_open(CharsetName(codePage).c_str(), "UTF-8");
    }
    if (FImpl->Descriptor == InvalidDescriptor) {
        throw ECodePageError("Unknown code page \"" + codePage + "\"");
    }
    // Encode falls back on a plain "?" while the code page's own one is not known yet.
    FImpl->Replacement = Encode("?");
}

TCodePage::~TCodePage() = default;

const std::string& TCodePage::CodePage() const
{
    return FImpl->CodePage;
}

std::string TCodePage::Encode(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    iconv(FImpl->Descriptor, nullptr, nullptr, nullptr, nullptr);

    // iconv's interface takes non-const input although it never writes through it.
    char* source = const_cast<char*>(utf8.data());
    std::size_t sourceLeft = utf8.size();
    char buffer[1024];
    for (;;) {
        char* target = buffer;
        std::size_t targetLeft = sizeof buffer;
        const std::size_t result = sourceLeft > 0 ? iconv(FImpl->Descriptor, &source, &sourceLeft, &target, &targetLeft)
                                                  : iconv(FImpl->Descriptor, nullptr, nullptr, &target, &targetLeft);
        const int error = errno;
        out.append(buffer, static_cast<std::size_t>(target - buffer));
        if (result != ConversionFailed) {
            if (sourceLeft == 0 && target == buffer) {
                break;
            }
            continue;
        }
        if (error == E2BIG) {
            continue;
        }
        if (error == EILSEQ || error == EINVAL) {
            // Unrepresentable character, invalid or cut-off UTF-8: one "?" for the one sequence.
            const std::size_t skip = SequenceLength(reinterpret_cast<const unsigned char*>(source), sourceLeft);
            out.append(FImpl->Replacement.empty() ? std::string_view("?") : std::string_view(FImpl->Replacement));
            source += skip;
            sourceLeft -= skip;
            continue;
        }
        throw ECodePageError("Cannot convert text to code page " + FImpl->CodePage + ": " + std::strerror(error));
    }
    return out;
}

std::string Utf8ToCodePage(std::string_view utf8, const std::string& codePage)
{
    TCodePage converter(codePage);
    return converter.Encode(utf8);
}
