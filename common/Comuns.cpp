#include "common/Comuns.h"

#include <stdexcept>
#include <string_view>

#include "bs2api/BS2_API_CustomTypes.h"
#include "common/APIRegistry.h"
#include "common/Parameters.h"
#include "common/TicketFieldList.h"
#include "platform/convert/Convert.h"
#include "platform/datetime/DateTime.h"
#include "platform/print/CodePage.h"
#include "platform/print/PrinterPath.h"

namespace {

enum class TItemKind
{
    Layout,
    DateTime,
    User
};

/// One tag or placeholder that a template line may hold.
struct TTicketItem
{
    std::string_view Text;
    TItemKind Kind;
    /// The printer command of a layout tag.
    std::string_view Command;
    /// The value of a user placeholder.
    const std::string& (*Value)(const TUser&);
};

using namespace std::string_view_literals;

/// The palette order; the printer commands are ESC a n (alignment) and LF + GS V 66 0 (feed and cut partially).
constexpr TTicketItem TicketItems[] = {
    {"<LEFT>", TItemKind::Layout, "\x1B\x61\x00"sv, nullptr},
    {"<CENTER>", TItemKind::Layout, "\x1B\x61\x01"sv, nullptr},
    {"<RIGHT>", TItemKind::Layout, "\x1B\x61\x02"sv, nullptr},
    {"<CUT>", TItemKind::Layout, "\x0A\x1D\x56\x42\x00"sv, nullptr},
    {"{DATETIME}", TItemKind::DateTime, {}, nullptr},
    {"{user_id}", TItemKind::User, {}, [](const TUser& u) -> const std::string& { return u.UserId(); }},
    {"{name}", TItemKind::User, {}, [](const TUser& u) -> const std::string& { return u.Name(); }},
    {"{email}", TItemKind::User, {}, [](const TUser& u) -> const std::string& { return u.Email(); }},
    {"{phone}", TItemKind::User, {}, [](const TUser& u) -> const std::string& { return u.PhoneNumber(); }},
    {"{user_group}", TItemKind::User, {}, [](const TUser& u) -> const std::string& { return u.UserGroup.Name(); }},
};

const TTicketItem* ItemAt(std::string_view line, std::size_t pos)
{
    if (line[pos] != '<' && line[pos] != '{') {
        return nullptr;
    }
    for (const auto& item : TicketItems) {
        if (line.substr(pos, item.Text.size()) == item.Text) {
            return &item;
        }
    }
    return nullptr;
}

/// The printed form of one template line: text to convert to the code page and printer commands, in order.
class TPrintedLine
{
public:
    struct TPiece
    {
        bool Command;
        std::string Bytes;
    };

    void AddText(std::string_view text) { Add(false, text); }
    void AddCommand(std::string_view bytes) { Add(true, bytes); }

    void WriteTo(TPrinterPathWriter& writer) const
    {
        for (const auto& piece : FPieces) {
            if (piece.Command) {
                writer.WriteRaw(piece.Bytes);
            } else {
                writer.Write(piece.Bytes);
            }
        }
    }

private:
    void Add(bool command, std::string_view bytes)
    {
        if (!FPieces.empty() && FPieces.back().Command == command) {
            FPieces.back().Bytes += bytes;
        } else {
            FPieces.push_back({command, std::string(bytes)});
        }
    }

    std::vector<TPiece> FPieces;
};

std::string DateTimeText(TDateTime moment)
{
    // The time separator is always ":": Linux locales keep no time separator of their own to follow.
    return FormatDateTime("%F %T", moment);
}

/// Empty once blanks and control characters (everything up to the space) are trimmed from both ends.
bool IsBlank(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) > ' ') {
            return false;
        }
    }
    return true;
}

