/*
 * Loads libdbus on the first call to get and looks up each listed function by name; if the library
 * or any one function is missing, that call and every later one return nullptr.
 */
#include "DBusLibrary.h"

#include <dlfcn.h>

const DBusLibrary* DBusLibrary::get()
{
    static const DBusLibrary* const library = []() -> const DBusLibrary*
    {
        // The soname every distribution ships; never closed, as the functions stay in use.
        auto* handle = ::dlopen ("libdbus-1.so.3", RTLD_NOW | RTLD_LOCAL);

        if (handle == nullptr)
            return nullptr;

        static DBusLibrary loaded;
        bool complete = true;

#define VK_DBUS_LOAD(name)                                                            \
        loaded.name = reinterpret_cast<decltype (loaded.name)> (::dlsym (handle, #name)); \
        complete = complete && loaded.name != nullptr;
        // complete is ANDed per symbol, so a single failed lookup rejects the whole table, not
        // just that pointer.
        VK_DBUS_FUNCTIONS (VK_DBUS_LOAD)
#undef VK_DBUS_LOAD

        return complete ? &loaded : nullptr;
    }();

    return library;
}
