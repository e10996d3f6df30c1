#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "bs2api/BS2_API2_CustomTypes.h"
#include "platform/datetime/DateTime.h"

class TJsonValue;

/// One card. The user's Load fills it from the user's "cards"; UserId and UserName are left to the card
/// lookup.
class TCard
{
public:
    const std::string& Id() const { return FId; }
    void SetId(std::string value) { FId = std::move(value); }
    const std::string& CardId() const { return FCardId; }
    void SetCardId(std::string value) { FCardId = std::move(value); }
    const std::string& DisplayCardId() const { return FDisplayCardId; }
    void SetDisplayCardId(std::string value) { FDisplayCardId = std::move(value); }
    int Status() const { return FStatus; }
    void SetStatus(int value) { FStatus = value; }
    bool IsBlocked() const { return FIsBlocked; }
    void SetIsBlocked(bool value) { FIsBlocked = value; }
    bool IsAssigned() const { return FIsAssigned; }
    void SetIsAssigned(bool value) { FIsAssigned = value; }
    bool MobileCard() const { return FMobileCard; }
    void SetMobileCard(bool value) { FMobileCard = value; }
    const std::string& UserId() const { return FUserId; }
    void SetUserId(std::string value) { FUserId = std::move(value); }
    const std::string& UserName() const { return FUserName; }
    void SetUserName(std::string value) { FUserName = std::move(value); }

private:
    std::string FId;
    std::string FCardId;
    std::string FDisplayCardId;
    int FStatus = 0;
    bool FIsBlocked = false;
    bool FIsAssigned = false;
    bool FMobileCard = false;
    std::string FUserId;
    std::string FUserName;
};

/// One BioStar 2 user with its group, its custom fields (field name in Id, value in Name) and its cards,
/// all owned by the user. Dates are in UTC.
class TUser
{
public:
    TIdName UserGroup;
    TObjectList<TIdName> CampsAfegits;
    TObjectList<TCard> Cards;

    TUser() = default;
    TUser(const TUser&) = delete;
    TUser& operator=(const TUser&) = delete;
    TUser(TUser&&) = default;
    TUser& operator=(TUser&&) = default;

    /// Walks the members of one user object in document order, applying each known member at once, so the
    /// later of two equal names wins; custom fields and cards are appended. "photo" is read only when
    /// `load_photo`. A member that does not convert ends the load with a std::runtime_error carrying the
    /// conversion's message; what was applied before it stays.
    void Load(const TJsonValue& jv, bool load_photo);

    const std::string& UserId() const { return FUserId; }
    void SetUserId(std::string value) { FUserId = std::move(value); }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    const std::string& Disabled() const { return FDisabled; }
    void SetDisabled(std::string value) { FDisabled = std::move(value); }
    int CardCount() const { return FCardCount; }
    void SetCardCount(int value) { FCardCount = value; }
    int FaceTemplateCount() const { return FFaceTemplateCount; }
    void SetFaceTemplateCount(int value) { FFaceTemplateCount = value; }
    int FingerprintTemplateCount() const { return FFingerprintTemplateCount; }
    void SetFingerprintTemplateCount(int value) { FFingerprintTemplateCount = value; }
    int LastModify() const { return FLastModify; }
    void SetLastModify(int value) { FLastModify = value; }
    const std::string& Email() const { return FEmail; }
    void SetEmail(std::string value) { FEmail = std::move(value); }
    const std::string& PhoneNumber() const { return FPhoneNumber; }
    void SetPhoneNumber(std::string value) { FPhoneNumber = std::move(value); }
    const std::string& PasswordExist() const { return FPasswordExist; }
    void SetPasswordExist(std::string value) { FPasswordExist = std::move(value); }
    const std::string& PhotoExist() const { return FPhotoExist; }
    void SetPhotoExist(std::string value) { FPhotoExist = std::move(value); }
    const std::string& Photo() const { return FPhoto; }
    void SetPhoto(std::string value) { FPhoto = std::move(value); }
    const std::string& PinExist() const { return FPinExist; }
    void SetPinExist(std::string value) { FPinExist = std::move(value); }
    const std::string& Status() const { return FStatus; }
    void SetStatus(std::string value) { FStatus = std::move(value); }
    TDateTime StartDatetime() const { return FStartDatetime; }
    void SetStartDatetime(TDateTime value) { FStartDatetime = value; }
    TDateTime ExpiryDatetime() const { return FExpiryDatetime; }
    void SetExpiryDatetime(TDateTime value) { FExpiryDatetime = value; }

private:
    void LoadCustomFields(const TJsonValue& fields);
    void LoadCards(const TJsonValue& cards);

    std::string FUserId;
    std::string FName;
    std::string FDisabled = "false";
    int FCardCount = 0;
    int FFaceTemplateCount = 0;
    int FFingerprintTemplateCount = 0;
    int FLastModify = 0;
    std::string FEmail;
    std::string FPhoneNumber;
    std::string FPasswordExist;
    std::string FPhotoExist;
    std::string FPhoto;
    std::string FPinExist;
    std::string FStatus;
    TDateTime FStartDatetime;
    TDateTime FExpiryDatetime;
};

