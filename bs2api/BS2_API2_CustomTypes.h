#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

class TJsonValue;

/// An ordered list that owns its items and frees them with itself.
template <class T> using TObjectList = std::vector<std::unique_ptr<T>>;

/// Id and name pair: a user's group or custom field, a door, a device, a group of the group search.
/// ParentId and ParentName exist but nothing fills them.
class TIdName
{
public:
    const std::string& Id() const { return FId; }
    void SetId(std::string value) { FId = std::move(value); }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    int ParentId() const { return FParentId; }
    void SetParentId(int value) { FParentId = value; }
    const std::string& ParentName() const { return FParentName; }
    void SetParentName(std::string value) { FParentName = std::move(value); }

    /// Walks the members of `JV` in document order: "id" and "name" set Id and Name to their value texts.
    /// A value that is no object sets nothing.
    void Load(const TJsonValue& JV);

private:
    std::string FId;
    std::string FName;
    int FParentId = 0;
    std::string FParentName;
};

/// List holder for the groups of the group search; nothing fills message or status_code.
class TUserGroups
{
public:
    TObjectList<TIdName> userGroup;
    std::string message;
    std::string status_code;

    /// The Id of the first group whose Name is exactly `t_name`, or the empty text.
    std::string FindId(const std::string& t_name) const;
};

/// One user group with its depth and parent, as the plain group list gives it. ParentName exists but
/// nothing fills it.
class T2UserGroup
{
public:
    /// Path lookup: "id", "name" (texts), then, only when "depth" is present, Depth (integer) and ParentId:
    /// the text at "parent_id.id", or the group's own Id without one. A path the object lacks leaves its
    /// field; a "depth" that does not convert raises a std::runtime_error carrying the conversion's message.
    void Load(const TJsonValue& JV);

    const std::string& Id() const { return FId; }
    void SetId(std::string value) { FId = std::move(value); }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    const std::string& ParentId() const { return FParentId; }
    void SetParentId(std::string value) { FParentId = std::move(value); }
    const std::string& ParentName() const { return FParentName; }
    void SetParentName(std::string value) { FParentName = std::move(value); }
    int Depth() const { return FDepth; }
    void SetDepth(int value) { FDepth = value; }

private:
    std::string FId;
    std::string FName;
    std::string FParentId;
    std::string FParentName;
    int FDepth = 0;
};

/// List holder for the groups of the plain group list; nothing fills message or status_code.
class T2UserGroups
{
public:
    TObjectList<T2UserGroup> userGroup;
    std::string message;
    std::string status_code;

    /// The Id of the first group whose Name is exactly `t_name`, or the empty text.
    std::string FindId(const std::string& t_name) const;
};

/// One Wiegand card format of the server.
class TWiegandFormat
{
public:
    /// Path lookup: "id", "name", "description" (texts), "length" (integer). Failures as for T2UserGroup.
    void Load(const TJsonValue& JV);

    const std::string& Id() const { return FId; }
    void SetId(std::string value) { FId = std::move(value); }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    const std::string& Description() const { return FDescription; }
    void SetDescription(std::string value) { FDescription = std::move(value); }
    int Length() const { return FLength; }
    void SetLength(int value) { FLength = value; }

private:
    std::string FId;
    std::string FName;
    std::string FDescription;
    int FLength = 0;
};

/// List holder for Wiegand formats; nothing fills message or status_code.
class TWiegandFormats
{
public:
    TObjectList<TWiegandFormat> wiegandFormat;
    std::string message;
    std::string status_code;
};
