#pragma once

#include <string>
#include <vector>

class ITicketFieldList;
class TUser;

/// The ticket rules both programs share: the device lookup, the printing of a ticket template as ESC/POS on a
/// printer path, and the palette of tags and placeholders of the template editor. Class methods only, no state;
/// any thread.
///
/// A template line may hold, anywhere and case-sensitively, the layout tags "<LEFT>", "<CENTER>", "<RIGHT>"
/// (ESC a 0/1/2) and "<CUT>" (LF, then GS V 66 0), the placeholder "{DATETIME}" (local time as
/// "yyyy-mm-dd hh:nn:ss") and the user placeholders "{user_id}", "{name}", "{email}", "{phone}" and
/// "{user_group}". They are recognised in the template only: a user's value is written as it is.
class TDM_Comuns
{
public:
    /// Looks the device `id` and T&A key `tna_key` up in the device mapping of the settings key. True for the
    /// first row that matches both exactly, with `printer` (the row's entry of the printer list, counted from 1;
    /// 1 or less is the first, one beyond the list the empty text) and `ticket` (the row's template) set; False
    /// and both left as they were when no row matches. Raises the store's error when the settings key does not
    /// open, and `Error on "TDM_Comuns.ValidEvent"` for any later failure (a printer position that is no decimal
    /// integer, a device list shorter than the row needs, a value of the wrong type). `printer_number`, when
    /// given, receives the row's printer number as stored, for messages.
    static bool ValidEvent(const std::string& id, const std::string& tna_key, std::string& printer, std::string& ticket,
                           std::string* printer_number = nullptr);

    /// Prints `ticket` (template lines) to `printer` in the system's ANSI code page, with the user placeholders
    /// filled from `user`. The printer path is replaced, never appended to. Raises EFileError when the path
    /// cannot be opened or written (the path is still closed); a ticket may then have been printed in part.
    static void PrintTicket(const TUser& user, const std::string& printer, const std::vector<std::string>& ticket);
    /// The test print: as above, with the user placeholders printed as they are written.
    static void PrintTicket(const std::string& printer, const std::vector<std::string>& ticket);

    /// What both PrintTicket forms do, in `codePage` instead of the system's ANSI code page, which is read once
    /// per process; without a user when `user` is null. Also raises ECodePageError for an unknown `codePage`.
    static void PrintTicketInCodePage(const TUser* user, const std::string& printer,
                                      const std::vector<std::string>& ticket, const std::string& codePage);

    /// Adds the ten tags and placeholders of a template to `lb`, layout tags first, in the order of the editor's
    /// palette.
    static void AddTicketFields(ITicketFieldList& lb);
};