/// List holder for users; nothing fills message, status_code or total.
class TUsers
{
public:
    TObjectList<TUser> user;
    std::string message;
    std::string status_code;
    int total = 0;

    /// The position (from 0) of the first user whose UserId is exactly `UserId`, or -1.
    int Find(const std::string& UserId) const;
};

/// One event type of the server. MessageKey exists but nothing fills it.
class TEventType
{
public:
    /// Member walk: "code" (integer), "name", "description" (texts), "alterable", "enable_alert" (the wider
    /// Boolean: a number is true when not zero, else "true"/"false" in any case). A member that does not
    /// convert ends the load with a std::runtime_error carrying the conversion's message; what came before
    /// it stays applied.
    void Load(const TJsonValue& JV);

    int Code() const { return FCode; }
    void SetCode(int value) { FCode = value; }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    const std::string& Description() const { return FDescription; }
    void SetDescription(std::string value) { FDescription = std::move(value); }
    bool Alterable() const { return FAlterable; }
    void SetAlterable(bool value) { FAlterable = value; }
    bool EnableAlert() const { return FEnableAlert; }
    void SetEnableAlert(bool value) { FEnableAlert = value; }
    const std::string& MessageKey() const { return FMessageKey; }
    void SetMessageKey(std::string value) { FMessageKey = std::move(value); }

private:
    int FCode = 0;
    std::string FName;
    std::string FDescription;
    bool FAlterable = false;
    bool FEnableAlert = false;
    std::string FMessageKey;
};

/// List holder for event types; nothing fills message or status_code.
class TEventTypes
{
public:
    TObjectList<TEventType> eventTypes;
    std::string message;
    std::string status_code;
};

/// One access event of the server's event log, with its device, user and user group. Door, EventType,
/// Index, DataSeg, HoraSeg, TType and Level exist but nothing fills them.
class TMarcatge
{
public:
    TIdName Device;
    TIdName Door;
    TEventType EventType;
    TIdName User;
    TIdName UserGroup;

    /// Member walk: "id" and "tna_key" (integers), "datetime", "server_datetime", "hint" (texts as
    /// written), "user_id" ("user_id" and "name" of its object), "user_group_id" and "device_id" ("id" and
    /// "name"). Failures as for TEventType::Load.
    void Load(const TJsonValue& JV);
    /// Whether Hint ranks above `t_hint`: the longer text (in characters) ranks above; at equal length the
    /// first 16 characters, then the rest, read as signed 64-bit decimals, decide. Raises EConvertError for a
    /// part that is not such a number, the empty part included.
    bool HintBigger(const std::string& t_hint) const;
    /// The later of Datetime and `t_datetime` (ISO 8601, compared in UTC), unchanged; `t_datetime` for equal
    /// instants; Datetime when `t_datetime` is empty or either text does not convert.
    std::string DatetimeBigger(const std::string& t_datetime) const;

    int Id() const { return FId; }
    void SetId(int value) { FId = value; }
    int Index() const { return FIndex; }
    void SetIndex(int value) { FIndex = value; }
    const std::string& Datetime() const { return FDatetime; }
    void SetDatetime(std::string value) { FDatetime = std::move(value); }
    std::uint32_t DataSeg() const { return FDataSeg; }
    void SetDataSeg(std::uint32_t value) { FDataSeg = value; }
    std::uint32_t HoraSeg() const { return FHoraSeg; }
    void SetHoraSeg(std::uint32_t value) { FHoraSeg = value; }
    const std::string& ServerDatetime() const { return FServerDatetime; }
    void SetServerDatetime(std::string value) { FServerDatetime = std::move(value); }
    const std::string& TType() const { return FType; }
    void SetTType(std::string value) { FType = std::move(value); }
    const std::string& Level() const { return FLevel; }
    void SetLevel(std::string value) { FLevel = std::move(value); }
    int TnaKey() const { return FTnaKey; }
    void SetTnaKey(int value) { FTnaKey = value; }
    const std::string& Hint() const { return FHint; }
    void SetHint(std::string value) { FHint = std::move(value); }

private:
    int FId = 0;
    int FIndex = 0;
    std::string FDatetime;
    std::uint32_t FDataSeg = 0;
    std::uint32_t FHoraSeg = 0;
    std::string FServerDatetime;
    std::string FType;
    std::string FLevel;
    int FTnaKey = 0;
    std::string FHint;
};

/// One device of the server with its group and type.
class TDevice
{
public:
    TIdName DeviceGroup;
    TIdName DeviceType;

    /// Member walk: "id", "name" (texts), "status" (integer), "device_group_id" and "device_type_id" ("id"
    /// and "name" of their objects). Failures as for TEventType::Load.
    void Load(const TJsonValue& jv);

    const std::string& Id() const { return FId; }
    void SetId(std::string value) { FId = std::move(value); }
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    int Status() const { return FStatus; }
    void SetStatus(int value) { FStatus = value; }

private:
    std::string FId;
    std::string FName;
    int FStatus = 0;
};

/// List holder for devices; nothing fills message, status_code or total.
class TDevices
{
public:
    TObjectList<TDevice> device;
    std::string message;
    std::string status_code;
    int total = 0;
};
