#pragma once

#include "DBusLibrary.h"

#include <juce_core/juce_core.h>

#include <cstdint>

/** Writing and reading a message's arguments, in the protocol's own order, through the loaded
    library. Each writer and reader stands for one level of nesting.
*/
class DBusWriter
{
public:
    DBusWriter (const DBusLibrary& library, DBusMessage* message) : lib (library)
    {
        lib.dbus_message_iter_init_append (message, &iter);
    }

    void string (const juce::String& text) { basic (DBUS_TYPE_STRING, text.toRawUTF8()); }
    void objectPath (const juce::String& path) { basic (DBUS_TYPE_OBJECT_PATH, path.toRawUTF8()); }
    void int32 (int value) { dbus_int32_t v = value; lib.dbus_message_iter_append_basic (&iter, DBUS_TYPE_INT32, &v); }
    void uint32 (std::uint32_t value) { dbus_uint32_t v = value; lib.dbus_message_iter_append_basic (&iter, DBUS_TYPE_UINT32, &v); }
    void int16 (int value) { dbus_int16_t v = (dbus_int16_t) value; lib.dbus_message_iter_append_basic (&iter, DBUS_TYPE_INT16, &v); }
    void boolean (bool value) { dbus_bool_t v = value ? TRUE : FALSE; lib.dbus_message_iter_append_basic (&iter, DBUS_TYPE_BOOLEAN, &v); }
    void real (double value) { lib.dbus_message_iter_append_basic (&iter, DBUS_TYPE_DOUBLE, &value); }

    /** An object reference, (so): a bus name and a path. */
    void reference (const juce::String& busName, const juce::String& path)
    {
        auto s = open (DBUS_TYPE_STRUCT, nullptr);
        s.string (busName);
        s.objectPath (path);
        close (s);
    }

    /** A nested container; close it with close() before writing on at this level. */
    DBusWriter open (int type, const char* signature)
    {
        DBusWriter inner (lib);
        lib.dbus_message_iter_open_container (&iter, type, signature, &inner.iter);
        return inner;
    }

    void close (DBusWriter& inner) { lib.dbus_message_iter_close_container (&iter, &inner.iter); }

private:
    explicit DBusWriter (const DBusLibrary& library) : lib (library) {}

    void basic (int type, const char* utf8) { lib.dbus_message_iter_append_basic (&iter, type, &utf8); }

    const DBusLibrary& lib;
    DBusMessageIter iter {};
};

class DBusReader
{
public:
    DBusReader (const DBusLibrary& library, DBusMessage* message) : lib (library)
    {
        valid = lib.dbus_message_iter_init (message, &iter) != 0;
    }

    int type() const { return valid ? lib.dbus_message_iter_get_arg_type (const_cast<DBusMessageIter*> (&iter)) : DBUS_TYPE_INVALID; }

    /** The next argument as text (a string or an object path), or empty. */
    juce::String string()
    {
        const char* text = nullptr;

        if (type() == DBUS_TYPE_STRING || type() == DBUS_TYPE_OBJECT_PATH)
            lib.dbus_message_iter_get_basic (&iter, &text);

        next();
        return juce::String::fromUTF8 (text != nullptr ? text : "");
    }

    /** The next argument as a whole number (any of the integer types), or 0. */
    std::int64_t integer()
    {
        std::int64_t result = 0;

        switch (type())
        {
            case DBUS_TYPE_INT32:  { dbus_int32_t v = 0;  lib.dbus_message_iter_get_basic (&iter, &v); result = v; break; }
            case DBUS_TYPE_UINT32: { dbus_uint32_t v = 0; lib.dbus_message_iter_get_basic (&iter, &v); result = v; break; }
            case DBUS_TYPE_INT16:  { dbus_int16_t v = 0;  lib.dbus_message_iter_get_basic (&iter, &v); result = v; break; }
            case DBUS_TYPE_BOOLEAN: { dbus_bool_t v = 0;  lib.dbus_message_iter_get_basic (&iter, &v); result = v; break; }
            default: break;
        }

        next();
        return result;
    }

    /** The inside of the next container (a struct or a variant); this reader moves past it. */
    DBusReader enter()
    {
        DBusReader inner (lib);

        if (type() == DBUS_TYPE_STRUCT || type() == DBUS_TYPE_VARIANT || type() == DBUS_TYPE_ARRAY)
        {
            lib.dbus_message_iter_recurse (&iter, &inner.iter);
            inner.valid = true;
        }

        next();
        return inner;
    }

private:
    explicit DBusReader (const DBusLibrary& library) : lib (library) {}

    void next()
    {
        if (valid)
            valid = lib.dbus_message_iter_next (&iter) != 0;
    }

    const DBusLibrary& lib;
    DBusMessageIter iter {};
    bool valid = false;
};
