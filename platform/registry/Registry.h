#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

/// Raised by the settings store: a store that cannot be opened, a missing value read as a number, a value of
/// another type than the one asked for. The message is meant for the user's eyes.
class ERegistryException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

/// Registry types the store keeps.
enum class TRegDataType
{
    rdUnknown,
    rdString,  // REG_SZ
    rdInteger, // REG_DWORD
    rdBinary   // REG_BINARY
};

/// The one root the system uses.
enum class TRegRootKey : std::uint32_t
{
    HKEY_LOCAL_MACHINE = 0x80000002
};

/// Access rights, as Windows numbers them.
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WRITE = 0x20006;
constexpr std::uint32_t KEY_ALL_ACCESS = 0xF003F;

/// One open key of the settings store, with the Windows registry's behaviour: keys are backslash paths below
/// the root, compared without regard to case (so are value names); texts are REG_SZ, integers REG_DWORD,
/// Booleans REG_DWORD 0/1, floats 8-byte REG_BINARY. Backed by one SQLite file shared by all processes
/// (StorePath()). One object per thread; several objects and processes may use the store at once. Connections
/// outlive objects for the next one; fork() closes those not in use, but an object open across it stays the
/// parent's.
class TRegistry
{
public:
    /// Write rights are asked for when `access` includes KEY_SET_VALUE (0x2) or KEY_CREATE_SUB_KEY (0x4), the bits
    /// of KEY_WRITE that KEY_READ lacks.
    explicit TRegistry(std::uint32_t access = KEY_ALL_ACCESS);
    virtual ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    void SetRootKey(TRegRootKey root);
    TRegRootKey RootKey() const;

    /// Opens `key` (a leading backslash is ignored), creating it and its parents when `canCreate`.
    /// False when it is missing and may not be created, or write rights were asked for and the store cannot be
    /// written. Raises ERegistryException, naming the file, when the store itself cannot be opened.
    bool OpenKey(const std::string& key, bool canCreate);
    /// Opens an existing key for reading only.
    bool OpenKeyReadOnly(const std::string& key);
    /// Why the last OpenKey failed, in SQLite's words ("attempt to write a readonly database", "database is
    /// locked", ...); empty when it succeeded or the key is missing and was not to be created.
    std::string LastError() const;
    void CloseKey();
    /// Path of the open key without a leading backslash; empty when none is open.
    std::string CurrentPath() const;

    bool KeyExists(const std::string& key);
    /// Deletes `key` with its values and sub-keys; false when it did not exist.
    bool DeleteKey(const std::string& key);
    /// Names of the open key's direct sub-keys and of its values, in creation order.
    std::vector<std::string> GetKeyNames();
    std::vector<std::string> GetValueNames();

    bool ValueExists(const std::string& name);
    /// rdUnknown when the value does not exist.
    TRegDataType GetDataType(const std::string& name);
    bool DeleteValue(const std::string& name);

    /// A missing text reads as empty; a value of another type raises "Invalid data type for '<name>'".
    std::string ReadString(const std::string& name);
    /// The texts of `names` in that order, read together, so that values saved together come from the same state
    /// of the store; each as ReadString reads it, the first of another type raising.
    std::vector<std::string> ReadStrings(const std::vector<std::string>& names);
    void WriteString(const std::string& name, const std::string& value);
    /// A missing value raises "Failed to get data for '<name>'"; another type "Invalid data type for '<name>'".
    std::int32_t ReadInteger(const std::string& name);
    void WriteInteger(const std::string& name, std::int32_t value);
    bool ReadBool(const std::string& name);
    void WriteBool(const std::string& name, bool value);
    /// An 8-byte REG_BINARY holding an IEEE 754 double; errors as ReadInteger.
    double ReadFloat(const std::string& name);
    void WriteFloat(const std::string& name, double value);
    std::vector<std::uint8_t> ReadBinaryData(const std::string& name);
    void WriteBinaryData(const std::string& name, const std::vector<std::uint8_t>& data);

    /// The store file: $TOVRIN_REGISTRY, else /var/lib/tovrin/registry.db.
    static std::string StorePath();

private:
    struct Impl;
    std::unique_ptr<Impl> FImpl;
};
