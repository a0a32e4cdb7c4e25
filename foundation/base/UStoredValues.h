// Settings read from the registry value by value, with what each read found, and written back whole as they are
// served. A store that cannot be read is not an empty one: the read says it failed. A stored value of the wrong
// type or outside its range costs that value only: its field keeps the default, the value is named for the log,
// and the next change of its record stores what is served in its place (the default, or what the change sets);
// an unread secret is the exception: it stays as stored until a change sets it on purpose, since its default
// would let in what the stored one keeps out.
//
// A record's registry form is written once, as a visit of its values (Value and Secret calls in write order);
// TRegistryFormReader reads the form, TRegistryFormWriter makes the values a save writes.
#pragma once

#include "UBaseTypes.h"
#include "URegistryStore.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <type_traits>
#include <vector>

namespace fc {

// A stored value a read did not take: the default stands in its place.
struct TUnreadValue {
    String Key;    // below the hive: the key that holds the value
    String Name;
    String Shown;  // the stored value for the log ("dword 0", "sz \"x\""), its type alone for a secret
    String Reason; // "not a port from 1 to 65535", "a text where a number belongs"
    bool Secret = false;
};

// What a read of a whole record found.
struct TStoreReading {
    String Failure; // not empty: the store could not be read, and nothing read means anything
    std::vector<TUnreadValue> Unread;
    bool Failed() const { return !Failure.empty(); }
};

// "the registry file <path> cannot be read: <why>", from the store's last failure.
String StoreReadFailure(TRegistryStore& Store);
// The log line that names an unread value: "Registry value HKLM\<key>\<name> (dword 0) not taken: <reason>; ..."
String UnreadValueLine(const TUnreadValue& Value);
// Same key (without regard to case) and name.
bool SameStoredValue(const TUnreadValue& Value, const String& Key, const String& Name);

// ---- Value data of each field type: texts as strings, integers, Booleans and enumerations as double words,
// floating-point numbers as 8-byte binaries, byte arrays as binaries.

TRegValue StoredForm(const String& Name, const String& v);
TRegValue StoredForm(const String& Name, int32_t v);
TRegValue StoredForm(const String& Name, bool v);
TRegValue StoredForm(const String& Name, double v);
TRegValue StoredForm(const String& Name, float v);
TRegValue StoredForm(const String& Name, const TBytes& v);
template <class E>
    requires std::is_enum_v<E>
TRegValue StoredForm(const String& Name, E v)
{
    return StoredForm(Name, static_cast<int32_t>(v));
}

// The field's value from stored data, or why it cannot be one.
String TakeStored(const TRegValue& Stored, String& Field);
String TakeStored(const TRegValue& Stored, int32_t& Field);
String TakeStored(const TRegValue& Stored, bool& Field);
String TakeStored(const TRegValue& Stored, double& Field);
String TakeStored(const TRegValue& Stored, float& Field);
String TakeStored(const TRegValue& Stored, TBytes& Field);
template <class E>
    requires std::is_enum_v<E>
String TakeStored(const TRegValue& Stored, E& Field)
{
    int32_t v = 0;
    String why = TakeStored(Stored, v);
    if (why.empty()) Field = static_cast<E>(v);
    return why;
}

// ---- Reading a form

// What a value's read found.
enum class TValueFound { Missing, Taken, Unread };

// No check: every value of the right type is taken.
struct TAnyValue {
    template <class T>
    String operator()(const T&) const
    {
        return {};
    }
};

// Reads the values of the keys below Root (a section is a sub-key; an empty section names Root itself), each
// key's values in one transaction. A store that fails leaves Reading failed and every later value missing.
class TRegistryFormReader {
public:
    TRegistryFormReader(TRegistryStore& Store, THive Hive, String Root, TStoreReading& Reading);

    // The stored value into Field when it is there, of its type and Check (a callable answering why not, or empty)
    // takes it; else Field stays as it is and an unread value is noted.
    template <class T, class Check = TAnyValue>
    TValueFound Value(const char* Section, const char* Name, T& Field, Check check = {})
    {
        return Read(Section, Name, Field, check, false);
    }
    // The same for a value the log never shows.
    template <class T>
    TValueFound Secret(const char* Section, const char* Name, T& Field)
    {
        return Read(Section, Name, Field, TAnyValue{}, true);
    }
    // Whether the section's key is there (Found), is not, or could not be read.
    TStoreRead Key(const char* Section);

private:
    // The value as it is stored, when it is.
    const TRegValue* Stored(const char* Section, const char* Name);
    template <class T, class Check>
    TValueFound Read(const char* Section, const char* Name, T& Field, const Check& check, bool secret)
    {
        const TRegValue* stored = Stored(Section, Name);
        if (!stored) return TValueFound::Missing;
        T value = Field;
        String why = TakeStored(*stored, value);
        if (why.empty()) why = check(value);
        if (!why.empty()) {
            Unread(Section, *stored, why, secret);
            return TValueFound::Unread;
        }
        Field = std::move(value);
        return TValueFound::Taken;
    }
    void Unread(const char* Section, const TRegValue& Stored, const String& Why, bool Secret);
    String KeyOf(const char* Section) const;

    TRegistryStore& FStore;
    THive FHive;
    String FRoot;
    TStoreReading& FReading;
    struct TSection {
        TStoreRead Read = TStoreRead::Missing;
        std::vector<TRegValue> Values;
    };
    const TSection& SectionOf(const char* Section);
    std::map<String, TSection> FSections; // by section, as read
};

// ---- Writing a form

// One value a save writes, with the key (below the hive) that holds it.
struct TFormValue {
    String Key;
    TRegValue Value;
};
using TRegistryForm = std::vector<TFormValue>;

// Makes the values of a form, in the order visited.
class TRegistryFormWriter {
public:
    explicit TRegistryFormWriter(String Root) : FRoot(std::move(Root)) {}

    template <class T, class Check = TAnyValue>
    TValueFound Value(const char* Section, const char* Name, const T& Field, Check = {})
    {
        Form.push_back({KeyOf(Section), StoredForm(Name, Field)});
        return TValueFound::Taken;
    }
    template <class T>
    TValueFound Secret(const char* Section, const char* Name, const T& Field)
    {
        return Value(Section, Name, Field);
    }

    TRegistryForm Form;

private:
    String KeyOf(const char* Section) const;
    String FRoot;
};

// Of the values a read left unread, those a change leaves as stored: the secrets, unless Forced names them (a
// change that sets them on purpose, such as a password reset).
std::vector<TUnreadValue> UnreadKept(const std::vector<TUnreadValue>& Unread, const std::vector<String>& Forced = {});

// The values of Form named by Names (without regard to case), for a change that stores those alone.
TRegistryForm OnlyValues(const TRegistryForm& Form, const std::vector<String>& Names);

// The form's keys and values in one transaction, but for the values Kept names, which stay as stored; false
// (and nothing written) when the store refuses it.
bool WriteRegistryForm(TRegistryStore& Store, THive Hive, const TRegistryForm& Form,
                       const std::vector<TUnreadValue>& Kept = {});

} // namespace fc
