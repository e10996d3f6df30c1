#pragma once

#include <string>

/// The list that the ticket-tag palette is added to. The settings program adapts its list box to it, so the
/// ticket rules need no UI framework.
class ITicketFieldList
{
public:
    virtual ~ITicketFieldList() = default;

    /// Appends one item showing `text`; the list owns and shows it.
    virtual void Add(const std::string& text) = 0;
};