/// Writes one template line by the line rule: a line without content once the user's values are in prints a
/// bare line break; a line of layout tags only prints its commands and no line break, so that tags can stand
/// on lines of their own; any other line prints with a line break.
void WriteLine(TPrinterPathWriter& writer, std::string_view line, const TUser* user)
{
    // One pass over the template, so that a user's value is never itself read as a tag or placeholder.
    std::string filled;
    std::string plain;
    TPrintedLine printed;
    std::string now; // read once per line, so that a line shows one moment
    std::size_t literalStart = 0;
    auto takeLiteral = [&](std::size_t end) {
        const std::string_view literal = line.substr(literalStart, end - literalStart);
        filled += literal;
        plain += literal;
        printed.AddText(literal);
    };
    for (std::size_t pos = 0; pos < line.size();) {
        const TTicketItem* item = ItemAt(line, pos);
        if (item == nullptr) {
            ++pos;
            continue;
        }
        takeLiteral(pos);
        switch (item->Kind) {
        case TItemKind::Layout:
            filled += item->Text;
            printed.AddCommand(item->Command);
            break;
        case TItemKind::DateTime:
            filled += item->Text;
            plain += item->Text;
            if (now.empty()) {
                now = DateTimeText(Now());
            }
            printed.AddText(now);
            break;
        case TItemKind::User: {
            const std::string_view value = user != nullptr ? std::string_view(item->Value(*user)) : item->Text;
            filled += value;
            plain += value;
            printed.AddText(value);
            break;
        }
        }
        pos += item->Text.size();
        literalStart = pos;
    }
    takeLiteral(line.size());

    if (IsBlank(filled)) {
        writer.Write("\r\n");
    } else if (IsBlank(plain)) {
        printed.WriteTo(writer);
    } else {
        printed.WriteTo(writer);
        writer.Write("\r\n");
    }
}

} // namespace

bool TDM_Comuns::ValidEvent(const std::string& id, const std::string& tna_key, std::string& printer,
                            std::string& ticket, std::string* printer_number)
{
    // A settings key that does not open is reported as the store reports it.
    TAPIRegistry registry(ConfigKey, true);
    try {
        // The four parallel lists in one reading, from one state of the store.
        const std::vector<std::string> lists =
            registry.ReadStrings({RegDevices, RegDevicesTnaKey, RegDevicesNPrinter, RegDevicesTicket});
        const std::vector<std::string> devices = SplitList(lists[0]);
        const std::vector<std::string> tnaKeys = SplitList(lists[1]);
        const std::vector<std::string> printerPositions = SplitList(lists[2]);
        const std::vector<std::string> tickets = SplitList(lists[3]);
        for (std::size_t row = 0; row < devices.size(); ++row) {
            // at(): lists that were not saved together fail here rather than matching the wrong row.
            if (devices[row] != id || tnaKeys.at(row) != tna_key) {
                continue;
            }
            const int position = StrToInt(printerPositions.at(row));
            const std::vector<std::string> printers = SplitList(registry.ReadString(RegPrinters));
            const std::size_t index = position <= 1 ? 0 : static_cast<std::size_t>(position) - 1;
            ticket = tickets.at(row);
            printer = index < printers.size() ? printers[index] : std::string();
            if (printer_number != nullptr) {
                *printer_number = printerPositions[row];
            }
            return true;
        }
        return false;
    } catch (const std::exception&) {
        throw std::runtime_error("Error on \"TDM_Comuns.ValidEvent\"");
    }
}

void TDM_Comuns::PrintTicket(const TUser& user, const std::string& printer, const std::vector<std::string>& ticket)
{
    PrintTicketInCodePage(&user, printer, ticket, SystemAnsiCodePage());
}

void TDM_Comuns::PrintTicket(const std::string& printer, const std::vector<std::string>& ticket)
{
    PrintTicketInCodePage(nullptr, printer, ticket, SystemAnsiCodePage());
}

void TDM_Comuns::PrintTicketInCodePage(const TUser* user, const std::string& printer,
                                       const std::vector<std::string>& ticket, const std::string& codePage)
{
    // An error leaves through the writer's destructor, which still flushes and closes the path.
    TPrinterPathWriter writer(printer, codePage);
    for (const auto& line : ticket) {
        WriteLine(writer, line, user);
    }
    writer.Close();
}

void TDM_Comuns::AddTicketFields(ITicketFieldList& lb)
{
    for (const auto& item : TicketItems) {
        lb.Add(std::string(item.Text));
    }
}
